// Replays the printer-data chunk fuzz body over its seeds, and checks that
// a well-formed input restores while malformed ones are refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "harness/harness.h"
#include "rw/bstream.h"
#include "rw/rwstore.h"
#include "services/pmldesc.h"
#include "winnt/spoolprv.h"

namespace {
namespace prtchunks_fuzz_test {

// count, then the object's bytes in chunks of at most 248.
std::vector<uint8_t> ChunkedInput(const std::string& object, uint32_t count, uint8_t type = 0) {
  std::vector<uint8_t> input = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                                static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24)};
  for (size_t at = 0; at <= object.size(); at += 248) {
    const size_t n = std::min<size_t>(248, object.size() - at);
    input.push_back(static_cast<uint8_t>(n));
    input.push_back(type);
    input.insert(input.end(), object.begin() + at, object.begin() + at + n);
    if (n < 248) break;
  }
  return input;
}

std::string Descriptor() {
  GPMLDescriptor d(RWWString(std::u16string(200, u'd').c_str()), 5, RWCString("v"));
  std::ostringstream bytes;
  {
    RWBinaryOutStream out(bytes);
    WriteObjectPointerToStream(out, &d);
  }
  return bytes.str();
}

TEST(PrtChunksFuzz, WholeObjectsRestoreAndMalformedOnesDoNot) {
  const std::string object = Descriptor();
  const uint32_t count = static_cast<uint32_t>(object.size() / 248 + 1);
  std::vector<uint8_t> input = ChunkedInput(object, count);
  EXPECT_EQ(ZkFuzzPrtChunks(input.data(), input.size()), kZkRoundTripped);
  input = ChunkedInput(object, 0xFFFFFFFFu);  // count beyond the chunks
  EXPECT_EQ(ZkFuzzPrtChunks(input.data(), input.size()), kZkRefused);
  input = ChunkedInput(object, count, 3);  // chunks of a text type
  EXPECT_EQ(ZkFuzzPrtChunks(input.data(), input.size()), kZkRefused);
  input = ChunkedInput(object.substr(0, object.size() - 3), count);  // cut short
  EXPECT_EQ(ZkFuzzPrtChunks(input.data(), input.size()), kZkRefused);
  if (const char* out = std::getenv("ZK_WRITE_SEED")) {
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(ChunkedInput(object, count).data()),
                                               static_cast<std::streamsize>(ChunkedInput(object, count).size()));
  }
}

// The spooler provider holds nothing but its key and serial, and equals
// only itself: restored from the printer's data (with bytes after it that
// are not its own), it stores the same bytes again.
TEST(PrtChunksFuzz, ASpoolerProviderRestoresAndStoresTheSameAgain) {
  GSpoolerProvider provider;
  std::ostringstream bytes;
  {
    RWBinaryOutStream out(bytes);
    WriteObjectPointerToStream(out, &provider);
  }
  const std::string object = bytes.str();
  for (const std::string& stored : {object, object + std::string(80, '\x5A')}) {
    SCOPED_TRACE(stored.size());
    const std::vector<uint8_t> input = ChunkedInput(stored, 1);
    EXPECT_EQ(ZkFuzzPrtChunks(input.data(), input.size()), kZkRoundTripped);
  }
}

TEST(PrtChunksFuzz, SeedsRun) {
  const char* data = std::getenv("ZK_TEST_DATA");
  ASSERT_NE(data, nullptr);
  const auto dir = std::filesystem::path(data).parent_path().parent_path() / "fuzz" / "corpus" / "prtchunks";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  int restored = 0, seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    restored += ZkFuzzPrtChunks(bytes.data(), bytes.size()) == kZkRoundTripped ? 1 : 0;
    ++seeds;
  }
  EXPECT_GT(seeds, 1);
  EXPECT_EQ(restored, 2);  // the whole descriptor and the spooler provider
}

}  // namespace prtchunks_fuzz_test
}  // namespace
