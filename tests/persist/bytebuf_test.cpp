/*
 * Checks who owns the bytes of a GByteBuffer as they are taken, copied or detached, and that
 * GIntKey compares by value. The buffer's third constructor argument selects owning (1) or
 * borrowing (0), and pointer comparisons tell a handed-over block from a copy.
 */
#include "persist/bytebuf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "persist/intkey.h"

namespace {
namespace bytebuf_test {

// The block holds the characters without a terminating null, so its length must be passed along.
// The caller owns it and frees it with delete[].
uint8_t* NewBlock(const char* text) {
  const size_t n = std::strlen(text);
  auto* block = new uint8_t[n];
  std::memcpy(block, text, n);
  return block;
}

TEST(ByteBuffer, TakeDataFromAnOwningBufferHandsTheBlockAndEmptiesTheBuffer) {
  uint8_t* block = NewBlock("abcd");
  GByteBuffer buffer(block, 4, 1);
  std::unique_ptr<uint8_t[]> taken(buffer.TakeData());
  EXPECT_EQ(taken.get(), block);
  // Nothing left that points at the block the caller now owns.
  EXPECT_EQ(buffer.GetData(), nullptr);
  EXPECT_EQ(buffer.GetLength(), 0u);
  EXPECT_FALSE(buffer.OwnsData());
  EXPECT_EQ(buffer.TakeData(), nullptr);
  // With nothing to copy, MakeOwnCopy still reports success.
  EXPECT_EQ(buffer.MakeOwnCopy(), 1);
}

TEST(ByteBuffer, TakeDataFromABorrowingBufferCopies) {
  uint8_t bytes[] = {1, 2, 3};
  GByteBuffer buffer(bytes, 3, 0);
  std::unique_ptr<uint8_t[]> copy(buffer.TakeData());
  ASSERT_NE(copy.get(), nullptr);
  EXPECT_NE(copy.get(), bytes);
  EXPECT_EQ(std::memcmp(copy.get(), bytes, 3), 0);
  // Taking a copy leaves the borrowing buffer as it was, unlike the owning case, which empties it.
  EXPECT_EQ(buffer.GetData(), bytes);
  EXPECT_EQ(buffer.GetLength(), 3u);
  EXPECT_FALSE(buffer.OwnsData());
}

TEST(ByteBuffer, ZeroLength) {
  uint8_t bytes[] = {1};
  GByteBuffer buffer(bytes, 0, 0);
  // A length of zero yields null even though the buffer was given a real pointer.
  EXPECT_EQ(buffer.TakeData(), nullptr);
  EXPECT_EQ(buffer.MakeOwnCopy(), 1);
  EXPECT_FALSE(buffer.OwnsData());
  GByteBuffer none(nullptr, 8, 1);  // no block: no length either
  EXPECT_EQ(none.GetLength(), 0u);
  EXPECT_EQ(none.TakeData(), nullptr);
}

TEST(ByteBuffer, MakeOwnCopyThenDetach) {
  uint8_t bytes[] = {7, 8, 9, 10};
  GByteBuffer buffer(bytes, 4, 0);
  EXPECT_EQ(buffer.MakeOwnCopy(), 1);
  EXPECT_TRUE(buffer.OwnsData());
  EXPECT_NE(buffer.GetData(), bytes);
  bytes[0] = 0;  // the buffer no longer looks at the borrowed bytes
  const uint8_t* own = buffer.GetData();
  EXPECT_EQ(own[0], 7);
  EXPECT_EQ(buffer.MakeOwnCopy(), 1);
  EXPECT_EQ(buffer.GetData(), own);  // already owned: nothing copied

  // The buffer owns its block by now, so Detach moves that same block into the new object instead
  // of copying.
  std::unique_ptr<GByteBuffer> detached(buffer.Detach());
  ASSERT_NE(detached, nullptr);
  EXPECT_EQ(detached->GetData(), own);
  EXPECT_EQ(detached->GetLength(), 4u);
  EXPECT_TRUE(detached->OwnsData());
  EXPECT_EQ(buffer.GetData(), nullptr);
}

TEST(ByteBuffer, DetachOfABorrowingBufferCopies) {
  uint8_t bytes[] = {4, 5};
  GByteBuffer buffer(bytes, 2, 0);
  std::unique_ptr<GByteBuffer> detached(buffer.Detach());
  ASSERT_NE(detached, nullptr);
  EXPECT_NE(detached->GetData(), bytes);
  EXPECT_EQ(detached->GetData()[1], 5);
  EXPECT_TRUE(detached->OwnsData());
  // The source keeps its borrowed pointer; only the detached object owns memory.
  EXPECT_EQ(buffer.GetData(), bytes);
}

TEST(IntKey, ValueAndEquality) {
  GIntKey a(7);
  GIntKey b(7);
  GIntKey c(8);
  EXPECT_EQ(a.GetValue(), 7u);
  EXPECT_TRUE(a.IsEqual(a));
  // Two separate objects with the same value are equal, so identity does not matter.
  EXPECT_TRUE(a.IsEqual(b));
  EXPECT_FALSE(a.IsEqual(c));
  std::unique_ptr<GIntKey> owned(new GIntKey(1));
}

}  // namespace bytebuf_test
}  // namespace
