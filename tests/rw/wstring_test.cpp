/*
 * Checks the wide string: its shared representation, its capacity rules, editing, searching,
 * conversions and stored forms. Many tests compare Data() pointers, since an equal pointer means
 * the same block was kept or is shared, and a different one means the string moved. The share
 * count is the number of holders beyond the first, so 0 stands for a sole holder. The last part
 * writes strings to files and typed streams, feeds back damaged lengths, and copies one string on
 * many threads.
 */
#include "rw/wstring.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/codepage.h"
#include "rw/bfile.h"
#include "rw/bstream.h"
#include "rw/estream.h"
#include "rw/pstream.h"
#include "support/errors.h"
#include "support/membuf.h"
#include "support/pipefeed.h"
#include "support/tempdir.h"

namespace {
namespace wstring_test {

using zktest::PipeFeed;

// Copies the whole view, so 0 units inside the string take part in a comparison.
std::u16string U(const RWWString& s) { return std::u16string(s.View()); }

// A string whose block has the given capacity, filled with the text.
RWWString WithCapacity(uint32_t capacity, const char16_t* text) {
  // The room is made before the text goes in, because a string built from a text gets exactly the
  // length of that text. The text must fit the capacity, or the append would move to another
  // block.
  RWWString s;
  s.ChangeCapacity(capacity);
  s.AppendText(text);
  return s;
}

// Runs a test body with another ANSI code page and puts 1252 back.
class AnsiCodePage {
 public:
  explicit AnsiCodePage(UINT cp) { ok_ = zkwin::SetAnsiCodePage(cp); }
  ~AnsiCodePage() { zkwin::SetAnsiCodePage(1252); }
  bool Ok() const { return ok_; }

