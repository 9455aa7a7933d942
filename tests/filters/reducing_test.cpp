// The reducing filter: what a run of filled rectangles becomes (a table of
// the ways two rectangles meet), the rectangles it leaves alone, its limit,
// a document start dropping the store, and an oracle: random runs drawn on
// a small canvas before and after the filter give the same pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <algorithm>
#include <utility>
#include <string>
#include <vector>

#include "config/color.h"
#include "filters/reducing.h"
#include "jobstream/brush.h"
#include "jobstream/bundle.h"
#include "jobstream/clip.h"
#include "jobstream/cmdcomp.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "jobstream/pagecmd.h"
#include "jobstream/paint.h"
#include "jobstream/pen.h"
#include "jobstream/ptlist.h"
#include "jobstream/rasterop.h"
#include "support/roundtrip.h"

namespace {
namespace reducing_test {

// The low byte is what the tests tell operations apart by. Make puts 0x0D00 in front of it, so
// kCopy goes out as 0x0DF0 and kXor as 0x0D5A, the forms in the expected strings.
constexpr uint16_t kCopy = 0xF0;  // pattern copy
constexpr uint16_t kXor = 0x5A;   // pattern XOR destination

// XOR over black gives the XOR colour itself, since 0 ^ c is c.
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kRed = 0x0000FF;  // blue << 16 | green << 8 | red
constexpr uint32_t kBlue = 0xFF0000;

// Only kInside and kOutside use Rect::clipRect; Make ignores it for the other two.
enum class Clip { kNone, kPage, kInside, kOutside };

// One description serves both directions: Make turns it into a command and Read fills it from one.
// The tables initialise it by position, so the order of the fields matters. Right and bottom are
// exclusive: {0, 0, 10, 10} covers units 0 to 9 each way.
struct Rect {
  int16_t l, t, r, b;
  uint32_t colour = kRed;
  uint16_t rop = kCopy;
  Clip clip = Clip::kNone;
  GRect clipRect{};
  bool pen = false;  // a visible pen: does not qualify
};

// Returns a new command that the caller must put in a reference. The corners are passed on as
// given, even reversed, so that the filter has to order them.
GCommand* Make(const Rect& r) {
  auto* bundle = new GGraphicBundle;
  // The lambda below captures this pointer into r, which is sound because it is called only inside
  // this function.
  const auto* c = &r.colour;
  auto paint = [c] {
    return new GColorPaint(new GRGBColor(static_cast<uint8_t>(*c), static_cast<uint8_t>(*c >> 8),
                                         static_cast<uint8_t>(*c >> 16), 0));
  };
  bundle->SetBrush(new GBrush(paint()));
  // The pen gets a paint object of its own from a second call, not the one the brush holds.
  bundle->SetPen(r.pen ? new GPen(3, paint()) : new GNoPen);
  bundle->SetRasterOperation(new GRasterOperation(static_cast<uint16_t>(0x0D00 | r.rop), GRasterOperation::kMix));
  if (r.clip == Clip::kPage) bundle->SetClip(new GClipToPage(GGraphicBundle::kClipKey));
  if (r.clip == Clip::kInside || r.clip == Clip::kOutside) {
    bundle->SetClip(new GClipToSingleRectangle(r.clipRect, r.clip == Clip::kInside ? GClip::kInside : GClip::kOutside,
                                               GClip::kEvenOdd, GGraphicBundle::kClipKey));
  }
  return new GRectangleGraphic(GRect(r.l, r.t, r.r, r.b), bundle, 0);
}

// Every command in what came out, composites opened.
std::vector<GCommand*> Flat(GCommand* out) {
  // The pointers returned are borrowed: the caller must keep the reference to out for as long as
  // it uses them. Only one level is opened, so a composite inside a composite would stay a single
  // entry.
  std::vector<GCommand*> all;
  if (!out) return all;
  if (out->ClassId() != GCommandComposite::kClassId) return {out};
  const auto* composite = static_cast<GCommandComposite*>(out);
  for (uint32_t i = 0; i < composite->GetChildCount(); ++i) all.push_back(composite->ChildAt(i));
  return all;
}

// A rectangle that came out, read back.
Rect Read(const GCommand* command) {
  Rect r{};
  const auto* g = static_cast<const GRectangleGraphic*>(command);
  const GRect bounds = g->GetBounds();
  r.l = bounds.left;
  r.t = bounds.top;
  r.r = bounds.right;
  r.b = bounds.bottom;
  // Drawn with its corners in order, as a back end draws it.
  if (r.l > r.r) std::swap(r.l, r.r);
  if (r.t > r.b) std::swap(r.t, r.b);
  // Without a graphic bundle the defaults remain, and the operation then reads 00f0, which matches
  // none of the expected 0df0 strings.
  const auto* bundle = dynamic_cast<const GGraphicBundle*>(command->GetState());
  if (!bundle) return r;
  const auto* paint = dynamic_cast<const GColorPaint*>(bundle->GetBrush()->GetPaint());
  const GRGBColor rgb = paint->GetColor()->ToRGBColor();
  // The inverse of the split in Make: blue 255 with no green or red gives 0xFF0000, printed as
  // ff0000.
  r.colour = uint32_t{rgb.GetBlue()} << 16 | uint32_t{rgb.GetGreen()} << 8 | rgb.GetRed();
  // The whole 16-bit operation is kept, so a changed high byte shows up in the expected strings as
  // well.
  r.rop = bundle->GetRasterOperation() ? bundle->GetRasterOperation()->GetOperation() : 0;
  // No pen object and a GNoPen both count as no visible pen; a rebuilt rectangle may have none at
  // all.
  r.pen = bundle->GetPen() && bundle->GetPen()->ClassId() != GNoPen::kClassId;
  const GClip* clip = bundle->GetClip();
  r.clip = !clip ? Clip::kNone : clip->ClassId() == GClipToPage::kClassId ? Clip::kPage
           : clip->GetRegion() == GClip::kInside                          ? Clip::kInside
                                                                          : Clip::kOutside;
  // A page clip has no rectangle to read, so clipRect stays zero for it.
  if (clip && clip->ClassId() == GClipToSingleRectangle::kClassId) {
    r.clipRect = *static_cast<const GClipToSingleRectangle*>(clip)->GetRectangle();
  }
  return r;
}

// Pen and clip are left out of the text, so a comparison of strings says nothing about them. The
// clip is compared separately where it matters.
std::string Text(const Rect& r) {
  char text[96];
  std::snprintf(text, sizeof text, "(%d,%d,%d,%d) %06x %04x", r.l, r.t, r.r, r.b, r.colour, r.rop);
  return text;
}

// What a filter answered for each command, as ids; and every rectangle
// that reached the back end, in order.
struct Filtered {
  // answers has one entry for each command sent, while drawn and rects run in parallel with each
  // other: drawn[i] is the text of rects[i].
  std::vector<std::string> answers;
  std::vector<std::string> drawn;
  std::vector<Rect> rects;
};

// Feeds the commands one by one and holds a reference to each while its answer is examined. The
// store lives in the filter, so rectangles still held after one call carry over to the next call
// on the same filter.
Filtered Send(GReducingFilter& filter, const std::vector<GCommand*>& commands) {
  Filtered run;
  for (GCommand* command : commands) {
    GCommandRef in(command);
    GCommandRef out(filter.ProcessCommand(command));
    // The composite test comes first, then identity by pointer. "none" is the answer while a
    // rectangle is being held back, "composite" means held rectangles come out together with the
    // command, and "same" means it passed through alone. The filter must answer each command with
    // an object, since out is used here at once.
    std::string answer = out->ClassId() == GCommandComposite::kClassId ? "composite"
                         : out.Get() == command                        ? "same"
                         : out->ClassId() == GNoCommand::kClassId      ? "none"
                                                                       : "other";
    run.answers.push_back(answer);
    for (GCommand* c : Flat(out.Get())) {
      // A page end that comes out inside a composite is skipped here; it shows only in answers.
      if (c->ClassId() != GRectangleGraphic::kClassId) continue;
      run.rects.push_back(Read(c));
      run.drawn.push_back(Text(run.rects.back()));
    }
  }
  return run;
}

// The page end makes the filter give out what it holds. Without it the rectangles stay stored,
// which lets a test look at GetCount.
std::vector<GCommand*> Commands(const std::vector<Rect>& rects, bool pageEnd = true) {
  std::vector<GCommand*> commands;
  for (const Rect& r : rects) commands.push_back(Make(r));
  if (pageEnd) commands.push_back(new GPageEnd);
  return commands;
}

// Each row fixes both when rectangles come out and in what order. In the strip case a 20 by 20 XOR
// square loses the 10 by 10 middle: the strips measure 75, 75, 100 and 50 units, which is 400 -
// 100, so no unit is XORed twice. In the one-unit case red 0..11 is cut to 0..10 because blue
// starts at 10.
TEST(ReducingFilter, RunsOfRectanglesLoseWhatLaterOnesHide) {
  struct Case {
    const char* name;
    std::vector<Rect> in;
    std::vector<std::string> answers;  // to each rectangle, then the page end
    std::vector<std::string> drawn;
  } cases[] = {
      {"equal opaque rectangles: the later one alone",
       {{0, 0, 10, 10, kRed}, {0, 0, 10, 10, kBlue}},
       {"none", "none", "composite"},
       {"(0,0,10,10) ff0000 0df0"}},
      {"opaque over XOR: strips round the covered area, then the cover",
       {{0, 0, 20, 20, kRed, kXor}, {5, 5, 15, 15, kBlue}},
       {"none", "none", "composite"},
       {"(0,5,5,20) 0000ff 0d5a", "(5,5,15,15) ff0000 0df0", "(15,5,20,20) 0000ff 0d5a", "(0,0,20,5) 0000ff 0d5a",
        "(5,15,15,20) 0000ff 0d5a"}},
      {"XOR twice in one colour: both vanish",
       {{0, 0, 10, 10, kRed, kXor}, {0, 0, 10, 10, kRed, kXor}},
       {"none", "none", "same"},
       {}},
      {"XOR over opaque black: an opaque rectangle in the XOR colour",
       {{0, 0, 10, 10, kBlack}, {0, 0, 10, 10, kRed, kXor}},
       {"none", "none", "composite"},
       {"(0,0,10,10) 0000ff 0df0"}},
      {"XOR over XOR of another colour: emitted at once",
       {{0, 0, 10, 10, kRed, kXor}, {5, 5, 15, 15, kBlue, kXor}},
       {"none", "composite", "same"},
       {"(0,0,10,10) 0000ff 0d5a", "(5,5,15,15) ff0000 0d5a"}},
      {"touching rectangles stay whole",
       {{0, 0, 10, 10, kRed}, {10, 0, 20, 10, kBlue}},
       {"none", "none", "composite"},
       {"(0,0,10,10) 0000ff 0df0", "(10,0,20,10) ff0000 0df0"}},
      {"a one-unit overlap is an overlap",
       {{0, 0, 11, 10, kRed}, {10, 0, 20, 10, kBlue}},
       {"none", "none", "composite"},
       {"(0,0,10,10) 0000ff 0df0", "(10,0,20,10) ff0000 0df0"}},
      {"a visible pen does not qualify: it follows the store",
       {{0, 0, 10, 10, kRed}, {0, 0, 10, 10, kBlue, kCopy, Clip::kNone, {}, true}},
       {"none", "composite", "same"},
       {"(0,0,10,10) 0000ff 0df0", "(0,0,10,10) ff0000 0df0"}},
      {"an exterior clip does not qualify",
       {{0, 0, 10, 10, kRed}, {0, 0, 10, 10, kBlue, kCopy, Clip::kOutside, {2, 2, 8, 8}}},
       {"none", "composite", "same"},
       {"(0,0,10,10) 0000ff 0df0", "(0,0,10,10) ff0000 0df0"}},
      {"a rectangle its clip hides erases nothing",
       {{0, 0, 10, 10, kRed}, {0, 0, 10, 10, kBlue, kCopy, Clip::kInside, {10, 0, 20, 10}}},
       {"none", "composite", "same"},
       {"(0,0,10,10) 0000ff 0df0", "(0,0,10,10) ff0000 0df0"}},
      {"a rectangle is cut to its clip, then covers",
       {{0, 0, 10, 10, kRed}, {0, 0, 10, 10, kBlue, kCopy, Clip::kInside, {5, 0, 20, 10}}},
       {"none", "none", "composite"},
       {"(0,0,5,10) 0000ff 0df0", "(5,0,10,10) ff0000 0df0"}},
      {"no clip and the page clip are never cut",
       {{-100, -100, 30000, 30000, kRed, kCopy, Clip::kPage}, {0, 0, 10, 10, kBlue}},
       {"none", "none", "composite"},
       {"(-100,0,0,30000) 0000ff 0df0", "(0,0,10,10) ff0000 0df0", "(10,0,30000,30000) 0000ff 0df0",
        "(-100,-100,30000,0) 0000ff 0df0", "(0,10,10,30000) 0000ff 0df0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GReducingFilter filter;
    const Filtered run = Send(filter, Commands(c.in));
    EXPECT_EQ(run.answers, c.answers);
    EXPECT_EQ(run.drawn, c.drawn);
    // Nothing may be left behind, whether the store came out at the page end or earlier, at a
    // rectangle that does not qualify.
    EXPECT_EQ(filter.GetCount(), 0);
  }
}

// Fills the store exactly, pushes it over by one, then checks that a document start empties it
// without output.
TEST(ReducingFilter, TheStoreStopsAtItsLimitAndADocumentStartDropsIt) {
  GReducingFilter filter;
  std::vector<Rect> rects;
  for (int i = 0; i < GReducingFilter::kLimit; ++i) {
    // One-unit squares at 0..1, 2..3, 4..5 and so on, with a gap of one between them. None
    // overlaps or touches another, so none is cut or dropped and the count reaches the limit
    // exactly.
    rects.push_back({static_cast<int16_t>(i * 2), 0, static_cast<int16_t>(i * 2 + 1), 1});
  }
  Send(filter, Commands(rects, false));
  ASSERT_EQ(filter.GetCount(), GReducingFilter::kLimit);
  // The one past the limit comes out unchanged after the store.
  GCommand* extra = Make({0, 0, 5, 5, kBlue});
  // Both references must outlive the checks below: in keeps extra valid for the pointer
  // comparison, and out keeps the composite whose children flat borrows.
  GCommandRef in(extra);
  GCommandRef out(filter.ProcessCommand(extra));
  const std::vector<GCommand*> flat = Flat(out.Get());
  ASSERT_EQ(flat.size(), size_t{GReducingFilter::kLimit} + 1);
  EXPECT_EQ(flat.back(), extra);
  EXPECT_EQ(filter.GetCount(), 0);

  // Stored rectangles are dropped, not drawn, at a document start.
  Send(filter, Commands({{0, 0, 5, 5}, {9, 9, 12, 12}}, false));
  ASSERT_EQ(filter.GetCount(), 2);
  // "same" for the document start shows that it came out alone; had the store been drawn, the
  // answer would be "composite". "same" for the page end shows that nothing was left to give out.
  const Filtered run = Send(filter, {new GDocumentStart(u"doc", u"out", nullptr, nullptr, 0), new GPageEnd});
  EXPECT_EQ(run.answers, (std::vector<std::string>{"same", "same"}));
  EXPECT_EQ(filter.GetCount(), 0);
}

// Builds an entry by hand with edges outside 16 bits and in the wrong order. 70000 becomes 32767
// and -70000 becomes -32768; Read then orders the sides, giving -5 to 32767.
TEST(ReducingFilter, RebuiltRectanglesShareTheAttributesAndClampTo16Bits) {
  GReducingFilter::Entry e;
  e.left = 70000;
  e.top = -70000;
  e.right = -5;
  e.bottom = 40;
  e.clipKind = 0;
  // The clip is out of range and reversed too, but Read orders only the bounds. The rebuilt
  // command must therefore hold it in order already: 40000 and 10 become 10 and 32767. The top is
  // not set here and is expected to be 0.
  e.clipLeft = 40000;
  e.clipRight = 10;
  e.clipBottom = 50;
  e.clipRegion = GClip::kInside;
  e.brush.Reset(new GBrush(new GColorPaint(new GRGBColor(1, 2, 3, 0))));
  e.rasterOperation = 0x0DF0;
  e.rasterValue = GRasterOperation::kMix;
  // Two rectangles from one entry, as when a rectangle is cut into strips: both must point at the
  // entry's own brush, not at copies.
  GCommandRef first(GReducingFilter::MakeRectangle(e));
  GCommandRef second(GReducingFilter::MakeRectangle(e));
  const Rect r = Read(first.Get());
  EXPECT_EQ(Text(r), "(-5,-32768,32767,40) 030201 0df0");
  EXPECT_EQ(r.clipRect, GRect(10, 0, 32767, 50));
  const auto* a = static_cast<GGraphicBundle*>(first->GetState());
  const auto* b = static_cast<GGraphicBundle*>(second->GetState());
  EXPECT_EQ(a->GetBrush(), e.brush.Get());
  EXPECT_EQ(b->GetBrush(), e.brush.Get());
  // The entry was given no pen, so none is made up for it.
  EXPECT_EQ(a->GetPen(), nullptr);
}

// ------------------------------------------------------------------ oracle

constexpr int kSize = 24;

// A white square of kSize by kSize pixels, stored row by row, that stands in for a back end in the
// random test.
struct Canvas {
  std::vector<uint32_t> pixels = std::vector<uint32_t>(kSize * kSize, 0xFFFFFF);

  // Needs the corners in order, since a reversed rectangle gives an empty loop and draws nothing.
  // Parts off the canvas are cut away. A page clip limits nothing here, and pens are not drawn, so
  // a pen affects only the path through the filter.
  void Draw(const Rect& r) {
    for (int y = std::max<int>(r.t, 0); y < std::min<int>(r.b, kSize); ++y) {
      for (int x = std::max<int>(r.l, 0); x < std::min<int>(r.r, kSize); ++x) {
        if (r.clip == Clip::kInside || r.clip == Clip::kOutside) {
          const bool inside = x >= r.clipRect.left && x < r.clipRect.right && y >= r.clipRect.top &&
                              y < r.clipRect.bottom;
          if (inside != (r.clip == Clip::kInside)) continue;
        }
        uint32_t& p = pixels[size_t(y) * kSize + size_t(x)];
        // Generated rectangles carry 0xF0 while those read back carry 0x0DF0; the mask lets both
        // take the same branch.
        const uint16_t rop = r.rop & 0xFF;
        if (rop == kCopy) {
          p = r.colour;
        } else if (rop == kXor) {
          p ^= r.colour;
        } else {
          ADD_FAILURE() << "raster operation " << rop;
        }
      }
    }
  }
};

// Compares the effect rather than the exact pieces, so it holds for any way of cutting that keeps
// the picture.
TEST(ReducingFilter, RandomRunsDrawTheSamePixels) {
  std::mt19937 random(20261213);
  // Takes the remainder of the raw engine output, giving 0 to n - 1. The standard fixes that
  // output for a given seed but not what its distributions make of it, so a failing trial can be
  // repeated with another library. n must be above zero.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const uint32_t colours[] = {kBlack, kRed, kBlue, 0x00FF00};
  for (int trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE(trial);
    std::vector<Rect> in;
    const int count = 2 + pick(12);
    for (int i = 0; i < count; ++i) {
      // Left and top run from -2 to 21 and sizes from 1 to 12, so rectangles cross the canvas
      // edges and often meet one another.
      const int l = pick(kSize) - 2, t = pick(kSize) - 2;
      Rect r{static_cast<int16_t>(l), static_cast<int16_t>(t), static_cast<int16_t>(l + 1 + pick(12)),
             static_cast<int16_t>(t + 1 + pick(12)), colours[pick(4)], pick(2) ? kCopy : kXor};
      // Drawn either way round: the filter orders the corners.
      if (pick(6) == 0) std::swap(r.l, r.r);
      // Of eight values one gives a page clip, one an interior clip and one an exterior clip; the
      // other five leave the rectangle without a clip.
      const int clip = pick(8);
      if (clip == 0) r.clip = Clip::kPage;
      if (clip == 1 || clip == 2) {
        const int cl = pick(kSize), ct = pick(kSize);
        r.clip = clip == 1 ? Clip::kInside : Clip::kOutside;
        r.clipRect = GRect(static_cast<int16_t>(cl), static_cast<int16_t>(ct), static_cast<int16_t>(cl + 1 + pick(14)),
                           static_cast<int16_t>(ct + 1 + pick(14)));
      }
      r.pen = pick(20) == 0;
      in.push_back(r);
    }
    Canvas before, after;
    // Works on a copy, so in keeps its reversed corners for the filter while Draw gets ordered
    // ones.
    for (Rect r : in) {
      if (r.l > r.r) std::swap(r.l, r.r);
      before.Draw(r);
    }
    GReducingFilter filter;
    // Commands adds a page end, without which rectangles still in the store would be missing from
    // the second canvas.
    const Filtered run = Send(filter, Commands(in));
    for (const Rect& r : run.rects) after.Draw(r);
    ASSERT_EQ(before.pixels, after.pixels);
  }
}

// ------------------------------------------------------------------ stored form

TEST(ReducingFilter, StoredFormIsThePeripheralAndAVersion) {
  // A value other than zero, so that a field lost in the round trip can show.
  GReducingFilter filter(7);
  zktest::ExpectRoundTrip(filter);
  // The filter adds four bytes to what its base class stores; what it holds while running is not
  // part of the stored form.
  EXPECT_EQ(filter.ContentsSize(), filter.GPeripheral::ContentsSize() + 4);
  EXPECT_TRUE(filter.IsKindOf(1112) && filter.IsKindOf(760) && filter.IsKindOf(753) && filter.IsKindOf(751));
  EXPECT_EQ(filter.GetAlteredFeatures(), 0u);
}

}  // namespace reducing_test
}  // namespace
