#include "config/grayconv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "config/gconfig.h"
#include "persist/countptr.h"
#include "persist/pvalues.h"

namespace {
namespace grayconv_test {

using Tables = std::array<uint8_t, GGrayConversion::kTableBytes>;

// Red and green tables the identity, blue 0, tone inverted, blend = spread.
Tables SampleTables() {
  Tables t{};
  for (int i = 0; i < 256; ++i) {
    t[i] = static_cast<uint8_t>(i);
    t[256 + i] = static_cast<uint8_t>(i);
    t[768 + i] = static_cast<uint8_t>(255 - i);
    t[1024 + i] = static_cast<uint8_t>(i);
  }
  return t;
}

// FNV-1a over the grey level of every colour of the cube, red outermost,
// converted a row of 256 blues at a time. The green and blue plane is laid
// out once and only its red changes; the loops use plain pointers, as the
// test code is built without optimisation.
uint32_t CubeDigest(const GGrayConversion& conversion) {
  uint32_t h = 2166136261u;
  std::vector<uint8_t> plane(3 * 256 * 256);
  std::vector<uint8_t> greys(256 * 256);
  uint8_t* const rgb = plane.data();
  uint8_t* const grey = greys.data();
  for (int i = 0; i < 256 * 256; ++i) {
    rgb[3 * i + 1] = static_cast<uint8_t>(i >> 8);
    rgb[3 * i + 2] = static_cast<uint8_t>(i);
  }
  for (int r = 0; r < 256; ++r) {
    for (int i = 0; i < 256 * 256; ++i) rgb[3 * i] = static_cast<uint8_t>(r);
    for (int g = 0; g < 256; ++g) conversion.ConvertRow(rgb + 3 * 256 * g, grey + 256 * g, 256);
    for (const uint8_t* v = grey; v != grey + 256 * 256; ++v) h = (h ^ *v) * 16777619u;
  }
  return h;
}

struct Spot {
  int r, g, b;
  uint32_t grey;
};

TEST(GrayConversion, FixedSpots) {
  const Spot spots[] = {
      {255, 255, 255, 255}, {0, 0, 0, 0}, {255, 0, 0, 76}, {0, 255, 0, 151},
      {0, 0, 255, 28},      {1, 0, 0, 1}, {128, 128, 128, 128}, {10, 20, 30, 19},
  };
  for (const Spot& s : spots) {
    SCOPED_TRACE(testing::Message() << s.r << "," << s.g << "," << s.b);
    EXPECT_EQ(GrayFromRGBFixed(s.r, s.g, s.b), s.grey);
    EXPECT_EQ(GGrayConversion().Gray(s.r, s.g, s.b), s.grey);
  }
}

TEST(GrayConversion, WeightedSpots) {
  struct Case {
    std::array<uint8_t, 4> weights;
    Spot spot;
  };
  const Case cases[] = {
      {{8, 77, 150, 29}, {255, 255, 255, 255}},
      {{8, 77, 150, 29}, {255, 0, 0, 76}},
      {{8, 77, 150, 29}, {10, 20, 30, 18}},
      {{40, 77, 150, 29}, {255, 255, 255, 255}},  // shift taken modulo 32
      {{0, 1, 1, 1}, {255, 255, 255, 765}},       // level in the low 8 bits only
      {{2, 0, 4, 0}, {200, 3, 100, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.weights[0]) << " " << c.spot.r << "," << c.spot.g
                                    << "," << c.spot.b);
    GGrayConversion conversion;
    ASSERT_EQ(conversion.Choose(GGrayConversion::kWeighted, c.weights.data(), 4),
              GGrayConversion::kWeighted);
    EXPECT_EQ(conversion.Gray(c.spot.r, c.spot.g, c.spot.b), c.spot.grey);
    uint8_t rgb[3] = {uint8_t(c.spot.r), uint8_t(c.spot.g), uint8_t(c.spot.b)};
    uint8_t grey = 0;
    conversion.ConvertRow(rgb, &grey, 1);
    EXPECT_EQ(grey, c.spot.grey & 0xFF);
  }
}

TEST(GrayConversion, TableSpots) {
  GGrayConversion zero;
  const Tables zeros{};
  ASSERT_EQ(zero.Choose(GGrayConversion::kTables, zeros.data(), zeros.size()),
            GGrayConversion::kTables);
  EXPECT_EQ(zero.Gray(255, 255, 255), 0u);
  EXPECT_EQ(zero.Gray(12, 200, 7), 0u);

  GGrayConversion conversion;
  const Tables t = SampleTables();
  conversion.Choose(GGrayConversion::kTables, t.data(), t.size());
  const Spot spots[] = {
      {100, 100, 100, 200},  // neutral: blend[0] = 0 keeps the lightness 100 + 100
      {200, 50, 50, 106},    // lightness 250, spread 150: (5 * 150 + 250 * 105 + 255) / 256
      {200, 100, 0, 175},    // lightness 300 wraps to 44: (211 * 200 + 44 * 55 + 255) / 256
      {255, 0, 0, 0},        // spread 255 takes the tone curve whole: tone[255] = 0
      {0, 0, 0, 0},
  };
  for (const Spot& s : spots) {
    SCOPED_TRACE(testing::Message() << s.r << "," << s.g << "," << s.b);
    EXPECT_EQ(conversion.Gray(s.r, s.g, s.b), s.grey);
    EXPECT_EQ(conversion.Tables(s.r, s.g, s.b), s.grey);
  }
}

// The whole cube in each mode, bit for bit (digests checked against a
// separate computation of the formulas); ConvertRow and Gray agree.
TEST(GrayConversion, CubeDigestPerMode) {
  const uint8_t weights[4] = {8, 77, 150, 29};
  const Tables t = SampleTables();
  struct Case {
    const char* name;
    int32_t mode;
    const uint8_t* block;
    uint32_t length;
    uint32_t digest;
  };
  const Case cases[] = {
      {"fixed", GGrayConversion::kFixed, nullptr, 0, 0x6911F295u},
      {"weighted", GGrayConversion::kWeighted, weights, 4, 0x645A6345u},
      {"tables", GGrayConversion::kTables, t.data(), uint32_t(t.size()), 0x61DF4E44u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GGrayConversion conversion;
    ASSERT_EQ(conversion.Choose(c.mode, c.block, c.length), c.mode);
    EXPECT_EQ(CubeDigest(conversion), c.digest);
    for (int v = 0; v < 256; v += 5) {
      uint8_t rgb[3] = {uint8_t(v), uint8_t(255 - v), uint8_t(v * 7)};
      uint8_t grey = 0;
      conversion.ConvertRow(rgb, &grey, 1);
      EXPECT_EQ(grey, conversion.Gray(rgb[0], rgb[1], rgb[2]) & 0xFF);
    }
  }
}

// Rows in either byte order give, pixel for pixel, the level Gray gives
// the colour: every colour of the cube in each mode, and rows that mix
// white, near-white and repeated colours at every offset and length, so
// that the shortcuts for white groups and repeated colours are met
// wherever they can start or end.
TEST(GrayConversion, RowsInEitherOrderAgreeWithGray) {
  const uint8_t weights[4] = {8, 77, 151, 28};
  const uint8_t wrapping[4] = {0, 1, 1, 1};  // white's level wraps to 253
  // Sums past 16 bits (the others' stay within them).
  const uint8_t wide[4] = {9, 200, 220, 240};
  const Tables t = SampleTables();
  struct Case {
    const char* name;
    int32_t mode;
    const uint8_t* block;
    uint32_t length;
  };
  const Case cases[] = {
      {"fixed", GGrayConversion::kFixed, nullptr, 0},
      {"weighted", GGrayConversion::kWeighted, weights, 4},
      {"weighted, wrapping", GGrayConversion::kWeighted, wrapping, 4},
      {"weighted, wide", GGrayConversion::kWeighted, wide, 4},
      {"tables", GGrayConversion::kTables, t.data(), uint32_t(t.size())},
  };
  std::vector<uint8_t> plane(3 * 256 * 256);
  std::vector<uint8_t> grey(256 * 256);
  for (const Case& c : cases) {
    GGrayConversion conversion;
    ASSERT_EQ(conversion.Choose(c.mode, c.block, c.length), c.mode);
    for (const auto order : {GGrayConversion::kRGB, GGrayConversion::kBGR}) {
      SCOPED_TRACE(testing::Message() << c.name << (order == GGrayConversion::kBGR ? ", BGR" : ", RGB"));
      const int first = order == GGrayConversion::kBGR ? 2 : 0;
      // The cube, a plane of green and blue for each red, in one row.
      for (int r = 0; r < 256; ++r) {
        uint8_t* p = plane.data();
        for (int i = 0; i < 256 * 256; ++i, p += 3) {
          p[first] = uint8_t(r);
          p[1] = uint8_t(i >> 8);
          p[2 - first] = uint8_t(i);
        }
        conversion.ConvertRow(plane.data(), grey.data(), 256 * 256, order);
        int wrong = 0;
        for (int i = 0; i < 256 * 256 && wrong < 3; ++i) {
          const uint32_t want = conversion.Gray(r, i >> 8, i & 0xFF) & 0xFF;
          if (grey[size_t(i)] != want) {
            ADD_FAILURE() << "colour " << r << "," << (i >> 8) << "," << (i & 0xFF) << ": "
                          << int(grey[size_t(i)]) << " for " << want;
            ++wrong;
          }
        }
        ASSERT_EQ(wrong, 0);
      }
      // White with one odd pixel (near-white, black or a colour) at each
      // place, rows of every length up to 40 from every start.
      const uint8_t odd[][3] = {{255, 255, 254}, {254, 255, 255}, {0, 0, 0}, {250, 230, 90}};
      for (const auto& o : odd) {
        for (int at = -1; at < 40; ++at) {
          std::vector<uint8_t> row(3 * 48, 255);
          if (at >= 0) std::copy(o, o + 3, row.begin() + 3 * at);
          if (at >= 0 && at + 9 < 48) std::copy(o, o + 3, row.begin() + 3 * (at + 9));
          for (int start = 0; start < 8; ++start) {
            for (int n = 0; start + n <= 48; n += 3) {
              std::vector<uint8_t> out(size_t(n) + 1, 0x5A);
              conversion.ConvertRow(row.data() + 3 * start, out.data(), uint32_t(n), order);
              for (int k = 0; k < n; ++k) {
                const uint8_t* p = row.data() + 3 * (start + k);
                const uint32_t want = conversion.Gray(p[first], p[1], p[2 - first]) & 0xFF;
                ASSERT_EQ(out[size_t(k)], want) << "odd pixel at " << at << ", start " << start << ", pixel " << k;
              }
              ASSERT_EQ(out[size_t(n)], 0x5A) << "written past the row";
            }
          }
        }
      }
    }
  }
}

TEST(GrayConversion, ShortBlocksAreRefused) {
  const uint8_t weights[4] = {8, 77, 150, 29};
  const Tables t = SampleTables();
  GGrayConversion conversion;
  ASSERT_TRUE(conversion.SetWeights(weights, 4));
  const uint8_t other[3] = {1, 2, 3};
  EXPECT_FALSE(conversion.SetWeights(other, 3));
  EXPECT_FALSE(conversion.SetWeights(nullptr, 4));
  EXPECT_EQ(conversion.GetShift(), 8);
  EXPECT_EQ(conversion.GetBlueWeight(), 29);
  EXPECT_FALSE(conversion.SetTables(t.data(), t.size() - 1));

  struct Case {
    int32_t mode;
    const uint8_t* block;
    uint32_t length;
  };
  const Case fallBack[] = {
      {GGrayConversion::kWeighted, weights, 3},
      {GGrayConversion::kWeighted, nullptr, 4},
      {GGrayConversion::kTables, t.data(), 1279},
      {GGrayConversion::kTables, weights, 4},
      {3, t.data(), uint32_t(t.size())},
      {-1, weights, 4},
  };
  for (const Case& c : fallBack) {
    SCOPED_TRACE(c.mode);
    GGrayConversion chosen;
    chosen.Choose(GGrayConversion::kWeighted, weights, 4);
    EXPECT_EQ(chosen.Choose(c.mode, c.block, c.length), GGrayConversion::kFixed);
    EXPECT_EQ(chosen.Gray(255, 0, 0), 76u);
  }
}

GBinaryData* Block(const uint8_t* bytes, uint32_t n, uint32_t key) {
  auto* data = new uint8_t[n];
  std::copy(bytes, bytes + n, data);
  return new GBinaryData(data, n, 1, key);
}

// The job's colour mode picks the block of group 970; anything missing,
// short or of another kind gives the fixed conversion.
TEST(GrayConversion, ChooseFromConfiguration) {
  const uint8_t weights[4] = {8, 77, 150, 29};
  const Tables t = SampleTables();
  struct Case {
    const char* name;
    int32_t mode;
    bool group, weightsBlock, tablesBlock, shortTables, wrongKind;
    GGrayConversion::Mode expected;
  };
  const Case cases[] = {
      {"weighted", 2, true, true, true, false, false, GGrayConversion::kWeighted},
      {"tables", 1, true, true, true, false, false, GGrayConversion::kTables},
      {"tables missing", 1, true, true, false, false, false, GGrayConversion::kFixed},
      {"weights missing", 2, true, false, true, false, false, GGrayConversion::kFixed},
      {"no group", 2, false, true, true, false, false, GGrayConversion::kFixed},
      {"short tables", 1, true, true, true, true, false, GGrayConversion::kFixed},
      {"not binary data", 2, true, false, false, false, true, GGrayConversion::kFixed},
      {"other mode", 0, true, true, true, false, false, GGrayConversion::kFixed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GCountedPtr config(new GConfiguration(198));
    auto* group = new GConfiguration(c.group ? 970 : 969);
    if (c.weightsBlock) group->Add(Block(weights, 4, 971));
    if (c.tablesBlock) group->Add(Block(t.data(), c.shortTables ? 1279 : 1280, 972));
    if (c.wrongKind) {
      auto* other = new GPersistableULong(8);
      other->SetKey(971);
      group->Add(other);
    }
    config->Add(group);
    GGrayConversion conversion;
    conversion.Choose(GGrayConversion::kWeighted, weights, 4);
    EXPECT_EQ(conversion.ChooseFromConfiguration(c.mode, config.Get()), c.expected);
    EXPECT_EQ(conversion.GetMode(), c.expected);
    // The levels come from the blocks of the configuration.
    const uint32_t level[] = {19, 106, 18};  // fixed, tables, weighted
    const bool table = c.expected == GGrayConversion::kTables;
    EXPECT_EQ(conversion.Gray(table ? 200 : 10, table ? 50 : 20, table ? 50 : 30), level[c.expected]);
  }
  GGrayConversion conversion;
  EXPECT_EQ(conversion.ChooseFromConfiguration(2, nullptr), GGrayConversion::kFixed);
}

// Components outside a byte never index outside a table.
TEST(GrayConversion, WideComponentsAreCutToBytes) {
  GGrayConversion conversion;
  const Tables t = SampleTables();
  conversion.Choose(GGrayConversion::kTables, t.data(), t.size());
  EXPECT_EQ(conversion.Gray(256 + 200, -256 + 50, 50), conversion.Gray(200, 50, 50));
  EXPECT_EQ(GrayFromRGBFixed(0x1FF, 0, 0), 76u);
}

TEST(GrayConversion, ProcessWideEntryPoints) {
  const uint8_t weights[4] = {8, 77, 150, 29};
  const Tables t = SampleTables();
  ASSERT_TRUE(SetGrayWeights(weights, 4));
  ASSERT_TRUE(SetGrayTables(t.data(), t.size()));
  EXPECT_FALSE(SetGrayWeights(weights, 2));
  EXPECT_FALSE(SetGrayTables(t.data(), 1000));
  EXPECT_EQ(GrayFromRGBWeighted(10, 20, 30), 18u);
  EXPECT_EQ(GrayFromRGBTables(200, 50, 50), 106u);
  EXPECT_EQ(GetDefaultGrayConversion().GetRedWeight(), 77);
  const GGrayFunction functions[] = {GrayFromRGBFixed, GrayFromRGBWeighted, GrayFromRGBTables};
  EXPECT_EQ(functions[0](255, 0, 0), 76u);
}

// Two jobs at once, each choosing its own conversion again and again while
// converting: neither ever sees the other's weights or tables.
TEST(GrayConversion, JobsConvertingAtOnceKeepTheirOwnSets) {
  const uint8_t weightsA[4] = {8, 77, 150, 29};
  const uint8_t weightsB[4] = {9, 10, 20, 250};
  const Tables t = SampleTables();
  constexpr uint32_t kPixels = 5100;
  std::vector<uint8_t> row(3 * kPixels);
  for (uint32_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 37 + i / 3);

  struct Job {
    int32_t mode;
    const uint8_t* block;
    uint32_t length;
    std::vector<uint8_t> expected;
  };
  Job jobs[] = {{GGrayConversion::kWeighted, weightsA, 4, {}},
                {GGrayConversion::kWeighted, weightsB, 4, {}},
                {GGrayConversion::kTables, t.data(), uint32_t(t.size()), {}}};
  for (Job& job : jobs) {
    GGrayConversion c;
    c.Choose(job.mode, job.block, job.length);
    job.expected.resize(kPixels);
    c.ConvertRow(row.data(), job.expected.data(), kPixels);
  }
  ASSERT_NE(jobs[0].expected, jobs[1].expected);

  std::atomic<int> mismatches{0};
  std::atomic<bool> go{false};
  auto run = [&](const Job& job) {
    while (!go) std::this_thread::yield();
    std::vector<uint8_t> grey(kPixels);
    for (int round = 0; round < 200; ++round) {
      GGrayConversion conversion;  // a job's own set, chosen at its start
      conversion.Choose(job.mode, job.block, job.length);
      conversion.ConvertRow(row.data(), grey.data(), kPixels);
      if (grey != job.expected) ++mismatches;
      for (uint32_t i = 0; i < kPixels; i += 97) {
        if ((conversion.Gray(row[3 * i], row[3 * i + 1], row[3 * i + 2]) & 0xFF) !=
            job.expected[i]) {
          ++mismatches;
        }
      }
    }
  };
  std::vector<std::thread> threads;
  for (const Job& job : jobs) threads.emplace_back(run, std::cref(job));
  go = true;
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace grayconv_test
}  // namespace