 private:
  // Whether the code page was accepted. Tests assert it first, since their expected values hold
  // only under that page.
  bool ok_;
};

TEST(RWWString, EmptyStringsShareTheWideNilRepresentation) {
  RWWString a;
  RWWString b(u"");
  RWWString c(static_cast<const char16_t*>(nullptr));
  RWWString d("");
  // The explicit length decides: with 0 the text is ignored and the string is as empty as the
  // others.
  RWWString e(u"x", 0);
  for (const RWWString* s : {&a, &b, &c, &d, &e}) {
    EXPECT_TRUE(s->IsNilRepresentation());
    EXPECT_EQ(s->Data(), a.Data());
    EXPECT_EQ(s->Length(), 0u);
    EXPECT_EQ(s->Data()[0], 0);
  }
  RWCString narrow;
  EXPECT_NE(static_cast<const void*>(a.Data()), static_cast<const void*>(narrow.Data()))
      << "the wide nil representation is its own";
}

TEST(RWWString, AssigningAnEmptyText) {
  RWWString sole(u"abc");
  const char16_t* before = sole.Data();
  sole = u"";
  EXPECT_EQ(sole.Data(), before) << "a sole holder keeps its block";
  EXPECT_EQ(sole.Length(), 0u);
  EXPECT_EQ(sole.Data()[0], 0);

  // With a second holder the block cannot be emptied in place. The assigned string lets go of it
  // and becomes nil, and the other is left as sole holder with its text unchanged.
  RWWString shared(u"abc");
  RWWString other(shared);
  shared = u"";
  EXPECT_TRUE(shared.IsNilRepresentation());
  EXPECT_EQ(other, u"abc");
  EXPECT_EQ(other.ShareCountForTest(), 0);
}

TEST(RWWString, CopiesShareUntilWritten) {
  RWWString a(u"hello");
  RWWString b(a);
  EXPECT_EQ(a.Data(), b.Data());
  EXPECT_EQ(a.ShareCountForTest(), 1);
  // CharAt hands out a reference that can be written through, so b must leave the shared block
  // first. The count of a then falls back to 0.
  b.CharAt(0) = u'j';
  EXPECT_NE(a.Data(), b.Data());
  EXPECT_EQ(a, u"hello");
  EXPECT_EQ(b, u"jello");
  EXPECT_EQ(a.ShareCountForTest(), 0);

  RWWString c;
  c = a;
  c = a;  // the same representation again changes nothing
  EXPECT_EQ(a.ShareCountForTest(), 1);
  // A move hands over the share that c had: the count stays at 1 rather than rising to 2.
  RWWString moved(std::move(c));
  EXPECT_EQ(a.ShareCountForTest(), 1);
  EXPECT_TRUE(c.IsNilRepresentation());  // NOLINT: moved-from is empty by design
}

TEST(RWWString, CapacityFollowsTheWideRule) {
  struct Case {
    uint32_t n, cap;
  };
  // The result is the next value of the form 16k - 1 that holds n units, at least 15: 16 gives 31
  // and 40 gives 47. Requests above the limit are cut to kMaxLength.
  const Case cases[] = {{0, 15}, {1, 15}, {15, 15}, {16, 31}, {31, 31}, {32, 47}, {40, 47},
                        {48, 63}, {RWWString::kMaxLength, RWWString::kMaxLength},
                        {0xFFFFFFFFu, RWWString::kMaxLength}};
  for (const Case& c : cases) EXPECT_EQ(RWWString::RoundCapacity(c.n), c.cap) << c.n;

  EXPECT_EQ(RWWString(u"abc").Capacity(), 3u) << "a text gets exactly its length";
  EXPECT_EQ(RWWString(u'a').Capacity(), 15u);
  RWWString s;
  s.Append(u'x');
  EXPECT_EQ(s.Capacity(), 15u);
  // Appending one at a time grows in the rounded steps: the 16th unit moves the string from 15 to
  // 31, and the 32nd moves it to 47.
  for (int i = 1; i < 16; ++i) s.Append(u'x');
  EXPECT_EQ(s.Capacity(), 31u);
  for (int i = 16; i < 40; ++i) s.Append(u'x');
  EXPECT_EQ(s.Length(), 40u);
  EXPECT_EQ(s.Capacity(), 47u);
}

TEST(RWWString, ShrinkingKeepsTheBlockWhileSlackIsAtMost15) {
  struct Case {
    uint32_t removed;
    bool sameBlock;
    uint32_t capacity;
  };
  // Removing 8 of 40 units leaves 32, a slack of 15 in 47, and the block stays. Removing 9 leaves
  // 31, a slack of 16, and the string moves to a block of 31.
  const Case cases[] = {{8, true, 47}, {9, false, 31}};
  for (const Case& c : cases) {
    RWWString s;
    s.AppendFill(u'q', 40);
    // The fill alone would allocate exactly 40, so the capacity is set by hand to give the slack
    // that the cases count on.
    s.ChangeCapacity(47);
    const char16_t* block = s.Data();
    s.Remove(0, c.removed);
    EXPECT_EQ(s.Data() == block, c.sameBlock) << c.removed;
    EXPECT_EQ(s.Capacity(), c.capacity) << c.removed;
    EXPECT_EQ(s.Length(), 40u - c.removed);
  }
}

TEST(RWWString, EditsInPlaceMoveTheTailBothWays) {
  RWWString s = WithCapacity(20, u"abcdefghij");
  const char16_t* block = s.Data();
  // Replacing three units by one moves "fghij" two places left, and the next call moves it three
  // places right. The ranges overlap, so a plain forward copy would spoil the second move. Ten
  // units in a block of 20 leave room for all these edits.
  s.ReplaceRange(2, 3, u"X", 1);  // tail moves left over itself
  EXPECT_EQ(s, u"abXfghij");
  s.ReplaceRange(2, 1, u"YYYY", 4);  // tail moves right over itself
  EXPECT_EQ(s, u"abYYYYfghij");
  s.Insert(0, u">", 1);
  s.Remove(s.Length() - 1);
  EXPECT_EQ(s, u">abYYYYfghi");
  EXPECT_EQ(s.Data(), block);
  s.ReplaceRange(99, 0, u"!", 1);  // a position past the end appends rather than overrunning
  EXPECT_EQ(s, u">abYYYYfghi!");
  // ReplaceText treats a position past the end in the same way, and a count of 5 with nothing left
  // to remove does no harm.
  s.ReplaceText(99, 5, u"?");
  EXPECT_EQ(s, u">abYYYYfghi!?");
  s.ReplaceText(1, 2, u"AB");
  EXPECT_EQ(s, u">ABYYYYfghi!?");
}

TEST(RWWString, ReplaceRangeWithItsOwnCharacters) {
  RWWString s = WithCapacity(31, u"abcdef");
  const char16_t* block = s.Data();
  // The source "def" lies in the part that an insertion at the front would shift. Although 9 units
  // fit into 31, the result is therefore built in a new block, leaving the source intact while it
  // is copied.
  s.ReplaceRange(0, 0, s.Data() + 3, 3);
  EXPECT_NE(s.Data(), block);
  EXPECT_EQ(s, u"defabcdef");
  // Here the string is both source and target, so the length to append has to be the 9 it had
  // before the call.
  s.Append(s);
  EXPECT_EQ(s, u"defabcdefdefabcdef");
}

TEST(RWWString, WideningTakesEachByteAsItIs) {
  // Code page 1251 reads the byte E9 as a Cyrillic letter. Getting U+00E9 shows that this
  // constructor widens bytes and does not convert them.
  AnsiCodePage cp(1251);  // the code page plays no part
  ASSERT_TRUE(cp.Ok());
  RWWString s("A\xE9\x80\xFF");
  EXPECT_EQ(U(s), std::u16string(u"A\u00E9\u0080\u00FF"));
  EXPECT_EQ(s.Capacity(), 4u);
}

TEST(RWWString, ResizeAppendFillAndChangeCapacity) {
  RWWString s(u"abc");
  // Growing pads with blanks, and shrinking cuts the text at the new length.
  s.Resize(6);
  EXPECT_EQ(s, u"abc   ");
  EXPECT_EQ(s.Capacity(), 6u) << "a fill allocates exactly, not rounded";
  s.Resize(2);
  EXPECT_EQ(s, u"ab");

  RWWString shared(u"xyz");
  RWWString copy(shared);
  // A resize to the current length returns without leaving the shared block, so no copy is made
  // for nothing.
  copy.Resize(3);
  EXPECT_EQ(copy, u"xyz");
  EXPECT_EQ(copy.Data(), shared.Data()) << "resizing to the same length changes nothing";
  // The block is shared, so the three units and the two new ones go into a new block of exactly 5.
  copy.AppendFill(u'-', 2);
  EXPECT_EQ(copy, u"xyz--");
  EXPECT_EQ(shared, u"xyz") << "a shared block is never written";
  EXPECT_EQ(copy.Capacity(), 5u);

  RWWString roomy = WithCapacity(20, u"ab");
  const char16_t* block = roomy.Data();
  roomy.AppendFill(u'.', 3);
  EXPECT_EQ(roomy.Data(), block) << "room enough: filled in place";
  EXPECT_EQ(roomy, u"ab...");

  // A capacity below the length cuts the text: "ab..." becomes "ab". Capacity 0 leaves nothing to
  // hold, so the string goes back to nil.
  roomy.ChangeCapacity(2);
  EXPECT_EQ(roomy, u"ab");
  EXPECT_EQ(roomy.Capacity(), 2u);
  roomy.ChangeCapacity(0);
  EXPECT_TRUE(roomy.IsNilRepresentation());

  // Requests that no representation can hold are refused.
  RWWString big(u"q");
  // One unit plus 0xFFFFFFFF wraps to 0 in 32 bits, so the size has to be refused before the sum
  // is trusted for an allocation. In the last call the source has one unit only, so the refusal
  // must also come before any copying.
  big.AppendFill(u'x', 0xFFFFFFFFu);
  big.ChangeCapacity(0xFFFFFFFFu);
  big.Resize(0xFFFFFFFFu);
  big.ReplaceRange(1, 0, u"x", 0xFFFFFFFFu);
  EXPECT_EQ(big, u"q");
}

TEST(RWWString, CompareBothForms) {
  // Differing first in 0x0100 / 0x00FF: the stored bytes (low byte first)
  // put 0x0100 first; the unit values put it last.
  const char16_t hi[] = {u'a', 0x0100, 0};
  const char16_t lo[] = {u'a', 0x00FF, 0};
  // Comparing two string objects goes by stored bytes: 00 01 comes before FF 00. Comparing with a
  // plain text goes by unit values and answers exactly 1 or -1. Code that sorts must therefore
  // keep to one form.
  EXPECT_LT(RWWString(hi).Compare(RWWString(lo)), 0);
  EXPECT_GT(RWWString(lo).Compare(RWWString(hi)), 0);
  EXPECT_EQ(RWWString(hi).Compare(lo), 1);
  EXPECT_EQ(RWWString(lo).Compare(hi), -1);

  struct Case {
    const char16_t* s;
    const char16_t* t;
    bool ignoreCase;
    int want;
  };
  // Where case counts, the units here are below 0x100, so both forms of comparison agree. "ABC"
  // comes before "abc" because 0x41 is less than 0x61. The pair of non-ASCII letters shows that
  // ignoring case reaches beyond ASCII.
  const Case cases[] = {
      {u"abcd", u"abc", false, 1},      {u"abc", u"abcd", false, -1},
      {u"ABC", u"abc", true, 0},        {u"ABC", u"abc", false, -1},
      {u"", u"", false, 0},             {u"\u00C4\u0416", u"\u00E4\u0436", true, 0},
      {u"\u00E0", u"a", false, 1},      {u"ab", u"ab", false, 0},
  };
  for (const Case& c : cases) {
    const std::string label = zkwin::Utf16ToUtf8(c.s) + " vs " + zkwin::Utf16ToUtf8(c.t);
    EXPECT_EQ(RWWString(c.s).Compare(c.t, c.ignoreCase), c.want) << label;
    const int r = RWWString(c.s).Compare(RWWString(c.t), c.ignoreCase);
    // Only the sign of the object form is checked, so the result is reduced to -1, 0 or 1 first.
    EXPECT_EQ((r > 0) - (r < 0), c.want) << label;
  }
}

TEST(RWWString, Searches) {
  RWWString s(u"abcabc");
  // An empty text is found at the position where the search starts.
  EXPECT_EQ(s.Index(u"", 0, 4), 4u);
  EXPECT_EQ(s.Index(u"bc", 2, 0), 1u);
  EXPECT_EQ(s.Index(u"bc", 2, 2), 4u);
  // From index 5 only one unit is left, too few for "bc", so the search must end without reading
  // past the string.
  EXPECT_EQ(s.Index(u"bc", 2, 5), RW_NPOS);
  EXPECT_EQ(s.Index(u"BC", 2, 0, true), 1u);
  EXPECT_EQ(s.Index(u"xyz", 3, 7), RW_NPOS);
  EXPECT_EQ(s.Index(u"ca"), 2u);
  // Finds the first position holding any one of the given characters: there is no x, and the first
  // c is at 2.
  EXPECT_EQ(s.IndexOfChars(u"xc", 2), 2u);
  EXPECT_EQ(s.IndexOfChars(u"xyz", 3), RW_NPOS);

  // The single-character searches stop at the first 0 unit.
  RWWString z(u"ab\0ab", 5);
  // The string has 5 units, but the b at index 4 lies behind the 0 unit and stays unseen.
  // Searching for 0 itself finds that unit at 2, or in a string without one the terminator at its
  // length.
  EXPECT_EQ(z.IndexOfChar(u'b'), 1u);
  EXPECT_EQ(z.LastIndexOfChar(u'b'), 1u);
  EXPECT_EQ(z.IndexOfChar(0), 2u);
  EXPECT_EQ(s.IndexOfChar(0), 6u);
  EXPECT_EQ(s.LastIndexOfChar(u'a'), 3u);
  EXPECT_EQ(s.IndexOfChar(u'z'), RW_NPOS);
  EXPECT_EQ(RWWString().LastIndexOfChar(u'a'), RW_NPOS);
}

TEST(RWWString, StripAndSubString) {
  RWWString blanks(u"   ");
  // Stripping a string of blanks leaves no start position, so the part carries RW_NPOS. Turning
  // such a part into a string must give nil and not use that start as an offset.
  const RWWStringPart p = blanks.Strip(3, u' ');
  EXPECT_EQ(p.start, RW_NPOS);
  EXPECT_TRUE(RWWString(p).IsNilRepresentation());
  RWWString s(u"  ab  ");
  // The first argument chooses the side: 1 strips the front, 2 the end and 3 both.
  EXPECT_EQ(RWWString(s.Strip(1)), u"ab  ");
  EXPECT_EQ(RWWString(s.Strip(2)), u"  ab");
  EXPECT_EQ(RWWString(s.Strip(3)), u"ab");
  EXPECT_EQ(RWWString(s.SubString(2, 2)), u"ab");
  // A string made from a part gets a rounded capacity, 15 for two units, unlike one made from a
  // text.
  EXPECT_EQ(RWWString(s.SubString(2, 2)).Capacity(), 15u);
  EXPECT_EQ(RWWString(s.SubString(4, 100)), u"  ") << "a view past the end is cut, not overrun";
  EXPECT_EQ(RWWString(s.SubString(100, 1)), u"");
}

TEST(RWWString, CharAtChecksItsIndex) {
  RWWString s(u"abc");
  zktest::ScopedErrorCapture capture;
  // CharAt answers a reference even for a bad index, so the write has to land somewhere outside
  // the string. The last case matters most: the nil block is shared by all empty strings, and a
  // write into it would change them all.
  s.CharAt(RW_NPOS) = u'x';
  s.CharAt(3) = u'y';
  RWWString().CharAt(0) = u'z';
  ASSERT_EQ(capture.Messages().size(), 3u);
  EXPECT_EQ(capture.Messages()[0], "[NPOSINDEX] The value RW_NPOS cannot be used as an index.");
  EXPECT_EQ(capture.Messages()[1],
            "[INDEXERR] Illegal Index (3) for collection or string with 3 elements");
  EXPECT_EQ(capture.Messages()[2],
            "[INDEXERR] Illegal Index (0) for collection or string with 0 elements");
  EXPECT_EQ(s, u"abc");
  EXPECT_EQ(RWWString().Data()[0], 0) << "the nil representation stays untouched";
}

TEST(RWWString, UppercaseInPlace) {
  // The sharp s has no single-unit capital and stays. U+00FF becomes U+0178, outside Latin-1, and
  // Greek and Cyrillic letters change as well. The surrogate pair must come through unchanged.
  RWWString s(u"stra\u00DFe \u00E9\u00FF \u03B1\u0430 \U0001F600 x");
  // Shares the block, so the change in place has to take a private copy first and leave this
  // string in lower case.
  RWWString copy(s);
  s.UppercaseInPlace();
  EXPECT_EQ(U(s), std::u16string(u"STRA\u00DFE \u00C9\u0178 \u0391\u0410 \U0001F600 X"));
  EXPECT_EQ(U(copy), std::u16string(u"stra\u00DFe \u00E9\u00FF \u03B1\u0430 \U0001F600 x"));
}

TEST(RWWString, MultibyteConversionsUseTheAnsiCodePage) {
  // 1252: euro, e acute.
  const RWWString euro = RWWString::FromMultibyte("caf\xE9 \x80");
  EXPECT_EQ(U(euro), std::u16string(u"caf\u00E9 \u20AC"));
  // The capacity matches the number of converted units, with no rounding.
  EXPECT_EQ(euro.Capacity(), euro.Length());
  EXPECT_EQ(euro.ToMultibyte(), "caf\xE9 \x80");

  // Failures give empty results, never errors.
  EXPECT_TRUE(RWWString::FromMultibyte("a\x81" "b").IsNilRepresentation()) << "undefined in 1252";
  EXPECT_TRUE(RWWString::FromMultibyte("").IsNilRepresentation());
  EXPECT_TRUE(RWWString::FromMultibyte(nullptr).IsNilRepresentation());
  // U+263A has no character in 1252. The whole result is empty, so the "a" before it is lost too.
  EXPECT_TRUE(RWWString(u"a\u263A").ToMultibyte().IsEmpty());
  EXPECT_EQ(RWWString(u"ab\0cd", 5).ToMultibyte(), "ab") << "ends at the first 0 unit";

  AnsiCodePage cp(932);
  ASSERT_TRUE(cp.Ok());
  // Under code page 932 each kana takes two bytes, so five bytes give three units. The guard
  // object puts 1252 back when the test ends, also when an assertion leaves early.
  const RWWString kana = RWWString::FromMultibyte("\x82\xA0\x82\xA2z");
  EXPECT_EQ(U(kana), std::u16string(u"\u3042\u3044z"));
  EXPECT_EQ(kana.Capacity(), 3u) << "capacity is the converted count, not the bytes";
  EXPECT_EQ(kana.ToMultibyte(), "\x82\xA0\x82\xA2z");
  EXPECT_TRUE(RWWString::FromMultibyte("\x82").IsEmpty()) << "half a character";
}

TEST(RWWString, AsciiAndUtf8) {
  EXPECT_TRUE(RWWString(u"plain 7-bit").IsAscii());
  EXPECT_TRUE(RWWString().IsAscii());
  EXPECT_FALSE(RWWString(u"\u0080").IsAscii());
  // ToAscii keeps the low byte of each unit: 0x263A gives 0x3A, a colon, and 0x0141 gives 0x41, an
  // A. Check IsAscii first where that loss matters.
  const RWCString ascii = RWWString(u"a\u263A\u0141").ToAscii();
  EXPECT_EQ(ascii.Length(), 3u);
  EXPECT_EQ(ascii, "a\x3A\x41");
  // The length is carried over, so a 0 unit in the middle does not cut the result.
  const RWCString zero = RWWString(u"a\0b", 3).ToAscii();
  EXPECT_EQ(zero.Length(), 3u);

  // The four-byte sequence at the end becomes a surrogate pair and has to come back as the same
  // four bytes. The literal is split before "e" because e would count as another hex digit.
  const RWWString w = RWWString::FromUtf8("Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80");
  EXPECT_EQ(U(w), std::u16string(u"Gr\u00FC\u00DFe \U0001F600"));
  EXPECT_EQ(w.ToUtf8(), "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80");
  // A two-byte sequence without its second byte gives an empty string.
  EXPECT_TRUE(RWWString::FromUtf8("\xC3").IsEmpty());
}

TEST(RWWString, Concatenation) {
  const RWWString a(u"ab");
  EXPECT_EQ(a + u"cd", u"abcd");
  EXPECT_EQ(u"xy" + a, u"xyab");
  EXPECT_EQ(a + a, u"abab");
  // A sum is allocated by the rounded rule: 4 units get 15, and 2 + 17 = 19 units get 31.
  EXPECT_EQ((a + u"cd").Capacity(), 15u);
  RWWString long17;
  long17.AppendFill(u'z', 17);
  EXPECT_EQ((a + long17).Capacity(), 31u);
  // Both sides go by stored length, so the 0 unit does not cut the left operand.
  EXPECT_EQ(RWWString(u"a\0b", 3) + u"c", RWWString(u"a\0bc", 4));
  EXPECT_FALSE(RWWString(u"ab") == u"abc");
  EXPECT_TRUE(RWWString() == static_cast<const char16_t*>(nullptr));
}

TEST(RWWString, ClearAndReserve) {
  RWWString s(u"abcdef");
  const char16_t* block = s.Data();
  // The block of 6 is large enough for 3 and is kept. The request for 100 then gets exactly that.
  s.ClearAndReserve(3);
  EXPECT_EQ(s.Data(), block);
  EXPECT_EQ(s.Length(), 0u);
  s.ClearAndReserve(100);
  EXPECT_EQ(s.Capacity(), 100u);
  RWWString shared(s);
  // Room is not the question here, since 10 is less than 100: the block has a second holder, and
  // clearing it in place would empty that string too.
  s.ClearAndReserve(10);
  EXPECT_NE(s.Data(), shared.Data());
}

// ---- stored form in a binary file -----------------------------------------

class WideFile : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.File("w.bin"); }

