// Replays the pipeline fuzz body over its seeds and over every input that
// once crashed or hung it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "harness/harness.h"

namespace {

TEST(PipelineFuzz, SeedsRun) {
  const char* data = std::getenv("ZK_TEST_DATA");
  ASSERT_NE(data, nullptr);
  const auto dir = std::filesystem::path(data).parent_path().parent_path() / "fuzz" / "corpus" / "pipeline";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(ZkFuzzPipeline(bytes.data(), bytes.size()), 0);
    ++seeds;
  }
  EXPECT_GT(seeds, 0);
}

}  // namespace
