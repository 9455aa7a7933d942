// Font handles and records, scaled fonts, download state against the
// printer-memory budget, the font database with its font-state files, and
// the download-face command.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cmath>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "jobstream/dlface.h"
#include "jobstream/dlstate.h"
#include "jobstream/font.h"
#include "jobstream/ftdtabse.h"
#include "jobstream/pdlgen.h"
#include "jobstream/textesc.h"
#include "jobstream/textstr.h"
#include "jobstream/ttimage.h"
#include "persist/bytebuf.h"
#include "rw/bfile.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"
#include "support/bytes.h"
#include "support/recperiph.h"
#include "support/roundtrip.h"
#include "support/rowsites.h"
#include "support/tempdir.h"
#include "textfont.h"

namespace {
namespace fonthandle_test {

using zktest::TextFont;

// Reads a little-endian 16-bit value. Each char goes through uint8_t first, because a plain char
// may be signed and a byte of 0x80 or more would spill ones into the high half. Bytes 0x58 0x02
// give 0x0258, which is 600. Both at and at + 1 must lie inside the string.
uint16_t Get16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}
// The cast lets results be compared with unsigned literals such as 0xFFFFFFFDu without a
// signed/unsigned mismatch.
uint32_t Get32(const std::string& bytes, size_t at) { return static_cast<uint32_t>(zktest::Get32(bytes, at)); }

// ------------------------------------------------------------- fixtures

// Widths from a table; codes without an entry have none.
class TableWidths : public GFontProvider {
  RW_DECLARE_COLLECTABLE(TableWidths)

 public:
  // The test classes here take ids 0x7E70 to 0x7E74, one each. Stored objects are matched to their
  // class by id, so a new test class needs an unused one.
  static constexpr RWClassID kClassId = 0x7E70;
  bool IsKindOf(RWClassID id) const override { return id == kClassId || GFontProvider::IsKindOf(id); }
  // Answers for the whole range or not at all: the first code without a width makes it return 0,
  // possibly with earlier slots already written. It asks GetCharWidth for each code, so range
  // queries add to the asked counts too. The counter is 32 bits wide so that a last of 0xFFFF
  // still ends the loop.
  int32_t GetCharWidthRange(GProviderFontId, uint16_t first, uint16_t last, int16_t* widths) override {
    ++rangeAsked;
    if (!rangeWorks) return 0;
    for (uint32_t c = first; c <= last; ++c) {
      int16_t w = 0;
      if (!GetCharWidth(0, static_cast<uint16_t>(c), w)) return 0;
      widths[c - first] = w;
    }
    return 1;
  }
  // Counts the query before deciding, so a code that has no width is counted as well. 'a' is 1
  // wide, 'b' 2 and so on up to 'z' at 26. '?' is 50 only while defaultKnown is set. When the
  // answer is 0, width is left untouched.
  int32_t GetCharWidth(GProviderFontId, uint16_t code, int16_t& width) override {
    ++asked[code];
    if (code >= 'a' && code <= 'z') {
      width = static_cast<int16_t>(code - 'a' + 1);
      return 1;
    }
    if (code == '?' && defaultKnown) {
      width = 50;
      return 1;
    }
    return 0;
  }
  // Packs the arguments so that a test can tell them apart in one number: height 107 with 1 and 2
  // gives 107003.
  int32_t QueryCellFirst(GProviderFontId, int16_t height, int32_t a, int32_t b) override { return height * 1000 + a + b; }
  int32_t QueryCellSecond(GProviderFontId, int16_t height, int32_t a, int32_t b) override { return height - a - b; }

  bool rangeWorks = true;
  bool defaultKnown = true;
  int rangeAsked = 0;
  std::map<uint16_t, int> asked;
};
RW_DEFINE_COLLECTABLE(TableWidths, TableWidths::kClassId, "ZkTableWidths")

// A record that counts itself and answers its readiness and captures as told.
class CountedRecord : public GFontImp {
  RW_DECLARE_COLLECTABLE(CountedRecord)

 public:
  static constexpr RWClassID kClassId = 0x7E71;
  CountedRecord() { ++live; }
  explicit CountedRecord(const GFontDescription& d) : GFontImp(d) { ++live; }
  // The copy constructor has to count as well, since the destructor takes one off live whichever
  // way the record was made.
  CountedRecord(const CountedRecord& other) : GFontImp(other) { ++live; }
  ~CountedRecord() override { --live; }
  bool IsKindOf(RWClassID id) const override { return id == kClassId || GFontImp::IsKindOf(id); }
  int32_t IsReady() override { return ready; }
  // Logs the call before answering, so a code that is told to fail still appears in glyphs. This
  // is what lets a test show that a failure does not stop the walk over the codes.
  int32_t CaptureCodeGlyph(uint16_t code, int32_t set) override {
    glyphs.push_back({code, set});
    return code == failCode ? 0 : 1;
  }
  // Only counts the call and takes nothing from the other record. After a merge the face name is
  // therefore still the old one, and a changed version number must have been set by the caller of
  // this method.
  void MergeFrom(GFontImp&) override { ++merged; }

  int32_t ready = 1;
  uint16_t failCode = 0xFFFF;
  int merged = 0;
  std::vector<std::pair<uint16_t, int32_t>> glyphs;
  static inline int live = 0;
};
RW_DEFINE_COLLECTABLE(CountedRecord, CountedRecord::kClassId, "ZkCountedRecord")

class PlainFont : public GFont {
  RW_DECLARE_COLLECTABLE(PlainFont)

 public:
  static constexpr RWClassID kClassId = 0x7E72;
  PlainFont() = default;
  PlainFont(GFontImp* record, GFontOwner* owner) : GFont(record, owner) {}
  bool IsKindOf(RWClassID id) const override { return id == kClassId || GFont::IsKindOf(id); }
  int32_t GetFontKind() const override { return kTrueTypeFont; }
  int32_t IsFontDataAvailable() override { return 1; }
  // A glyph image given by the test.
  uint32_t GetGlyphBitmap(uint16_t, int32_t option, GGlyphRect& rect, GByteBuffer** image) override {
    // The rectangle and the option are stored before the image is looked at, so a test with empty
    // glyphBits still gets its rectangle back along with size 0. image is written without a null
    // test, so callers must pass a real pointer.
    lastOption = option;
    rect = glyphRect;
    if (glyphBits.empty()) {
      *image = nullptr;
      return 0;
    }
    // A fresh copy each time, because the caller deletes the returned buffer while glyphBits has
    // to survive for the next call.
    auto* copy = new uint8_t[glyphBits.size()];
    std::copy(glyphBits.begin(), glyphBits.end(), copy);
    *image = new GByteBuffer(copy, static_cast<uint32_t>(glyphBits.size()), 1);
    return static_cast<uint32_t>(glyphBits.size());
  }
  GGlyphRect glyphRect;
  std::vector<uint8_t> glyphBits;
  int32_t lastOption = 0;
};
RW_DEFINE_COLLECTABLE(PlainFont, PlainFont::kClassId, "ZkPlainFont")

GFontDescription Description(const char* face = "Arial") {
  GFontDescription d;
  d.providerFontId = 0x1234;
  FontMetricRecord& m = d.metrics;
  // The two resolutions differ on purpose, so that a getter or a stored field that swaps x and y
  // shows up.
  m.yResolution = 600;
  m.xResolution = 300;
  m.ascent = 90;
  m.internalLeading = 7;
  m.externalLeading = 3;
  m.weight = 400;
  m.characterSet = 16;
  m.height = 100;
  m.averageWidth = 41;
  m.maxWidth = 99;
  m.firstChar = 'a';
  m.lastChar = 'z';
  m.defaultChar = '?';
  m.breakChar = ' ';
  m.faceName = face;
  m.unitsPerEm = 2048;
  // The fractions .75 and .5 are there for the stored-form tests, where only whole degrees
  // survive. 45.75 also tells truncation, which gives 45, from rounding, which would give 46.
  d.style.escapement = GAngle(45.75f);
  d.style.orientation = GAngle(45.75f);
  d.style.rotation = GAngle(10.5f);
  d.style.weight = 700;
  d.style.flags = 1;
  // Negative, so that the stored bytes show the sign being kept: -3 is written as 0xFFFFFFFD.
  d.style.kept1 = -3;
  d.style.kept2 = 9;
  return d;
}

// The record comes back without a handle. The caller normally builds a PlainFont on it at once,
// which counts it, and the last handle to go deletes it. The raw pointer stays usable only while
// some handle or database holds the record.
CountedRecord* NewRecord(const char* face = "Arial") {
  auto* record = new CountedRecord(Description(face));
  record->SetProvider(new TableWidths);
  return record;
}

// A Unicode text owning its codes.
GTextString Text(const std::u16string& s) {
  GTextString text(GCodeBuffer(reinterpret_cast<const uint16_t*>(s.data()), static_cast<uint32_t>(s.size())),
                   static_cast<uint16_t>(s.size()), GTextString::kUnits16, 16);
  // Callers pass temporaries such as u"ab", which die at the end of the statement, so the text
  // must take its own copy of the codes before this function returns.
  text.OwnData();
  return text;
}

// A font owner with its own database. The registration result is kept, not asserted, because one
// test registers a second job under a live handle and expects false. The destructor body
// unregisters the job before the database member is destroyed, so the handle can no longer be
// looked up while the database is taken down.
class Job : public GFontOwner {
 public:
  explicit Job(uint32_t handle, GTTFontFilePool* pool = nullptr) : handle_(handle), database_(this, pool) {
    registered = RegisterFontOwner(this);
  }
  ~Job() override { UnregisterFontOwner(this); }
  uint32_t GetFontOwnerHandle() const override { return handle_; }
  GFontDatabase* GetFontDatabase() override { return &database_; }
  GFontDatabase& Database() { return database_; }
  bool registered = false;