  // Reads the file through plain C calls, so the stored bytes are checked independently of
  // RWBinaryFile. A file that cannot be opened gives an empty string, which then fails the
  // comparison.
  std::string ReadBytes() {
    std::string bytes;
    FILE* f = std::fopen(Path().c_str(), "rb");
    if (!f) return bytes;
    // An int, so that the byte FF stays distinct from EOF.
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<char>(c));
    std::fclose(f);
    return bytes;
  }

  zktest::TempDir dir_;
};

TEST_F(WideFile, WritesLengthThenLittleEndianUnits) {
  {
    // The inner scope destroys the file object before the bytes are read, so output still held in
    // a buffer is on disk by then.
    RWBinaryFile file(Path().c_str(), "wb");
    RWWString(u"A\u20AC").WriteToFile(file);
    RWWString().WriteToFile(file);
  }
  // Four bytes of length, low byte first, then two bytes for each unit: 4 + 4 for the first string
  // and 4 for the empty one, which makes 12.
  EXPECT_EQ(ReadBytes(), std::string("\x02\0\0\0" "A\0\xAC\x20" "\0\0\0\0", 12));

  RWBinaryFile file(Path().c_str(), "rb");
  RWWString a(u"stale"), b(u"stale");
  a.ReadFromFile(file);
  b.ReadFromFile(file);
  EXPECT_EQ(U(a), std::u16string(u"A\u20AC"));
  EXPECT_EQ(b, u"");
  // Reading exactly what is stored does not set the end state; only a read that falls short does.
  EXPECT_FALSE(file.AtEnd());
}

