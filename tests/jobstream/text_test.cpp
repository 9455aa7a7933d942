// Text runs: escapements, download-code maps, code sets, text strings and
// their conversions and stored forms, the text-string graphic, the
// process's code-page converter and the keyed callback collection.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "jobstream/codemap.h"
#include "jobstream/fontprov.h"
#include "jobstream/keyedcol.h"
#include "jobstream/textesc.h"
#include "jobstream/textgfx.h"
#include "jobstream/textstr.h"
#include "jobstream/unicode.h"
#include "persist/pvalues.h"
#include "rw/bfile.h"
#include "rw/hashtab.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"
#include "support/bytes.h"
#include "support/osfixture.h"
#include "support/recperiph.h"
#include "support/roundtrip.h"
#include "support/tempdir.h"
#include "textfont.h"

namespace {
namespace text_test {

using zktest::TextFont;

// A direction without an array reads as zeros here, so tests that care about the difference also
// ask HasXAdvances or HasYAdvances.
std::vector<int16_t> Steps(const GTextEscapements& e, bool x) {
  std::vector<int16_t> steps;
  for (uint32_t i = 0; i < e.GetCount(); ++i) steps.push_back(x ? e.GetXAdvance(i) : e.GetYAdvance(i));
  return steps;
}

// Allocates an array of its own, which the escapements it is given to take over. The int16_t
// argument type lets a test pass the extremes, such as -32768.
GAdvanceArray* OwnedAdvances(std::vector<int16_t> values) {
  GAdvanceArray* array = GAdvanceArray::NewZeroed(static_cast<uint32_t>(values.size()));
  for (uint32_t i = 0; i < values.size(); ++i) array->Set(i, values[i]);
  return array;
}

// Builds the string from a range and not from a C string, since the stored forms are full of zero
// bytes that would end it early.
std::string HexBytes(const char* text) {
  const std::vector<uint8_t> bytes = zktest::Hex(text);
  return std::string(bytes.begin(), bytes.end());
}

// Reads through GetCharAt, so byte and 16-bit strings can be compared with the same list of codes.
std::vector<uint16_t> Codes(const GTextString& text) {
  std::vector<uint16_t> codes;
  for (uint32_t i = 0; i < text.GetLength(); ++i) codes.push_back(text.GetCharAt(i));
  return codes;
}

// ------------------------------------------------------------- escapements

TEST(Escapements, TurnedForTheRunsAngle) {
  struct Case {
    float degrees;
    std::vector<int16_t> advances;
    // An absent value means that the array must not exist at all, which is stricter than an array
    // of zeros.
    std::optional<std::vector<int16_t>> x, y;  // nullopt: no array
  };
  // At 45 degrees the ends lie at 7.07 and 14.14, rounded to 7 and 14, so both steps are 7. At 30
  // degrees they lie at 8.66, 17.32 and 25.98, rounded to 9, 17 and 26, so the steps are 9, 8 and
  // 9. Vertical steps are negative for a turn of 90 because y grows downwards.
  const Case cases[] = {
      {0, {10, 10}, std::vector<int16_t>{10, 10}, std::nullopt},
      {90, {10, 10}, std::nullopt, std::vector<int16_t>{-10, -10}},
      {180, {10, 10}, std::vector<int16_t>{-10, -10}, std::nullopt},
      {270, {10, 10}, std::nullopt, std::vector<int16_t>{10, 10}},
      {45, {10, 10}, std::vector<int16_t>{7, 7}, std::vector<int16_t>{-7, -7}},
      // Positions are rounded, not steps: the steps add up to the rounded end.
      {30, {10, 10, 10}, std::vector<int16_t>{9, 8, 9}, std::vector<int16_t>{-5, -5, -5}},
      // -32768 negated holds at 32767.
      {90, {-32768}, std::nullopt, std::vector<int16_t>{32767}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    const GTextEscapements e(GAngle(c.degrees), OwnedAdvances(c.advances));
    EXPECT_EQ(e.GetCount(), c.advances.size());
    // A run along one axis has an array for that axis only, so at 0 degrees there are no vertical
    // steps and at 90 no horizontal ones.
    EXPECT_EQ(e.HasXAdvances(), c.x.has_value());
    EXPECT_EQ(e.HasYAdvances(), c.y.has_value());
    if (c.x) {
      EXPECT_EQ(Steps(e, true), *c.x);
    }
    if (c.y) {
      EXPECT_EQ(Steps(e, false), *c.y);
    }
  }
}

TEST(Escapements, SettersGettersAndBorrowedArrays) {
  // Starts with a count of 3 and no arrays. The count is what bounds the indices, not the size of
  // an array.
  GTextEscapements e(nullptr, nullptr, 3);
  e.SetXAdvance(1, 0);
  EXPECT_FALSE(e.HasXAdvances()) << "a zero makes no array";
  // The first value that is not zero makes an array for the whole count, with zeros at the places
  // not yet set.
  e.SetXAdvance(1, 5);
  e.SetXAdvance(7, 9);  // beyond the count: ignored
  EXPECT_EQ(Steps(e, true), (std::vector<int16_t>{0, 5, 0}));
  EXPECT_EQ(e.GetXAdvance(7), 0);
  // Writing horizontal steps leaves the vertical direction without an array.
  EXPECT_EQ(e.GetYAdvances(), nullptr);

  // A borrowed array is copied before a write; the caller's stays.
  int16_t callers[] = {1, 2, 3};
  // The array wraps the caller's memory without copying it, which is why the write below has to
  // make a copy first.
  GTextEscapements borrowed(new GAdvanceArray(callers, 3), nullptr, 3);
  borrowed.SetXAdvance(0, 99);
  EXPECT_EQ(callers[0], 1);
  EXPECT_EQ(borrowed.GetXAdvance(0), 99);

  // An array shorter than the run reads 0 beyond its values, and stores so.
  GTextEscapements shorter(OwnedAdvances({4}), nullptr, 3);
  EXPECT_EQ(Steps(shorter, true), (std::vector<int16_t>{4, 0, 0}));
  zktest::ExpectRoundTrip(shorter);
}

TEST(Escapements, Equality) {
  const GTextEscapements a(OwnedAdvances({1, 2}), nullptr, 2);
  // Holds the same values in another array, so equality has to compare contents and not addresses.
  const GTextEscapements same(OwnedAdvances({1, 2}), nullptr, 2);
  const GTextEscapements other(OwnedAdvances({1, 3}), nullptr, 2);
  const GTextEscapements zeros(OwnedAdvances({0, 0}), nullptr, 2);
  const GTextEscapements none(nullptr, nullptr, 2);
  EXPECT_TRUE(a.IsEqualTo(&same));
  EXPECT_FALSE(a.IsEqualTo(&other));
  EXPECT_FALSE(zeros.IsEqualTo(&none)) << "an array of zeros is not an absent one";
  EXPECT_TRUE(GTextEscapements(a).IsEqualTo(&a));
}

// ----------------------------------------------------------- code maps, sets

class CountingMap : public GCharCodeMap {
 public:
  int advances = 0;

 protected:
  // Runs after a new code has been given out and prepares the next one: the first unknown
  // character gets 256, and only then does the next code become 257.
  void AdvanceCode() override {
    ++advances;
    SetNextCode(static_cast<uint16_t>(GetNextCode() + 1));
  }
};

TEST(CharCodeMap, PassesSomeCodesAndGivesOthersOneCodeEach) {
  CountingMap map;
  // These four come back unchanged, and the checks below show that they use up no download code.
  for (const uint16_t code : {0x0041, 0x2013, 0xFF21, 0x00FF}) EXPECT_EQ(map.Map(code), code);
  EXPECT_EQ(map.GetNextCode(), 256);
  EXPECT_EQ(map.advances, 0);
  EXPECT_EQ(map.Map(0x3042), 256);
  // The second request finds the earlier assignment, so the counter stays at 1. Without that, one
  // character would be given several codes.
  EXPECT_EQ(map.Map(0x3042), 256);
  EXPECT_EQ(map.advances, 1);
  EXPECT_EQ(map.Map(0x0100), 257);
  EXPECT_EQ(map.Map(0xFEFF), 258);
  // Forgets the assignments as well as the counter: 0xFEFF had 258 and now gets 256 as the first
  // new character.
  map.Reset();
  EXPECT_EQ(map.GetNextCode(), 256);
  EXPECT_EQ(map.Map(0xFEFF), 256);
}

TEST(CodeSet, MembersInOrderAndChunksKept) {
  GCodeSet set;
  std::vector<uint16_t> seen;
  // Returns the code it was given, so the result of ForEach shows whose answer is passed on.
  const auto collect = [](uint16_t code, void* data) -> int32_t {
    static_cast<std::vector<uint16_t>*>(data)->push_back(code);
    return code;
  };
  // With no members the callback is not run, and the result is 0.
  EXPECT_EQ(set.ForEach(collect, &seen), 0);
  set.Add(300);
  set.Add(5);
  // The highest possible code: a 16-bit loop counter that went one past it would wrap to 0 and not
  // end.
  set.Add(0xFFFF);
  EXPECT_TRUE(set.Contains(5));
  EXPECT_FALSE(set.Contains(6));
  EXPECT_FALSE(set.Contains(1000));
  // The members come in rising order although 300 was added before 5, and the result is the
  // callback's answer for the last one.
  EXPECT_EQ(set.ForEach(collect, &seen), 0xFFFF);
  EXPECT_EQ(seen, (std::vector<uint16_t>{5, 300, 0xFFFF}));
  set.Remove(300);
  EXPECT_FALSE(set.Contains(300));
  EXPECT_EQ(set.GetChunkCount(), 3u) << "removing leaves the chunk";
  // Unlike Remove, Clear gives up the chunks too.
  set.Clear();
  EXPECT_EQ(set.GetChunkCount(), 0u);
  EXPECT_FALSE(set.Contains(5));
}

// ------------------------------------------------------------ text strings

TEST(TextString, CodesAreReadWithinTheString) {
  const uint8_t bytes[] = {0x80, 0x41, 0x42};
  // The length is 3, so index 3 is the first one outside, and reading it gives 0 instead of the
  // memory behind the buffer.
  const GTextString text(GCodeBuffer(bytes, 3), 3, GTextString::kBytes, 4);
  EXPECT_EQ(text.GetCharAt(0), 0x0080) << "no sign extension";
  EXPECT_EQ(text.GetCharAt(3), 0) << "beyond the length";
  EXPECT_EQ(text.GetUnits(), bytes);
  // A length beyond the buffer is cut to it.
  const GTextString cut(GCodeBuffer(bytes, 2), 3, GTextString::kBytes, 4);
  EXPECT_EQ(cut.GetLength(), 2);
  // Form 5 is neither bytes nor 16-bit units. The string can still be made, but every code reads
  // as 0.
  const GTextString other(GCodeBuffer(bytes, 3), 3, 5, 4);
  EXPECT_EQ(other.GetCharAt(0), 0) << "a form without codes";
  EXPECT_TRUE(IsSingleByteEncoding(3) && IsSingleByteEncoding(52) && !IsSingleByteEncoding(13) &&
              !IsSingleByteEncoding(16) && !IsSingleByteEncoding(17));
}

TEST(TextString, OwnDataAndCopiesOutliveTheCallersCodes) {
  uint16_t callers[] = {0x41, 0x3042};
  GTextString text(GCodeBuffer(callers, 2), 2, GTextString::kUnits16, 16);
  // Copied while the original still borrows, and the copy has codes of its own at once. The
  // original gets its own only through OwnData.
  const GTextString copy(text);
  EXPECT_TRUE(copy.IsOwned());
  EXPECT_FALSE(text.IsOwned());
  text.OwnData();
  EXPECT_TRUE(text.IsOwned());
  // Changed only after OwnData. A string still reading the caller's array would now show 0 as its
  // second code.
  callers[1] = 0;
  EXPECT_EQ(Codes(text), (std::vector<uint16_t>{0x41, 0x3042}));
  EXPECT_EQ(Codes(copy), (std::vector<uint16_t>{0x41, 0x3042}));
  EXPECT_TRUE(text.IsEqualTo(&copy));
}

// Converts with arithmetic that tells the steps apart: to Unicode flips bit
// 14, from Unicode adds the character set.
class ArithmeticConverter : public GCodePageConverter {
 public:
  // For example, 0x0041 in set 17 becomes 0x4041 in Unicode and then 0x4045 in set 4, so the
  // result shows which steps were taken and with which set.
  uint16_t ToUnicode(uint16_t code, int32_t) override { return code ^ 0x4000; }
  uint16_t FromUnicode(uint16_t code, int32_t set) override { return static_cast<uint16_t>(code + set); }
};

class ConverterFactory : public zktest::TestFactory {
 public:
  GCodePageConverter* CreateCodePageConverter() override {
    ++made;
    return new ArithmeticConverter;
  }
  // Atomic because a test below asks for the converter from four threads at once.
  std::atomic<int> made{0};
};

class TextConversion : public testing::Test {
 protected:
  void SetUp() override {
    // The converter belongs to the process and may be left over from an earlier test. It has to go
    // first, or the new factory would not be asked and its count would stay 0.
    DeleteCodePageConverter();
    factory_ = new ConverterFactory;
  }
  void TearDown() override {
    // The converter goes before the factory that made it, and the next test starts without either.
    DeleteCodePageConverter();
    delete factory_;
  }
  // A test may delete the factory and set another in its place, as TearDown deletes whatever is
  // here at the end.
  ConverterFactory* factory_ = nullptr;
};

TEST_F(TextConversion, EachStepOfTheRule) {
  const uint16_t units[] = {0x41, 0x3042, 0x00FF};
  const uint8_t bytes[] = {0x41, 0x82, 0xFF};
  const GTextString unicode(GCodeBuffer(units, 3), 3, GTextString::kUnits16, 16);
  const GTextString glyphs(GCodeBuffer(units, 3), 3, GTextString::kUnits16, 1);
  const GTextString western(GCodeBuffer(bytes, 3), 3, GTextString::kBytes, 4);
  const GTextString japanese(GCodeBuffer(units, 3), 3, GTextString::kUnits16, 17);
  // One map serves all rows, but only the row from 16-bit text to download codes needs a new code
  // from it, so 0x3042 gets the first one, 256.
  CountingMap map;
  struct Case {
    const char* what;
    // A reference and not a copy, so the strings above have to outlive the table.
    const GTextString& source;
    int32_t target;
    int32_t form;
    std::vector<uint16_t> codes;
  };
  // In set 4, 0x3042 becomes 0x3046 and is cut to the byte 0x46, and 0xFF becomes 0x103 and is cut
  // to 0x03. Going from set 17 to set 4 keeps the source's 16-bit form, so 0x4103 stays whole.
  // Glyph indices cannot be converted to or from Unicode, so those rows give zeros but keep their
  // length.
  const Case cases[] = {
      {"same encoding", unicode, 16, 2, {0x41, 0x3042, 0xFF}},
      {"bytes to download codes", western, 2, 1, {0x41, 0x82, 0xFF}},
      {"16-bit to download codes", unicode, 2, 2, {0x41, 256, 0xFF}},
      {"glyph indices to Unicode", glyphs, 16, 1, {0, 0, 0}},
      {"Unicode to glyph indices", unicode, 1, 1, {0, 0, 0}},
      {"Unicode to a single-byte set", unicode, 4, 1, {0x45, 0x46, 0x03}},
      {"a set to Unicode", japanese, 16, 2, {0x4041, 0x7042, 0x40FF}},
      {"Unicode to a double-byte set", unicode, 17, 2, {0x52, 0x3053, 0x110}},
      {"a set to another, through Unicode", japanese, 4, 2, {0x4045, 0x7046, 0x4103}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const GTextString converted(c.source, c.target, &map);
    EXPECT_TRUE(converted.IsOwned());
    EXPECT_EQ(converted.GetEncoding(), c.target);
    EXPECT_EQ(converted.GetStorageForm(), c.form);
    EXPECT_EQ(Codes(converted), c.codes);
  }
  // The rows that needed a converter all shared one, made at the first need.
  EXPECT_EQ(factory_->made, 1);
}

TEST_F(TextConversion, WithoutAConverterCodesStayZero) {
  delete factory_;
  // Cleared at once, so that TearDown would not delete the old factory a second time if the test
  // ended before a new one is set.
  factory_ = nullptr;
  new zktest::TestFactory;  // the process's services until the next
  const uint16_t units[] = {0x41, 0x3042};
  const GTextString unicode(GCodeBuffer(units, 2), 2, GTextString::kUnits16, 16);
  // The result keeps its length and holds a zero for each code, so callers still get a string they
  // can walk through.
  const GTextString converted(unicode, 17, nullptr);
  EXPECT_EQ(GetCodePageConverter(), nullptr);
  EXPECT_EQ(Codes(converted), (std::vector<uint16_t>{0, 0}));
  // None is not remembered: services that have one are asked later.
  factory_ = new ConverterFactory;
  EXPECT_NE(GetCodePageConverter(), nullptr);
}

TEST_F(TextConversion, MadeOnceForThreadsAtOnce) {
  GCodePageConverter* seen[4] = {};
  std::vector<std::thread> threads;
  // Each thread writes to a slot of its own, so the slots need no lock, and they are read only
  // after all threads have been joined.
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = GetCodePageConverter(); });
  for (std::thread& t : threads) t.join();
  for (GCodePageConverter* converter : seen) EXPECT_EQ(converter, seen[0]);
  EXPECT_NE(seen[0], nullptr);
  // Equal pointers alone would not show a second converter that was made and dropped, so the count
  // is checked too.
  EXPECT_EQ(factory_->made, 1);
}

class FailingLock : public GMutex {
 public:
  // Both calls report failure by a value other than 0. Nothing is really locked, which does no
  // harm with a single thread.
  int32_t Acquire() override { return 1; }
  int32_t Release() override { return -2; }
};

class FailingLockFactory : public ConverterFactory {
 public:
  GMutex* NewLockObject() override { return new FailingLock; }
};

// A global because the reporter is a plain function and gets no pointer to the test's data.
std::vector<uint16_t> criticalErrors;
void RecordCritical(int32_t, uint16_t id, const char*) { criticalErrors.push_back(id); }

// A creation lock that cannot be taken or given back is a critical error;
// the converter is still made when the reporter returns (as in tests).
TEST_F(TextConversion, LockFailuresAreCritical) {
  delete factory_;
  factory_ = new FailingLockFactory;
  // The list outlives a test, so ids from an earlier run in the same process are dropped first.
  criticalErrors.clear();
  // The reporter set here returns instead of ending the process, so the code goes on past both
  // errors. The old one is put back before the results are compared.
  const GCriticalTerminator old = SetCriticalErrorTerminator(&RecordCritical);
  EXPECT_NE(GetCodePageConverter(), nullptr);
  SetCriticalErrorTerminator(old);
  // 301 comes from taking the lock and 302 from giving it back, so the order also shows that the
  // release is tried after a failed acquire.
  EXPECT_EQ(criticalErrors, (std::vector<uint16_t>{301, 302}));
}

// Stored form: persistable part (version, key, serial), version, length,
// form, encoding, codes.
TEST(TextStringStored, GoldenBytesAndSizes) {
  const uint16_t units[] = {0x0041, 0x3042};
  GTextString wide(GCodeBuffer(units, 2), 2, GTextString::kUnits16, 16);
  // The serial is part of the stored bytes, so it is fixed at 7 to give a result that can be
  // compared.
  wide.SetSerial(7);
  // Numbers are stored low byte first: class id 0x0322 is 22 03, and the code 0x3042 is 42 30. The
  // length 02 00 counts codes, not bytes.
  EXPECT_EQ(zktest::Save(wide, zktest::StoredForm::kFile),
            HexBytes("88 88 00 00 22 03  01 00 00 00  00 00 00 00  07 00 00 00  01 00 00 00"
                        "02 00  02 00 00 00  10 00 00 00  41 00 42 30"));
  const uint8_t bytes[] = {'a', 'b', 'c'};
  GTextString narrow(GCodeBuffer(bytes, 3), 3, GTextString::kBytes, 4);
  narrow.SetSerial(7);
  // The same layout with form 1: the three codes take one byte each, and no padding follows.
  EXPECT_EQ(zktest::Save(narrow, zktest::StoredForm::kFile),
            HexBytes("88 88 00 00 22 03  01 00 00 00  00 00 00 00  07 00 00 00  01 00 00 00"
                        "03 00  01 00 00 00  04 00 00 00  61 62 63"));
  // Escapements: count, then per direction a presence flag and its steps.
  GTextEscapements steps(OwnedAdvances({10, -10}), nullptr, 2);
  steps.SetSerial(7);
  // The step -10 is stored as f6 ff. The last four bytes are the flag of the vertical direction,
  // which has no array and so no steps after it.
  EXPECT_EQ(zktest::Save(steps, zktest::StoredForm::kFile),
            HexBytes("88 88 00 00 23 03  01 00 00 00  00 00 00 00  07 00 00 00  01 00 00 00"
                     "02 00  01 00 00 00  0a 00 f6 ff  00 00 00 00"));
  const uint16_t three[] = {1, 2, 3};
  const GTextString threeWide(GCodeBuffer(three, 3), 3, GTextString::kUnits16, 16);
  // The persistable part takes 12 bytes, then version, length, form and encoding take 4 + 2 + 4 +
  // 4 = 14, and three 16-bit codes take 6. The class id in front is not counted.
  EXPECT_EQ(threeWide.ContentsSize(), 12u + 14 + 6);
}

TEST(TextStringStored, ForgedCodesAreRefused) {
  const uint16_t units[] = {0x0041, 0x3042};
  const GTextString wide(GCodeBuffer(units, 2), 2, GTextString::kUnits16, 16);
  const std::string good = zktest::Save(wide, zktest::StoredForm::kFile);
  // The length follows four leading bytes, the two-byte class id, the persistable part of 12 and
  // the version of 4, so it starts at offset 22.
  constexpr size_t kLengthAt = 4 + 2 + 12 + 4;
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string huge = good;
  // Both bytes of the length become FF, which claims 65535 codes where only two follow.
  huge[kLengthAt] = '\xFF';
  huge[kLengthAt + 1] = '\xFF';
  const Case cases[] = {
      {"a length beyond the data", huge},
      {"codes cut short", good.substr(0, good.size() - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The count runs on for the whole process, so it is noted before each read and compared with
    // the value afterwards.
    const uint32_t errors = RWInputErrorCount();
    std::unique_ptr<RWCollectable> read(zktest::Restore(c.bytes, zktest::StoredForm::kFile));
    EXPECT_EQ(read, nullptr);
    EXPECT_GT(RWInputErrorCount(), errors);
  }
  // A form without codes keeps its length and reads none.
  const GTextString other(GCodeBuffer(units, 2), 2, 7, 16);
  zktest::ExpectRoundTrip(other);
  EXPECT_EQ(other.GetCharAt(0), 0);
}

// A provider answers nothing of its own here; it is stored as its base
// part and a version.
TEST(FontProvider, KindAndStoredForm) {
  // Gives the base's functions the plainest possible bodies, so that the checks below concern only
  // what GFontProvider itself adds.
  class Provider : public GFontProvider {
   public:
    RWClassID ClassId() const override { return 0x7E61; }
    int32_t GetCharWidthRange(GProviderFontId, uint16_t, uint16_t, int16_t*) override { return 0; }
    int32_t GetCharWidth(GProviderFontId, uint16_t, int16_t&) override { return 0; }
    int32_t QueryCellFirst(GProviderFontId, int16_t, int32_t, int32_t) override { return 0; }
    int32_t QueryCellSecond(GProviderFontId, int16_t, int32_t, int32_t) override { return 0; }
  } provider;
  EXPECT_TRUE(provider.IsKindOf(866) && provider.IsKindOf(751));
  EXPECT_FALSE(provider.IsKindOf(851));
  // 12 bytes for the persistable part and 4 for the version.
  EXPECT_EQ(provider.ContentsSize(), 12u + 4);
  // Services without a provider or converter of their own answer none.
  auto* services = new zktest::TestFactory;
  EXPECT_EQ(services->CreateFontProvider(nullptr), nullptr);
  EXPECT_EQ(services->CreateCodePageConverter(), nullptr);
  delete services;
}

// ---------------------------------------------------------- text graphics

TEST(TextStringGraphic, PositionsGiveTheSteps) {
  const uint16_t codes[] = {0x41, 0x42, 0x43};
  const GShortPoint points[] = {{0, 0}, {10, 0}, {22, 0}};
  // The points can come as a holder or as a plain pointer, through two constructors that must give
  // the same graphic.
  for (const bool holder : {false, true}) {
    SCOPED_TRACE(holder ? "point holder" : "plain points");
    const std::unique_ptr<GTextStringGraphic> made(
        holder ? new GTextStringGraphic(nullptr, codes, 0, 16, GPointArray(points, 3), 1, 3, nullptr)
               : new GTextStringGraphic(nullptr, codes, 0, 16, points, 1, 3, nullptr));
    const GTextStringGraphic& graphic = *made;
    ASSERT_NE(graphic.GetEscapements(), nullptr);
    // Each step is the distance to the next point: 10 - 0 and 22 - 10. The last character has no
    // next point, so its step is 0.
    EXPECT_EQ(Steps(*graphic.GetEscapements(), true), (std::vector<int16_t>{10, 12, 0}));
    EXPECT_FALSE(graphic.GetEscapements()->HasYAdvances());
    EXPECT_EQ(graphic.GetOrigin(), (GShortPoint{0, 0}));
    EXPECT_EQ(graphic.GetText()->GetStorageForm(), GTextString::kUnits16);
    // The addresses are equal, so the caller's array has to live as long as the graphic, unless
    // OwnData is called.
    EXPECT_EQ(graphic.GetText()->GetUnits(), codes) << "borrowed";
    // Positions give steps but no total, so the total stays 0 and is not the sum, 22.
    EXPECT_EQ(graphic.GetTotalAdvance(), 0);
  }
  // Codes handed over are freed with the graphic.
  auto* owned = static_cast<uint16_t*>(GCodeBuffer::NewBlock(3, 2));
  // All points have x 5, so only vertical steps exist: 30 - 1, 40 - 30, and 0 for the last.
  const GShortPoint column[] = {{5, 1}, {5, 30}, {5, 40}};
  const GTextStringGraphic given(nullptr, owned, 1, 1, column, 0, 3, nullptr);
  EXPECT_TRUE(given.GetText()->IsOwned());
  EXPECT_EQ(Steps(*given.GetEscapements(), false), (std::vector<int16_t>{29, 10, 0}));
  EXPECT_EQ(given.GetOrigin(), (GShortPoint{5, 1}));
}

TEST(TextStringGraphic, CharacterSetRuns) {
  struct Case {
    const char* what;
    int32_t set;
    std::vector<uint8_t> bytes;  // 16-bit codes for sets 1 and 16, low byte first
    // There is one advance for each unit passed in, so a two-byte character uses up two of them.
    std::vector<int16_t> advances;  // empty: the font's widths
    int32_t form;
    std::vector<uint16_t> codes;
    std::vector<int16_t> steps;
    int16_t total;
  };
  // In the first row 0x82 and 0xA0 join into one code, and their advances 3 + 4 become the step 7.
  // A lead byte with nothing after it stays a code of its own. 16-bit codes are narrowed to bytes
  // only when all are below 256, so 0x3042 keeps the whole run wide. The last row adds up to
  // 60000, which is held at 32767.
  const Case cases[] = {
      {"pairs in set 17", 17, {0x82, 0xA0, 0x41}, {3, 4, 5}, 2, {0x82A0, 0x41}, {7, 5}, 12},
      {"a lead byte at the end", 17, {0x41, 0x82}, {3, 4}, 1, {0x41, 0x82}, {3, 4}, 7},
      {"single bytes", 4, {0x41, 0x20}, {}, 1, {0x41, 0x20}, {10, 7}, 17},
      {"16-bit codes below 256 narrowed", 16, {0x41, 0, 0x42, 0}, {}, 1, {0x41, 0x42}, {10, 11}, 21},
      {"16-bit codes kept", 16, {0x42, 0x30, 0x41, 0}, {1, 2}, 2, {0x3042, 0x41}, {1, 2}, 3},
      {"a total held at the limit", 4, {1, 2, 3}, {20000, 20000, 20000}, 1, {1, 2, 3},
       {20000, 20000, 20000}, 32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool wide = c.set == 16;
    // The length counts units of the input, so for 16-bit codes it is half the number of bytes.
    const uint32_t length = static_cast<uint32_t>(wide ? c.bytes.size() / 2 : c.bytes.size());
    std::vector<uint16_t> units(length);
    // Copied into 16-bit storage because a byte vector need not be aligned for it. The rows list
    // the low byte first, which suits a little-endian machine.
    if (wide) std::memcpy(units.data(), c.bytes.data(), c.bytes.size());
    const void* codes = wide ? static_cast<const void*>(units.data()) : c.bytes.data();
    // A null pointer instead of an empty vector's data is what makes the constructor ask the font
    // for the widths.
    const GTextStringGraphic g(new TextFont(3, 0x20, 0), c.set, codes,
                               c.advances.empty() ? nullptr : c.advances.data(), 0, length,
                               GShortPoint{3, 4}, nullptr, nullptr);
    EXPECT_EQ(g.GetText()->GetStorageForm(), c.form);
    EXPECT_EQ(g.GetText()->GetEncoding(), c.set);
    EXPECT_EQ(Codes(*g.GetText()), c.codes);
    EXPECT_EQ(Steps(*g.GetEscapements(), true), c.steps);
    EXPECT_EQ(g.GetTotalAdvance(), c.total);
    EXPECT_EQ(g.GetOrigin(), (GShortPoint{3, 4}));
  }
}

TEST(TextStringGraphic, ExtraSpacingAndTheFontsDirection) {
  const uint8_t bytes[] = {'a', ' ', 'b'};
  const int16_t advances[] = {10, 10, 10};
  GTextExtraSpacing extra;
  extra.breakExtra = 5;
  extra.charExtra = 1;
  // The extras are filled in but not active, so the three advances of 10 count as they are and
  // give 30.
  const GTextStringGraphic inactive(new TextFont(3, ' ', 0), 4, bytes, advances, 0, 3, {}, &extra, nullptr);
  EXPECT_EQ(inactive.GetTotalAdvance(), 30);
  extra.active = 1;
  // The space is the font's break character and gets breakExtra alone: 10 + 5 = 15, not 16. The
  // other two get charExtra: 10 + 1 = 11.
  const GTextStringGraphic spaced(new TextFont(3, ' ', 90), 4, bytes, advances, 0, 3, {}, &extra, nullptr);
  EXPECT_EQ(spaced.GetTotalAdvance(), 11 + 15 + 11);
  EXPECT_FALSE(spaced.GetEscapements()->HasXAdvances());
  // The font's direction of 90 turns the steps upwards and makes them negative, while the total
  // above stays the positive length of the run, 37.
  EXPECT_EQ(Steps(*spaced.GetEscapements(), false), (std::vector<int16_t>{-11, -15, -11}));
  EXPECT_EQ(advances[1], 10) << "the caller's advances stay";
}

TEST(TextStringGraphic, PrivateUseCodesAndCodeLists) {
  struct Case {
    int32_t encoding;
    uint16_t code;
    bool privateUse;
  };
  // The rows stand on edges: in Unicode 0xEDE7 is the last private-use code and 0xEDE8 is already
  // outside. In encoding 19, 0xA140 counts but 0xA17F does not, so the second byte matters as well
  // as the first. 0xE000 counts for neither 20 nor 4, so the answer depends on the encoding and
  // not on the number alone.
  const Case cases[] = {
      {16, 0xEDE7, true}, {16, 0xEDE8, false}, {17, 0xF040, true}, {18, 0xAA41, true},
      {19, 0xA140, true}, {19, 0xA17F, false}, {19, 0xF8A1, true}, {19, 0xA8A1, false},
      {21, 0xC9FE, true}, {23, 0x8E40, true}, {20, 0xE000, false}, {4, 0xE000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.encoding << " " << std::hex << c.code);
    // The code in question comes second, so a search that looked only at the first character would
    // miss it.
    const uint16_t codes[] = {0x41, c.code};
    const GShortPoint points[] = {{0, 0}, {1, 0}};
    const GTextStringGraphic g(nullptr, codes, 0, c.encoding, points, 0, 2, nullptr);
    EXPECT_EQ(g.HasPrivateUseCodes(), c.privateUse);
  }
  const uint8_t bytes[] = {0xE0};
  // The run has a length of 0, so there is no code that could be private use.
  const GTextStringGraphic narrow(nullptr, 16, bytes, nullptr, 0, 0, {}, nullptr, nullptr);
  EXPECT_FALSE(narrow.HasPrivateUseCodes());

  const uint16_t codes[] = {0x41, 0x50};
  // The cast chooses the constructor that takes plain points, since a bare nullptr could fit more
  // than one.
  const GTextStringGraphic g(nullptr, codes, 0, 16, static_cast<const GShortPoint*>(nullptr), 0, 2, nullptr);
  // The first entry is the number of codes that follow, not a code. The codes have to be in rising
  // order, because the search for a character ends at the first larger one.
  const uint16_t hits[] = {3, 0x10, 0x50, 0x60};
  const uint16_t misses[] = {3, 0x10, 0x42, 0x60};
  // Looking for 0x41, the scan meets 0x60 first and stops, so the match behind it is not found.
  const uint16_t unordered[] = {2, 0x60, 0x41};  // the scan stops above the code
  EXPECT_TRUE(g.ContainsAnyOf(hits));
  EXPECT_FALSE(g.ContainsAnyOf(misses));
  EXPECT_FALSE(g.ContainsAnyOf(unordered));
}

TEST(TextStringGraphic, SpoolingCapturesGlyphsInTheFontsMode) {
  for (const int32_t kind : {GFont::kBitmapFont, GFont::kTrueTypeFont}) {
    SCOPED_TRACE(kind);
    uint8_t bytes[] = {'h', 'i'};
    auto* font = new TextFont(kind, ' ', 0);
    GTextStringGraphic g(font, 4, bytes, nullptr, 1, 2, {}, nullptr, nullptr);
    (void)g.ContentsSize();
    EXPECT_TRUE(font->Captures().empty()) << "counting captures nothing";
    // Writing the graphic is what makes the font capture its glyphs, in mode 1 for a bitmap font
    // and mode 2 for a TrueType font.
    zktest::Save(g, zktest::StoredForm::kFile);
    const int32_t mode = kind == GFont::kBitmapFont ? 1 : 2;
    EXPECT_EQ(font->Captures(), std::vector<int32_t>{mode});
    g.OwnData();
    // Taking ownership captures once more in the same mode, so the list now holds the mode twice.
    EXPECT_EQ(font->Captures(), (std::vector<int32_t>{mode, mode}));
    // Changed after OwnData, so a text still reading the caller's bytes would show 'x'.
    bytes[0] = 'x';
    EXPECT_EQ(g.GetText()->GetCharAt(0), 'h') << "the text owns its codes";
  }
}

TEST(TextStringGraphic, SetFontCopiesAndDispatch) {
  // Counts the fonts alive before the block. The block ends the graphics' lives, so the last check
  // can see whether their fonts went with them.
  const int before = TextFont::live;
  {
    GTextStringGraphic g(new TextFont, 4, "ab", nullptr, 0, 2, {}, nullptr, nullptr);
    auto* font = new TextFont(1, ' ', 0);
    g.SetFont(font);
    EXPECT_EQ(TextFont::live, before + 1) << "the font replaced is deleted";
    // Setting the font it already has must not delete it, or the graphic would be left with a dead
    // pointer.
    g.SetFont(font);
    EXPECT_EQ(g.GetFont(), font);
    const GTextStringGraphic copy(g);
    // The copy has a font and a text of its own, so each graphic can delete its members, and the
    // two still compare equal by content.
    EXPECT_NE(copy.GetFont(), g.GetFont());
    EXPECT_NE(copy.GetText(), g.GetText());
    EXPECT_TRUE(copy.IsEqualTo(&g));
    zktest::RecordingPeripheral peripheral;
    EXPECT_EQ(g.DispatchTo(&peripheral), 0);
    // Exactly one handler is called, and it is given the graphic itself.
    EXPECT_EQ(peripheral.Calls(), (std::vector<zktest::HandlerCall>{{"HandleTextString", &g}}));
  }
  EXPECT_EQ(TextFont::live, before);
}

// A stored graphic whose text is something else is refused, not cast.
TEST(TextStringGraphic, MembersOfAnotherKindAreRefused) {
  GTextStringGraphic g(nullptr, 4, "ab", nullptr, 0, 2, {}, nullptr, nullptr);
  std::string bytes = zktest::Save(g, zktest::StoredForm::kFile);
  // The class id 0x0322 and the version 1, as they open the stored text inside the graphic. The
  // size is given because the zeros would otherwise end the string at the fourth byte.
  const std::string text("\x22\x03\x01\x00\x00\x00", 6);
  const size_t at = bytes.find(text);
  ASSERT_NE(at, std::string::npos);
  // Turns 0x0322 into 0x0323, a valid class that the factory can make. The refusal has to come
  // from checking the member's kind, not from an unknown id.
  bytes[at] = '\x23';  // the escapements' class id
  const uint32_t errors = RWInputErrorCount();
  std::unique_ptr<RWCollectable> read(zktest::Restore(bytes, zktest::StoredForm::kFile));
  EXPECT_EQ(read, nullptr);
  EXPECT_GT(RWInputErrorCount(), errors);
}

// ------------------------------------------------- keyed callback collection

struct Events {
  std::vector<int32_t> seen;
  // What RecordEvent answers to a conflict: 0 keeps the value that is there, 1 lets the new one
  // in.
  int32_t conflictAnswer = 0;
};
// The callback is a plain function without a data pointer, so it finds the running test's record
// here. SetUp points it there, and TearDown clears it only after the values are gone.
Events* events = nullptr;

// Notes the event first and then answers it. On a purge, a value below 10 is answered with 1,
// which lets it be dropped. On a conflict the test's chosen answer is given, and on other events
// 0.
int32_t RecordEvent(MPersistentObject* value, MPersistentObject* existing, int32_t event) {
  events->seen.push_back(event);
  if (event == GKeyedCallbackCollection::kPurgeEvent) {
    return static_cast<GPersistableULong*>(existing)->GetValue() < 10 ? 1 : 0;
  }
  (void)value;
  return event == GKeyedCallbackCollection::kConflictEvent ? events->conflictAnswer : 0;
}

class KeyedCollection : public testing::Test {
 protected:
  void SetUp() override { events = &events_; }
  void TearDown() override {
    // Remove hands the value to its caller, so what a test leaves in either collection is deleted
    // here.
    for (GKeyedCallbackCollection* c : {&a_, &b_}) {
      for (const uint32_t key : c->GetKeys()) delete c->Remove(key);
    }
    events = nullptr;
  }
  uint32_t ValueOf(GKeyedCallbackCollection& c, uint32_t key) {
    auto* value = static_cast<GPersistableULong*>(c.Find(key));
    // 0xDEAD stands for a missing key. No test stores that value, so it cannot be taken for a real
    // one.
    return value ? value->GetValue() : 0xDEAD;
  }
  // The file object goes out of scope at the return, so the file is closed before a test opens the
  // path again.
  std::string SaveA(GKeyedCallbackCollection::SaveCallback callback = nullptr, void* data = nullptr) {
    const std::string path = dir_.File("fonts");
    RWBinaryFile file(path.c_str(), "wb+");
    EXPECT_EQ(a_.SaveToFile(file, callback, data), 1);
    return path;
  }

  Events events_;
  zktest::TempDir dir_;
  GKeyedCallbackCollection a_{&RecordEvent};
  GKeyedCallbackCollection b_{&RecordEvent};
};

TEST_F(KeyedCollection, InsertFindRemove) {
  auto* one = new GPersistableULong(1);
  EXPECT_EQ(a_.Insert(7, one), 1);
  auto* other = new GPersistableULong(2);
  // The key is taken, so Insert answers 0 and leaves the first value alone. The refused object
  // still belongs to the caller, who deletes it.
  EXPECT_EQ(a_.Insert(7, other), 0);
  delete other;
  EXPECT_EQ(a_.Find(7), one);
  EXPECT_TRUE(a_.Contains(7));
  a_.Insert(3, new GPersistableULong(3));
  // The keys come back in rising order although 7 went in first.
  EXPECT_EQ(a_.GetKeys(), (std::vector<uint32_t>{3, 7}));
  EXPECT_EQ(a_.Remove(7), one);
  delete one;
  // A key that is no longer there gives null, not an error.
  EXPECT_EQ(a_.Remove(7), nullptr);
  EXPECT_EQ(a_.GetCount(), 1u);
  EXPECT_TRUE(events_.seen.empty()) << "Insert raises no event";
}

TEST_F(KeyedCollection, SaveSelectsAndRestoreMerges) {
  a_.Insert(1, new GPersistableULong(100));
  a_.Insert(2, new GPersistableULong(200));
  a_.Insert(3, new GPersistableULong(300));
  const auto none = [](MPersistentObject*, int32_t, void*) -> int32_t { return 0; };
  // With every entry declined, the file is just the 32-bit count of zero.
  EXPECT_EQ(zktest::ReadFile(SaveA(none)), std::string(4, '\0'));

  // Counted, then written one by one, then told it was written.
  std::vector<int32_t> types;
  // Declines the value 200 at each question, so key 2 is neither counted nor written.
  const auto skipTwo = [](MPersistentObject* value, int32_t type, void* data) -> int32_t {
    static_cast<std::vector<int32_t>*>(data)->push_back(type);
    return static_cast<GPersistableULong*>(value)->GetValue() == 200 ? 0 : 1;
  };
  const std::string path = SaveA(skipTwo, &types);
  // Type 0 asks about all three entries for the count. Then type 1 asks again before each write
  // and type 2 follows a write done: 1, 2 for key 1, a lone 1 for the declined key 2, and 1, 2 for
  // key 3.
  EXPECT_EQ(types, (std::vector<int32_t>{0, 0, 0, 1, 2, 1, 1, 2}));
  // Key 3 is in both the file and this collection, with different values, so the restore meets one
  // conflict and one new key.
  b_.Insert(3, new GPersistableULong(333));
  RWBinaryFile file(path.c_str(), "rb");
  EXPECT_EQ(b_.ReadFromFile(file), 1);
  EXPECT_EQ(b_.GetKeys(), (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(ValueOf(b_, 1), 100u);
  EXPECT_EQ(ValueOf(b_, 3), 333u) << "a conflict answered 0 keeps what is there";
  EXPECT_EQ(events_.seen, (std::vector<int32_t>{3, 5}));
}

TEST_F(KeyedCollection, ConflictsReplaceWhenTheOwnerSays) {
  a_.Insert(3, new GPersistableULong(300));
  const std::string path = SaveA();
  b_.Insert(3, new GPersistableULong(333));
  // The owner now answers 1, so the 333 in place gives way to the 300 from the file.
  events_.conflictAnswer = 1;
  RWBinaryFile file(path.c_str(), "rb");
  EXPECT_EQ(b_.ReadFromFile(file), 1);
  EXPECT_EQ(ValueOf(b_, 3), 300u);

  GKeyedCallbackCollection plain(nullptr);
  plain.Insert(3, new GPersistableULong(1));
  RWBinaryFile again(path.c_str(), "rb");
  EXPECT_EQ(plain.ReadFromFile(again), 1);
  EXPECT_EQ(ValueOf(plain, 3), 300u) << "without a callback the new value wins";
  // This collection is local and TearDown does not know it, so its value is removed and deleted
  // here.
  delete plain.Remove(3);
}

// A callback that counts an entry and then declines to write it leaves a
// count that the file bears out.
TEST_F(KeyedCollection, TheCountMatchesTheEntriesWritten) {
  a_.Insert(1, new GPersistableULong(100));
  a_.Insert(2, new GPersistableULong(200));
  // Says yes to every entry when counting, then no to the value 100 when it is to be written. Two
  // entries are counted, but only key 2 reaches the file, so the count at its start has to end up
  // as 1.
  const auto fickle = [](MPersistentObject* value, int32_t type, void*) -> int32_t {
    return type == 1 && static_cast<GPersistableULong*>(value)->GetValue() == 100 ? 0 : 1;
  };
  const std::string path = SaveA(fickle);
  EXPECT_EQ(zktest::Get32(zktest::ReadFile(path), 0), 1);
  RWBinaryFile file(path.c_str(), "rb");
  EXPECT_EQ(b_.ReadFromFile(file), 1);
  EXPECT_EQ(b_.GetKeys(), std::vector<uint32_t>{2});
}

TEST_F(KeyedCollection, BadSpoolFilesEndTheRestore) {
  a_.Insert(1, new GPersistableULong(100));
  a_.Insert(2, new GPersistableULong(200));
  const std::string good = zktest::ReadFile(SaveA());
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<uint32_t> kept;
  };
  std::string forgedCount = good;
  // All bits of the count are set, far more than the two entries that follow.
  zktest::Put32(&forgedCount, 0, -1);
  // Entries read before the fault are kept, although the restore as a whole reports failure. The
  // cut takes two bytes from the second entry, so only key 1 survives, while the forged count is
  // found out only after both entries are in.
  const Case cases[] = {
      {"cut in the second entry", good.substr(0, good.size() - 2), {1}},
      {"a count beyond the entries", forgedCount, {1, 2}},
      {"no count", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_.File("bad");
    zktest::WriteFile(path, c.bytes);
    RWBinaryFile file(path.c_str(), "rb");
    EXPECT_EQ(b_.ReadFromFile(file), 0);
    EXPECT_EQ(b_.GetKeys(), c.kept);
    // Empties the collection, so the next case starts without this one's keys and meets no
    // conflicts.
    for (const uint32_t key : b_.GetKeys()) delete b_.Remove(key);
  }
  // A value that is no persistable object (a set holding one) goes whole.
  {
    const std::string path = dir_.File("set");
    {
      // The inner block closes the file before it is opened for reading.
      RWBinaryFile file(path.c_str(), "wb+");
      // Written by hand in the layout of a saved collection: the count 1, the key 9, then the
      // object, here a set in place of a persistable value.
      file.WriteULong(1);
      file.WriteULong(9);
      RWSet set;
      GPersistableULong element(5);
      set.Add(&element);
      WriteObjectPointerToFile(file, &set);
    }
    RWBinaryFile file(path.c_str(), "rb");
    EXPECT_EQ(b_.ReadFromFile(file), 0);
    EXPECT_EQ(b_.GetCount(), 0u);
  }
  // Values of a kind the owner does not keep are refused.
  GKeyedCallbackCollection texts(nullptr, GTextString::kClassId);
  const std::string path = dir_.File("good");
  zktest::WriteFile(path, good);
  RWBinaryFile file(path.c_str(), "rb");
  const uint32_t errors = RWInputErrorCount();
  EXPECT_EQ(texts.ReadFromFile(file), 0);
  EXPECT_EQ(texts.GetCount(), 0u);
  // The refusal is also counted as an input error, as it is for a damaged stream.
  EXPECT_GT(RWInputErrorCount(), errors);
}

TEST_F(KeyedCollection, PurgeDropsWhatTheOwnerCallsUnreferenced) {
  a_.Insert(1, new GPersistableULong(5));
  a_.Insert(2, new GPersistableULong(50));
  a_.Insert(3, new GPersistableULong(7));
  // The owner is asked once for each value. 5 and 7 are below 10 and go, while 50 stays, and
  // dropping an entry must not make the walk miss the next one.
  a_.PurgeUnreferenced();
  EXPECT_EQ(a_.GetKeys(), std::vector<uint32_t>{2});
  EXPECT_EQ(events_.seen, (std::vector<int32_t>{1, 1, 1}));
}

}  // namespace text_test
}  // namespace