 private:
  uint32_t handle_;
  GFontDatabase database_;
};

// ------------------------------------------------------ handle and record

TEST(FontHandle, CountsItsRecordAndTheLastHandleDeletesIt) {
  // live is shared by the tests in this process, so the checks compare with the value at the start
  // and not with zero.
  const int before = CountedRecord::live;
  auto* record = NewRecord();
  {
    auto* first = new PlainFont(record, nullptr);
    const PlainFont second(*first);
    EXPECT_EQ(record->GetHandleCount(), 2u);
    delete first;
    EXPECT_EQ(CountedRecord::live, before + 1) << "one handle left";
    EXPECT_EQ(record->GetProviderFontId(), 0u) << "a released handle clears the provider font id";
    EXPECT_EQ(second.GetRecord(), record);
  }
  EXPECT_EQ(CountedRecord::live, before);
  // A handle without a record answers with null, zero or an empty name instead of reaching through
  // a null record.
  const PlainFont empty;
  EXPECT_EQ(empty.GetMetrics(), nullptr);
  EXPECT_EQ(empty.GetHeight(), 0);
  EXPECT_EQ(empty.GetFaceName(), RWCString());
}

TEST(FontHandle, GettersForwardToTheRecord) {
  PlainFont font(NewRecord(), nullptr);
  EXPECT_EQ(font.GetXResolution(), 300);
  EXPECT_EQ(font.GetYResolution(), 600);
  EXPECT_EQ(font.GetCharacterSet(), 16);
  EXPECT_EQ(font.GetFaceName(), RWCString("Arial"));
  EXPECT_FLOAT_EQ(font.GetEscapement().Degrees(), 45.75f);
  EXPECT_FLOAT_EQ(font.GetRotation().Degrees(), 10.5f);
  EXPECT_EQ(font.GetStyleWeight(), 700);
  EXPECT_EQ(font.GetProviderFontId(), 0x1234u);
  font.SetUnitsPerEm(1000);
  EXPECT_EQ(font.GetUnitsPerEm(), 1000);
  font.SetBackEndValue16(7);
  // The top bit is set to show that the value is carried as a full unsigned 32 bits.
  font.SetBackEndValue32(0x80000000u);
  EXPECT_EQ(font.GetBackEndValue16(), 7);
  EXPECT_EQ(font.GetBackEndValue32(), 0x80000000u);
  // Cell height: height + internal leading.
  EXPECT_EQ(font.QueryCellFirst(1, 2), 107 * 1000 + 3);
  // 107 - 1 - 2 is 104: this query gets the same cell height of 100 + 7 as the one above.
  EXPECT_EQ(font.QueryCellSecond(1, 2), 104);
}

TEST(FontRecord, VersionsAndIds) {
  CountedRecord a(Description());
  CountedRecord b(Description());
  EXPECT_NE(a.GetUniqueId(), b.GetUniqueId()) << "ids come from the numbering";
  a.BumpVersion();
  // A new record starts at version 0, so one bump makes 1.
  EXPECT_EQ(a.GetVersion(), 1u);
  // The frozen version is a fixed point: bumping it leaves it as it is.
  a.SetVersion(GFontImp::kFrozenVersion);
  a.BumpVersion();
  EXPECT_EQ(a.GetVersion(), GFontImp::kFrozenVersion);
}

TEST(FontRecord, EqualityIgnoresFlagsRotationAndIds) {
  CountedRecord a(Description());
  CountedRecord b(Description());
  // b now differs from a in flags, rotation, version and unique id, and must still compare equal.
  // The table below then changes one compared field at a time on a new record, so a failure names
  // the field that was missed.
  b.Style().flags = 2;
  b.Style().rotation = GAngle(90.0f);
  b.SetVersion(8);
  EXPECT_TRUE(a.IsEqualTo(&b));
  struct Change {
    const char* what;
    // A plain function pointer is enough because none of the lambdas in the table captures
    // anything.
    void (*apply)(GFontImp&);
  };
  const Change changes[] = {
      {"face", [](GFontImp& r) { r.Metrics().faceName = "Arian"; }},
      {"x scale", [](GFontImp& r) { r.Metrics().xScale = 0.5f; }},
      {"units", [](GFontImp& r) { r.Metrics().unitsPerEm = 1; }},
      {"escapement", [](GFontImp& r) { r.Style().escapement = GAngle(1.0f); }},
      {"kept", [](GFontImp& r) { r.Style().kept2 = 1; }},
      {"provider", [](GFontImp& r) { r.SetProvider(new TableWidths); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    CountedRecord changed(Description());
    c.apply(changed);
    EXPECT_FALSE(a.IsEqualTo(&changed));
  }
}

TEST(FontRecord, TextWidthsFallBackToTheDefaultCharacterOnce) {
  PlainFont font(NewRecord(), nullptr);
  auto* widths = static_cast<TableWidths*>(font.GetRecord()->GetProvider());
  // '!' has no width and occurs twice. The first miss asks for the default character '?' and gets
  // 50, and the second reuses that answer, hence {1, 2, 50, 3, 50} with a single query for '?'.
  const GTextString text = Text(u"ab!c!");
  std::unique_ptr<GAdvanceArray> out(GAdvanceArray::NewZeroed(5));
  ASSERT_EQ(font.GetTextWidths(text, *out), 1);
  EXPECT_EQ(std::vector<int16_t>(out->GetData(), out->GetData() + 5), (std::vector<int16_t>{1, 2, 50, 3, 50}));
  EXPECT_EQ(widths->asked['?'], 1) << "the default is asked once";
  // The same text now fails, which shows that the default width is looked up anew in each call and
  // not remembered from the one before.
  widths->defaultKnown = false;
  EXPECT_EQ(font.GetTextWidths(text, *out), 0);
  // Borrowed widths are copied before they are written.
  const int16_t callers[2] = {9, 9};
  // The array starts out pointing at the caller's storage. After the call the array holds the new
  // widths while callers still reads 9.
  GAdvanceArray borrowed(callers, 2);
  EXPECT_EQ(font.GetTextWidths(Text(u"ab"), borrowed), 1);
  EXPECT_EQ(callers[0], 9);
  EXPECT_EQ(borrowed.Get(1), 2);
}

TEST(FontRecord, CharWidthsOfARange) {
  struct Case {
    const char* name;
    uint16_t first, last;
    bool rangeWorks, defaultKnown;
    int32_t answer;
    std::vector<int16_t> widths;
  };
  // The record covers 'a' to 'z', and codes outside that range take the default width: 'y' to '|'
  // gives 25, 26 and then 50 for '{' and '|'. In the last row both codes have widths of their own,
  // yet the call fails because the default character has none, so a known default is a
  // precondition for the whole range.
  const Case cases[] = {
      {"inside", 'x', 'z', true, true, 1, {24, 25, 26}},
      {"across the last", 'y', '|', true, true, 1, {25, 26, 50, 50}},
      {"wholly below the first", 'A', 'C', true, true, 1, {50, 50, 50}},
      {"range query fails", '_', 'b', false, true, 1, {50, 50, 1, 2}},
      {"no default", 'a', 'b', true, false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlainFont font(NewRecord(), nullptr);
    auto* provider = static_cast<TableWidths*>(font.GetRecord()->GetProvider());
    provider->rangeWorks = c.rangeWorks;
    provider->defaultKnown = c.defaultKnown;
    // Filled with -1, a width that no case expects, so a slot that was not written is noticed.
    std::vector<int16_t> widths(c.last - c.first + 1, -1);
    EXPECT_EQ(font.GetCharWidths(c.first, c.last, widths.data()), c.answer);
    // After a failed call the contents of the array are not specified, so they are only compared
    // on success.
    if (c.answer) {
      EXPECT_EQ(widths, c.widths);
    }
  }
}

TEST(FontHandle, UsedCodesAreCapturedInAscendingOrder) {
  auto* record = NewRecord();
  PlainFont font(record, nullptr);
  EXPECT_EQ(font.CaptureUsedGlyphs(), 0) << "no codes";
  // Returns the number of codes passed in, 3 for "zaz", not the number of distinct ones. The
  // capture below then sees 'a' and 'z' once each, in code order and not in text order. The 16
  // beside them is the record's character set.
  EXPECT_EQ(font.AddUsedCodes(Text(u"zaz")), 3u);
  EXPECT_EQ(font.AddUsedCodes(Text(u"")), 0u);
  EXPECT_EQ(font.CaptureUsedGlyphs(), 1);
  EXPECT_EQ(record->glyphs, (std::vector<std::pair<uint16_t, int32_t>>{{'a', 16}, {'z', 16}}));
  record->glyphs.clear();
  // 'a' comes first, so its failure is overwritten by the success of 'z'. Failing 'z' instead
  // makes the same call answer 0.
  record->failCode = 'a';
  EXPECT_EQ(font.CaptureUsedGlyphs(), 1) << "only the last answer counts";
  EXPECT_EQ(record->glyphs.size(), 2u) << "every code is asked";
  record->failCode = 'z';
  EXPECT_EQ(font.CaptureUsedGlyphs(), 0);
  record->failCode = 0xFFFF;
  record->ready = 0;
  EXPECT_EQ(font.CaptureUsedGlyphs(), 0) << "the answer is IsReady";
}

TEST(FontHandle, SpoolPreparationWantsAReadyFont) {
  auto* record = NewRecord();
  PlainFont font(record, nullptr);
  const GTextString text = Text(u"ab");
  EXPECT_EQ(font.PrepareTextForSpool(text, 2), 1);
  record->ready = 0;
  EXPECT_EQ(font.PrepareTextForSpool(text, 2), 0);
  EXPECT_EQ(font.PrepareFaceForSpool(2, 16), 0);
  // ready is still 0 here, so the success that follows can only come from the flag.
  record->Style().flags |= FontStyleRecord::kPreparedForSpool;
  EXPECT_EQ(font.PrepareTextForSpool(text, 2), 1) << "a prepared font succeeds at once";
  EXPECT_EQ(font.PrepareFaceForSpool(2, 16), 1);
  // A handle without a record cannot be prepared and answers 0.
  EXPECT_EQ(PlainFont().PrepareTextForSpool(text, 2), 0);
}

// ------------------------------------------------------------ stored form

TEST(FontRecord, ReadBackHasNoProviderFontIdAndWholeDegrees) {
  CountedRecord record(Description());
  record.SetProvider(new TableWidths);
  record.SetVersion(5);
  for (const zktest::StoredForm form : zktest::AllForms()) {
    SCOPED_TRACE(zktest::FormName(form));
    std::unique_ptr<RWCollectable> back(zktest::Restore(zktest::Save(record, form), form));
    auto* read = dynamic_cast<CountedRecord*>(back.get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetProviderFontId(), 0u);
    // The whole-degree form truncates: 45.75 comes back as 45 and 10.5 as 10. Code that compares a
    // font with its stored copy must allow for this loss.
    EXPECT_EQ(read->GetStyle().escapement.Degrees(), 45.0f);
    EXPECT_EQ(read->GetStyle().rotation.Degrees(), 10.0f);
    EXPECT_EQ(read->GetUniqueId(), record.GetUniqueId());
    EXPECT_EQ(read->GetVersion(), 5u);
    // The metrics come back complete, unlike the angles and the provider font id.
    EXPECT_EQ(read->GetMetrics(), record.GetMetrics());
    ASSERT_NE(read->GetProvider(), nullptr);
    EXPECT_EQ(read->GetProvider()->ClassId(), TableWidths::kClassId);
  }
}

// Offsets in the record's contents after the persistable base part.
TEST(FontRecord, StoredBytes) {
  CountedRecord record(Description("Ab"));
  record.SetProvider(nullptr);
  zktest::TempDir dir;
  const std::string path = dir.File("record");
  {
    // The inner scope closes the file, so the data is on disk before it is read back.
    RWBinaryFile file(path.c_str(), "wb");
    record.WriteContentsToFile(file);
  }
  const std::string bytes = zktest::ReadFile(path);
  ASSERT_EQ(bytes.size(), record.ContentsSize());
  // Drops the base part so that the offsets below count from the record's own first byte. Those
  // after the face name depend on its length: a name of n bytes starts at 66 and the units per em
  // follow at 70 + n, which is 72 for "Ab". A longer name would shift all later offsets.
  const std::string fields = bytes.substr(MPersistentObject().ContentsSize());
  EXPECT_EQ(Get32(fields, 0), 1u) << "version word";
  EXPECT_EQ(Get16(fields, 4), 600) << "y resolution first";
  EXPECT_EQ(Get16(fields, 6), 300);
  EXPECT_EQ(Get32(fields, 32), 0x3F800000u) << "x scale 1.0";
  EXPECT_EQ(Get32(fields, 62), 2u) << "face name length";
  EXPECT_EQ(fields.substr(66, 2), "Ab");
  EXPECT_EQ(Get16(fields, 72), 2048) << "units per em";
  EXPECT_EQ(Get32(fields, 74), 45u) << "escapement in whole degrees";
  EXPECT_EQ(Get32(fields, 100), 10u) << "rotation";
  EXPECT_EQ(Get32(fields, 104), 0xFFFFFFFDu) << "kept values";
  EXPECT_EQ(Get32(fields, 108), 9u);
  // The fixed fields end at 112. The nil provider fills 112 to 121, the unique id 122 to 125 and
  // the version 126 to 129, 130 bytes in all.
  EXPECT_EQ(fields.size(), 112u + 10 + 8) << "the nil provider takes 10";
  EXPECT_EQ(Get32(fields, fields.size() - 4), 0u) << "version";
  EXPECT_EQ(Get32(fields, fields.size() - 8), record.GetUniqueId());
}

// A mirrored font's record carries a negative factor and is read back as it
// was written; factors that are no numbers, nothing or past any transform's
// ratio are refused.
TEST(FontRecord, MirroredScalesComeBackAndImpossibleOnesAreRefused) {
  // 32767 is accepted here and 40000 refused below, in either sign. The accepted values go through
  // xScale and the refused ones through yScale, so both fields are read back under test.
  for (const float scale : {-1.0f, -0.5f, 32767.0f}) {
    SCOPED_TRACE(scale);
    CountedRecord record(Description());
    record.Metrics().xScale = scale;
    RWClearInputErrors();
    std::unique_ptr<RWCollectable> back(zktest::Restore(zktest::Save(record, zktest::StoredForm::kFile),
                                                        zktest::StoredForm::kFile));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(static_cast<CountedRecord*>(back.get())->Metrics().xScale, scale);
    EXPECT_EQ(RWInputErrorCount(), 0u);
  }
  for (const float scale : {NAN, INFINITY, -INFINITY, 0.0f, 40000.0f, -40000.0f}) {
    SCOPED_TRACE(scale);
    CountedRecord record(Description());
    record.Metrics().yScale = scale;
    // The error count adds up across reads, so it is cleared first to make the check below speak
    // for this one value.
    RWClearInputErrors();
    std::unique_ptr<RWCollectable> back(zktest::Restore(zktest::Save(record, zktest::StoredForm::kFile),
                                                        zktest::StoredForm::kFile));
    EXPECT_EQ(back, nullptr);
    EXPECT_GT(RWInputErrorCount(), 0u);
  }
}

TEST(FontHandle, StoredBytesAndRegistration) {
  Job job(0xA11);
  ASSERT_TRUE(job.registered);
  auto* record = NewRecord();
  record->SetVersion(3);
  PlainFont font(record, &job);
  // Four 32-bit words follow the base part: a version word of 1, the job handle, the record's
  // unique id and the record's version. The record itself is not in there, so reading a font back
  // depends on its job being registered and on the job's database holding the record.
  EXPECT_EQ(font.ContentsSize() - MPersistentObject().ContentsSize(), 16u);
  zktest::TempDir dir;
  const std::string path = dir.File("font");
  {
    RWBinaryFile file(path.c_str(), "wb");
    font.WriteContentsToFile(file);
  }
  const std::string bytes = zktest::ReadFile(path);
  const std::string tail = bytes.substr(bytes.size() - 16);
  EXPECT_EQ(Get32(tail, 0), 1u);
  EXPECT_EQ(Get32(tail, 4), 0xA11u);
  EXPECT_EQ(Get32(tail, 8), record->GetUniqueId());
  EXPECT_EQ(Get32(tail, 12), 3u);
  // Writing the font does more than produce bytes: it also enters the record in the job's database
  // and marks it as saved. The database counts as a holder, which makes two with the font.
  EXPECT_EQ(record->IsSaved(), 1);
  EXPECT_EQ(job.Database().GetRecordCount(), 1u);
  EXPECT_EQ(record->GetHandleCount(), 2u) << "the database holds it too";
  // Read back: the same record, counted once more.
  for (const zktest::StoredForm form : zktest::AllForms()) {
    SCOPED_TRACE(zktest::FormName(form));
    // The restored font finds its job through the handle and the record through its id, so it
    // shares the very same record. It is destroyed at the end of each pass, which is why the count
    // is back at 2 after the loop.
    std::unique_ptr<RWCollectable> back(zktest::Restore(zktest::Save(font, form), form));
    auto* read = dynamic_cast<PlainFont*>(back.get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetRecord(), record);
    EXPECT_EQ(read->GetOwner(), &job);
    EXPECT_TRUE(read->IsEqualTo(&font));
  }
  EXPECT_EQ(record->GetHandleCount(), 2u);
}

// A handle reused by another job never binds a spooled font to that job.
TEST(FontHandle, AReusedJobHandleFindsNoRecord) {
  std::string saved;
  {
    // The first job ends with this scope and frees its handle, while saved still names that handle
    // and the first record's id.
    Job first(0xB22);
    PlainFont font(NewRecord(), &first);
    saved = zktest::Save(font, zktest::StoredForm::kFile);
    Job clash(0xB22);
    EXPECT_FALSE(clash.registered) << "a live job's handle is not given twice";
  }
  Job second(0xB22);
  ASSERT_TRUE(second.registered);
  // Saving this font puts a record into the second job's database, so the lookup below fails on
  // the id and not merely because the database is empty.
  PlainFont other(NewRecord(), &second);
  (void)zktest::Save(other, zktest::StoredForm::kFile);
  std::unique_ptr<RWCollectable> back(zktest::Restore(saved, zktest::StoredForm::kFile));
  auto* read = dynamic_cast<PlainFont*>(back.get());
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->GetRecord(), nullptr);
  EXPECT_EQ(read->GetOwner(), nullptr);
}

// ------------------------------------------------------------------ scaled

TEST(ScaledFont, UnscaledIsTheFontItselfAndBadScalesAreOne) {
  PlainFont font(NewRecord(), nullptr);
  // Zero, negative, infinite and not-a-number factors are all taken as 1, so such a scaled font
  // behaves exactly like the font under it.
  for (const float scale : {1.0f, 0.0f, -0.0f, -2.0f, NAN, INFINITY}) {
    SCOPED_TRACE(scale);
    const GScaledFont scaled(&font, scale, scale);
    EXPECT_TRUE(scaled.IsUnscaled());
    FontMetricRecord m;
    ASSERT_TRUE(scaled.GetMetrics(m));
    EXPECT_EQ(m, *font.GetMetrics());
    EXPECT_EQ(scaled.GetHeight(), 100);
  }
}

TEST(ScaledFont, MetricsTruncateTowardZero) {
  auto* record = NewRecord();
  // Negative, to tell truncation from rounding down: -3 * 1.5 is -4.5, which becomes -4 and not
  // -5. Likewise 7 * 1.5 = 10.5 gives 10, and 41 * 0.5 = 20.5 gives 20. Widths use the first
  // factor and heights the second.
  record->Metrics().externalLeading = -3;
  PlainFont font(record, nullptr);
  const GScaledFont scaled(&font, 0.5f, 1.5f);
  FontMetricRecord m;
  ASSERT_TRUE(scaled.GetMetrics(m));
  EXPECT_EQ(m.ascent, 135);
  EXPECT_EQ(m.internalLeading, 10);
  EXPECT_EQ(m.externalLeading, -4);
  EXPECT_EQ(m.height, 150);
  EXPECT_EQ(m.averageWidth, 20);
  EXPECT_EQ(m.maxWidth, 49);
  EXPECT_EQ(m.faceName, RWCString("Arial"));
  EXPECT_EQ(m.xScale, 1.0f) << "the record's own factors are copied";
  EXPECT_EQ(scaled.GetHeight(), 150);
}

TEST(ScaledFont, GlyphImagesStretch) {
  PlainFont font(NewRecord(), nullptr);
  // 33 x 2: row 0 has pixels 0 and 32, row 1 pixel 1.
  font.glyphRect = {3, -5, 33, 2};
  // Rows are padded to a multiple of 32 bits, so 33 pixels take 8 bytes and the two rows 16.
  font.glyphBits = {0x80, 0, 0, 0, 0x80, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0};
  GScaledFont scaled(&font, 1.0f, 2.0f);
  GGlyphRect rect;
  GByteBuffer* image = nullptr;
  ASSERT_EQ(scaled.GetGlyphBitmap('a', 7, rect, &image), 32u);
  EXPECT_EQ(font.lastOption, 7);
  EXPECT_EQ(rect.x, 3);
  EXPECT_EQ(rect.y, -10);
  // The width reported is the padded row width: 33 pixels become 64, just as 66 pixels become 96
  // further down. The height is the real count of rows, here doubled to 4, and y is scaled from -5
  // to -10.
  EXPECT_EQ(rect.width, 64);
  EXPECT_EQ(rect.height, 4);
  ASSERT_NE(image, nullptr);
  const std::vector<uint8_t> bits(image->GetData(), image->GetData() + image->GetLength());
  const std::vector<uint8_t> want = {0x80, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0,
                                     0x40, 0, 0, 0, 0,    0, 0, 0, 0x40, 0, 0, 0, 0,    0, 0, 0};
  EXPECT_EQ(bits, want);
  delete image;
  // Asked for no image, scaled or not, the size and placement are the same.
  for (const float sy : {2.0f, 1.0f}) {
    GScaledFont sized(&font, 1.0f, sy);
    GGlyphRect box;
    EXPECT_EQ(sized.GetGlyphBitmap('a', 7, box, nullptr), sy == 1.0f ? 16u : 32u);
    EXPECT_EQ(box.height, sy == 1.0f ? 2 : 4);
    EXPECT_EQ(box.y, sy == 1.0f ? -5 : -10);
  }
  // Doubling in x spreads each pixel over two columns.
  GScaledFont wide(&font, 2.0f, 1.0f);
  ASSERT_EQ(wide.GetGlyphBitmap('a', 0, rect, &image), 24u) << "66 pixels take 12 bytes a row";
  EXPECT_EQ(image->GetData()[0], 0xC0);
  EXPECT_EQ(image->GetData()[8], 0xC0) << "pixel 32 lands on 64 and 65";
  EXPECT_EQ(image->GetData()[12], 0x30);
  EXPECT_EQ(rect.width, 96);
  delete image;
  // An image shorter than its rectangle claims is refused, not read past.
  font.glyphRect = {0, 0, 33, 40};
  RWClearInputErrors();
  // 33 x 40 needs 8 * 40 = 320 bytes and the font supplies only 16. image still holds the pointer
  // deleted above, so the check that follows also shows that a refusal resets it to null.
  EXPECT_EQ(scaled.GetGlyphBitmap('a', 0, rect, &image), 0u);
  EXPECT_EQ(image, nullptr);
  EXPECT_GT(RWInputErrorCount(), 0u);
  // No image: the rectangle is still scaled.
  font.glyphBits.clear();
  font.glyphRect = {1, 1, 10, 10};
  EXPECT_EQ(scaled.GetGlyphBitmap('a', 0, rect, &image), 0u);
  EXPECT_EQ(rect.height, 20);
  EXPECT_EQ(rect.width, 32);
}

// Shrunk, a glyph keeps its strokes: a one-dot stem and bar that a sample
// of every other column and row would skip, and a stem that straddles two
// target dots; a dot half covered prints, and so does a lone mark, as a
// printer's dropout control keeps it.
TEST(ScaledFont, ShrunkGlyphsKeepTheirStrokes) {
  PlainFont font(NewRecord(), nullptr);
  // 8 x 8: a stem in column 2, a bar in row 4, one dot at (7, 0).
  font.glyphRect = {0, 0, 8, 8};
  // 0x20 is column 2 and 0x01 is column 7, with the leftmost dot in the top bit. Each row byte is
  // followed by three bytes of padding to fill the 32-bit row.
  std::vector<uint8_t> rows(8, 0x20);
  rows[4] = 0xFF;
  rows[0] |= 0x01;
  for (const uint8_t r : rows) font.glyphBits.insert(font.glyphBits.end(), {r, 0, 0, 0});
  struct Case {
    float scale;
    std::vector<uint8_t> want;  // the first byte of each target row
  };
  // Halved, 0x50 in the first row is the stem in dot 1 plus the lone mark in dot 3, and 0xF0 is
  // the bar. At a quarter the lone mark covers only a sixteenth of its target dot and is gone: the
  // first row is 0x80, just the stem.
  const Case cases[] = {
      // Column 2 and row 4 are even: halved, they cover half of dots 1 and 2;
      // the dot at (7, 0) covers a quarter of (3, 0).
      {0.5f, {0x50, 0x40, 0xF0, 0x40}},
      // A quarter: the stem covers a quarter of its column, the bar a
      // quarter of its row, and each still prints.
      {0.25f, {0x80, 0xC0}},
  };
  for (const Case& c : cases) {
    GScaledFont scaled(&font, c.scale, c.scale);
    GGlyphRect rect;
    GByteBuffer* image = nullptr;
    // A target row of up to 32 dots takes 4 bytes, so the size checks the number of rows, and byte
    // 4 * r is the start of row r.
    ASSERT_EQ(scaled.GetGlyphBitmap('a', 0, rect, &image), 4u * c.want.size()) << c.scale;
    std::vector<uint8_t> got;
    for (size_t r = 0; r < c.want.size(); ++r) got.push_back(image->GetData()[4 * r]);
    EXPECT_EQ(got, c.want) << "at " << c.scale;
    delete image;
  }
}

// Shrunk to a quarter, each stroke keeps a dot of its own, and only a
// stroke that crosses a target dot's centre line does: two stems a target
// dot apart once shared one (the legs of an "A" at draft 16-up), and a row
// of a bar spilling into the next target row added a stray dot there.
TEST(ScaledFont, ShrunkGlyphsKeepEachStrokeAndNoMore) {
  struct Case {
    const char* what;
    std::vector<uint8_t> source;  // 8 dots wide, a byte a row
    std::vector<uint8_t> want;    // the first byte of each target row
  };
  // 0x44 has dots in columns 1 and 5. At a quarter they fall into target columns 0 and 1, so both
  // bits of 0xC0 are wanted. The bar's fifth row covers only the first quarter of the second
  // target row, short of its centre, so that row stays 0x00 but still counts in the height.
  const Case cases[] = {
      {"two stems four dots apart", std::vector<uint8_t>(8, 0x44), {0xC0, 0xC0}},
      {"a bar of five rows", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xC0, 0x00}},
  };
  for (const Case& c : cases) {
    PlainFont font(NewRecord(), nullptr);
    font.glyphRect = {0, 0, 8, static_cast<int16_t>(c.source.size())};
    for (const uint8_t r : c.source) font.glyphBits.insert(font.glyphBits.end(), {r, 0, 0, 0});
    GScaledFont scaled(&font, 0.25f, 0.25f);
    GGlyphRect rect;
    GByteBuffer* image = nullptr;
    ASSERT_EQ(scaled.GetGlyphBitmap('a', 0, rect, &image), 4u * c.want.size()) << c.what;
    std::vector<uint8_t> got;
    for (size_t r = 0; r < c.want.size(); ++r) got.push_back(image->GetData()[4 * r]);
    EXPECT_EQ(got, c.want) << c.what;
    delete image;
  }
}

// Shrunk, a glyph keeps its place on a grid from its origin: its rows are
// the target rows its source covers, not a truncated height from a
// truncated top (which dropped the bottom row of a glyph three rows high,
// sitting on the baseline, and lifted text a dot at draft n-up).
TEST(ScaledFont, ShrunkGlyphsKeepTheirPlaceFromTheOrigin) {
  PlainFont font(NewRecord(), nullptr);
  struct Case {
    int16_t x, top;
    int16_t wantX, wantTop, wantHeight;
    std::vector<uint8_t> want;  // the first byte of each target row
  };
  // 8 x 3, every row full, at half size: its 1.5 rows cover two target
  // rows, the upper one half.
  const Case cases[] = {
      {0, 3, 0, 2, 2, {0xF0, 0xF0}},
      // Left of the origin by an odd dot: half a target column more on
      // each side (the upper corners a quarter covered).
      {-1, 3, -1, 2, 2, {0x70, 0xF8}},
      // Two rows below the baseline: from -1 to 0.5 target rows down.
      {0, 1, 0, 1, 2, {0xF0, 0xF0}},
  };
  for (const Case& c : cases) {
    // The top is counted upward from the baseline. With top 3 and three rows the glyph spans 3 to
    // 0, halved 1.5 to 0, so the top rounds outward to 2 and the height is 2. With x = -1 the
    // eight columns span -0.5 to 3.5, which starts at -1 and takes five target columns, hence 0xF8
    // in the lower row.
    font.glyphRect = {c.x, c.top, 8, 3};
    font.glyphBits.assign(12, 0);
    for (int r = 0; r < 3; ++r) font.glyphBits[4 * r] = 0xFF;
    GScaledFont scaled(&font, 0.5f, 0.5f);
    GGlyphRect rect;
    GByteBuffer* image = nullptr;
    ASSERT_EQ(scaled.GetGlyphBitmap('a', 0, rect, &image), 4u * c.want.size()) << c.x << " " << c.top;
    EXPECT_EQ(rect.x, c.wantX) << c.x << " " << c.top;
    EXPECT_EQ(rect.y, c.wantTop) << c.x << " " << c.top;
    EXPECT_EQ(rect.height, c.wantHeight) << c.x << " " << c.top;
    std::vector<uint8_t> got;
    for (size_t r = 0; r < c.want.size(); ++r) got.push_back(image->GetData()[4 * r]);
    EXPECT_EQ(got, c.want) << c.x << " " << c.top;
    delete image;
  }
}

// Shrunk below a few points at a draft resolution, a font goes at twice
// its dots or more (its resolution with them), up to 600 dpi and never past
// its own dots; larger, unshrunk or already fine fonts stay as they are.
TEST(ScaledFont, SmallShrunkFontsGoFiner) {
  struct Case {
    int16_t resolution, height;
    float sx, sy;
    int32_t want;
  };
  const Case cases[] = {
      {300, 25, 0.25f, 0.25f, 2},   // 6 points at 16-up: 1.5 points
      {300, 25, 0.5f, 0.25f, 2},    // shrunk in one direction more
      {150, 13, 0.25f, 0.25f, 4},   // to 600 dpi
      {300, 100, 0.25f, 0.25f, 1},  // 6 points once shrunk
      {300, 25, 1.0f, 1.0f, 1},     // not shrunk
      {600, 50, 0.25f, 0.25f, 1},   // already at 600 dpi
      {300, 16, 0.7f, 0.7f, 1},     // twice 0.7 would enlarge the font's dots
      {0, 25, 0.25f, 0.25f, 1},     // no resolution
  };
  for (const Case& c : cases) {
    GFontDescription d = Description();
    d.metrics.xResolution = d.metrics.yResolution = c.resolution;
    d.metrics.height = c.height;
    auto* record = new CountedRecord(d);
    record->SetProvider(new TableWidths);
    const PlainFont font(record, nullptr);
    // The size in points is height * 72 / resolution. 100 dots at 300 dpi are 24 points, or 6
    // after a quarter, which is large enough for factor 1. 25 dots are 6 points, or 1.5 after a
    // quarter, and get factor 2. At 150 dpi the factor 4 reaches 600 dpi, and 4 * 0.25 is exactly
    // the font's own dots.
    EXPECT_EQ(GScaledFont::Fineness(&font, c.sx, c.sy), c.want)
        << c.resolution << " dpi, " << c.height << " dots, " << c.sx << " x " << c.sy;
  }
  // Twice as fine: the metrics and resolution double, and the image is the
  // one shrunk half as much.
  PlainFont font(NewRecord(), nullptr);
  font.glyphRect = {0, 0, 8, 8};
  for (int r = 0; r < 8; ++r) font.glyphBits.insert(font.glyphBits.end(), {uint8_t(r % 3 ? 0x24 : 0xFF), 0, 0, 0});
  // A quarter size drawn twice as fine has an effective factor of 0.25 * 2 = 0.5, the same as the
  // font below it. The resolutions double with it, from 300 x 600 to 600 x 1200, and the height is
  // 100 * 0.25 * 2 = 50 dots.
  GScaledFont fine(&font, 0.25f, 0.25f, 2);
  GScaledFont half(&font, 0.5f, 0.5f);
  EXPECT_EQ(fine.GetFineness(), 2);
  EXPECT_EQ(fine.GetXResolution(), 600);
  EXPECT_EQ(fine.GetYResolution(), 1200);
  FontMetricRecord m;
  ASSERT_TRUE(fine.GetMetrics(m));
  EXPECT_EQ(m.yResolution, 1200);
  EXPECT_EQ(m.height, 50);
  GGlyphRect a, b;
  GByteBuffer* ia = nullptr;
  GByteBuffer* ib = nullptr;
  ASSERT_EQ(fine.GetGlyphBitmap('a', 0, a, &ia), half.GetGlyphBitmap('a', 0, b, &ib));
  EXPECT_EQ(std::vector<uint8_t>(ia->GetData(), ia->GetData() + ia->GetLength()),
            std::vector<uint8_t>(ib->GetData(), ib->GetData() + ib->GetLength()));
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.height, b.height);
  delete ia;
  delete ib;
}

// ------------------------------------------------------------ download state

class BudgetBackEnd : public GPDLGenerator {
 public:
  RWCollectable* Clone() const override { return new BudgetBackEnd(*this); }
  // Keeps the names in the order of removal, which lets the tests check both which fonts left the
  // printer and which went first.
  uint16_t RemoveFont(GFontDownloadState* state) override {
    removed.push_back(state->GetName().Data());
    return 0;
  }
  uint16_t SetPenPattern(GRasterPaint*) override { return 0; }
  uint16_t SetPenColor(GColorPaint*) override { return 0; }
  uint16_t SetBrushPattern(GRasterPaint*) override { return 0; }
  uint16_t SetBrushColor(GColorPaint*) override { return 0; }
  std::vector<std::string> removed;
};

GFontDownloadStateRef* Downloaded(BudgetBackEnd* owner, const char* name, int32_t kind, uint32_t size,
                                  uint32_t stamp) {
  // The size is added through the reference once the state has its owner, because that is what
  // charges the owner's printer memory. The stamp sets the order of eviction, lowest first. The
  // caller gets the only reference and passes it on to a list.
  auto* state = new GFontDownloadState(owner);
  state->SetName(name);
  state->SetKind(kind);
  state->SetUseStamp(stamp);
  auto* ref = new GFontDownloadStateRef(state);
  ref->AddSize(size);
  return ref;
}

TEST(FontDownload, SizesAreChargedToThePrinterMemory) {
  BudgetBackEnd backEnd;
  backEnd.PrinterMemory().SetLimit(1000);
  GFontDownloadStateRef* resident = Downloaded(&backEnd, "R", GFontDownloadState::kResident, 100, 1);
  GFontDownloadStateRef* soft = Downloaded(&backEnd, "S", GFontDownloadState::kTrueType, 300, 2);
  soft->AddCode('a');
  soft->AddGlyphCount(4);
  // 1000 - 100 - 300 leaves 600: resident fonts are charged like downloaded ones.
  EXPECT_EQ(backEnd.PrinterMemory().GetFree(), 600u);
  GDownloadedFontList list;
  list.Append(FontMetricRecord{}, FontStyleRecord{}, resident);
  list.Append(FontMetricRecord{}, FontStyleRecord{}, soft);
  EXPECT_EQ(list.GetTotalSize(), 400u);
  // Unloading a resident font gives its 100 back to the budget but sends no removal to the back
  // end. The downloaded font below does both, and also forgets its codes and glyph count so that a
  // later download starts from nothing.
  resident->Unload();
  EXPECT_TRUE(backEnd.removed.empty()) << "a resident font is not removed from the printer";
  EXPECT_EQ(backEnd.PrinterMemory().GetFree(), 700u);
  soft->Unload();
  EXPECT_EQ(backEnd.removed, std::vector<std::string>{"S"});
  EXPECT_EQ(backEnd.PrinterMemory().GetFree(), 1000u);
  EXPECT_EQ(soft->GetSize(), 0u);
  EXPECT_EQ(soft->GetGlyphCount(), 0);
  EXPECT_FALSE(soft->HasCode('a'));
  soft->Unload();
  EXPECT_EQ(backEnd.removed.size(), 1u) << "size 0: nothing to unload";
}

TEST(FontDownload, EvictsTheLeastRecentlyUsedDownloadedFont) {
  BudgetBackEnd backEnd;
  GDownloadedFontList list;
  list.Append({}, {}, Downloaded(&backEnd, "resident", GFontDownloadState::kResident, 50, 0));
  list.Append({}, {}, Downloaded(&backEnd, "empty", GFontDownloadState::kBitmap, 0, 0));
  EXPECT_EQ(list.EvictOne(), 0u) << "only resident or empty fonts";
  list.Append({}, {}, Downloaded(&backEnd, "late", GFontDownloadState::kTrueType, 20, 9));
  list.Append({}, {}, Downloaded(&backEnd, "first", GFontDownloadState::kBitmap, 30, 5));
  list.Append({}, {}, Downloaded(&backEnd, "second", GFontDownloadState::kTrueType, 40, 5));
  // The resident and the empty font have the lowest stamp, 0, and are still passed over. "first"
  // and "second" share stamp 5, and the one appended earlier goes first; "late" with stamp 9 is
  // last. The return value is the size freed, and 0 means that nothing can be evicted.
  EXPECT_EQ(list.EvictOne(), 30u);
  EXPECT_EQ(list.EvictOne(), 40u);
  EXPECT_EQ(list.EvictOne(), 20u);
  EXPECT_EQ(list.EvictOne(), 0u);
  EXPECT_EQ(backEnd.removed, (std::vector<std::string>{"first", "second", "late"}));
  EXPECT_EQ(list.GetTotalSize(), 50u) << "evicted fonts stay listed with size 0";
  // Unlike eviction, this also unloads the resident font, so the last 50 go as well.
  list.UnloadAll();
  EXPECT_EQ(list.GetTotalSize(), 0u);
}

TEST(FontDownload, TheLastReferenceDeletesTheStateAndTheListDetaches) {
  auto* state = new GFontDownloadState;
  auto* kept = new GFontDownloadStateRef(state);
  {
    GDownloadedFontList list;
    // The list gets a reference of its own on the same state and deletes it when it goes. As long
    // as the list lives, the state counts as attached, and this is visible through the other
    // reference too.
    list.Append({}, {}, new GFontDownloadStateRef(*kept));
    EXPECT_EQ(state->GetReferenceCount(), 2u);
    EXPECT_EQ(kept->IsAttached(), 1);
  }
  EXPECT_EQ(state->GetReferenceCount(), 1u);
  EXPECT_EQ(kept->IsAttached(), 0);
  EXPECT_EQ(kept->GetPrinterFontId(), -1);
  // The record takes the reference over and deletes it with itself.
  auto* record = NewRecord();
  {
    PlainFont font(record, nullptr);
    // kept is not deleted by the test: from here on it belongs to the record, which dies with font
    // at the end of this scope.
    font.SetDownloadState(kept);
    EXPECT_EQ(font.GetDownloadState(), kept);
    EXPECT_EQ(GScaledFont(&font, 2, 2).GetDownloadState(), kept);
  }
  // (ASan sees the state freed with the record.)
}

// --------------------------------------------------------------- database

TEST(FontDatabase, NumbersFontsFromTwoThreadsAtOnce) {
  // The lock must exist before the threads start and may go only after both are joined. Each
  // thread writes to its own vector, sized beforehand, so the numbering is the only thing they
  // share.
  GFontDatabase::CreateNumberingLock();
  std::vector<uint32_t> a(2000);
  std::vector<uint32_t> b(2000);
  std::thread one([&] {
    for (auto& id : a) id = GFontDatabase::NewFontId();
  });
  std::thread two([&] {
    for (auto& id : b) id = GFontDatabase::NewFontId();
  });
  one.join();
  two.join();
  GFontDatabase::DeleteNumberingLock();
  std::set<uint32_t> all(a.begin(), a.end());
  all.insert(b.begin(), b.end());
  EXPECT_EQ(all.size(), 4000u) << "no id handed out twice";
  // The next id directly follows the highest one handed out. This holds only if nothing else takes
  // a number in between, and it also shows that numbering still works on one thread after the lock
  // is deleted.
  EXPECT_EQ(GFontDatabase::NewFontId(), *all.rbegin() + 1);
}

RWWString Wide(const std::string& s) { return RWWString::FromUtf8(s); }

// A handle on record written into a page of the job; the caller keeps it.
std::unique_ptr<PlainFont> SpoolFont(Job& job, GFontImp* record) {
  // The saved bytes are thrown away. The save is made for its effect on the job: it enters the
  // record in the database and marks it, so that the next SaveToFile writes it out.
  auto font = std::make_unique<PlainFont>(record, &job);
  (void)zktest::Save(*font, zktest::StoredForm::kFile);
  return font;
}

class FontStateFiles : public testing::Test {
 protected:
  zktest::TempDir dir_;
};

TEST_F(FontStateFiles, APageWithoutNewFontsHoldsTwoZeros) {
  Job job(0xC01);
  ASSERT_EQ(job.Database().SaveToFile(Wide(dir_.File("p1.fnt"))), 1);
  // Two 32-bit counts, the font files and then the records, both zero.
  EXPECT_EQ(zktest::ReadFile(dir_.File("p1.fnt")), std::string(8, '\0'));
  EXPECT_EQ(job.Database().SaveToFile(Wide(dir_.File("missing/p2.fnt"))), 0);
  // The failed save into a missing directory is not listed. The list matters because these files
  // are deleted when the job ends.
  EXPECT_EQ(job.Database().GetFilesWritten().size(), 1u);
}

TEST_F(FontStateFiles, WrittenAndReadBackWithTheVersionWinsRule) {
  Job writer(0xC02);
  auto* record = NewRecord("Written");
  record->SetVersion(4);
  const auto handle = SpoolFont(writer, record);
  const uint32_t id = record->GetUniqueId();
  const std::string page = dir_.File("page.fnt");
  ASSERT_EQ(writer.Database().SaveToFile(Wide(page)), 1);
  EXPECT_EQ(record->IsSaved(), 0) << "the flag is cleared once written";
  // The next page does not write it again.
  ASSERT_EQ(writer.Database().SaveToFile(Wide(dir_.File("next.fnt"))), 1);
  EXPECT_EQ(zktest::ReadFile(dir_.File("next.fnt")), std::string(8, '\0'));

  struct Case {
    const char* name;
    uint32_t presentVersion;  // 0: none present
    bool presentInUse;
    uint32_t wantVersion;
    bool wantReplaced;
  };
  const Case cases[] = {
      {"new record", 0, false, 4, true},
      {"a record only the database holds goes before the read", 6, false, 4, true},
      {"a lower version is discarded", 6, true, 6, false},
      {"a higher version updates a record in use", 2, true, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Job reader(0xC03);
    CountedRecord* present = nullptr;
    // Declared after reader, so this handle is destroyed before the database it belongs to.
    std::unique_ptr<PlainFont> user;
    if (c.presentVersion) {
      present = NewRecord("Present");
      present->SetUniqueId(id);
      // Takes the id of the record in the file, which makes the two collide when the file is read.
      present->SetVersion(c.presentVersion);
      reader.Database().AddRecord(present);
      if (c.presentInUse) {
        // FindRecord already counts the record for its caller and the handle counts it again. One
        // count is taken off afterwards, or the record would never drop to zero and live would
        // stay too high. The order matters: the handle has to hold the record before the count is
        // lowered.
        user = std::make_unique<PlainFont>(reader.Database().FindRecord(id, 0), &reader);
        present->SetHandleCount(present->GetHandleCount() - 1);  // FindRecord's count
      }
    }
    ASSERT_EQ(reader.Database().RestoreFromFile(Wide(page)), 1);
    GFontImp* found = reader.Database().FindRecord(id, 0);
    ASSERT_NE(found, nullptr);
    PlainFont holder(found, &reader);
    holder.GetRecord()->SetHandleCount(holder.GetRecord()->GetHandleCount() - 1);  // FindRecord's count
    // A record that only the database holds gives way even to a lower version, 4 over 6. One that
    // a font is using stays the same object: a lower version is dropped, and a higher one is
    // merged into it and raises its version.
    EXPECT_EQ(found->GetVersion(), c.wantVersion);
    EXPECT_EQ(found->GetMetrics().faceName == RWCString("Written"), c.wantReplaced);
    if (c.presentInUse) {
      EXPECT_EQ(present->merged, c.wantVersion > c.presentVersion ? 1 : 0);
    }
    if (c.wantReplaced) {
      EXPECT_EQ(found->GetProviderFontId(), 0u);
    }
  }
}

// Within one file the later, higher version of a record replaces the
// earlier one the database alone holds.
TEST_F(FontStateFiles, TheHigherVersionWinsWithinOneFile) {
  CountedRecord older(Description("Older"));
  older.SetVersion(2);
  CountedRecord newer(Description("Newer"));
  newer.SetUniqueId(older.GetUniqueId());
  newer.SetVersion(7);
  // One record as it stands in a font-state file: its unique id as a 32-bit key, then the stored
  // record itself.
  auto entry = [&](const CountedRecord& r) {
    std::string key(4, '\0');
    zktest::Put32(&key, 0, static_cast<int32_t>(r.GetUniqueId()));
    return key + zktest::Save(r, zktest::StoredForm::kFile);
  };
  std::string count(8, '\0');
  // Byte 4 is the low byte of the second little-endian count, so the header announces no font
  // files and two records.
  count[4] = 2;
  const std::string path = dir_.File("twice.fnt");
  for (const bool newerFirst : {false, true}) {
    SCOPED_TRACE(newerFirst);
    // Both orders are tried: the newer record must replace the older one, and the older one must
    // not replace the newer.
    ASSERT_TRUE(zktest::WriteFile(path, count + (newerFirst ? entry(newer) + entry(older) : entry(older) + entry(newer))));
    Job reader(0xC09);
    ASSERT_EQ(reader.Database().RestoreFromFile(Wide(path)), 1);
    EXPECT_EQ(reader.Database().GetRecordCount(), 1u);
    GFontImp* found = reader.Database().FindRecord(older.GetUniqueId(), 0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetMetrics().faceName, RWCString("Newer"));
    // One count for the database and one from FindRecord. No handle takes the second one over, so
    // the next line gives it back by hand; otherwise the record would outlive the database.
    EXPECT_EQ(found->GetHandleCount(), 2u);
    found->SetHandleCount(1);
  }
}

TEST_F(FontStateFiles, AFileReadLastIsNotReadAgain) {
  Job writer(0xC04);
  const auto handle = SpoolFont(writer, NewRecord());
  const std::string page = dir_.File("shared.fnt");
  ASSERT_EQ(writer.Database().SaveToFile(Wide(page)), 1);
  Job reader(0xC05);
  ASSERT_EQ(reader.Database().RestoreFromFile(Wide(page)), 1);
  EXPECT_EQ(reader.Database().GetRecordCount(), 1u);
  ASSERT_TRUE(zktest::WriteFile(page, "garbage"));
  // The file now holds garbage, yet the call succeeds, because its name equals that of the last
  // file read and it is not opened again.
  EXPECT_EQ(reader.Database().RestoreFromFile(Wide(page)), 1) << "read once";
  EXPECT_EQ(reader.Database().GetLastFileRead(), Wide(page));
  // A failed read forgets the name, so the next replay reads it again.
  ASSERT_TRUE(zktest::WriteFile(dir_.File("other.fnt"), "bad"));
  EXPECT_EQ(reader.Database().RestoreFromFile(Wide(dir_.File("other.fnt"))), 0);
  // The failure just before cleared the remembered name, so the page is really read this time and
  // its garbage makes the call fail.
  EXPECT_EQ(reader.Database().RestoreFromFile(Wide(page)), 0);
  EXPECT_TRUE(reader.Database().GetLastFileRead().IsEmpty());
}

TEST_F(FontStateFiles, ReleaseAllDeletesTheFilesWritten) {
  const std::string page = dir_.File("gone.fnt");
  const int before = CountedRecord::live;
  {
    Job job(0xC06);
    (void)SpoolFont(job, NewRecord());
    // The temporary font handle is already gone, so the database alone has kept the record alive
    // until this save.
    ASSERT_EQ(job.Database().SaveToFile(Wide(page)), 1);
    EXPECT_TRUE(std::filesystem::exists(page));
  }
  EXPECT_FALSE(std::filesystem::exists(page));
  EXPECT_EQ(CountedRecord::live, before) << "the database let go of its record";
}

// Font-state files are untrusted: forged counts and kinds are refused.
TEST_F(FontStateFiles, ForgedFilesAreRefused) {
  Job writer(0xC07);
  const auto handle = SpoolFont(writer, NewRecord());
  const std::string page = dir_.File("good.fnt");
  ASSERT_EQ(writer.Database().SaveToFile(Wide(page)), 1);
  const std::string good = zktest::ReadFile(page);
  std::string hugeCount = good;
  // Overwrites the second count, the number of records, and leaves the rest of the file as it was.
  zktest::Put32(&hugeCount, 4, static_cast<int32_t>(0xFFFFFFF0u));
  std::string wrongKind(8, '\0');
  wrongKind[4] = 1;
  // A four-byte key followed by a well-formed object of another class. The bytes can be read, so
  // the refusal has to come from a check of the object's kind.
  wrongKind += zktest::Save(GTextString(), zktest::StoredForm::kFile).insert(0, std::string(4, '\x07'));
  const std::pair<const char*, std::string> forged[] = {
      {"record count far past the data", hugeCount},
      {"cut short", good.substr(0, good.size() - 3)},
      {"a record of another kind", wrongKind},
      {"font files without a pool", std::string("\x01\0\0\0", 4) + good.substr(4)},
  };
  int n = 0;
  for (const auto& [what, bytes] : forged) {
    SCOPED_TRACE(what);
    const std::string path = dir_.File("forged" + std::to_string(n++));
    ASSERT_TRUE(zktest::WriteFile(path, bytes));
    Job reader(0xC08);
    // Cleared for each case, so that every forged file has to report an error itself as well as
    // make the read return 0.
    RWClearInputErrors();
    EXPECT_EQ(reader.Database().RestoreFromFile(Wide(path)), 0);
    EXPECT_GT(RWInputErrorCount(), 0u);
  }
}

// ----------------------------------------------------------- download face

TEST(DownloadFace, RoundTripsInEveryForm) {
  const GDownloadFace withFont(new TextFont(GFont::kTrueTypeFont, ' ', 0), 17);
  const GDownloadFace without(nullptr, 4);
  for (const GDownloadFace* face : {&withFont, &without}) zktest::ExpectRoundTrip(*face);
  EXPECT_EQ(zktest::RowsKeptIn("jobstream/fonthandle"), std::set<std::string>{"GDownloadFace"});
  // The nil object takes 10 bytes here.
  EXPECT_EQ(without.ContentsSize(), without.GCommand::ContentsSize() + 18);
  // 8 bytes of the command's own follow the stored font. Without a font that makes 10 + 8 = 18,
  // the number used above.
  EXPECT_EQ(withFont.ContentsSize(), withFont.GCommand::ContentsSize() + withFont.GetFont()->ObjectStoredSize() + 8);
}

TEST(DownloadFace, FieldsCopiesAndDispatch) {
  GDownloadFace face(new TextFont(GFont::kBitmapFont, ' ', 0), 3);
  EXPECT_EQ(face.SetFaceName(std::string(200, 'n').c_str()), 1);
  // One more than the longest name, for the terminator. A name of 200 characters is cut to 128 and
  // the setter still answers 1, so callers are not told about the cut.
  char name[GDownloadFace::kMaxFaceName + 1];
  ASSERT_EQ(face.GetFaceName(name), 1);
  EXPECT_EQ(std::string(name), std::string(128, 'n'));
  face.SetFaceCode(9);
  face.SetFaceValue(10);
  const GDownloadFace copy(face);
  // The copy compares equal even though its face code, value and name start out empty, so equality
  // does not look at those fields. The font is duplicated, not shared. The number given to the
  // constructor does count: 4 and 3 below are unequal.
  EXPECT_TRUE(copy.IsEqualTo(&face));
  EXPECT_NE(copy.GetFont(), face.GetFont());
  EXPECT_EQ(copy.GetFaceCode(), 0);
  EXPECT_EQ(copy.GetFaceValue(), 0u);
  ASSERT_EQ(copy.GetFaceName(name), 1);
  EXPECT_EQ(name[0], '\0');
  const GDownloadFace three(nullptr, 3);
  EXPECT_FALSE(GDownloadFace(nullptr, 4).IsEqualTo(&three));
  zktest::RecordingPeripheral peripheral;
  EXPECT_EQ(face.DispatchTo(&peripheral), 0);
  EXPECT_EQ(peripheral.Calls(), (std::vector<zktest::HandlerCall>{{"HandleDownloadFace", &face}}));
  EXPECT_TRUE(face.IsKindOf(806) && face.IsKindOf(601) && face.IsKindOf(751));
}

TEST(DownloadFace, SetFontReleasesTheFontItReplaces) {
  const int before = TextFont::live;
  {
    GDownloadFace face(new TextFont(GFont::kBitmapFont, ' ', 0), 3);
    auto* next = new TextFont(GFont::kTrueTypeFont, ' ', 0);
    EXPECT_EQ(face.SetFont(next), 1);
    EXPECT_EQ(TextFont::live, before + 1);
    // Setting the font it already has must not release it first, or the face would be left with a
    // deleted font.
    face.SetFont(next);
    EXPECT_EQ(face.GetFont(), next);
    face.ReplaceFont(nullptr);
    // Replacing with null also releases the old font, and the destructor then finds nothing more
    // to release, which the same count after the scope confirms.
    EXPECT_EQ(TextFont::live, before);
  }
  EXPECT_EQ(TextFont::live, before);
}

TEST(DownloadFace, WritingCapturesTheFaceInTheFontsMode) {
  for (const int32_t kind : {GFont::kBitmapFont, GFont::kTrueTypeFont}) {
    SCOPED_TRACE(kind);
    auto* font = new TextFont(kind, ' ', 0);
    GDownloadFace face(font, 17);
    (void)face.ContentsSize();
    EXPECT_TRUE(font->FaceCaptures().empty()) << "counting captures nothing";
    (void)zktest::Save(face, zktest::StoredForm::kFile);
    // A bitmap font is captured in mode 1 and a TrueType font in mode 2, each with the 17 given to
    // the face.
    const std::pair<int32_t, int32_t> want{kind == GFont::kBitmapFont ? 1 : 2, 17};
    EXPECT_EQ(font->FaceCaptures(), (std::vector<std::pair<int32_t, int32_t>>{want}));
    // Taking ownership captures the face once more, in addition to the capture made by writing.
    face.OwnData();
    EXPECT_EQ(font->FaceCaptures().size(), 2u);
  }
}

// ------------------------------------------------------------- real fonts

// A TrueType record over a real font file: ready once its tables are
// loaded; a text capture keeps the outlines of the text's glyphs.
class FileRecord : public GFontImp {
  RW_DECLARE_COLLECTABLE(FileRecord)

 public:
  static constexpr RWClassID kClassId = 0x7E73;
  FileRecord() = default;
  FileRecord(const GFontDescription& d, GTTFontFileImp* file) : GFontImp(d), file_(file) {}
  bool IsKindOf(RWClassID id) const override { return id == kClassId || GFontImp::IsKindOf(id); }
  // A record without a file is never ready, and the test on file_ comes first so that it is not
  // reached through null. Loading the tables is part of the question, so asking for readiness can
  // change the file's state.
  int32_t IsReady() override { return file_ && file_->LoadTables(nullptr, GetMetrics().characterSet); }
  int32_t CaptureTextGlyphs(const GTextString& text, int32_t mode) override {
    // Without the TrueType bit there are no outlines to keep, so this counts as success and leaves
    // the glyph cache alone. Otherwise the first glyph that cannot be captured ends the loop with
    // 0. This path needs a record that was built with a file.
    if (!(mode & GFont::kCaptureTrueType)) return 1;
    for (uint32_t i = 0; i < text.GetLength(); ++i) {
      const uint32_t glyph = file_->GetGlyphIndex(nullptr, 0, text.GetCharAt(i), GetMetrics().characterSet);
      if (!file_->CaptureGlyph(nullptr, glyph, text.GetCharAt(i), 0, GetMetrics().characterSet, nullptr)) return 0;
    }
    return 1;
  }

 private:
  GTTFontFileImp* file_ = nullptr;  // borrowed
};
RW_DEFINE_COLLECTABLE(FileRecord, FileRecord::kClassId, "ZkFileRecord")

// Advances from the file's hmtx, in font units.
class FileWidths : public GFontProvider {
  RW_DECLARE_COLLECTABLE(FileWidths)

 public:
  static constexpr RWClassID kClassId = 0x7E74;
  FileWidths() = default;
  explicit FileWidths(GTTFontFileImp* file) : file_(file) {}
  bool IsKindOf(RWClassID id) const override { return id == kClassId || GFontProvider::IsKindOf(id); }
  // Always refuses, so a caller has to ask for widths one code at a time.
  int32_t GetCharWidthRange(GProviderFontId, uint16_t, uint16_t, int16_t*) override { return 0; }
  int32_t GetCharWidth(GProviderFontId, uint16_t code, int16_t& width) override {
    uint16_t advance = 0;
    int16_t bearing = 0;
    const uint32_t glyph = file_->GetGlyphIndex(nullptr, 0, code, 16);
    // Glyph 0 means that the font has no glyph for the code. It is reported as no width, so that
    // the caller falls back to the default character.
    if (!glyph || !file_->GetHMetrics(nullptr, glyph, &advance, &bearing)) return 0;
    width = static_cast<int16_t>(advance);
    return 1;
  }
  int32_t QueryCellFirst(GProviderFontId, int16_t, int32_t, int32_t) override { return 0; }
  int32_t QueryCellSecond(GProviderFontId, int16_t, int32_t, int32_t) override { return 0; }

 private:
  GTTFontFileImp* file_ = nullptr;  // borrowed
};
RW_DEFINE_COLLECTABLE(FileWidths, FileWidths::kClassId, "ZkFileWidths")

struct RealFont {
  const char* path;
  std::u16string text;
};

class FontHandleOnRealFonts : public testing::TestWithParam<RealFont> {};

TEST_P(FontHandleOnRealFonts, WidthsAndCapturesAgreeWithFreeType) {
  const RealFont& param = GetParam();
  ASSERT_TRUE(std::filesystem::exists(param.path)) << "scripts/deps installs " << param.path;
  const std::string bytes = zktest::ReadFile(param.path);
  // The image and the FreeType face both read from bytes, which must therefore outlive them.
  // FT_New_Memory_Face does not copy its data.
  GTTFontFileImage file(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  ASSERT_EQ(FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                               static_cast<FT_Long>(bytes.size()), 0, &face), 0);
  GFontDescription d;
  d.metrics.characterSet = 16;
  d.metrics.defaultChar = ' ';
  auto* record = new FileRecord(d, &file);
  record->SetProvider(new FileWidths(&file));
  // Destroying this handle deletes the record. The record and its provider only borrow file, which
  // is declared earlier and so is destroyed after them.
  PlainFont font(record, nullptr);
  const GTextString text = Text(param.text);
  std::unique_ptr<GAdvanceArray> widths(GAdvanceArray::NewZeroed(text.GetLength()));
  ASSERT_EQ(font.GetTextWidths(text, *widths), 1);
  // The bitmap mode must come first, since the TrueType capture below fills the cache that the
  // next line counts. It must not mark the font as prepared either: the second call would then
  // succeed at once without capturing, and the cache checks in the loop would fail.
  EXPECT_EQ(font.PrepareTextForSpool(text, GFont::kCaptureBitmap), 1);
  EXPECT_EQ(file.GetGlyphCache() ? file.GetGlyphCache()->GetGlyphCount() : 0u, 1u) << "glyph 0 only";
  ASSERT_EQ(font.PrepareTextForSpool(text, GFont::kCaptureTrueType), 1);
  for (uint32_t i = 0; i < text.GetLength(); ++i) {
    const uint16_t code = text.GetCharAt(i);
    SCOPED_TRACE(code);
    const FT_UInt glyph = FT_Get_Char_Index(face, code);
    ASSERT_NE(glyph, 0u);
    FT_Fixed advance = 0;
    // FT_LOAD_NO_SCALE returns the advance in font units, the same units that FileWidths reads
    // from the file, so the two compare without any scaling.
    ASSERT_EQ(FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &advance), 0);
    EXPECT_EQ(widths->Get(i), advance);
    GByteBuffer* data = nullptr;
    // Fills data with a buffer that the caller has to delete.
    EXPECT_GT(file.GetCachedGlyphData(glyph, &data), 0u) << "captured before spooling";
    delete data;
  }
  // The face goes before its library, because FT_Done_FreeType also destroys the faces still open
  // and would leave this pointer dangling.
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

// The second text mixes a Latin letter, a hiragana and a kanji, so it reaches codes far beyond the
// Latin range. The name function knows two fonts only: a third entry needs a name of its own,
// since gtest requires the names in a suite to be unique.
INSTANTIATE_TEST_SUITE_P(Fonts, FontHandleOnRealFonts,
                         testing::Values(RealFont{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", u"Hello"},
                                         RealFont{"/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf",
                                                  u"A\u3042\u6F22"}),
                         [](const auto& info) { return std::string(info.index == 0 ? "DejaVuSans" : "IpaGothic"); });

}  // namespace fonthandle_test
}  // namespace