TEST_F(WideFile, LongStringsRoundTrip) {
  RWWString s;
  for (int i = 0; i < 1000; ++i) s.Append(static_cast<char16_t>(0x100 + i));
  {
    RWBinaryFile file(Path().c_str(), "wb");
    s.WriteToFile(file);
  }
  RWBinaryFile file(Path().c_str(), "rb");
  RWWString back;
  back.ReadFromFile(file);
  EXPECT_EQ(back, s);
  EXPECT_EQ(back.Capacity(), 1000u);
}

TEST_F(WideFile, MalformedLengthsFailWithoutOverreach) {
  struct Case {
    const char* what;
    std::string bytes;
    std::u16string want;
  };
  // A length that is itself cut leaves the old text. After a full length the whole units that
  // arrive are kept: three bytes give one unit, and the odd byte is dropped. Even the length
  // 0xFFFFFFFF yields just the one unit present.
  const Case cases[] = {
      {"length cut short", std::string("\x02\0", 2), u"stale"},
      {"fewer units than the length", std::string("\x05\0\0\0a\0b\0c\0", 10), u"abc"},
      {"a dangling odd byte", std::string("\x02\0\0\0a\0b", 7), u"a"},
      {"forged huge length", std::string("\xFF\xFF\xFF\xFFz\0", 6), u"z"},
  };
  for (const Case& c : cases) {
    // A regular file has a size that a stored length can be checked against, while a pipe has
    // none. Both must end with the same text and state.
    for (bool pipe : {false, true}) {
      const std::string path = dir_.File(pipe ? "p" : "f");
      // The cases share the same two names, so what the last one left there goes first.
      std::remove(path.c_str());
      std::unique_ptr<PipeFeed> feed;
      if (pipe) {
        feed = std::make_unique<PipeFeed>(path, c.bytes);
        ASSERT_TRUE(feed->Ok());
      } else {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
        std::fclose(f);
      }
      // Declared after the feed and so closed before it, which keeps the writing side alive for as
      // long as the file reads.
      RWBinaryFile file(path.c_str(), "rb");
      RWWString s(u"stale");
      s.ReadFromFile(file);
      const std::string label = std::string(c.what) + (pipe ? " (pipe)" : " (file)");
      EXPECT_EQ(U(s), c.want) << label;
      EXPECT_TRUE(file.AtEnd()) << label << ": the short read shows";
      EXPECT_LE(s.Capacity(), 5u) << label << ": nothing allocated from the forged length";
    }
  }
}

