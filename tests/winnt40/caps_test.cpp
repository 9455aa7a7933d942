// What the user-interface library answers about the printer: capabilities
// by index in both builds, and the job query with its reason texts.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/spooler/winspool.h"
#include "services/devmode.h"
#include "winnt40/nt40qddi.h"
#include "winnt40/uifixture.h"

namespace zktest {
namespace {
namespace caps_test {

// Checks what the library reports about the fixture's reference printer: numbers and filled
// buffers through Ask, and accepted or refused jobs through JobQuery, which extends the class. A
// test that needs entries asks for the count first, sizes its buffer from it and asks again. Many
// buffers are one entry too long and filled with a marker such as 77, 0xAAAA or '#', so a write
// past the answer shows. The driver model, the application flags and the cached form list outlive
// a single call, which makes the order of calls inside a test matter.
class Capabilities : public UIFixture {
 protected:
  // With both defaults this is a plain query: no entries are written and the printer's own
  // settings apply. The length of output is not passed on, so the caller must size it for the
  // index asked.
  int32_t Ask(uint16_t index, void* output = nullptr, const uint8_t* devmode = nullptr) {
    return zkui::DrvDeviceCapabilities(Printer(), kReferencePrinter, index, output, devmode);
  }
  // The printer's default device mode.
  std::vector<uint8_t> DefaultDevMode() {
    // 1172 bytes is the 220-byte public part plus the 952 private bytes, the answers to indexes 8
    // and 9.
    std::vector<uint8_t> dm(1172, 0);
    EXPECT_EQ(zkui::DrvDocumentProperties(nullptr, Printer(), kReferencePrinter, dm.data(), nullptr,
                                          zkui::DM_OUT_BUFFER),
              1);
    return dm;
  }
};

// The answers without output that do not depend on the forms or the bins;
// -2 marks an index the NT 4.0 build answers as unknown.
TEST_F(Capabilities, EachIndexAnswersInBothBuilds) {
  // Each row holds the answer under model 1, and newer tells whether model 0 knows the index.
  // Index 33 gives 5 and then -1; index 32 gives 1 under both. A row such as 24 expects -1 in
  // either build.
  struct Row {
    uint16_t index;
    int32_t userMode;  // ZKUI3
    bool newer;        // -1 in ZKUI2
  } rows[] = {
      {7, 1, false},      // duplex unit installed
      {8, 220, false},    {9, 952, false},   {10, 0x401, false}, {14, 0, false},
      {15, 3, false},     {17, 90, false},   {18, 9999, false},  {19, -1, false},
      {24, -1, false},    {25, 1, true},     {27, 1, true},      {29, 0, true},
      {30, 0, true},      {32, 1, false},    {33, 5, true},      {34, 19, true},
      {35, 19, true},      {36, -1, false},   {19290, 1538, false}, {13, 2, false},
  };
  for (int32_t userMode : {1, 0}) {
    zkui::SetUserModeDriverModel(userMode);
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << "index " << row.index << " build " << userMode);
      // Two things share a name here: userMode is the build being tried, row.userMode the expected
      // answer. The && binds before the ?:, so -1 is expected only when the build is 0 and the row
      // is newer.
      EXPECT_EQ(Ask(static_cast<uint16_t>(row.index)), userMode == 0 && row.newer ? -1 : row.userMode);
    }
  }
}

TEST_F(Capabilities, WrittenAnswersFillOnlyTheirEntries) {
  // Five answers go into six slots, so the last 77 must survive.
  std::vector<int32_t> nup(6, 77);
  EXPECT_EQ(Ask(33, nup.data()), 5);
  EXPECT_EQ(nup, (std::vector<int32_t>{2, 4, 6, 9, 16, 77}));

  // Two 300 and 600 entries, each with a print-quality code: their pairs.
  std::vector<int32_t> pairs(6, 77);
  // The answer counts pairs, not integers: 2 means four values written, and the last two slots
  // keep 77.
  EXPECT_EQ(Ask(13, pairs.data()), 2);
  EXPECT_EQ(pairs, (std::vector<int32_t>{300, 300, 600, 600, 77, 77}));

  // One entry is 32 characters, and its last must be zero; the 33rd is the guard.
  std::vector<char16_t> personality(33, u'#');
  EXPECT_EQ(Ask(25, personality.data()), 1);
  EXPECT_EQ(personality[32], u'#');
  EXPECT_EQ(personality[31], 0);

  // A count of 0 still writes one zero word, so a caller that passes a buffer needs room for it.
  std::vector<uint16_t> dependencies(2, 0xAAAA);
  EXPECT_EQ(Ask(14, dependencies.data()), 0);
  EXPECT_EQ(dependencies[0], 0);
  EXPECT_EQ(dependencies[1], 0xAAAA);
}

TEST_F(Capabilities, HelpHintsWriteOnlyTheirTexts) {
  // The block is a 2-byte word and three 512-byte text fields at 2, 514 and 1026: 2 + 3 * 512 =
  // 1538.
  std::vector<uint8_t> block(1538, 0xCC);
  ASSERT_EQ(Ask(19290, block.data()), 1538);
  EXPECT_EQ(zkdm::Get16(block.data(), 0), 0x5049);
  EXPECT_STREQ(reinterpret_cast<const char*>(&block[2]), "ZKGDI6");
  EXPECT_STREQ(reinterpret_cast<const char*>(&block[514]), "syshnts.hlp");
  EXPECT_STREQ(reinterpret_cast<const char*>(&block[1026]), "hints_system");
  // The first byte after each terminator keeps its fill, so field tails are not cleared. "ZKGDI6"
  // takes 6 + 1 bytes, which makes 2 + 7 the first untouched one; the other texts take 12 and 13.
  EXPECT_EQ(block[2 + 7], 0xCC);
  EXPECT_EQ(block[514 + 12], 0xCC);
  EXPECT_EQ(block[1026 + 13], 0xCC);
  EXPECT_EQ(block[1537], 0xCC);
}

TEST_F(Capabilities, ShortDevModeApplicationsSeeNoDriverExtra) {
  zkui::SetLibraryAppFlags(0x100);
  // The flags reach only a newly made object, so the old ones must go before asking. Index 9 then
  // answers 0 in place of 952.
  DropObjects();
  EXPECT_EQ(Ask(9), 0);
}

// The names of a paper-names answer, each cut at its terminator.
std::vector<std::u16string> Names(const std::vector<char16_t>& slots, int32_t count) {
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < count; ++i) {
    const char16_t* slot = slots.data() + 64 * i;
    // A name that fills all 64 characters has no terminator, so the search is limited to the slot
    // and falls back to 64. Reading the slot as a plain C string would run into the next name.
    names.emplace_back(slot, std::u16string_view(slot, 64).find(u'\0') == std::u16string_view::npos
                                 ? 64
                                 : std::u16string_view(slot, 64).find(u'\0'));
  }
  return names;
}

