// Replays the object-reader fuzz bodies over their seeds and over every
// input that once crashed or hung them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "rw/rwerr.h"

namespace {

using Body = int (*)(const uint8_t*, size_t);

struct Reader {
  const char* name;  // the corpus folder
  Body body;
};

const Reader kReaders[] = {
    {"objfile", &ZkFuzzObjFile},
    {"objbinary", &ZkFuzzObjBinary},
    {"objendian", &ZkFuzzObjEndian},
    {"objtext", &ZkFuzzObjText},
    {"graphics", &ZkFuzzGraphics},
};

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

TEST(ObjectReaderFuzz, SeedsRoundTrip) {
  const char* data = std::getenv("ZK_TEST_DATA");
  ASSERT_NE(data, nullptr);
  for (const Reader& r : kReaders) {
    // ZK_TEST_DATA is <root>/tests/data, which need not exist.
    const auto dir = std::filesystem::path(data).parent_path().parent_path() / "fuzz" / "corpus" / r.name;
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      SCOPED_TRACE(entry.path().string());
      std::ifstream in(entry.path(), std::ios::binary);
      const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                       std::istreambuf_iterator<char>()};
      RWClearInputErrors();
      EXPECT_EQ(r.body(bytes.data(), bytes.size()), 0);
      EXPECT_EQ(RWInputErrorCount(), 0u) << RWLastInputError();
    }
  }
}

// One row per input that once crashed or hung a body.
struct Regression {
  const char* what;
  Body body;
  const char* bytes;
};

const Regression kRegressions[] = {
    // A text string far shorter than its stored length (59 MB) was taken at
    // that length, and its saved form (every missing byte escaped) hung the
    // round trip.
    {"text string shorter than its length", &ZkFuzzObjText,
     "3a 33 32 32 35 39 0a 5c 5b 35 39 33 32 32 35 39 31 0a 22 37 22 5c 5d"},
    // A dither matrix record of another version restored as the empty 0 x 0
    // matrix, whose saved form the size check then refused.
    {"empty dither matrix", &ZkFuzzObjFile, "88 88 00 00 06 03 02 00 00 00 00 00 00 00"},
    // A dashed pen's count of two billion lengths in a stream that cannot
    // tell its length allocated them all before reading one.
    {"dash count beyond the data", &ZkFuzzGraphics,
     "00 3a cb 00 7b 01 00 00 00 00 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 01 00 00 "
     "00 01 00 40 00 00 00 00 01 00 00 00 00 00 ff ff ff 7f 07 00 7d"},
};

TEST(ObjectReaderFuzz, Regressions) {
  for (const Regression& r : kRegressions) {
    SCOPED_TRACE(r.what);
    const std::vector<uint8_t> bytes = Hex(r.bytes);
    EXPECT_EQ(r.body(bytes.data(), bytes.size()), 0);
  }
}

}  // namespace
