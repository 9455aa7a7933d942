// Graphics that take their own copy of caller memory when that copy cannot
// be allocated: the failure is reported and the graphic keeps nothing that
// points into the caller's memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "jobstream/bitmap.h"
#include "jobstream/ptlist.h"
#include "rw/rwerr.h"

namespace {
namespace gfxalloc_test {
bool g_failAllocations = false;
}  // namespace gfxalloc_test
}  // namespace

// The copies are made with the non-throwing new; this program can make it
// fail. Otherwise the memory comes from the ordinary new[], so that the
// ordinary delete[] of every other test in the program matches it.
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  if (gfxalloc_test::g_failAllocations) return nullptr;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete[](p); }

namespace {
namespace gfxalloc_test {

struct Failing {
  Failing() {
    RWClearInputErrors();
    g_failAllocations = true;
  }
  ~Failing() { g_failAllocations = false; }
};

TEST(GraphicsAllocation, FailedPointCopiesAreReportedNotBorrowed) {
  std::vector<GShortPoint> caller = {{1, 2}, {3, 4}, {1, 2}};
  GPolygonGraphic polygon(GPointArray(caller.data(), 3), nullptr);
  ASSERT_EQ(polygon.GetPointArray().points, caller.data());
  {
    Failing failing;
    polygon.OwnData();
  }
  EXPECT_EQ(polygon.GetPointCount(), 0u);
  EXPECT_EQ(polygon.GetPointArray().points, nullptr);
  EXPECT_EQ(RWInputErrorCount(), 1u);

  GPointArray owned(caller.data(), 3);
  owned.owned = 1;  // a holder that owns its points is copied
  {
    Failing failing;
    GPolygonGraphic taken(owned, nullptr);
    EXPECT_EQ(taken.GetPointCount(), 0u);
    EXPECT_EQ(RWInputErrorCount(), 1u);
  }
}

TEST(GraphicsAllocation, FailedPixelCopiesAreReportedNotBorrowed) {
  std::vector<uint8_t> caller(16, 7);
  GBitmapDescription d;
  d.data = caller.data();
  d.dataSize = 16;
  d.bounds = GRect(0, 0, 4, 4);
  GBitmap bitmap(d);
  uint8_t row[4];
  ASSERT_EQ(bitmap.GetScanline(row, 0, 4, 0, 2), 4u);
  {
    Failing failing;
    bitmap.MakeDataOwned();
  }
  EXPECT_EQ(bitmap.GetData(), nullptr);
  EXPECT_EQ(bitmap.GetScanline(row, 0, 4, 0, 2), 0u);
  EXPECT_EQ(RWInputErrorCount(), 1u);
}

}  // namespace gfxalloc_test
}  // namespace
