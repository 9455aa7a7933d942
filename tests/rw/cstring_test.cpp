/*
 * Checks RWCString through its visible behaviour: copies share a counted block until one is
 * written, and edits, comparisons, hashes and searches give exact results. The in-memory tests
 * compare Data() pointers, capacities and share counts, so a needless copy or a missed one fails
 * even when the text is right. The stored-form tests write strings to a binary file or typed
 * stream and read them back, then feed damaged lengths into a string preset to "stale". Its final
 * text, the end or error state and its capacity together show how far a failed read got.
 */
#include "rw/cstring.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "harness/harness.h"
#include "rw/bfile.h"
#include "rw/bstream.h"
#include "support/errors.h"
#include "support/membuf.h"
#include "support/pipefeed.h"
#include "support/tempdir.h"

namespace {
namespace cstring_test {

using zktest::PipeFeed;

TEST(RWCString, EmptyStringsShareTheNilRepresentation) {
  RWCString a;
  RWCString b("");
  RWCString c(static_cast<const char*>(nullptr));
  EXPECT_TRUE(a.IsNilRepresentation());
  EXPECT_TRUE(b.IsNilRepresentation());
  EXPECT_TRUE(c.IsNilRepresentation());
  EXPECT_EQ(a.Data(), b.Data());
  EXPECT_EQ(a.Length(), 0u);
  EXPECT_EQ(a.Data()[0], '\0');
}

// Assigning empty text depends on the share count. A sole holder sets its length to zero and keeps
// the room; a shared block must not be altered, so the string lets go of it and takes the nil
// representation.
TEST(RWCString, AssigningAnEmptyText) {
  RWCString sole("abc");
  const char* before = sole.Data();
  sole = "";
  EXPECT_EQ(sole.Data(), before) << "a sole holder keeps its block";
  EXPECT_EQ(sole.Length(), 0u);

  RWCString shared("abc");
  RWCString other(shared);
  shared = "";
  EXPECT_TRUE(shared.IsNilRepresentation());
  EXPECT_EQ(other, "abc");
}

TEST(RWCString, CopiesShareUntilWritten) {
  RWCString a("hello");
  RWCString b(a);
  EXPECT_EQ(a.Data(), b.Data());
  EXPECT_EQ(a.ShareCountForTest(), 1);
  // The returned reference is writable, so b needs its own block before the reference is formed;
  // otherwise a would read "jello" too. The count is of further holders: 1 for two strings, 0 for
  // one.
  b.CharAt(0) = 'j';
  EXPECT_NE(a.Data(), b.Data());
  EXPECT_EQ(a, "hello");
  EXPECT_EQ(b, "jello");
  EXPECT_EQ(a.ShareCountForTest(), 0);
}

TEST(RWCString, CapacityRule) {
  struct Case {
    uint32_t n, cap;
  };
  // The expected capacity is (n / 16 + 1) * 16 - 1, one byte short of a multiple of 16 to leave
  // room for the terminator. For n = 40 that is (2 + 1) * 16 - 1 = 47.
  const Case cases[] = {{0, 15}, {1, 15}, {15, 15}, {16, 31}, {31, 31}, {32, 47}, {40, 47},
                        {47, 47}, {48, 63}};
  for (const Case& c : cases) EXPECT_EQ(RWCString::RoundCapacity(c.n), c.cap) << c.n;

  RWCString s;
  s.Append('x');
  EXPECT_EQ(s.Capacity(), 15u);
  for (int i = 1; i < 16; ++i) s.Append('x');
  EXPECT_EQ(s.Capacity(), 31u);
  for (int i = 16; i < 40; ++i) s.Append('x');
  EXPECT_EQ(s.Length(), 40u);
  EXPECT_EQ(s.Capacity(), 47u);
}

TEST(RWCString, ShrinkingKeepsTheBlockWhileSlackIsAtMost15) {
  auto forty = [] {
    RWCString s;
    for (int i = 0; i < 40; ++i) s.Append('q');
    return s;
  };
  RWCString t = forty();
  ASSERT_EQ(t.Capacity(), 47u);
  const char* block = t.Data();
  t.Remove(0, 8);  // slack 15
  EXPECT_EQ(t.Data(), block);
  EXPECT_EQ(t.Length(), 32u);

  RWCString u = forty();
  // 40 - 9 = 31 characters in a capacity of 47 leave a slack of 16, so the text moves to a block
  // of the rounded capacity for 31, which is 31 itself.
  u.Remove(0, 9);  // slack 16
  EXPECT_EQ(u.Capacity(), 31u);
  EXPECT_EQ(u.Length(), 31u);
}

TEST(RWCString, ReplaceRangeWithItsOwnCharacters) {
  RWCString s;
  s.Append("abcdef");
  const char* block = s.Data();
  // The source lies inside the string's own block. Shifting the tail in place could overwrite it
  // before it is copied, so the result is built in a new block even though nine characters are
  // within the smallest rounded capacity.
  s.ReplaceRange(0, 0, s.Data() + 3, 3);
  EXPECT_NE(s.Data(), block);
  EXPECT_EQ(s, "defabcdef");
}

TEST(RWCString, EditsAsReplaceRange) {
  RWCString s("hello world");
  s.ReplaceRange(6, 5, "there", 5);
  EXPECT_EQ(s, "hello there");
  s.Insert(0, ">> ", 3);
  EXPECT_EQ(s, ">> hello there");
  s.Remove(0, 3);
  EXPECT_EQ(s, "hello there");
  // A count that runs past the end is cut to the 6 characters that are there. A null text with
  // length 0 makes this a plain removal.
  s.ReplaceRange(5, 100, nullptr, 0);
  EXPECT_EQ(s, "hello");
  s.ReplaceRange(99, 0, "!", 1);  // a position past the end appends rather than overrunning
  EXPECT_EQ(s, "hello!");
}

TEST(RWCString, CompareWithText) {
  struct Case {
    const char* s;
    const char* t;
    bool ignoreCase;
    int want;
  };
  // Byte 0x80 sorts below 'a' here because this overload compares chars as signed. The overload
  // taking another RWCString orders the same pair the other way, so the two are not
  // interchangeable for such bytes.
  const Case cases[] = {
      {"abcd", "abc", false, 1}, {"abc", "abcd", false, -1}, {"ABC", "abc", true, 0},
      {"ABC", "abc", false, -1}, {"", "", false, 0},          {"\x80", "a", false, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RWCString(c.s).Compare(c.t, c.ignoreCase), c.want) << c.s << " vs " << c.t;
  }
}

TEST(RWCString, CompareStrings) {
  EXPECT_EQ(RWCString("abc").Compare(RWCString("abc")), 0);
  EXPECT_GT(RWCString("abd").Compare(RWCString("abc")), 0);
  EXPECT_EQ(RWCString("abcd").Compare(RWCString("abc")), 1);
  EXPECT_EQ(RWCString("ab").Compare(RWCString("abc")), -1);
  EXPECT_EQ(RWCString("ABC").Compare(RWCString("abc"), true), 0);
  // memcmp compares bytes unsigned: 0x80 is above 'a'.
  EXPECT_GT(RWCString("\x80").Compare(RWCString("a")), 0);
}

TEST(RWCString, ExactHash) {
  EXPECT_EQ(RWCString().HashCode(), 0u);
  // The leftover bytes are gathered with the first one highest, then XORed with the length rotated
  // left by 5: 0x616263 ^ (3 << 5) = 0x616263 ^ 0x60 = 0x616203.
  EXPECT_EQ(RWCString("abc").HashCode(), 0x616203u);
  // One whole group: "abcd" read little-endian, XOR rotl(4, 5).
  EXPECT_EQ(RWCString("abcd").HashCode(), 0x64636261u ^ (4u << 5));
  // Remainder bytes are sign-extended.
  EXPECT_EQ(RWCString("\xff").HashCode(), 0xFFFFFFFFu ^ (1u << 5));
}

TEST(RWCString, Searches) {
  RWCString s("abcabc");
  // The arguments are text, text length and start. An empty text matches at the start itself,
  // while from start 5 only one character remains, too few for "bc".
  EXPECT_EQ(s.Find("", 0, 4), 4u);
  EXPECT_EQ(s.Find("bc", 2, 0), 1u);
  EXPECT_EQ(s.Find("bc", 2, 2), 4u);
  EXPECT_EQ(s.Find("bc", 2, 5), RW_NPOS);
  EXPECT_EQ(s.Find("BC", 2, 0, true), 1u);
  EXPECT_EQ(s.Find("xyz", 3, 7), RW_NPOS);
  EXPECT_EQ(s.IndexOfChar('c'), 2u);
  EXPECT_EQ(s.LastIndexOfChar('c'), 5u);
  EXPECT_EQ(s.IndexOfChar('z'), RW_NPOS);
  EXPECT_EQ(s.Find("ca"), 2u);
  EXPECT_EQ(s.Find("ab", 1), 3u) << "two arguments: a text and a start";
}

TEST(RWCString, StripAndSubString) {
  RWCString blanks("   ");
  // When stripping leaves nothing, the part has no start to name and carries RW_NPOS; converting
  // it must still give an empty string. The first argument picks the ends: 1 leading, 2 trailing,
  // 3 both.
  const RWCStringPart p = blanks.Strip(3, ' ');
  EXPECT_EQ(p.start, RW_NPOS);
  EXPECT_TRUE(RWCString(p).IsEmpty());
  RWCString s("  ab  ");
  EXPECT_EQ(RWCString(s.Strip(1, ' ')), "ab  ");
  EXPECT_EQ(RWCString(s.Strip(2, ' ')), "  ab");
  EXPECT_EQ(RWCString(s.Strip(3, ' ')), "ab");
  EXPECT_EQ(RWCString(s.SubString(2, 2)), "ab");
  EXPECT_EQ(RWCString(s.SubString(4, 100)), "  ") << "a view past the end is cut, not overrun";
}

TEST(RWCString, CharAtChecksItsIndex) {
  RWCString s("abc");
  zktest::ScopedErrorCapture capture;
  // CharAt has to return some reference even for a refused index, and a write through it must not
  // reach the string. Index 3 equals the length, so it would hit the terminator.
  s.CharAt(RW_NPOS) = 'x';
  s.CharAt(3) = 'y';
  ASSERT_EQ(capture.Messages().size(), 2u);
  EXPECT_EQ(capture.Messages()[0], "[NPOSINDEX] The value RW_NPOS cannot be used as an index.");
  EXPECT_EQ(capture.Messages()[1],
            "[INDEXERR] Illegal Index (3) for collection or string with 3 elements");
  EXPECT_EQ(s, "abc");
}

TEST(RWCString, EmbeddedZerosAndConcatenation) {
  RWCString s("a\0b", 3);
  EXPECT_EQ(s.Length(), 3u);
  RWCString t = s + "cd";
  EXPECT_EQ(t.Length(), 5u);
  EXPECT_EQ(std::string(t.Data(), t.Length()), std::string("a\0bcd", 5));
  EXPECT_EQ(t.Capacity(), 15u);
  EXPECT_EQ("x" + RWCString("y"), "xy");
  RWCString u("x");
  u.ToUpper();
  EXPECT_EQ(u, "X");
}

TEST(RWCString, ClearAndReserve) {
  RWCString s("abcdef");
  const char* block = s.Data();
  s.ClearAndReserve(3);
  EXPECT_EQ(s.Data(), block);
  EXPECT_EQ(s.Length(), 0u);
  s.ClearAndReserve(100);
  // An explicit reservation is taken as given; the rounding rule would have made it 111.
  EXPECT_EQ(s.Capacity(), 100u);
  RWCString shared(s);
  // A capacity of 100 would do for 10, but the block is shared, so it can't be cleared for reuse
  // in place.
  s.ClearAndReserve(10);
  EXPECT_NE(s.Data(), shared.Data());
}

// ---- stored form in a binary file -----------------------------------------

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

TEST(RWCStringFile, RoundTripAndLayout) {
  zktest::TempDir dir;
  const std::string path = dir.File("s.bin");
  {
    RWBinaryFile file(path.c_str(), "wb");
    RWCString("ab\0c", 4).WriteToFile(file);
    RWCString().WriteToFile(file);
  }
  RWBinaryFile file(path.c_str(), "rb");
  // Each string is stored as a 4-byte length and its characters, without a terminator: (4 + 4) +
  // (4 + 0) = 12.
  EXPECT_EQ(file.FileSize(), 12);
  RWCString a("stale"), b("stale");
  a.ReadFromFile(file);
  b.ReadFromFile(file);
  EXPECT_EQ(a, RWCString("ab\0c", 4));
  EXPECT_EQ(b, "");
  // Both reads took exactly what was stored, and the end shows only once a read comes up short.
  EXPECT_FALSE(file.AtEnd());
}

TEST(RWCStringFile, MalformedLengthsFailWithoutOverreach) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* want;
  };
  const Case cases[] = {
      {"length cut short", std::string("\x02\0", 2), "stale"},
      {"fewer characters than the length", std::string("\x05\0\0\0abc", 7), "abc"},
      {"forged huge length", std::string("\xFF\xFF\xFF\xFFxyz", 7), "xyz"},
  };
  zktest::TempDir dir;
  for (const Case& c : cases) {
    // A pipe can't tell its size, so the length can't be checked against the bytes that remain;
    // both sources must still end alike.
    for (bool pipe : {false, true}) {
      const std::string path = dir.File(pipe ? "p" : "f");
      std::remove(path.c_str());
      // Declared ahead of the file, so the feed is destroyed after the reader has closed.
      std::unique_ptr<PipeFeed> feed;
      if (pipe) {
        feed = std::make_unique<PipeFeed>(path, c.bytes);
        ASSERT_TRUE(feed->Ok());
      } else {
        WriteFileBytes(path, c.bytes);
      }
      RWBinaryFile file(path.c_str(), "rb");
      RWCString s("stale");
      s.ReadFromFile(file);
      const std::string label = std::string(c.what) + (pipe ? " (pipe)" : " (file)");
      EXPECT_EQ(s, c.want) << label;
      EXPECT_TRUE(file.AtEnd()) << label << ": the short read shows";
      EXPECT_LE(s.Capacity(), 5u) << label << ": nothing allocated from the forged length";
    }
  }
}

