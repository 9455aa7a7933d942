// Replays the device-query fuzz body over its seeds: well-formed answers
// are taken, untrusted ones refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness/harness.h"

namespace {
namespace plrquery_fuzz_test {

std::vector<uint8_t> Seed(const std::string& name) {
  const char* data = std::getenv("ZK_TEST_DATA");
  EXPECT_NE(data, nullptr);
  const auto path = std::filesystem::path(data ? data : ".").parent_path().parent_path() / "fuzz" / "corpus" /
                    "plrquery" / name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PlrQueryFuzz, SeedsAreTakenOrRefusedAsTheyShould) {
  const struct {
    const char* seed;
    ZkFuzzOutcome outcome;
  } rows[] = {{"whole", kZkRoundTripped}, {"unsupported", kZkRoundTripped}, {"refused", kZkRefused}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.seed);
    const std::vector<uint8_t> bytes = Seed(row.seed);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(ZkFuzzPlrQuery(bytes.data(), bytes.size()), row.outcome);
  }
  // No input at all: nothing answered, nothing refused.
  EXPECT_EQ(ZkFuzzPlrQuery(nullptr, 0), kZkRoundTripped);
}

}  // namespace plrquery_fuzz_test
}  // namespace