TEST_F(Capabilities, FormsEndWithTheCustomEntry) {
  const int32_t count = Ask(16);
  // The count sizes every buffer below, so the test stops here if it is an error or too small.
  ASSERT_GT(count, 2);
  EXPECT_EQ(Ask(2), count);
  EXPECT_EQ(Ask(3), count);
  std::vector<char16_t> slots(64 * count + 1, u'#');
  ASSERT_EQ(Ask(16, slots.data()), count);
  EXPECT_EQ(slots.back(), u'#');
  const std::vector<std::u16string> names = Names(slots, count);
  EXPECT_NE(std::find(names.begin(), names.end(), u"Letter"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), u"A4"), names.end());
  EXPECT_EQ(names.back(), u"Custom Size");

  std::vector<uint16_t> numbers(count + 1, 0xAAAA);
  ASSERT_EQ(Ask(2, numbers.data()), count);
  EXPECT_EQ(numbers[count - 1], 256);
  EXPECT_EQ(numbers[count], 0xAAAA);
  // Indexes 16, 2 and 3 list the forms in the same order, so a position found among the names also
  // serves for the numbers and the sizes.
  const size_t letter = std::find(names.begin(), names.end(), u"Letter") - names.begin();
  EXPECT_EQ(numbers[letter], 1);  // the spooler's first form

  // Each form takes two integers, width then height. Letter is 8.5 x 11 inches, and at 254 tenths
  // of a millimetre to the inch that is 2159 and 2794.
  std::vector<int32_t> sizes(2 * count);
  ASSERT_EQ(Ask(3, sizes.data()), count);
  EXPECT_EQ(sizes[2 * letter], 2159);  // tenths of a millimetre
  EXPECT_EQ(sizes[2 * letter + 1], 2794);
}