TEST(RWCString, CopiesOnManyThreadsKeepTheCountExact) {
  const RWCString source("shared between threads");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&source] {
      for (int i = 0; i < 20000; ++i) {
        RWCString copy(source);
        RWCString other;
        other = copy;
        // Appending to a shared block detaches first, so the text of source stays whole. One lost
        // update of the count among all these copies and releases would leave it off zero after
        // the joins.
        if (i % 1000 == 0) other.Append("!");  // a private copy, then released
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(source.ShareCountForTest(), 0);
  EXPECT_EQ(source, "shared between threads");
}

// ---- stored form in a typed stream ----------------------------------------

// A binary stream that can tell how many bytes remain, as a stream over a
// buffer in memory can.
class SizedInStream : public RWBinaryInStream {
 public:
  explicit SizedInStream(std::stringbuf* buffer) : RWBinaryInStream(buffer), buffer_(buffer) {}
  int64_t BytesAvailable() const override { return buffer_->in_avail(); }

 private:
  std::stringbuf* buffer_;
};

TEST(RWCStringStream, CarriesItsLengthTwiceInBinaryStreams) {
  std::stringbuf out;
  RWBinaryOutStream writer(&out);
  RWCString("abc").WriteToStream(writer);
  RWCString().WriteToStream(writer);
  EXPECT_EQ(out.str(), zktest::Bytes({3, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 0}));

  // Read back through a buffer that hands out a few bytes at a time.
  zktest::ChunkedInBuf in(out.str(), 3);
  RWBinaryInStream reader(&in);
  RWCString a("stale"), b("stale");
  a.ReadFromStream(reader);
  b.ReadFromStream(reader);
  EXPECT_EQ(a, "abc");
  EXPECT_EQ(b, "");
  EXPECT_TRUE(reader.IsGood());
}

TEST(RWCStringStream, MalformedLengthsFailCleanly) {
  struct Case {
    const char* what;
    std::string bytes;
    bool sized;  // the stream can tell the bytes that remain
    const char* want;
    int state;
  };
  // The first length announces the size and the second goes with the text. When they differ, the
  // shorter one bounds what is kept and the stream fails; RW_EOF is added only where the bytes
  // themselves run out.
  const Case cases[] = {
      {"length cut short", zktest::Bytes({2, 0}), false, "stale", RW_EOF | RW_FAIL},
      {"text shorter than stored", zktest::Bytes({5, 0, 0, 0, 5, 0, 0, 0, 'a', 'b', 'c'}), false,
       "abc", RW_EOF | RW_FAIL},
      {"inner length shorter", zktest::Bytes({5, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'}), false,
       "abc", RW_FAIL},
      {"forged length, empty text", zktest::Bytes({0, 0, 8, 0, 0, 0, 0, 0}), false, "", RW_FAIL},
      {"inner length longer", zktest::Bytes({2, 0, 0, 0, 5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e'}),
       false, "ab", RW_FAIL},
      {"length beyond any string", zktest::Bytes({0xFF, 0xFF, 0xFF, 0xFF, 'x'}), false, "stale",
       RW_FAIL},
      {"length beyond the unsized limit", zktest::Bytes({0, 0, 0, 0x05, 'x'}), false, "stale",
       RW_FAIL},
      {"length beyond the remaining bytes", zktest::Bytes({0, 1, 0, 0, 0, 1, 0, 0, 'x'}), true,
       "stale", RW_FAIL},
  };
  for (const Case& c : cases) {
    std::stringbuf buffer(c.bytes);
    SizedInStream sized(&buffer);
    RWBinaryInStream plain(&buffer);
    // Both streams sit on one buffer, but only the chosen one is read, so the other takes no bytes
    // from it.
    RWInStream& stream = c.sized ? static_cast<RWInStream&>(sized) : plain;
    RWCString s("stale");
    s.ReadFromStream(stream);
    EXPECT_EQ(s, c.want) << c.what;
    EXPECT_EQ(stream.State(), c.state) << c.what;
    EXPECT_LE(s.Capacity(), 5u) << c.what << ": no block kept for the forged length";
  }
}

// Inputs that once made the strings fuzz target crash or time out.
TEST(StringsFuzzRegressions, Replay) {
  const std::string inputs[] = {
      // A forged 48 MiB length over an empty text used to come back as a
      // good string of 48 MiB zeros.
      zktest::Bytes({0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
  };
  for (const std::string& input : inputs) {
    EXPECT_EQ(ZkFuzzStrings(reinterpret_cast<const uint8_t*>(input.data()), input.size()), kZkRefused);
  }
}

}  // namespace cstring_test
}  // namespace