// ---- stored form in a typed stream ----------------------------------------

// A binary stream that can tell how many bytes remain, as a stream over a
// buffer in memory can.
class SizedInStream : public RWBinaryInStream {
 public:
  explicit SizedInStream(std::stringbuf* buffer) : RWBinaryInStream(buffer), buffer_(buffer) {}
  // For a string buffer in_avail gives the characters not yet read, so a reader can reject a
  // length that promises more.
  int64_t BytesAvailable() const override { return buffer_->in_avail(); }

 private:
  // Not owned: the same buffer the base class reads from, which must outlive this stream.
  std::stringbuf* buffer_;
};

TEST(RWWStringStream, WritesLengthThenUnits) {
  std::stringbuf out;
  RWBinaryOutStream writer(&out);
  RWWString(u"A\u20AC").WriteToStream(writer);
  RWWString().WriteToStream(writer);
  EXPECT_EQ(out.str(), zktest::Bytes({2, 0, 0, 0, 'A', 0, 0xAC, 0x20, 0, 0, 0, 0}));

  std::stringbuf in(out.str());
  RWBinaryInStream reader(&in);
  RWWString a(u"stale"), b(u"stale");
  a.ReadFromStream(reader);
  b.ReadFromStream(reader);
  EXPECT_EQ(U(a), std::u16string(u"A\u20AC"));
  EXPECT_EQ(b, u"");
  EXPECT_TRUE(reader.IsGood());
}