TEST_F(Capabilities, FormsAreReadAgainOnlyAfterASettingsChange) {
  // This first query fills the cache, so it must come before the form is added.
  const int32_t before = Ask(16);
  FORM_INFO_1W form{};
  form.pName = const_cast<char16_t*>(u"Test Card");
  // Form sizes are in thousandths of a millimetre: this card is 100 x 150 mm.
  form.Size = {100000, 150000};
  form.ImageableArea = {0, 0, 100000, 150000};
  ASSERT_TRUE(AddFormW(Printer(), 1, reinterpret_cast<LPBYTE>(&form)));
  EXPECT_EQ(Ask(16), before);  // the cache is kept
  // A job's device mode other than the printer's marks the settings changed.
  std::vector<uint8_t> dm = DefaultDevMode();
  zkdm::Put16(dm.data(), zkdm::kCopies, 2);
  zkdm::Put32(dm.data(), zkdm::kFields, zkdm::Get32(dm.data(), zkdm::kFields) | zkdm::DM_COPIES);
  const int32_t after = Ask(16, nullptr, dm.data());
  EXPECT_EQ(after, before + 1);
  std::vector<char16_t> slots(64 * after);
  // No device mode is given this time, yet the new form is listed: the reread list has replaced
  // the cached one.
  Ask(16, slots.data());
  const std::vector<std::u16string> names = Names(slots, after);
  EXPECT_NE(std::find(names.begin(), names.end(), u"Test Card"), names.end());
}

TEST_F(Capabilities, CustomSizesPackHeightOverWidth) {
  // 3 x 5 inches up to 8.5 x 14 inches, in tenths of a millimetre.
  EXPECT_EQ(Ask(4), (1270 << 16) | 762);
  // 14 * 254 = 3556 goes in the high word and 8.5 * 254 = 2159 in the low one.
  EXPECT_EQ(Ask(5), (3556 << 16) | 2159);
}

TEST_F(Capabilities, BinsAreTheInstalledSources) {
  // The numbers and names below run in parallel and are not sorted: Tray 1 is 2 and Tray 2 is 1.
  const std::vector<uint16_t> expected = {7, 2, 1, 4};
  const std::vector<std::u16string> expectedNames = {u"Auto Select", u"Tray 1", u"Tray 2", u"Manual Feed"};
  ASSERT_EQ(Ask(6), 4);
  EXPECT_EQ(Ask(12), 4);
  std::vector<uint16_t> bins(5, 0xAAAA);
  ASSERT_EQ(Ask(6, bins.data()), 4);
  EXPECT_EQ(std::vector<uint16_t>(bins.begin(), bins.begin() + 4), expected);
  EXPECT_EQ(bins[4], 0xAAAA);
  std::vector<char16_t> names(24 * 4 + 1, u'#');
  ASSERT_EQ(Ask(12, names.data()), 4);
  EXPECT_EQ(names.back(), u'#');
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // The string is built up to the first zero, so each 24-character slot must hold its own
    // terminator.
    EXPECT_EQ(std::u16string(names.data() + 24 * i), expectedNames[i]);
  }
}

class JobQuery : public Capabilities {
 protected:
  // Answers the query for dm with a buffer of size characters (room for
  // at most 300) and keeps the text and the length needed.
  BOOL Query(const uint8_t* dm, uint32_t size) {
    // The buffer handed over starts at character 1, leaving a '#' on each side of the 300 usable
    // ones to show a stray write.
    text_.assign(302, u'#');
    GDevQueryPrintInfo info;
    info.hPrinter = Printer();
    info.pDevMode = dm;
    info.pszErrorStr = text_.data() + 1;
    info.cchErrorStr = size;
    const BOOL answer = zkui::DevQueryPrintEx(&info);
    needed_ = info.cchNeeded;
    return answer;
  }
  std::u16string text_;
  uint32_t needed_ = 0;
};

