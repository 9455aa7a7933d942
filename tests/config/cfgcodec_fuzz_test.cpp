// Replays the configuration stream codec's fuzz body over its seeds and over
// every input that once crashed or hung it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness/harness.h"

namespace {

std::vector<uint8_t> Hex(const char* text) {
  std::vector<uint8_t> out;
  for (const char* p = text; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoul(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return out;
}

TEST(CfgCodecFuzz, Seeds) {
  const char* data = std::getenv("ZK_TEST_DATA");
  ASSERT_NE(data, nullptr);
  // ZK_TEST_DATA is <root>/tests/data, which need not exist.
  const auto dir = std::filesystem::path(data).parent_path().parent_path() / "fuzz" / "corpus" / "cfgcodec";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(ZkFuzzCfgCodec(bytes.data(), bytes.size()), 0);
  }
}

// One row per input that once crashed or hung the body.
struct Regression {
  const char* what;
  const char* bytes;
};

const Regression kRegressions[] = {
    {"empty input", ""},
};

TEST(CfgCodecFuzz, Regressions) {
  for (const Regression& r : kRegressions) {
    SCOPED_TRACE(r.what);
    const std::vector<uint8_t> bytes = Hex(r.bytes);
    EXPECT_EQ(ZkFuzzCfgCodec(bytes.data(), bytes.size()), 0);
  }
}

}  // namespace