TEST(RWWStringStream, LongStringsRoundTripThroughRefills) {
  RWWString s;
  for (int i = 0; i < 5000; ++i) s.Append(static_cast<char16_t>(0x100 + i));
  std::stringbuf out;
  RWBinaryOutStream writer(&out);
  s.WriteToStream(writer);
  // 5000 units with a 4-byte length make 10004 bytes, more than the largest piece of 4096, so each
  // piece size needs several refills. Odd sizes also split a unit between two pieces.
  ASSERT_EQ(out.str().size(), 4u + 2 * 5000);
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
    zktest::ChunkedInBuf in(out.str(), chunk);
    RWBinaryInStream reader(&in);
    RWWString back;
    back.ReadFromStream(reader);
    EXPECT_EQ(back, s) << "chunk " << chunk;
    EXPECT_EQ(back.Capacity(), 5000u) << "chunk " << chunk;
    EXPECT_TRUE(reader.IsGood()) << "chunk " << chunk;
  }
}

TEST(RWWStringStream, MalformedLengthsFailCleanly) {
  struct Case {
    const char* what;
    std::string bytes;
    bool sized;  // the stream can tell the bytes that remain
    std::u16string want;
    uint32_t maxCapacity;
    int state;
  };
  // A cut length, or one above the limit, leaves the old text. The second of these sets RW_FAIL
  // alone, since the stream has not ended. Once units are being read, running out empties the
  // string and sets both bits. The unsized row claims 0x100000 units yet may not allocate for
  // them. The sized row claims 256 units with 2 bytes left and is refused before reading.
  const Case cases[] = {
      {"length cut short", zktest::Bytes({2, 0}), false, u"stale", 5, RW_EOF | RW_FAIL},
      {"fewer units than stored", zktest::Bytes({10, 0, 0, 0, 'a', 0, 'b', 0}), false, u"", 10,
       RW_EOF | RW_FAIL},
      {"length beyond any string", zktest::Bytes({0xFF, 0xFF, 0xFF, 0xFF, 'x', 0}), false,
       u"stale", 5, RW_FAIL},
      {"long forged length, unsized", zktest::Bytes({0, 0, 0x10, 0, 'x', 0}), false, u"", 5,
       RW_EOF | RW_FAIL},
      {"length beyond the remaining bytes", zktest::Bytes({0, 1, 0, 0, 'x', 0}), true, u"stale",
       5, RW_FAIL},
  };
  for (const Case& c : cases) {
    std::stringbuf buffer(c.bytes);
    SizedInStream sized(&buffer);
    RWBinaryInStream plain(&buffer);
    // Both streams stand over the same buffer, but just one of them reads it in each case.
    RWInStream& stream = c.sized ? static_cast<RWInStream&>(sized) : plain;
    RWWString s(u"stale");
    s.ReadFromStream(stream);
    EXPECT_EQ(U(s), c.want) << c.what;
    EXPECT_EQ(stream.State(), c.state) << c.what;
    EXPECT_LE(s.Capacity(), c.maxCapacity) << c.what << ": nothing allocated from the forged length";
  }
}

