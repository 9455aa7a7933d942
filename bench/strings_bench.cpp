// Copies and assignments of the counted strings against the standard strings
// doing the same work, on one and on eight threads. The argument is the
// length in characters: 8 fits the standard strings' inline buffer, 40 does
// not. "Shared" groups copy one source that every thread uses at once, so
// the count of its representation moves between cores.
#include <benchmark/benchmark.h>

#include <string>

#include "rw/cstring.h"
#include "rw/wstring.h"

namespace {
namespace strings_bench {

template <typename T>
struct Text;

template <>
struct Text<RWCString> {
  static RWCString Make(size_t n, char c) { return RWCString(c, static_cast<uint32_t>(n)); }
};
template <>
struct Text<std::string> {
  static std::string Make(size_t n, char c) { return std::string(n, c); }
};
template <>
struct Text<RWWString> {
  static RWWString Make(size_t n, char c) {
    RWWString s;
    s.AppendFill(static_cast<char16_t>(c), static_cast<uint32_t>(n));
    return s;
  }
};
template <>
struct Text<std::u16string> {
  static std::u16string Make(size_t n, char c) {
    return std::u16string(n, static_cast<char16_t>(c));
  }
};

template <typename T>
void Copy(benchmark::State& state) {
  const T source = Text<T>::Make(static_cast<size_t>(state.range(0)), 'a');
  for (auto _ : state) {
    T copy(source);
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations());
}

template <typename T>
void Assign(benchmark::State& state) {
  const T first = Text<T>::Make(static_cast<size_t>(state.range(0)), 'a');
  const T second = Text<T>::Make(static_cast<size_t>(state.range(0)), 'b');
  T target;
  for (auto _ : state) {
    target = first;
    benchmark::DoNotOptimize(target);
    target = second;
    benchmark::DoNotOptimize(target);
  }
  state.SetItemsProcessed(state.iterations() * 2);
}

template <typename T>
void CopyShared(benchmark::State& state) {
  static const T source = Text<T>::Make(static_cast<size_t>(state.range(0)), 's');
  for (auto _ : state) {
    T copy(source);
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations());
}

#define ZK_STRING_BENCH(fn, type, name)                                            \
  BENCHMARK_TEMPLATE(fn, type)->Name(name)->Arg(8)->Arg(40)->Threads(1)->Threads(8) \
      ->MinTime(0.05)

ZK_STRING_BENCH(Copy, RWCString, "StringCopy:ours");
ZK_STRING_BENCH(Copy, std::string, "StringCopy:ref");
ZK_STRING_BENCH(Assign, RWCString, "StringAssign:ours");
ZK_STRING_BENCH(Assign, std::string, "StringAssign:ref");
ZK_STRING_BENCH(CopyShared, RWCString, "StringCopyShared:ours");
ZK_STRING_BENCH(CopyShared, std::string, "StringCopyShared:ref");
ZK_STRING_BENCH(Copy, RWWString, "WStringCopy:ours");
ZK_STRING_BENCH(Copy, std::u16string, "WStringCopy:ref");
ZK_STRING_BENCH(Assign, RWWString, "WStringAssign:ours");
ZK_STRING_BENCH(Assign, std::u16string, "WStringAssign:ref");

#undef ZK_STRING_BENCH
}  // namespace strings_bench
}  // namespace
