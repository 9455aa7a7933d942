// The kernel-mode runtime's allocator, files and reals. References: the C
// library's malloc/free for the same batches of blocks (1 and 8 threads);
// write(2) of the same 512-byte pieces for the mapped file and the file
// buffer, at 1, 10 and 100 MB (bytes_per_second shows whether the time per
// megabyte grows with the file); float arithmetic and std::cos for the
// reals.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "kmode/kmfile.h"
#include "kmode/kmfilebuf.h"
#include "kmode/kmmapfile.h"
#include "kmode/kmruntime.h"
#include "kmode/real.h"
#include "platform/kernel/kernel.h"
#include "process.h"

namespace {
namespace kmode_bench {

// The runtime for the whole program, and a file root of its own that the
// file benchmarks make the engine's for their runs (the other benchmarks of
// the program keep the engine's own).
struct Runtime {
  Runtime() {
    // mkdtemp writes the unique suffix into its argument, so this has to be a writable array and
    // not a pointer to a literal; root takes a copy before the array goes away.
    char pattern[] = "/tmp/zkkmbench.XXXXXX";
    if (const char* made = ::mkdtemp(pattern)) root = made;
    // Static, so the list outlives the constructor.
    static const KMInitialiser image[] = {&KMFileInit};
    KMRuntimeStartup(image);
  }
  // Runs at program exit, since the one instance is a function-local static. The runtime is shut
  // down first, and only then is its directory removed.
  ~Runtime() {
    KMRuntimeShutdown();
    std::string command = "rm -rf '" + root + "'";
    if (std::system(command.c_str()) != 0) return;
  }
  std::string root;
};
// Built on the first call. The language makes that initialisation thread-safe, which matters
// because the eight threads of Blocks may all arrive here at once.
Runtime& TheRuntime() {
  static Runtime runtime;
  return runtime;
}

using FileRootScope = zkbench::SettingScope<&zkkernel::FileRoot, &zkkernel::SetFileRoot>;

constexpr int kBatch = 64;

// The allocator pair is a template argument, so each instance is bound to its two functions at
// compile time. The runtime is started before the loop in both instances, which keeps its start-up
// out of the timing.
template <void* (*Allocate)(size_t), void (*Free)(void*)>
void Blocks(benchmark::State& state) {
  TheRuntime();
  const auto size = static_cast<size_t>(state.range(0));
  void* blocks[kBatch];
  for (auto _ : state) {
    // All 64 blocks are live before the first is freed, so an allocator cannot serve the batch by
    // reusing one block. With 8 threads up to 512 blocks are live together, as each thread has its
    // own array. They are freed oldest first.
    for (void*& b : blocks) {
      b = Allocate(size);
      benchmark::DoNotOptimize(b);
    }
    for (void* b : blocks) Free(b);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// Two thread counts by four sizes give eight runs per allocator. Rates use wall-clock time, so
// waiting between threads counts.
void Sizes(benchmark::internal::Benchmark* b) {
  for (int threads : {1, 8})
    for (int size : {8, 64, 512, 4096}) b->Arg(size)->Threads(threads);
  b->UseRealTime();
}

BENCHMARK(Blocks<&std::malloc, &std::free>)->Name("KMMalloc:ref")->Apply(Sizes);
BENCHMARK(Blocks<&KMMalloc, &KMFree>)->Name("KMMalloc:km")->Apply(Sizes);

// Divides a megabyte evenly: 2,048 pieces each, so an argument of 10 means 10,485,760 bytes in
// 20,480 writes.
constexpr int kPiece = 512;

void WriteRef(benchmark::State& state) {
  const std::string path = TheRuntime().root + "/ref";
  const int64_t bytes = state.range(0) << 20;
  const std::vector<char> piece(kPiece, 'p');
  for (auto _ : state) {
    // O_TRUNC makes every iteration grow the file from empty again; opening and closing are timed,
    // as they are in the other two writers.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (int64_t n = 0; n < bytes; n += kPiece)
      if (::write(fd, piece.data(), kPiece) != kPiece) state.SkipWithError("write failed");
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

void WriteMapped(benchmark::State& state) {
  // Evaluating the argument also starts the runtime, so it is up and the root is set before the
  // first open below.
  const FileRootScope root(TheRuntime().root);
  const int64_t bytes = state.range(0) << 20;
  const std::vector<char> piece(kPiece, 'p');
  for (auto _ : state) {
    KMMapStream* stream = KMMapFileOpen("\\mapped", "wb");
    for (int64_t n = 0; n < bytes; n += kPiece)
      if (KMMapFileWrite(piece.data(), kPiece, &stream->file) != kPiece)
        state.SkipWithError("write failed");
    KMMapFileRelease(stream);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

void WriteBuffered(benchmark::State& state) {
  const FileRootScope root(TheRuntime().root);
  const int64_t bytes = state.range(0) << 20;
  const std::vector<char> piece(kPiece, 'p');
  for (auto _ : state) {
    // A new buffer for each iteration, closed explicitly inside the timed loop, so whatever Close
    // still has to do is part of the figure.
    KMFileBuf buffer;
    buffer.Open("\\buffered", KMFileBuf::kOut | KMFileBuf::kBinary);
    for (int64_t n = 0; n < bytes; n += kPiece)
      if (buffer.sputn(piece.data(), kPiece) != kPiece) state.SkipWithError("write failed");
    buffer.Close();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

void Megabytes(benchmark::internal::Benchmark* b) {
  // Wall-clock time includes waiting for the disk, which CPU time would leave out.
  b->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(WriteRef)->Name("FileWrite:ref")->Apply(Megabytes);
BENCHMARK(WriteMapped)->Name("FileWrite:mapped")->Apply(Megabytes);
BENCHMARK(WriteBuffered)->Name("FileWrite:filebuf")->Apply(Megabytes);

constexpr int kValues = 256;

// Runs from -47.36 (i = 0) through zero (i = 128) to 46.99 (i = 255), so both signs are covered.
std::vector<float> Inputs() {
  std::vector<float> v(kValues);
  for (int i = 0; i < kValues; ++i) v[static_cast<size_t>(i)] = 0.37f * static_cast<float>(i - 128);
  return v;
}

// op selects the arithmetic: 0 adds, 1 multiplies, 2 adds cosines. It must mean the same here as
// in RealKm, or the pairs registered below stop being comparable.
void RealRef(benchmark::State& state, int op) {
  const std::vector<float> in = Inputs();
  for (auto _ : state) {
    float acc = 1.0f;
    for (float x : in) {
      if (op == 0) acc = acc + x;
      // Keeps each factor between about 0.953 and 1.047, so the product of 256 of them can neither
      // overflow nor underflow.
      if (op == 1) acc = acc * (x * 0.001f + 1.0f);
      if (op == 2) acc = acc + std::cos(x);
      // Forces every intermediate result to be produced, so the compiler cannot fold or vectorise
      // the chain.
      benchmark::DoNotOptimize(acc);
    }
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

void RealKm(benchmark::State& state, int op) {
  std::vector<KMReal> in;
  // The inputs cross over as the bit patterns of the same floats; this and the two constants are
  // prepared outside the timed loop.
  for (float x : Inputs()) in.push_back(KMRealFromBits(std::bit_cast<uint32_t>(x)));
  const KMReal one = KMRealFromLong(1);
  const KMReal milli = KMRealDivide(one, KMRealFromLong(1000));
  for (auto _ : state) {
    KMReal acc = one;
    for (const KMReal& x : in) {
      if (op == 0) acc = KMRealAdd(acc, x);
      // The same two multiplications and one addition per value as in RealRef.
      if (op == 1) acc = KMRealMultiply(acc, KMRealAdd(KMRealMultiply(x, milli), one));
      if (op == 2) acc = KMRealAdd(acc, KMCos(x));
      benchmark::DoNotOptimize(acc);
    }
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

BENCHMARK_CAPTURE(RealRef, add, 0)->Name("RealAdd:ref");
BENCHMARK_CAPTURE(RealKm, add, 0)->Name("RealAdd:km");
BENCHMARK_CAPTURE(RealRef, multiply, 1)->Name("RealMultiply:ref");
BENCHMARK_CAPTURE(RealKm, multiply, 1)->Name("RealMultiply:km");
BENCHMARK_CAPTURE(RealRef, cos, 2)->Name("RealCos:ref");
BENCHMARK_CAPTURE(RealKm, cos, 2)->Name("RealCos:km");

}  // namespace kmode_bench
}  // namespace
