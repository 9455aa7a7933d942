// Replays the seeds of the stream fuzz target and the inputs that once broke
// it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "harness/harness.h"

namespace {

int Fuzz(const std::string& input) {
  return ZkFuzzStreams(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

TEST(StreamsFuzz, SeedsRun) {
  const auto dir = std::filesystem::path(__FILE__).parent_path() / "../../fuzz/corpus/streams";
  size_t seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(Fuzz(bytes), 0);
    ++seeds;
  }
  EXPECT_GT(seeds, 0u);
}

TEST(StreamsFuzz, Regressions) {
  const std::string inputs[] = {
      std::string("\x00", 1),
      // Endian header with impossible widths, then reads of every kind.
      std::string("\x06\x00\x01\x0e\x0d\x14\x05" "es\x01\x00\x00\xff\x00\x02\x00", 16),
      // Text: a string whose rest holds an escaped quote, cut inside an escape.
      std::string("\x02\x0d\x02" "\"abcdef\\\"gh\\", 14),
  };
  for (const std::string& input : inputs) EXPECT_EQ(Fuzz(input), 0);
}

}  // namespace
