#!/usr/bin/env python3
"""Prints Google Benchmark results as ratios to the reference of each group.

A benchmark named "<group>:<variant>[/args]" is compared with "<group>:ref[/args]".
Counters (items, bytes, custom) are printed next to the ratio.

With --groups it reads benchmark names (a program's --benchmark_list_tests)
and prints for each group, in the order met, a filter that selects exactly
its benchmarks: scripts/bench runs each group in a process of its own.
"""
import json
import re
import sys


def split(name):
    head, _, args = name.partition("/")
    group, _, variant = head.partition(":")
    return group, variant, args


def main(path):
    with open(path) as f:
        data = json.load(f)
    rows = [b for b in data.get("benchmarks", []) if b.get("run_type", "iteration") == "iteration"]
    refs = {}
    for b in rows:
        group, variant, args = split(b["name"])
        if variant == "ref":
            refs[(group, args)] = b
    skip = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads",
            "iterations", "real_time", "cpu_time", "time_unit", "family_index",
            "per_family_instance_index", "aggregate_name", "label"}
    for b in rows:
        group, variant, args = split(b["name"])
        extra = ", ".join(f"{k}={v:.4g}" if isinstance(v, float) else f"{k}={v}"
                          for k, v in b.items() if k not in skip)
        t = f'{b["cpu_time"]:.4g} {b["time_unit"]}'
        if variant == "ref":
            print(f"  {b['name']:<60} {t:>14}  (reference) {extra}")
            continue
        ref = refs.get((group, args))
        if ref is None:
            print(f"  {b['name']:<60} {t:>14}  {extra}")
            continue
        ratio = b["cpu_time"] / ref["cpu_time"] if ref["cpu_time"] else float("inf")
        print(f"  {b['name']:<60} {t:>14}  ratio {ratio:6.2f}x of ref  {extra}")


def ere(text):
    """text as a POSIX extended expression matching it alone (the programs' filters)."""
    return re.sub(r"([][.()*+?{}|^$\\])", r"\\\1", text)


def groups(names):
    order = {}
    for name in names:
        order.setdefault(split(name)[0], []).append(name)
    for members in order.values():
        print("^(" + "|".join(ere(m) for m in dict.fromkeys(members)) + ")$")


if __name__ == "__main__":
    if sys.argv[1:] == ["--groups"]:
        groups(line.strip() for line in sys.stdin if line.strip())
    else:
        for p in sys.argv[1:]:
            main(p)