TEST(StoredStrings, RoundTripInEveryStreamFormat) {
  struct Format {
    const char* name;
    std::function<std::unique_ptr<RWOutStream>(std::streambuf*)> writer;
    std::function<std::unique_ptr<RWInStream>(std::streambuf*)> reader;
  };
  const Format formats[] = {
      {"binary", [](std::streambuf* b) { return std::make_unique<RWBinaryOutStream>(b); },
       [](std::streambuf* b) { return std::make_unique<RWBinaryInStream>(b); }},
      {"endian, low byte first",
       [](std::streambuf* b) { return std::make_unique<RWEndianOutStream>(b, 0); },
       [](std::streambuf* b) { return std::make_unique<RWEndianInStream>(b); }},
      {"endian, high byte first",
       [](std::streambuf* b) { return std::make_unique<RWEndianOutStream>(b, 1); },
       [](std::streambuf* b) { return std::make_unique<RWEndianInStream>(b); }},
      {"text", [](std::streambuf* b) { return std::make_unique<RWTextOutStream>(b); },
       [](std::streambuf* b) { return std::make_unique<RWTextInStream>(b); }},
  };
  std::string longNarrow;
  // The cast wraps after 255, so each byte value occurs at least once, 0 and the control
  // characters included.
  for (int i = 0; i < 300; ++i) longNarrow.push_back(static_cast<char>(i));
  const RWCString narrow[] = {RWCString(), RWCString("abc"), RWCString("a\0b", 3),
                              RWCString("\"{q}\\ \n\t\xFF\x80"),
                              RWCString(longNarrow.data(), static_cast<uint32_t>(longNarrow.size()))};
  RWWString longWide;
  // The largest value is 299 * 211 = 63089, so nothing wraps. The run crosses the surrogate range
  // and holds lone halves such as 0xD8C5, which must be stored as they are, without any check for
  // valid text.
  for (int i = 0; i < 300; ++i) longWide.Append(static_cast<char16_t>(i * 211));
  const RWWString wide[] = {RWWString(), RWWString(u"A\u20AC"), RWWString(u"\0\uFFFF\U0001F600", 4),
                            longWide};
  for (const Format& f : formats) {
    std::stringbuf buffer;
    {
      std::unique_ptr<RWOutStream> out = f.writer(&buffer);
      // Narrow and wide strings alternate, so a read that takes too much or too little spoils the
      // next one of the other kind. There are five narrow and four wide strings, hence the bound
      // on i.
      for (size_t i = 0; i < std::size(narrow); ++i) {
        narrow[i].WriteToStream(*out);
        if (i < std::size(wide)) wide[i].WriteToStream(*out);
      }
      out->FlushOutput();
      ASSERT_TRUE(out->IsGood()) << f.name;
    }
    std::unique_ptr<RWInStream> in = f.reader(&buffer);
    for (size_t i = 0; i < std::size(narrow); ++i) {
      // Starts with a text, so that reading an empty string passes only if the target is really
      // emptied.
      RWCString n("stale");
      n.ReadFromStream(*in);
      EXPECT_EQ(n, narrow[i]) << f.name << " narrow " << i;
      if (i < std::size(wide)) {
        RWWString w(u"stale");
        w.ReadFromStream(*in);
        EXPECT_EQ(w, wide[i]) << f.name << " wide " << i;
      }
    }
    EXPECT_TRUE(in->IsGood()) << f.name;
  }
}

// ---- share counts across threads -----------------------------------------

TEST(RWWString, CopiesOnManyThreadsKeepTheCountExact) {
  const RWWString source(u"shared between threads");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&source] {
      // Each round takes two shares and gives both back, while seven other threads do the same. An
      // update lost on the count would leave it off zero, or release the block while the source
      // still uses it.
      for (int i = 0; i < 20000; ++i) {
        RWWString copy(source);
        RWWString other;
        other = copy;
        if (i % 1000 == 0) other.AppendText(u"!");  // a private copy, then released
      }
    });
  }
  // The count is read only after all threads have ended, when the source is the one holder left.
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(source.ShareCountForTest(), 0);
  EXPECT_EQ(source, u"shared between threads");
}

}  // namespace wstring_test
}  // namespace
