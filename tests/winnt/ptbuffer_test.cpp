// Pass-through bytes gathered into blocks: when they are handed over, in
// what pieces, and with which language and value.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "winnt/ptbuffer.h"

namespace {
namespace ptbuffer_test {

// Feeds writes of chosen sizes to a GPassThroughBuffer and records what reaches the sender behind
// it. Writes with the same language and value gather until the next one would not fit, the
// language or value changes, or Flush is called. The sizes used pin a capacity of 11264 bytes and
// a direct path for writes from 5632 bytes, half of that. A recorded block keeps just its first
// and last byte, enough to show where it was cut.
struct Block {
  uint32_t length;
  uint16_t language;
  uint32_t value;
  uint8_t first, last;
  bool operator==(const Block&) const = default;
};

class Sender : public GPassThroughSender {
 public:
  std::vector<Block> blocks;
  // The status returned for a hand-over; 0 is success, and a test sets another value to make
  // sending fail.
  uint16_t answer = 0;
  uint16_t SendPassThrough(const uint8_t* data, uint16_t length, uint16_t language,
                           uint32_t value) override {
    // Needs a length of at least 1, since data[length - 1] is read.
    blocks.push_back(Block{length, language, value, data[0], data[length - 1]});
    return answer;
  }
};

struct Write {
  uint32_t length;
  uint16_t language;
  uint32_t value;
};

TEST(PassThroughBuffer, HandsOverBlocks) {
  struct Case {
    const char* what;
    std::vector<Write> writes;
    // Both lists count from the start of the case, so they differ exactly when the final flush
    // sends something.
    std::vector<uint32_t> before;  // hand-overs before the final flush
    std::vector<uint32_t> after;   // and with it
  };
  // With three writes of 5000, the third would make 15000, over 11264, so 10000 go out and 5000
  // stay. The length passed to the sender has 16 bits, so 70000 bytes are split into 65535 and
  // 4465.
  const Case cases[] = {
      {"large block bypasses", {{6000, 788, 0}}, {6000}, {6000}},
      {"three of 5000", {{5000, 788, 0}, {5000, 788, 0}, {5000, 788, 0}}, {10000}, {10000, 5000}},
      {"exactly full", {{5000, 788, 0}, {5000, 788, 0}, {1264, 788, 0}}, {}, {11264}},
      {"one past full", {{5000, 788, 0}, {5000, 788, 0}, {1265, 788, 0}}, {10000}, {10000, 1265}},
      {"largest buffered", {{5631, 788, 0}}, {}, {5631}},
      {"smallest bypassing flushes first", {{10, 788, 0}, {5632, 788, 0}}, {10, 5632}, {10, 5632}},
      {"language change", {{10, 788, 0}, {20, 767, 0}}, {10}, {10, 20}},
      {"value change", {{10, 788, 1}, {20, 788, 2}}, {10}, {10, 20}},
      {"nothing", {{0, 788, 0}}, {}, {}},
      {"a block past a command's size", {{70000, 788, 0}}, {65535, 4465}, {65535, 4465}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sender sender;
    GPassThroughBuffer buffer(&sender, 0);
    std::vector<uint8_t> bytes(70000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    for (const Write& w : c.writes) EXPECT_EQ(buffer.Write(bytes.data(), w.length, w.language, w.value), 0);
    auto lengths = [&] {
      std::vector<uint32_t> l;
      for (const Block& b : sender.blocks) l.push_back(b.length);
      return l;
    };
    EXPECT_EQ(lengths(), c.before);
    EXPECT_EQ(buffer.HasData(), c.before != c.after);
    EXPECT_EQ(buffer.Flush(), 0);
    EXPECT_EQ(lengths(), c.after);
    EXPECT_FALSE(buffer.HasData());
  }
}

TEST(PassThroughBuffer, BlocksKeepTheirBytesLanguageAndValue) {
  Sender sender;
  GPassThroughBuffer buffer(&sender, 0);
  const uint8_t a[] = {1, 2, 3};
  const uint8_t b[] = {4, 5};
  const uint8_t c[] = {6};
  ASSERT_EQ(buffer.Write(a, 3, 788, 9), 0);
  ASSERT_EQ(buffer.Write(b, 2, 788, 9), 0);
  ASSERT_EQ(buffer.Write(c, 1, 767, 3), 0);
  ASSERT_EQ(buffer.Flush(), 0);
  // The first two writes agree in language and value and join into five bytes, 1 to 5; the third
  // differs and pushes them out.
  const std::vector<Block> expected = {{5, 788, 9, 1, 5}, {1, 767, 3, 6, 6}};
  EXPECT_EQ(sender.blocks, expected);
}

TEST(PassThroughBuffer, Failures) {
  Sender sender;
  GPassThroughBuffer buffer(&sender, 0);
  const uint8_t a[] = {1, 2, 3};
  ASSERT_EQ(buffer.Write(a, 3, 788, 0), 0);
  // Set after the first write, which was merely gathered, so the next write makes the first
  // hand-over that can fail.
  sender.answer = 77;
  // The failed hand-over of a change of language is reported.
  EXPECT_EQ(buffer.Write(a, 3, 767, 0), 77);
  EXPECT_EQ(buffer.Write(nullptr, 3, 767, 0), GPassThroughSink::kNotSupported);
  GPassThroughBuffer unconnected(nullptr, 0);
  // A missing sender goes unnoticed while bytes are gathered; the flush is the first call to need
  // it.
  ASSERT_EQ(unconnected.Write(a, 3, 788, 0), 0);
  EXPECT_EQ(unconnected.Flush(), GPassThroughSink::kNotSupported);
  GPassThroughSink base(&sender, 5);
  // The base class answers 501 to both calls even though it was given a sender.
  EXPECT_EQ(base.Write(a, 3, 788, 0), 501);
  EXPECT_EQ(base.Flush(), 501);
  EXPECT_EQ(base.GetWord(), 5u);
}

}  // namespace ptbuffer_test
}  // namespace
