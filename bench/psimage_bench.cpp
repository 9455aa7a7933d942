// The PostScript back end's images: a full Letter page at 600 dpi (5100 x
// 6600 pixels) of a generated photograph, 8-bit grey and 24-bit colour,
// drawn as a raster graphic from the peripheral handler to bytes accepted
// by a channel, under each data encoding ("psimage:<encoding>": hex, hex
// with run length, ASCII85 with run length, binary, binary with run
// length). The reference ("psimage:ref") is the PCL 5 colour back end's
// raster output of the same image. Counters: source bytes per second, the
// job's bytes and bytes_vs_pcl5.
#include <benchmark/benchmark.h>

#include "imagejob.h"
#include "model/refps.h"
#include "postscript/pscript.h"

template <>
void zkbench::Job<GPostScript>::Flush() {
  backEnd->Writer().Flush();
}

namespace {
namespace psimage_bench {

using namespace zkbench;

// Document attributes: 574 binary protocol (0) or text (1); 580 the data
// encoding (0 hex, 1 ASCII85 with run length, 2 run length in the
// protocol's own encoding).
void PSImage(benchmark::State& state, int16_t binaryKey, int16_t encodingKey) {
  const bool colour = state.range(0) != 0;
  const GBitmap& image = Image(colour);
  Job<GPostScript> job(zkmodel::BuildPostScriptBackEndConfiguration(), colour, -1,
                       {{574, binaryKey}, {580, encodingKey}});
  uint64_t bytes = 0;
  for (auto _ : state) bytes = job.Draw(image);
  Report(state, colour, bytes);
}

BENCHMARK(Pcl5Image)->Name("psimage:ref")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(PSImage, hex, 1, 0)->Name("psimage:hex")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(PSImage, hexrle, 1, 2)->Name("psimage:hex_rle")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(PSImage, a85rle, 1, 1)->Name("psimage:ascii85_rle")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(PSImage, binary, 0, 0)->Name("psimage:binary")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(PSImage, binaryrle, 0, 2)->Name("psimage:binary_rle")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace psimage_bench
}  // namespace
