/*
 * Writes bytes into a buffered stream and checks what a recording sink receives. Bytes gather in
 * the stream's buffer and go to the sink when another byte needs room or on an explicit flush. The
 * stream keeps a running total, returned when it is freed, and an error code that blocks further
 * writes. The fixture owns an 8192-byte stream, while tests that need another size or sink create
 * and free their own.
 */
#include "pcl5/xlstream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
namespace xlstream_test {

// Records every buffer the stream hands over.
class RecordingSink : public GStreamSink {
 public:
  void FlushBuffer(XLStream*, uint32_t userValue, const uint8_t* buffer, int32_t length) override {
    users.push_back(userValue);
    flushes.emplace_back(buffer, buffer + length);
  }
  std::vector<uint32_t> users;
  std::vector<std::vector<uint8_t>> flushes;
};

struct StreamFixture : ::testing::Test {
  RecordingSink sink;
  // The user value 7 travels with the stream and comes back as an argument of FlushBuffer, where
  // the sink records it.
  XLStream* stream = XLCreateStream(kXLStreamSize, &sink, 7);
  // A test that frees the stream itself must null the pointer, or it would be freed twice;
  // XLFreeStream accepts null.
  ~StreamFixture() override { XLFreeStream(stream); }
};

TEST(XLStream, CreationRefusesMissingSinkAndEmptySize) {
  RecordingSink sink;
  EXPECT_EQ(XLCreateStream(8192, nullptr, 0), nullptr);
  EXPECT_EQ(XLCreateStream(0, &sink, 0), nullptr);
  EXPECT_EQ(XLCreateStream(-1, &sink, 0), nullptr);
  XLStream* s = XLCreateStream(16, &sink, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->bytesLeft, 16);
  EXPECT_EQ(s->writePointer, s->buffer);
  EXPECT_EQ(s->end, s->buffer + 16);
  EXPECT_EQ(XLFreeStream(s), 0);
  EXPECT_EQ(XLFreeStream(nullptr), 0);
}

TEST_F(StreamFixture, FullBufferStaysUntilTheNextByte) {
  for (int i = 0; i < 8192; ++i) XLWriteByte(stream, static_cast<uint8_t>(i));
  EXPECT_TRUE(sink.flushes.empty());
  EXPECT_EQ(stream->bytesLeft, 0);
  XLWriteByte(stream, 0xAB);
  ASSERT_EQ(sink.flushes.size(), 1u);
  EXPECT_EQ(sink.flushes[0].size(), 8192u);
  // 300 wraps to 44 in a byte, so this also checks data past the first 256 values.
  EXPECT_EQ(sink.flushes[0][300], static_cast<uint8_t>(300));
  EXPECT_EQ(sink.users[0], 7u);
  EXPECT_EQ(stream->size - stream->bytesLeft, 1);
  EXPECT_EQ(stream->buffer[0], 0xAB);
}

TEST_F(StreamFixture, LongBlockIsSplitAcrossSinkCalls) {
  std::vector<uint8_t> block(20000);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
  XLWriteBytes(stream, block.data(), 20000);
  ASSERT_EQ(sink.flushes.size(), 2u);
  EXPECT_EQ(sink.flushes[0].size(), 8192u);
  EXPECT_EQ(sink.flushes[1].size(), 8192u);
  // 20000 - 2 x 8192 = 3616 bytes wait in the buffer until the explicit flush.
  EXPECT_EQ(stream->size - stream->bytesLeft, 3616);
  XLFlushStream(stream);
  std::vector<uint8_t> all;
  for (const auto& f : sink.flushes) all.insert(all.end(), f.begin(), f.end());
  EXPECT_EQ(all, block);
  EXPECT_EQ(XLWriteBytesCounted(stream, block.data(), 10), 0);
}

TEST_F(StreamFixture, FlushOfAnEmptyStreamHandsOverNothing) {
  XLFlushStream(stream);
  ASSERT_EQ(sink.flushes.size(), 1u);  // the sink itself returns at once on 0
  EXPECT_TRUE(sink.flushes[0].empty());
}

TEST_F(StreamFixture, TotalCountsEveryByteAccepted) {
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  for (int i = 0; i < 3000; ++i) XLWriteBytes(stream, bytes, 5);
  XLWriteByte(stream, 9);
  XLStream* s = stream;
  stream = nullptr;
  // 3000 x 5 + 1 = 15001, more than one buffer holds, so a flush must not reset the total.
  EXPECT_EQ(XLFreeStream(s), 15001);
}

TEST_F(StreamFixture, ErrorCodeStopsWriting) {
  stream->errorCode = kXLErrorNoMemory;
  XLWriteByte(stream, 1);
  const uint8_t bytes[3] = {1, 2, 3};
  XLWriteBytes(stream, bytes, 3);
  EXPECT_EQ(XLWriteBytesCounted(stream, bytes, 3), kXLErrorNoMemory);
  EXPECT_EQ(stream->bytesLeft, stream->size);
  EXPECT_EQ(stream->totalWritten, 0);
}

// A holder that changes between steps: the block writer reads it afresh.
TEST(XLStream, CopyReadsTheHolderAtEveryStep) {
  struct SwappingSink : GStreamSink {
    XLStream** holder = nullptr;
    XLStream* next = nullptr;
    int calls = 0;
    void FlushBuffer(XLStream*, uint32_t, const uint8_t*, int32_t) override {
      ++calls;
      *holder = next;
    }
  } sink;
  XLStream* first = XLCreateStream(4, &sink, 0);
  XLStream* second = XLCreateStream(64, &sink, 0);
  XLStream* holder = first;
  sink.holder = &holder;
  sink.next = second;
  const uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Bytes 0 to 3 fill the first stream. Byte 4 forces a flush, during which the sink swaps the
  // holder, so the remaining 6 bytes land in the second stream.
  EXPECT_EQ(XLCopyBytesCounted(&holder, bytes, 10), 0);
  EXPECT_EQ(sink.calls, 1);
  EXPECT_EQ(second->size - second->bytesLeft, 6);
  EXPECT_EQ(second->buffer[0], 4);
  XLFreeStream(first);
  XLFreeStream(second);
}

}  // namespace xlstream_test
}  // namespace
