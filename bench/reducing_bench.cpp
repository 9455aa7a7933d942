// The reducing filter on runs of 10, 100 and 1000 overlapping opaque
// rectangles and a page end: "reducing:filtered/N" against
// "reducing:ref/N", the same commands made and passed through a peripheral
// that leaves them alone. Items are rectangles in; the counter out_per_in
// is rectangles out per rectangle in.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "config/color.h"
#include "filters/reducing.h"
#include "jobstream/brush.h"
#include "jobstream/bundle.h"
#include "jobstream/cmdcomp.h"
#include "jobstream/pagecmd.h"
#include "jobstream/paint.h"
#include "jobstream/pen.h"
#include "jobstream/ptlist.h"
#include "jobstream/rasterop.h"

namespace {
namespace reducing_bench {

// Edges and colour of one rectangle. The edges stay small: left and top are at most 399 and the
// sides 20 to 99 long, so right and bottom reach 498 at most.
struct Box {
  int16_t l, t, r, b;
  uint8_t red, green, blue;
};

// Rectangles scattered over a small area, so that most overlap several.
std::vector<Box> Boxes(int count) {
  // The fixed seed gives the filter and the reference the same rectangles. The braces below
  // evaluate from left to right, so the order of the draws is fixed too.
  std::mt19937 random(7);
  std::vector<Box> boxes;
  for (int i = 0; i < count; ++i) {
    const auto l = static_cast<int16_t>(random() % 400), t = static_cast<int16_t>(random() % 400);
    boxes.push_back({l, t, static_cast<int16_t>(l + 20 + random() % 80), static_cast<int16_t>(t + 20 + random() % 80),
                     static_cast<uint8_t>(random()), static_cast<uint8_t>(random()), static_cast<uint8_t>(random())});
  }
  return boxes;
}

// Makes a new command with a bundle, brush and pen of its own on each call. Both benchmarks do
// this inside the timed loop, so its cost is in both figures.
GCommand* Rectangle(const Box& box) {
  auto* bundle = new GGraphicBundle;
  bundle->SetBrush(new GBrush(new GColorPaint(new GRGBColor(box.red, box.green, box.blue, 0))));
  bundle->SetPen(new GNoPen);
  bundle->SetRasterOperation(new GRasterOperation(0x0DF0, GRasterOperation::kMix));
  return new GRectangleGraphic(GRect(box.l, box.t, box.r, box.b), bundle);
}

// Reports no altered features and hands back the very reference it got. What remains in the
// reference figure is making the commands, ProcessCommand itself and the counting.
class PassingPeripheral : public GPeripheral {
 public:
  uint32_t GetAlteredFeatures() override { return 0; }
  GCommandRef& HandleCommand(GCommandRef& command) override { return command; }
};

// Counts through nested composites: one holding two rectangles and a page end gives 2. Null and
// other commands count as 0.
size_t Rectangles(GCommand* out) {
  if (!out) return 0;
  if (out->ClassId() == GRectangleGraphic::kClassId) return 1;
  if (out->ClassId() != GCommandComposite::kClassId) return 0;
  size_t n = 0;
  const auto* composite = static_cast<GCommandComposite*>(out);
  for (uint32_t i = 0; i < composite->GetChildCount(); ++i) n += Rectangles(composite->ChildAt(i));
  return n;
}

void Run(benchmark::State& state, GPeripheral& peripheral) {
  const std::vector<Box> boxes = Boxes(static_cast<int>(state.range(0)));
  size_t in = 0, out = 0;
  for (auto _ : state) {
    for (const Box& box : boxes) {
      GCommand* command = Rectangle(box);
      // Declared before result and so destroyed after it: the command stays held through the call
      // and the count.
      GCommandRef held(command);
      GCommandRef result(peripheral.ProcessCommand(command));
      out += Rectangles(result.Get());
    }
    // The page end closes each run. Rectangles that come out only with it are counted here, or
    // out_per_in would miss them.
    GCommand* end = new GPageEnd;
    GCommandRef held(end);
    GCommandRef result(peripheral.ProcessCommand(end));
    out += Rectangles(result.Get());
    benchmark::DoNotOptimize(result.Get());
    in += boxes.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(in));
  // 100 rectangles in and 40 out give 0.4. The test avoids a division by zero when nothing went
  // in.
  state.counters["out_per_in"] = in ? static_cast<double>(out) / static_cast<double>(in) : 0.0;
}

void Filtered(benchmark::State& state) {
  // One filter serves all iterations, so building it is not timed and whatever state it keeps
  // passes from one page to the next.
  GReducingFilter filter;
  Run(state, filter);
}

void Reference(benchmark::State& state) {
  PassingPeripheral passing;
  Run(state, passing);
}

BENCHMARK(Filtered)->Name("reducing:filtered")->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(Reference)->Name("reducing:ref")->Arg(10)->Arg(100)->Arg(1000);

}  // namespace reducing_bench
}  // namespace
