/*
 * Tests the engine's driver-facing objects: paths, clips, raster operations, bitmaps, colour
 * translations and transforms. The path and clip tests build an object through the Eng or zkeng
 * calls, drain its enumeration through a small helper into a vector, and compare the records with
 * hand-worked values. The raster tests instead compare the engine with a slow bit-by-bit reference
 * computed here. Objects are made and deleted by hand in each test, so a new early exit between
 * the two leaves them alive for later tests in the process.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <vector>

#include "platform/engine/engobj.h"
#include "platform/engine/engrop.h"
#include "platform/win/winerror.h"
#include "rw/rwerr.h"

namespace {
namespace engine_objects_test {

// Builds a point from whole pixels. Path coordinates are in sixteenths of a pixel, so Fix(5, 20)
// holds 80 and 320.
POINTFIX Fix(LONG x, LONG y) { return POINTFIX{x * 16, y * 16}; }

struct Record {
  FLONG flags;
  std::vector<POINTFIX> points;
};

// Drains a path from its start. The data's points belong to the path, so they are copied into the
// record before the next call.
std::vector<Record> Enumerate(PATHOBJ* path) {
  std::vector<Record> out;
  PATHOBJ_vEnumStart(path);
  PATHDATA data;
  bool more = true;
  // The guard ends the loop if the enumeration never reports its end, so a broken engine fails the
  // test rather than hanging it.
  for (int guard = 0; more && guard < 1000; ++guard) {
    more = PATHOBJ_bEnum(path, &data);
    // The call that returns false can still carry the last record, so the count decides what is
    // kept, not the return value.
    if (data.count) out.push_back(Record{data.flags, {data.pptfx, data.pptfx + data.count}});
  }
  return out;
}

TEST(EnginePathTest, EnumeratesSubPathsAsTheirRecords) {
  PATHOBJ* empty = EngCreatePath();
  // The sevens here and the ones in the bounds below are there to be overwritten: a call that
  // returned without writing its output would be caught.
  PATHDATA data{7, 7, nullptr};
  EXPECT_FALSE(PATHOBJ_bEnum(empty, &data));
  EXPECT_EQ(data.count, 0u);
  RECTFX bounds{1, 1, 1, 1};
  PATHOBJ_vGetBounds(empty, &bounds);
  // The OR of the four sides is zero only when each of them is zero.
  EXPECT_EQ(bounds.xLeft | bounds.yTop | bounds.xRight | bounds.yBottom, 0);
  EngDeletePath(empty);

  PATHOBJ* p = EngCreatePath();
  ASSERT_TRUE(PATHOBJ_bMoveTo(p, Fix(5, 5)));  // a sub-path of one point
  ASSERT_TRUE(PATHOBJ_bMoveTo(p, Fix(0, 0)));
  POINTFIX lines[] = {Fix(10, 0), Fix(10, 10)};
  ASSERT_TRUE(PATHOBJ_bPolyLineTo(p, lines, 2));
  POINTFIX curve[] = {Fix(5, 20), Fix(0, 20), Fix(0, 10)};
  ASSERT_TRUE(PATHOBJ_bPolyBezierTo(p, curve, 3));
  ASSERT_TRUE(PATHOBJ_bCloseFigure(p));
  ASSERT_TRUE(PATHOBJ_bMoveTo(p, Fix(-8, 30)));
  ASSERT_TRUE(PATHOBJ_bPolyBezierTo(p, curve, 3));
  EXPECT_FALSE(PATHOBJ_bPolyBezierTo(p, curve, 2));  // not whole curves
  // Four records come from three sub-paths, because a record holds either lines or curves. The
  // second sub-path splits in two: its start and two lines give 3 points, and its curve gives 3
  // more with the end and close flags.
  const std::vector<Record> r = Enumerate(p);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].flags, PD_BEGINSUBPATH | PD_ENDSUBPATH);
  EXPECT_EQ(r[0].points.size(), 1u);
  EXPECT_EQ(r[1].flags, PD_BEGINSUBPATH);
  EXPECT_EQ(r[1].points.size(), 3u);
  EXPECT_EQ(r[2].flags, PD_BEZIERS | PD_ENDSUBPATH | PD_CLOSEFIGURE);
  EXPECT_EQ(r[2].points.size(), 3u);
  // A sub-path that starts with curves holds its start point first.
  EXPECT_EQ(r[3].flags, PD_BEGINSUBPATH | PD_BEZIERS | PD_ENDSUBPATH);
  EXPECT_EQ(r[3].points.size(), 4u);
  // The refused call with two points left no trace: the last record still holds one start point
  // and three curve points.
  EXPECT_TRUE(p->fl & PO_BEZIERS);
  RECTFX b;
  PATHOBJ_vGetBounds(p, &b);
  // The last sub-path's start, Fix(-8, 30), sets both of these sides, so the bounds must take in
  // points given by a move and not just line ends.
  EXPECT_EQ(b.xLeft, -8 * 16);
  EXPECT_EQ(b.yBottom, 30 * 16);
  EngDeletePath(p);
}

TEST(EnginePathTest, RefusesWhatItDidNotMake) {
  // A zeroed record that did not come from EngCreatePath. The calls must return false for it
  // instead of following its fields.
  PATHOBJ forged{};
  PATHDATA data;
  const uint32_t errors = RWInputErrorCount();
  EXPECT_FALSE(PATHOBJ_bEnum(&forged, &data));
  EXPECT_FALSE(PATHOBJ_bMoveTo(&forged, Fix(0, 0)));
  EXPECT_EQ(CLIPOBJ_cEnumStart(nullptr, FALSE, CT_RECTANGLES, CD_ANY, 0), 0u);
  // Only a rise in the count is asked for, not one error for each refused call.
  EXPECT_GT(RWInputErrorCount(), errors);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  PATHOBJ* p = EngCreatePath();
  EXPECT_FALSE(PATHOBJ_bPolyLineTo(p, nullptr, 3));
  EngDeletePath(p);
}

// Lays out 10 by 10 squares 20 apart, 15 to a row. The gaps keep neighbours from touching, so the
// squares cannot be joined and the count survives in the clip. Square 16 is at (20, 20).
std::vector<RECTL> Grid(int count) {
  std::vector<RECTL> rects;
  for (int i = 0; i < count; ++i) {
    const LONG x = (i % 15) * 20, y = (i / 15) * 20;
    rects.push_back(RECTL{x, y, x + 10, y + 10});
  }
  return rects;
}

// Reads a whole clip through a buffer of the given size and returns the rectangles in the order
// they came. It restarts the enumeration itself, so a half-done one before it does not matter.
std::vector<RECTL> EnumerateClip(CLIPOBJ* clip, ULONG bufferBytes, ULONG direction = CD_RIGHTDOWN) {
  std::vector<RECTL> out;
  CLIPOBJ_cEnumStart(clip, FALSE, CT_RECTANGLES, direction, 0);
  // A vector of ULONG keeps the buffer aligned for ENUMRECTS, and the extra element covers sizes
  // that are not a multiple of four.
  std::vector<ULONG> buffer(bufferBytes / 4 + 1);
  bool more = true;
  for (int guard = 0; more && guard < 10000; ++guard) {
    more = CLIPOBJ_bEnum(clip, bufferBytes, buffer.data());
    auto* e = reinterpret_cast<ENUMRECTS*>(buffer.data());
    // Four bytes go to the count and 16 to each rectangle, so 132 bytes hold at most (132 - 4) /
    // 16 = 8. A larger count would mean the engine wrote past the size it was told.
    EXPECT_LE(e->c, (bufferBytes - 4) / sizeof(RECTL));
    // Rectangles are taken even when the call returned false, as the last piece may come with that
    // result.
    out.insert(out.end(), e->arcl, e->arcl + e->c);
  }
  return out;
}

TEST(EngineClipTest, EnumeratesManyRectanglesInPiecesAndHonoursTheLimit) {
  ZKEngClip* c = zkeng::CreateRectClip(Grid(150));
  CLIPOBJ* clip = &c->co;
  EXPECT_EQ(clip->iDComplexity, DC_COMPLEX);
  // A limit below the real count gives 0xFFFFFFFF in place of a number: 150 rectangles exceed 100.
  // A limit of 0 means no limit, and the true count comes back.
  EXPECT_EQ(CLIPOBJ_cEnumStart(clip, FALSE, CT_RECTANGLES, CD_ANY, 100), 0xFFFFFFFFu);
  EXPECT_EQ(CLIPOBJ_cEnumStart(clip, FALSE, CT_RECTANGLES, CD_ANY, 0), 150u);
  const std::vector<RECTL> all = EnumerateClip(clip, 132);
  ASSERT_EQ(all.size(), 150u);
  // Right-down order means tops rise, and lefts rise within one top. The strict comparison also
  // rules out duplicates between pieces.
  for (size_t i = 1; i < all.size(); ++i) {
    EXPECT_TRUE(all[i - 1].top < all[i].top ||
                (all[i - 1].top == all[i].top && all[i - 1].left < all[i].left));
  }
  EXPECT_EQ(EnumerateClip(clip, 4 + 16).size(), 150u);  // one a call
  const std::vector<RECTL> up = EnumerateClip(clip, 132, CD_LEFTUP);
  ASSERT_EQ(up.size(), 150u);
  // Left-up order starts with the last square, number 149: left is (149 % 15) * 20 = 280 and top
  // is (149 / 15) * 20 = 180.
  EXPECT_EQ(up.front().top, 180);
  EXPECT_EQ(up.front().left, 280);
  // Narrowed bounds narrow what is handed out.
  clip->rclBounds = RECTL{0, 0, 25, 15};
  const std::vector<RECTL> narrow = EnumerateClip(clip, 132);
  // Of the first row, the square at 0 fits whole, the one at 20 is cut from 30 to 25, and the one
  // at 40 is outside. The second row starts at 20, below the bottom of 15.
  ASSERT_EQ(narrow.size(), 2u);
  EXPECT_EQ(narrow[1].left, 20);
  EXPECT_EQ(narrow[1].right, 25);
  // A buffer without room for one rectangle is refused.
  ULONG small[4] = {99, 0, 0, 0};
  // One rectangle needs 4 + 16 = 20 bytes, so 19 is one too few. The count starts at 99 to show
  // that the refusal sets it to zero, which protects a caller that ignores the result.
  EXPECT_FALSE(CLIPOBJ_bEnum(clip, 19, small));
  EXPECT_EQ(small[0], 0u);
  EngDeleteClip(clip);
}

TEST(EngineClipTest, AClipMadeOverForTheNextCallKeepsNothingOfTheLast) {
  // The engine lends one record call after call: a driver that narrowed it,
  // left an enumeration half done or tried to delete it must not reach the
  // next call.
  ZKEngClip* c = zkeng::CreateRectClip(Grid(150));
  // Marks the record as lent by the engine. This is what makes EngDeleteClip below leave it alone,
  // while zkeng::DeleteClip at the end still removes it.
  c->reused = true;
  CLIPOBJ* clip = &c->co;
  const ULONG firstUniq = clip->iUniq;
  clip->rclBounds = RECTL{0, 0, 25, 15};
  CLIPOBJ_cEnumStart(clip, FALSE, CT_RECTANGLES, CD_ANY, 0);
  // Eight ULONGs are 32 bytes, room for one rectangle. The narrowed bounds leave two, so the call
  // returns true and the enumeration stays unfinished.
  ULONG part[4 + 4] = {};
  EXPECT_TRUE(CLIPOBJ_bEnum(clip, sizeof part, part));
  EngDeleteClip(clip);  // refused: the engine lent it
  ASSERT_EQ(zkeng::FindClip(clip), c);

  // The second rectangle has equal left and right and so is empty. It must be dropped: the clip
  // counts as a single rectangle, and the bottom of the bounds is 8, not 20.
  zkeng::SetRectClip(*c, {RECTL{5, 6, 7, 8}, RECTL{9, 9, 9, 20}});
  // Drivers may cache what they worked out for a clip under iUniq, so new contents need a new
  // value.
  EXPECT_NE(clip->iUniq, firstUniq);
  EXPECT_EQ(clip->iDComplexity, DC_RECT);
  EXPECT_EQ(clip->iFComplexity, FC_RECT);
  EXPECT_EQ(clip->rclBounds.left, 5);
  EXPECT_EQ(clip->rclBounds.bottom, 8);
  // One whole rectangle shows that neither the old bounds nor the old enumeration position
  // remained. With the old bounds the count would still be 1, which is why the bounds are checked
  // above as well.
  const std::vector<RECTL> now = EnumerateClip(clip, 132);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].right, 7);
  zkeng::DeleteClip(c);
  EXPECT_EQ(zkeng::FindClip(clip), nullptr);
}

TEST(EngineClipTest, ComplexClipsGiveTheirOutlineAsAPath) {
  ZKEngClip* c = zkeng::CreateRectClip(Grid(3));
  PATHOBJ* outline = CLIPOBJ_ppoGetPath(&c->co);
  const std::vector<Record> r = Enumerate(outline);
  ASSERT_EQ(r.size(), 3u);
  for (const Record& rec : r) {
    EXPECT_EQ(rec.flags, PD_BEGINSUBPATH | PD_ENDSUBPATH | PD_CLOSEFIGURE);
    // Four points describe a square because the close flag stands for the last edge; the first
    // point is not repeated.
    EXPECT_EQ(rec.points.size(), 4u);
  }
  // The outline is a path of its own that the caller deletes, apart from the clip.
  EngDeletePath(outline);
  EngDeleteClip(&c->co);

  // A clip made from a path keeps the path and covers what it fills.
  PATHOBJ* tri = EngCreatePath();
  PATHOBJ_bMoveTo(tri, Fix(0, 0));
  POINTFIX pts[] = {Fix(40, 0), Fix(0, 40)};
  PATHOBJ_bPolyLineTo(tri, pts, 2);
  PATHOBJ_bCloseFigure(tri);
  // The triangle has legs of 40 pixels along both axes. The area passed in is 100 wide, yet the
  // bounds must shrink to the path, giving a right side of 40.
  ZKEngClip* pc = zkeng::CreatePathClip(tri, FP_ALTERNATEMODE, RECTL{0, 0, 100, 100});
  ASSERT_NE(pc, nullptr);
  EXPECT_EQ(pc->co.iMode, TC_PATHOBJ);
  EXPECT_EQ(pc->co.rclBounds.left, 0);
  EXPECT_EQ(pc->co.rclBounds.right, 40);
  uint64_t area = 0;
  for (const RECTL& rect : EnumerateClip(&pc->co, 132)) {
    area += static_cast<uint64_t>(rect.right - rect.left) * (rect.bottom - rect.top);
  }
  // The exact area is 40 * 40 / 2 = 800. The tolerance of 40 is one pixel for each of the 40 rows,
  // since the slanted edge has to be rounded to whole pixels.
  EXPECT_NEAR(static_cast<double>(area), 800.0, 40.0);
  PATHOBJ* back = CLIPOBJ_ppoGetPath(&pc->co);
  // One sub-path of lines only comes back as one record.
  EXPECT_EQ(Enumerate(back).size(), 1u);
  EngDeletePath(back);
  EngDeleteClip(&pc->co);
  // The clip does not take over the path it was made from, so the caller still deletes it.
  EngDeletePath(tri);
}

// A clip made again for its path moved (as the replay of a page band by
// band moves it) has the rectangles a clip made afresh for the moved path
// has: moved by whole pixels it is taken from the first clip's coverage,
// cut to its own area and tiles (wider than a tile here); moved by part
// of a pixel, or past what the first clip covered, it is worked again.
TEST(EngineClipTest, PathClipsOfAMovedPathAreThoseOfAFreshOne) {
  // An arch of lines and a curve, 2600 pixels wide, in sixteenths.
  auto shape = [](FIX dx, FIX dy) {
    PATHOBJ* p = EngCreatePath();
    // Takes whole pixels and adds the move in sixteenths afterwards, so a move of 8 is half a
    // pixel.
    auto at = [&](LONG x, LONG y) { return POINTFIX{x * 16 + dx, y * 16 + dy}; };
    PATHOBJ_bMoveTo(p, at(100, 900));
    POINTFIX curve[] = {at(500, -200), at(2300, -200), at(2700, 900)};
    PATHOBJ_bPolyBezierTo(p, curve, 3);
    POINTFIX lines[] = {at(2400, 900), at(1400, 400), at(400, 900)};
    PATHOBJ_bPolyLineTo(p, lines, 3);
    PATHOBJ_bCloseFigure(p);
    return p;
  };
  struct Made {
    RECTL bounds;
    std::vector<RECTL> rects;
  };
  // Makes the clip for the shape moved by dx and dy and copies out its bounds and rectangles. The
  // path is deleted before the clip is read, so the result must not depend on it. A failed clip
  // gives an empty list, which the callers' checks on emptiness catch.
  auto make = [&](FIX dx, FIX dy, const RECTL& whole) {
    PATHOBJ* p = shape(dx, dy);
    ZKEngClip* c = zkeng::CreatePathClip(p, FP_WINDINGMODE, whole);
    EngDeletePath(p);
    Made made{};
    if (c) {
      made = Made{c->co.rclBounds, c->rects};
      EngDeleteClip(&c->co);
    }
    return made;
  };
  // Clips of other paths take the places of those made before.
  auto forget = [&] {
    // The triangles have sides of 1 to 8 pixels, so none is a moved copy of another and each
    // counts as a new path. Eight must stay enough to push out what the engine remembers, or the
    // comparison below loses its meaning.
    for (LONG i = 1; i <= 8; ++i) {
      PATHOBJ* p = EngCreatePath();
      PATHOBJ_bMoveTo(p, Fix(0, 0));
      POINTFIX to[] = {Fix(i, 0), Fix(0, i)};
      PATHOBJ_bPolyLineTo(p, to, 2);
      ZKEngClip* c = zkeng::CreatePathClip(p, FP_WINDINGMODE, RECTL{0, 0, 10, 10});
      if (c) EngDeleteClip(&c->co);
      EngDeletePath(p);
    }
  };
  const RECTL page{0, 0, 3000, 1500};
  struct Move {
    FIX dx, dy;
    RECTL whole;
  };
  const Move moves[] = {
      {0, -300 * 16, page},            // a later band: the top cut off
      {0, -800 * 16, page},            // most of it above the page
      {-700 * 16, -50 * 16, page},     // the tiles' edge elsewhere in it
      {0, -300 * 16, RECTL{0, 37, 2900, 1400}},  // another area and grid
      {0, 200 * 16, page},             // rows the first clip did not cover
      {8, -300 * 16, page},            // half a pixel
  };
  for (const Move& m : moves) {
    SCOPED_TRACE(testing::Message() << "moved " << m.dx << ", " << m.dy << " in " << m.whole.top);
    // The order matters. The first forget keeps the previous round from serving the unmoved clip,
    // and the second keeps the fresh clip from being derived from the first. Without the second,
    // both sides of the comparison could come from the same remembered coverage and agree even
    // when wrong.
    forget();
    const Made first = make(0, 0, page);
    ASSERT_FALSE(first.rects.empty());
    const Made again = make(m.dx, m.dy, m.whole);
    forget();
    const Made fresh = make(m.dx, m.dy, m.whole);
    ASSERT_FALSE(fresh.rects.empty());
    EXPECT_EQ(again.bounds.left, fresh.bounds.left);
    EXPECT_EQ(again.bounds.top, fresh.bounds.top);
    EXPECT_EQ(again.bounds.right, fresh.bounds.right);
    EXPECT_EQ(again.bounds.bottom, fresh.bounds.bottom);
    // Checked with ASSERT because the loop below indexes both lists by the length of one.
    ASSERT_EQ(again.rects.size(), fresh.rects.size());
    for (size_t i = 0; i < fresh.rects.size(); ++i) {
      const RECTL& a = again.rects[i];
      const RECTL& f = fresh.rects[i];
      // Stops at the first difference, as one shifted rectangle would otherwise report a long run
      // of failures after it.
      ASSERT_TRUE(a.left == f.left && a.top == f.top && a.right == f.right && a.bottom == f.bottom)
          << "rectangle " << i << ": " << a.left << "," << a.top << "," << a.right << "," << a.bottom
          << " against " << f.left << "," << f.top << "," << f.right << "," << f.bottom;
    }
  }
}

// Collects the visible runs of a path under a clip. The optional lineCount receives the number of
// non-empty records handed out, which grows when a small buffer splits one line over several
// calls.
std::vector<RUN> ClipLines(PATHOBJ* path, CLIPOBJ* clip, ULONG bytes, int* lineCount = nullptr) {
  std::vector<RUN> runs;
  PATHOBJ_vEnumStartClipLines(path, clip, nullptr, nullptr);
  std::vector<ULONG> buffer(bytes / 4 + 1);
  auto* line = reinterpret_cast<CLIPLINE*>(buffer.data());
  bool more = true;
  int lines = 0;
  for (int guard = 0; more && guard < 1000; ++guard) {
    more = PATHOBJ_bEnumClipLines(path, bytes, line);
    if (line->c) ++lines;
    // As with the other enumerations, the runs of the call that returns false are kept.
    runs.insert(runs.end(), line->arun, line->arun + line->c);
  }
  if (lineCount) *lineCount = lines;
  return runs;
}

TEST(EngineClipTest, ClipLinesAreTheVisibleRunsOfEachLine) {
  ZKEngClip* c = zkeng::CreateRectClip({RECTL{10, 0, 20, 10}, RECTL{30, 0, 40, 10}});
  PATHOBJ* p = EngCreatePath();
  PATHOBJ_bMoveTo(p, Fix(0, 5));
  POINTFIX to[] = {Fix(50, 5)};
  PATHOBJ_bPolyLineTo(p, to, 1);
  // The line runs along y = 5 from 0 to 50 and crosses both rectangles. Runs include both ends
  // while a rectangle excludes its right side, so 10 to 20 becomes the run 10 to 19.
  const std::vector<RUN> runs = ClipLines(p, &c->co, 200);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].iStart, 10);
  EXPECT_EQ(runs[0].iStop, 19);
  EXPECT_EQ(runs[1].iStart, 30);
  EXPECT_EQ(runs[1].iStop, 39);
  // A buffer of one run takes the runs one at a time.
  int lines = 0;
  EXPECT_EQ(ClipLines(p, &c->co, sizeof(CLIPLINE), &lines).size(), 2u);
  EXPECT_EQ(lines, 2);
  // A line across huge coordinates is clipped without walking it.
  PATHOBJ* huge = EngCreatePath();
  // The ends are about 134 million pixels either side of zero, and their distance in sixteenths
  // does not fit a signed 32-bit value. Stepping along pixel by pixel would break the time limit
  // below, and 32-bit differences would overflow.
  PATHOBJ_bMoveTo(huge, POINTFIX{-0x7FFFFFF0, 5 * 16});
  POINTFIX far[] = {POINTFIX{0x7FFFFFF0, 5 * 16}};
  PATHOBJ_bPolyLineTo(huge, far, 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ClipLines(huge, &c->co, 200).size(), 2u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ULONG tiny[2];
  // Eight bytes cannot hold a CLIPLINE with even one run, so the call must refuse rather than
  // write a part of it.
  EXPECT_FALSE(PATHOBJ_bEnumClipLines(p, 8, reinterpret_cast<CLIPLINE*>(tiny)));
  EngDeletePath(huge);
  EngDeletePath(p);
  EngDeleteClip(&c->co);
}

// ---- raster operations ---------------------------------------------------------

// The reference: each bit of the result looked up in the code's truth table.
uint8_t ReferenceRop(uint8_t rop, uint8_t p, uint8_t s, uint8_t d) {
  uint8_t r = 0;
  for (int bit = 0; bit < 8; ++bit) {
    // The pattern bit weighs 4, the source bit 2 and the destination bit 1. For code 0xCC, bits 2,
    // 3, 6 and 7 are set, which are the indices with the source bit on, so the result is the
    // source.
    const int index = (((p >> bit) & 1) << 2) | (((s >> bit) & 1) << 1) | ((d >> bit) & 1);
    r = static_cast<uint8_t>(r | (((rop >> index) & 1) << bit));
  }
  return r;
}

TEST(EngineRopTest, EveryCodeMatchesItsTruthTableByteByByte) {
  // The fixed seed makes a failure repeat with the same bytes. Each triple of bytes looks up eight
  // table entries at once.
  std::mt19937 random(7);
  for (int rop = 0; rop < 256; ++rop) {
    for (int i = 0; i < 64; ++i) {
      const auto p = static_cast<uint8_t>(random()), s = static_cast<uint8_t>(random()),
                 d = static_cast<uint8_t>(random());
      ASSERT_EQ(static_cast<uint8_t>(zkeng::Rop3(static_cast<uint8_t>(rop), p, s, d)),
                ReferenceRop(static_cast<uint8_t>(rop), p, s, d))
          << "rop " << rop;
    }
  }
  EXPECT_EQ(zkeng::MixToRop3(R2_COPYPEN), 0xF0);
  EXPECT_EQ(zkeng::MixToRop3(R2_WHITE), 0xFF);
  // A mix of 0 is treated as the copy pen.
  EXPECT_EQ(zkeng::MixToRop3(0), 0xF0);
  EXPECT_TRUE(zkeng::RopUsesSource(0xCC));
  EXPECT_FALSE(zkeng::RopUsesSource(0xF0));
  EXPECT_TRUE(zkeng::RopUsesPattern(0x5A));
  // A code ignores the pattern when its two hex digits are equal, since the pattern bit selects
  // between them: 0x66 does, 0x5A does not. In the same way 0xF0 ignores the source, which selects
  // between pairs of bits within each digit.
  EXPECT_FALSE(zkeng::RopUsesPattern(0x66));
}

// Creates a bitmap filled with repeatable noise. Row padding is filled too, because the loop
// covers cjBits and not just the visible pixels. Different seeds give the target, source and mask
// unrelated contents.
HBITMAP Filled(LONG w, LONG h, ULONG format, FLONG flags, uint32_t seed) {
  HBITMAP bm = EngCreateBitmap(SIZEL{w, h}, 0, format, flags, nullptr);
  SURFOBJ* so = EngLockSurface(bm);
  std::mt19937 random(seed);
  auto* bytes = static_cast<uint8_t*>(so->pvBits);
  for (ULONG i = 0; i < so->cjBits; ++i) bytes[i] = static_cast<uint8_t>(random());
  EngUnlockSurface(so);
  return bm;
}

// EngBitBlt on 8-bit bitmaps against the reference, for a table of codes
// with and without a mask.
TEST(EngineRopTest, BitBltAppliesRop4ToEveryPixel) {
  // The low byte applies where the mask bit is 1 and the high byte where it is 0. So 0xAACC copies
  // the source where the mask is set and keeps the target elsewhere. Codes with two equal bytes
  // need no mask.
  const ROP4 rops[] = {0xCCCC, 0xF0F0, 0x8888, 0x6666, 0x5A5A, 0xB8B8, 0xE2E2, 0x1111, 0xAACC, 0x00FF, 0x96C3};
  for (ROP4 rop : rops) {
    SCOPED_TRACE(rop);
    HBITMAP dst = Filled(13, 7, BMF_8BPP, BMF_TOPDOWN, 1);
    // Flags of 0 make the source bottom-up while the target is top-down, so the copy must follow
    // each surface's own lDelta. Reading through pvScan0 and lDelta handles both.
    HBITMAP src = Filled(13, 7, BMF_8BPP, 0, 2);
    HBITMAP mask = Filled(13, 7, BMF_1BPP, BMF_TOPDOWN, 3);
    SURFOBJ* d = EngLockSurface(dst);
    SURFOBJ* s = EngLockSurface(src);
    SURFOBJ* m = EngLockSurface(mask);
    // The target is both an operand and the result, so its old pixels are saved before the call
    // overwrites them.
    std::vector<uint8_t> before(13 * 7);
    for (LONG y = 0; y < 7; ++y) {
      for (LONG x = 0; x < 13; ++x) before[y * 13 + x] = static_cast<uint8_t*>(d->pvScan0)[d->lDelta * y + x];
    }
    zkeng::Brush* brush = zkeng::CreateBrush();
    brush->bo.iSolidColor = 0x3C;
    RECTL rect{0, 0, 13, 7};
    POINTL origin{0, 0};
    const bool masked = (rop >> 8) != (rop & 0xFF);
    ASSERT_TRUE(EngBitBlt(d, s, masked ? m : nullptr, nullptr, nullptr, &rect, &origin, &origin,
                          &brush->bo, &origin, rop));
    for (LONG y = 0; y < 7; ++y) {
      for (LONG x = 0; x < 13; ++x) {
        const uint8_t sv = static_cast<uint8_t*>(s->pvScan0)[s->lDelta * y + x];
        // Mask pixels run from the highest bit down: x = 9 is bit 6 of byte 1.
        const int mbit = (static_cast<uint8_t*>(m->pvScan0)[m->lDelta * y + x / 8] >> (7 - x % 8)) & 1;
        // The condition covers the whole of "not masked, or mask bit set"; the cast then keeps the
        // low byte of whichever value was chosen.
        const uint8_t code = static_cast<uint8_t>(!masked || mbit ? rop : rop >> 8);
        ASSERT_EQ(static_cast<uint8_t*>(d->pvScan0)[d->lDelta * y + x],
                  ReferenceRop(code, 0x3C, sv, before[y * 13 + x]))
            << x << "," << y;
      }
    }
    zkeng::DeleteBrush(brush);
    EngDeleteSurface(dst);
    EngDeleteSurface(src);
    EngDeleteSurface(mask);
  }
}

// ---- bitmaps -----------------------------------------------------------------

TEST(EngineBitmapTest, StridesAndOrientation) {
  struct Case {
    LONG width;
    ULONG format;
    FLONG flags;
    LONG lDelta;
  };
  // Rows are rounded up to four bytes: 33 pixels of 1 bit need 5 bytes and take 8, and 7 pixels of
  // 24 bits need 21 and take 24. Without BMF_TOPDOWN the stride is negative.
  const Case cases[] = {
      {1, BMF_1BPP, BMF_TOPDOWN, 4},  {33, BMF_1BPP, 0, -8},      {3, BMF_4BPP, BMF_TOPDOWN, 4},
      {5, BMF_8BPP, 0, -8},           {3, BMF_24BPP, BMF_TOPDOWN, 12}, {7, BMF_24BPP, 0, -24},
      {2, BMF_32BPP, BMF_TOPDOWN, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    HBITMAP bm = EngCreateBitmap(SIZEL{c.width, 3}, 0, c.format, c.flags, nullptr);
    ASSERT_NE(bm, nullptr);
    SURFOBJ* so = EngLockSurface(bm);
    EXPECT_EQ(so->lDelta, c.lDelta);
    EXPECT_EQ(so->cjBits, static_cast<ULONG>(std::abs(c.lDelta) * 3));
    const auto* base = static_cast<uint8_t*>(so->pvBits);
    // pvScan0 is the top row of the picture. In a bottom-up bitmap that is the last row in memory,
    // here two strides past the start of the three rows.
    EXPECT_EQ(so->pvScan0, c.lDelta > 0 ? base : base + 2 * -c.lDelta);
    EXPECT_EQ(so->iType, STYPE_BITMAP);
    EngDeleteSurface(bm);
  }
  EXPECT_EQ(EngCreateBitmap(SIZEL{10, 10}, 5, BMF_8BPP, 0, nullptr), nullptr);  // row too short
  EXPECT_EQ(EngCreateBitmap(SIZEL{0, 10}, 0, BMF_8BPP, 0, nullptr), nullptr);
  EXPECT_EQ(EngCreateBitmap(SIZEL{10, 10}, 0, BMF_8RLE, 0, nullptr), nullptr);
  // This would need 2^38 bytes, which does not fit in 32 bits; a size that wrapped round would
  // give a tiny buffer for a huge bitmap.
  EXPECT_EQ(EngCreateBitmap(SIZEL{0x40000, 0x40000}, 0, BMF_32BPP, 0, nullptr), nullptr);
  // Sides of at most 2^18 pixels, even when the bytes would fit.
  for (const LONG height : {0x40000, 0x40001}) {
    SCOPED_TRACE(height);
    HBITMAP tall = EngCreateBitmap(SIZEL{8, height}, 0, BMF_1BPP, 0, nullptr);
    // Rows take 4 bytes here, so both heights need only about a megabyte and the refusal can come
    // only from the limit on the side.
    EXPECT_EQ(tall != nullptr, height == 0x40000);
    if (tall) EngDeleteSurface(tall);
  }
}

// Fields a driver changed after the engine made the bitmap are checked
// against the buffer it was made with.
TEST(EngineBitmapTest, TamperedSurfacesAreRefused) {
  struct Case {
    const char* what;
    void (*spoil)(SURFOBJ&);
  };
  // The bitmap is 16 by 8 at one byte a pixel: a stride of 16 and 128 bytes in all. Each change
  // makes the fields describe memory beyond that buffer, rows that overlap, or a format with no
  // known pixel size. In 32 bits, for example, a row would need 64 bytes.
  const Case cases[] = {
      {"larger", [](SURFOBJ& s) { s.sizlBitmap.cy *= 4; }},
      {"wider", [](SURFOBJ& s) { s.sizlBitmap.cx = 1000; }},
      {"stride short", [](SURFOBJ& s) { s.lDelta = 4; }},
      {"scan0 moved", [](SURFOBJ& s) { s.pvScan0 = static_cast<uint8_t*>(s.pvScan0) + 1000; }},
      {"scan0 before", [](SURFOBJ& s) { s.pvScan0 = static_cast<uint8_t*>(s.pvScan0) - 1; }},
      {"format", [](SURFOBJ& s) { s.iBitmapFormat = BMF_32BPP; }},
      {"unknown format", [](SURFOBJ& s) { s.iBitmapFormat = 99; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HBITMAP bm = EngCreateBitmap(SIZEL{16, 8}, 0, BMF_8BPP, BMF_TOPDOWN, nullptr);
    SURFOBJ* so = EngLockSurface(bm);
    c.spoil(*so);
    RECTL all{0, 0, 16, 8};
    // Erase, paint and copy are tried in turn because each is a separate way in to the surface's
    // memory.
    EXPECT_FALSE(EngEraseSurface(so, &all, 1));
    zkeng::Brush* b = zkeng::CreateBrush();
    EXPECT_FALSE(EngPaint(so, nullptr, &b->bo, nullptr, R2_COPYPEN));
    EXPECT_FALSE(EngCopyBits(so, so, nullptr, nullptr, &all, nullptr));
    zkeng::DeleteBrush(b);
    EngDeleteSurface(bm);
  }
  SURFOBJ forged{};
  RECTL r{0, 0, 1, 1};
  EXPECT_FALSE(EngEraseSurface(&forged, &r, 0));
}

TEST(EngineXlateTest, TranslatesIndicesAndColours) {
  ULONG grey[256];
  // Equal red, green and blue in each entry make the palette index the grey level itself.
  for (ULONG i = 0; i < 256; ++i) grey[i] = i * 0x010101;
  HPALETTE greyPal = EngCreatePalette(PAL_INDEXED, 256, grey, 0, 0, 0);
  ULONG two[2] = {0xFF0000, 0x0000FF};
  HPALETTE srcPal = EngCreatePalette(PAL_INDEXED, 2, two, 0, 0, 0);
  HPALETTE bgr = EngCreatePalette(PAL_BGR, 0, nullptr, 0, 0, 0);
  zkeng::Xlate* toGrey = zkeng::CreateXlate(zkeng::FindPalette(srcPal), zkeng::FindPalette(greyPal));
  EXPECT_EQ(toGrey->xo.cEntries, 2u);
  // The nearest grey g to a pure primary minimises (255 - g)^2 + 2g^2, which gives g = 85, or
  // 0x55. Red and blue agree because the channels weigh the same.
  EXPECT_EQ(XLATEOBJ_iXlate(&toGrey->xo, 0), 0x55u);
  EXPECT_EQ(XLATEOBJ_iXlate(&toGrey->xo, 1), 0x55u);
  EXPECT_EQ(XLATEOBJ_iXlate(&toGrey->xo, 7), 0u);  // beyond the table
  ULONG colours[4] = {};
  // Four colours are asked for, but the source palette has two, and the result is the number
  // written.
  EXPECT_EQ(XLATEOBJ_cGetPalette(&toGrey->xo, XO_SRCPALETTE, 4, colours), 2u);
  EXPECT_EQ(colours[1], 0x0000FFu);
  // The source is now a palette of direct colours, so the input is a colour and not an index.
  // There is no table to hand out, hence the null vector below.
  zkeng::Xlate* toBgr = zkeng::CreateXlate(zkeng::FindPalette(bgr), zkeng::FindPalette(greyPal));
  EXPECT_EQ(XLATEOBJ_iXlate(&toBgr->xo, 0x808080), 0x80u);
  EXPECT_EQ(XLATEOBJ_piVector(&toBgr->xo), nullptr);
  zkeng::DeleteXlate(toGrey);
  zkeng::DeleteXlate(toBgr);
  EXPECT_TRUE(EngDeletePalette(greyPal));
  // The handle is no longer known after the first delete, so a second one is refused.
  EXPECT_FALSE(EngDeletePalette(greyPal));
  EngDeletePalette(srcPal);
  EngDeletePalette(bgr);
  EXPECT_EQ(EngCreatePalette(PAL_INDEXED, 3, nullptr, 0, 0, 0), nullptr);
}

TEST(EngineXformTest, AppliesAndInverts) {
  // Maps x to 2x + 10 and y to 3y + 20, so (5, 5) becomes (20, 35). The mode reported is a scale
  // even though there is an offset too.
  zkeng::Xform* x = zkeng::CreateXform(XFORML{2.0f, 0.0f, 0.0f, 3.0f, 10.0f, 20.0f});
  XFORML m;
  EXPECT_EQ(XFORMOBJ_iGetXform(&x->xo, &m), GX_SCALE);
  POINTL in[1] = {{5, 5}}, out[1];
  ASSERT_TRUE(XFORMOBJ_bApplyXform(&x->xo, 0, 1, in, out));
  EXPECT_EQ(out[0].x, 20);
  EXPECT_EQ(out[0].y, 35);
  // The second argument of 1 asks for the inverse: (20 - 10) / 2 and (35 - 20) / 3 bring back (5,
  // 5).
  ASSERT_TRUE(XFORMOBJ_bApplyXform(&x->xo, 1, 1, out, in));
  EXPECT_EQ(in[0].x, 5);
  EXPECT_EQ(in[0].y, 5);
  POINTL big[1] = {{0x7FFFFFFF, 0}};
  // Doubling the largest LONG leaves the 32-bit range, and the call must report failure instead of
  // giving a wrapped coordinate.
  EXPECT_FALSE(XFORMOBJ_bApplyXform(&x->xo, 0, 1, big, out));
  zkeng::DeleteXform(x);
}

}  // namespace engine_objects_test
}  // namespace