TEST_F(JobQuery, RecordChecksComeFirst) {
  GDevQueryPrintInfo info;
  info.hPrinter = Printer();
  EXPECT_TRUE(zkui::DevQueryPrintEx(&info));  // no device mode
  std::vector<uint8_t> dm(1172, 0);           // never looked at
  info.pDevMode = dm.data();
  // The unary + turns each lambda into a plain function pointer, giving the braced list a single
  // element type. Each change is applied to a fresh copy, so just one field is wrong at a time.
  for (auto change : {+[](GDevQueryPrintInfo& i) { i.cbSize = 20; }, +[](GDevQueryPrintInfo& i) { i.Level = 2; },
                      +[](GDevQueryPrintInfo& i) { i.hPrinter = nullptr; }}) {
    GDevQueryPrintInfo bad = info;
    change(bad);
    EXPECT_FALSE(zkui::DevQueryPrintEx(&bad));
    EXPECT_EQ(bad.cchNeeded, 0u);
  }
  EXPECT_TRUE(Query(DefaultDevMode().data(), 100));
  // An accepted job writes no text at all, not even a terminator.
  EXPECT_EQ(text_, std::u16string(302, u'#'));
}

TEST_F(JobQuery, EachReasonHasItsText) {
  struct Row {
    const char* what;
    uint32_t field;
    uint32_t at;
    int16_t value;
    std::u16string text;
  } rows[] = {
      {"paper", zkdm::DM_PAPERSIZE, zkdm::kPaperSize, 9999, u"Paper size not supported on the device"},
      {"tray", zkdm::DM_DEFAULTSOURCE, zkdm::kDefaultSource, 300,
       u"Mismatch: User selected a tray that has not been installed."},
      {"resolution", zkdm::DM_PRINTQUALITY | zkdm::DM_YRESOLUTION, zkdm::kPrintQuality, 450, u"Invalid resolution"},
      {"orientation", zkdm::DM_ORIENTATION, zkdm::kOrientation, 7, u"Invalid DEVMODE structure"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<uint8_t> dm = DefaultDevMode();
    zkdm::Put16(dm.data(), row.at, static_cast<uint16_t>(row.value));
    // The resolution row sets both field bits, so the vertical value must be 450 as well.
    if (row.at == zkdm::kPrintQuality) zkdm::Put16(dm.data(), zkdm::kYResolution, 450);
    zkdm::Put32(dm.data(), zkdm::kFields, zkdm::Get32(dm.data(), zkdm::kFields) | row.field);
    EXPECT_FALSE(Query(dm.data(), 300));
    EXPECT_EQ(text_.substr(1, row.text.size() + 1), row.text + u'\0');
    // The length needed includes the terminator: "Invalid resolution" has 18 characters and needs
    // 19.
    EXPECT_EQ(needed_, row.text.size() + 1);
  }
}

TEST_F(JobQuery, TheTextStaysInsideTheCallersBuffer) {
  const std::u16string tray = u"Mismatch: User selected a tray that has not been installed.";
  std::vector<uint8_t> dm = DefaultDevMode();
  zkdm::Put16(dm.data(), zkdm::kDefaultSource, 300);
  zkdm::Put32(dm.data(), zkdm::kFields, zkdm::Get32(dm.data(), zkdm::kFields) | zkdm::DM_DEFAULTSOURCE);
  // The size is halved before use, as for a count of bytes. 0 and 1 leave no room and nothing is
  // written; 100 gives 50 characters, 49 of text and the terminator; the last size holds the whole
  // 59-character text.
  struct Row {
    uint32_t size;
    size_t written;  // characters of text before the terminator
  } rows[] = {{0, 0}, {1, 0}, {100, 49}, {0x80000100, 59}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    EXPECT_FALSE(Query(dm.data(), row.size));
    EXPECT_EQ(text_[0], u'#');  // nothing before the buffer
    // The full length, 59 + 1 = 60, is reported however little fitted.
    EXPECT_EQ(needed_, tray.size() + 1);
    if (row.size / 2 == 0 || (row.size & 0x7FFFFFFF) < 2) {
      EXPECT_EQ(text_, std::u16string(302, u'#'));
      continue;
    }
    EXPECT_EQ(text_.substr(1, row.written), tray.substr(0, row.written));
    EXPECT_EQ(text_[1 + row.written], 0);
    EXPECT_EQ(text_[2 + row.written], u'#');
  }
}

}  // namespace caps_test
}  // namespace
}  // namespace zktest
