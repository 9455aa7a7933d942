// 1 MB of raw printer data in 4 KB pieces through the pass-through escape
// of libZKGR3.so into the job of an open page ("passthru:escape"), against
// writing the same pieces straight into a file ("passthru:ref").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/engine/enghost.h"
#include "refstore.h"

namespace {
namespace passthru_bench {

constexpr size_t kPiece = 4096;
constexpr size_t kPieces = 256;

using zkbench::ReferenceStore;

void Escape(benchmark::State& state) {
  ReferenceStore& store = ReferenceStore::Get();
  zkeng::Host host;
  if (!store.Enable(host) || !host.StartDoc(u"bench") || !host.StartPage()) {
    state.SkipWithError(("cannot print: " + host.Failure()).c_str());
    return;
  }
  // The escape's input: a count word, then the data.
  std::vector<uint8_t> in(kPiece + 2, 'x');
  in[0] = static_cast<uint8_t>(kPiece);
  in[1] = static_cast<uint8_t>(kPiece >> 8);
  std::vector<uint8_t> out;
  for (auto _ : state) {
    for (size_t i = 0; i < kPieces; ++i) {
      if (host.Escape(19, in, out) != kPiece) {
        state.SkipWithError("the escape refused the data");
        break;
      }
    }
  }
  host.EndPage();
  host.EndDoc();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPiece * kPieces));
}

void Reference(benchmark::State& state) {
  const std::string path = (std::filesystem::temp_directory_path() / "zk-passthru-bench.bin").string();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    state.SkipWithError("cannot write a file");
    return;
  }
  const std::vector<uint8_t> piece(kPiece, 'x');
  for (auto _ : state) {
    for (size_t i = 0; i < kPieces; ++i) std::fwrite(piece.data(), 1, piece.size(), file);
    std::fflush(file);
  }
  std::fclose(file);
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPiece * kPieces));
}

BENCHMARK(Escape)->Name("passthru:escape")->Unit(benchmark::kMillisecond);
BENCHMARK(Reference)->Name("passthru:ref")->Unit(benchmark::kMillisecond);

}  // namespace passthru_bench
}  // namespace
