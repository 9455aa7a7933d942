// Replays the raster encoders' fuzz body over its seeds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "harness/harness.h"

namespace {

TEST(Pcl5EncFuzz, Seeds) {
  const char* data = std::getenv("ZK_TEST_DATA");
  ASSERT_NE(data, nullptr);
  // Climbs two levels from the data directory, so /src/tests/data leads to
  // /src/fuzz/corpus/pcl5enc. A trailing slash in the variable would use up one of the two steps.
  const auto dir = std::filesystem::path(data).parent_path().parent_path() / "fuzz" / "corpus" / "pcl5enc";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(ZkFuzzPcl5Enc(bytes.data(), bytes.size()), 0);
    ++seen;
  }
  // An empty corpus directory would otherwise pass without running a single seed.
  EXPECT_GT(seen, 0u);
}

}  // namespace
