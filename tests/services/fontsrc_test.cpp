/*
 * Writes font metrics files, installs them as numbered font sources of a reference printer and
 * checks the font lists, source states and mass storage flag that result. A stored path leads
 * through GFontMetricsFile::Open to BuildFontList, and the services' refresh and sync carry such
 * lists on into the printer configuration. Printer data persists between the steps of a case, so
 * later expectations often rest on paths and states set earlier in it.
 */
#include "services/fontsrc.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "config/devfont.h"
#include "config/fontmtrc.h"
#include "harness/metricsfile.h"
#include "rw/rwerr.h"
#include "services/drvsrvcs.h"
#include "services/osfactry.h"
#include "support/bytes.h"
#include "support/refprinter.h"

namespace {
namespace fontsrc_test {

using zkfuzz::MetricsFont;
using zkfuzz::WriteMetricsFile;

// Names a value that packs the states of several sources into one number, two bits for each source
// as the worked case further down shows.
const RWWString kDisabled(u"DisabledMSDs");
const RWWString kMassStorage(u"MassStorageFonts");

class FontSources : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the cases can use services_ without
  // checking it again.
  void SetUp() override {
    services_ = printer_.Services();
    ASSERT_NE(services_, nullptr);
    factory_ = GetOSFactory();
  }

  // Writes bytes as a metrics file and names it as the source's path.
  void Install(int32_t source, const std::string& bytes, const std::string& name = "fonts.zkm") {
    // The default name is the same for all sources, so two sources installed at once need
    // different names or they would share one file.
    const std::string path = printer_.Store().File(name);
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the path is stored. Writing again under the same name replaces the old content.
    std::ofstream(path, std::ios::binary) << bytes;
    ASSERT_EQ(SetFontSourcePath(services_, source, RWWString::FromUtf8(path)), 1);
  }

  // Returns a list that the caller owns, or null when the file can't be opened or built. The list
  // outlives the local GFontMetricsFile, so it can't depend on that object.
  GDeviceFontList* Build(int32_t source) {
    GFontMetricsFile file(source, services_);
    uint32_t key = 0;
    if (!file.Open(key)) return nullptr;
    // A non-fatal check, because gtest's fatal ones need a function that returns void.
    EXPECT_EQ(key, FontSourceListKey(source));
    return file.BuildFontList();
  }

  zktest::ReferencePrinter printer_;
  GDriverServices* services_ = nullptr;
  GOSFactory* factory_ = nullptr;
};

MetricsFont Font(const char* face, std::vector<uint16_t> sets, uint16_t weight = 400,
                 uint16_t italic = 0, uint8_t type = 2) {
  MetricsFont f;
  f.faceName = face;
  // The prefix keeps the selection string different from the face name, so a mix-up of the two
  // would show.
  f.selection = std::string("sel:") + face;
  f.symbolSets = std::move(sets);
  f.weight = weight;
  f.italic = italic;
  f.typeByte = type;
  return f;
}

TEST(FontMetrics, CharacterSetsOfARecord) {
  // Code 207 maps to 16, and 16 becomes the record's set even when it isn't first: {57, 207, 5}
  // lists 8, 16, 3 but has set 16. Codes 5 and 6 together also give 16, appended after their own 3
  // and 53, whereas {8, 5} simply takes its first mapped set, 54.
  const struct {
    std::vector<uint16_t> codes;
    int32_t set;
    std::vector<int32_t> list;
  } rows[] = {
      {{207}, 16, {16}},
      {{5, 6}, 16, {3, 53, 16}},
      {{8, 5}, 54, {54, 3}},
      {{101}, 4, {4}},
      {{999}, 0, {0}},
      {{57, 207, 5}, 16, {8, 16, 3}},
  };
  for (const auto& row : rows) {
    GFontMetricsRecord record;
    record.symbolSets = row.codes;
    // No row expects -1, so an output that was never written fails the check.
    int32_t set = -1;
    std::vector<int32_t> list;
    RecordCharacterSets(record, set, list);
    EXPECT_EQ(set, row.set);
    EXPECT_EQ(list, row.list);
  }
  EXPECT_EQ(MapSymbolSetCode(214), 9);
  EXPECT_EQ(MapSymbolSetCode(7), 55);
  EXPECT_EQ(MapSymbolSetCode(0), 0);
}

TEST_F(FontSources, ShortFilesAndEmptyFiles) {
  // Too short a file gives no list at all, whereas a well-formed file without fonts gives an empty
  // list that still carries its header value and key.
  Install(2, std::string(35, '\0'));
  EXPECT_EQ(Build(2), nullptr);
  Install(2, WriteMetricsFile(7, {}));
  std::unique_ptr<GDeviceFontList> list(Build(2));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetCount(), 0u);
  EXPECT_EQ(list->GetHeaderValue(), 7u);
  EXPECT_EQ(list->GetKey(), 420u);
  // No path, no file.
  GFontMetricsFile none(3, services_);
  uint32_t key = 0;
  EXPECT_EQ(none.Open(key), nullptr);
  // The key is filled in even though Open fails, so a caller can tell which list belongs to a
  // source without a file. Source 2 has 420 and source 3 has 421.
  EXPECT_EQ(key, 421u);
  EXPECT_EQ(none.BuildFontList(), nullptr);
}

TEST_F(FontSources, ListAndEnumeration) {
  MetricsFont hidden = Font("Hidden", {5});
  // This is the default type 2 with the high bit set. It keeps the font out of the built list, yet
  // the enumeration still names it.
  hidden.typeByte = 0x82;
  MetricsFont fixedSize = Font("Bitmap", {8, 5}, 400, 0, 7);
  fixedSize.pitchFamily = 0x60;  // no family
  // Weights 700 and 699 sit on either side of the bold limit: just the first gets "-Bd" in the
  // enumeration.
  Install(4, WriteMetricsFile(3, {Font("Bold Italic", {207}, 700, 1, 3), Font("Plain", {101}, 699),
                                  hidden, Font("No Sets", {}), fixedSize}));
  std::unique_ptr<GDeviceFontList> list(Build(4));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetCount(), 3u);  // not the hidden one, not the one without sets
  GDeviceFontDescription d;
  ASSERT_EQ(list->GetDescription(0, d), 1);
  EXPECT_EQ(*d.GetFaceName(), RWCString("Bold Italic"));
  EXPECT_EQ(*d.GetSelectionString(), RWCString("sel:Bold Italic"));
  EXPECT_EQ(d.GetCharacterSet(), 16);
  EXPECT_EQ(d.IsScalable(), 2);
  EXPECT_EQ(d.GetFamily(), 0x20);
  EXPECT_EQ(d.GetSelectionMethod(), 3);  // flash
  // Index 2 is "Bitmap", the fifth font written, because skipped fonts leave no gap in the list.
  ASSERT_EQ(list->GetDescription(2, d), 1);
  EXPECT_EQ(d.GetCharacterSet(), 54);
  EXPECT_EQ(d.IsScalable(), 0);
  EXPECT_EQ(d.IsFixedPitch(), 1);  // an unknown type is fixed
  EXPECT_EQ(d.GetFamily(), 0);

  std::vector<std::string> names;
  GFontMetricsFile file(4, services_);
  uint32_t key = 0;
  ASSERT_NE(file.Open(key), nullptr);
  // A lambda without captures converts to a plain function pointer, so the vector has to travel
  // through the data argument.
  auto collect = [](const char* face, const char*, const uint8_t*, void* data) -> int32_t {
    static_cast<std::vector<std::string>*>(data)->push_back(face);
    return 2;
  };
  // The callback answers 2 for each of the four fonts it gets, and the enumeration returns their
  // sum, 4 * 2 = 8.
  EXPECT_EQ(file.EnumerateFonts(collect, &names), 8);
  EXPECT_EQ(names, (std::vector<std::string>{"Bold Italic -Bd -It", "Plain", "Hidden", "Bitmap"}));
}

TEST_F(FontSources, MalformedFilesAreRefusedWhole) {
  const std::string good =
      WriteMetricsFile(5, {Font("First", {5}), Font("Second", {5, 6, 8}, 400, 0, 4)});
  // The offset table starts at byte 32 with four bytes per record, so byte 36 holds the second
  // record's offset. Damaging that record leaves the first one sound.
  const uint32_t second = zktest::Get32(good, 36);
  struct Forgery {
    const char* what;
    size_t at;
    uint32_t value;
    int width;
  };
  // The wrapping count is 0x40000001: times four bytes per table entry it is 0x100000004, which is
  // just 4 in 32 bits and would pass a size check done in that width.
  const Forgery forgeries[] = {
      {"contents size beyond the file", 4, static_cast<uint32_t>(good.size() + 1), 4},
      {"contents size below the header", 4, 20, 4},
      {"record count beyond the contents", 28, 1000, 4},
      {"record count wrapping the table", 28, 0x40000001, 4},
      {"record offset outside", 36, static_cast<uint32_t>(good.size() - 10), 4},
      {"face name outside", second + 6, 0xFFFFFFF0, 4},
      {"face name length outside", second + 4, 0xFFFF, 2},
      {"selection outside", second + 12, static_cast<uint32_t>(good.size()), 4},
      {"seventeen symbol sets", second + 24, 17, 2},
      {"symbol sets past the end", second + 24, 16, 2},
  };
  for (const Forgery& f : forgeries) {
    SCOPED_TRACE(f.what);
    std::string bad = good;
    if (f.width == 4) {
      zktest::Put32(&bad, f.at, static_cast<int32_t>(f.value));
    } else {
      // Two-byte fields are written low byte first.
      bad[f.at] = static_cast<char>(f.value & 0xFF);
      bad[f.at + 1] = static_cast<char>(f.value >> 8);
    }
    Install(0, bad);
    // Clears the count so that an error seen below belongs to this file and not to an earlier one.
    RWClearInputErrors();
    EXPECT_EQ(Build(0), nullptr);  // not even the first, sound record
    EXPECT_GT(RWInputErrorCount(), 0u);
    GFontMetrics metrics;
    // Parses the same bytes without the file layer and requires that no record is left behind,
    // even though the first could have been read.
    EXPECT_FALSE(ParseFontMetrics(reinterpret_cast<const uint8_t*>(bad.data()), bad.size(), metrics));
    EXPECT_TRUE(metrics.records.empty());
  }
  // The undamaged bytes are accepted on the same source, which shows that the forged field alone
  // caused each refusal.
  Install(0, good);
  std::unique_ptr<GDeviceFontList> list(Build(0));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetCount(), 2u);
}

TEST_F(FontSources, PathsStatesAndFlags) {
  // The module directory may be empty, in which case a bare file name comes back as it was stored.
  const RWWString directory = factory_->GetModuleDirectory();
  ASSERT_EQ(factory_->SetPrinterDataString(services_, u"DiskFonts1", u"fonts.zkm"), 1);
  RWWString expected = directory;
  if (directory.Length()) {
    expected.Append(factory_->PathSeparator());
    expected.Append(RWWString(u"fonts.zkm"));
  } else {
    expected = RWWString(u"fonts.zkm");
  }
  EXPECT_EQ(GetFontSourcePath(services_, 2), expected);
  // A name that already contains a separator is returned as it is, without the module directory in
  // front.
  ASSERT_EQ(factory_->SetPrinterDataString(services_, u"DiskFonts1", u"a\\fonts.zkm"), 1);
  EXPECT_EQ(GetFontSourcePath(services_, 2), RWWString(u"a\\fonts.zkm"));
  if (directory.Length()) {
    // Written back relative to the module directory.
    SetFontSourcePath(services_, 3, expected);
    EXPECT_EQ(factory_->GetPrinterDataString(services_, u"DiskFonts2", RWWString()),
              RWWString(u"fonts.zkm"));
  }

  ASSERT_EQ(factory_->SetPrinterDataDword(services_, kDisabled, 0xFFFF), 1);
  EXPECT_EQ(GetFontSourceState(services_, 7), 3);
  // Source 7 uses bits 14 and 15. Going from state 3 to state 2 clears bit 14, which turns 0xFFFF
  // into 0xBFFF.
  EXPECT_EQ(SetFontSourceState(services_, 7, 2), 1);
  EXPECT_EQ(GetDisabledMSDs(services_), 0xBFFFu);
  EXPECT_EQ(GetFontSourceState(services_, 7), 2);
  ASSERT_EQ(factory_->SetPrinterDataDword(services_, kDisabled, 0xFFFFFFFF), 1);
  EXPECT_EQ(GetDisabledMSDs(services_), 0u);  // a failed read's -1 counts as 0

  // Every path empty: the flag goes to 0 once.
  for (int32_t i = 0; i < kFontSourceCount; ++i) {
    factory_->SetPrinterDataString(services_, FontSourceValueName(i), RWWString());
  }
  ASSERT_EQ(factory_->SetPrinterDataDword(services_, kMassStorage, 1), 1);
  // The return value reports a change of the flag and not the flag itself, so the second call
  // answers 0.
  EXPECT_EQ(UpdateMassStorageFontsFlag(services_), 1);
  EXPECT_FALSE(ReadMassStorageFontsFlag(services_));
  EXPECT_EQ(UpdateMassStorageFontsFlag(services_), 0);
  // A disabled DIMM does not count; an enabled one does.
  factory_->SetPrinterDataString(services_, u"DIMMFonts1", u"/x/dimm.zkm");
  SetFontSourceState(services_, 6, 2);
  EXPECT_EQ(UpdateMassStorageFontsFlag(services_), 0);
  SetFontSourceState(services_, 6, 1);
  // No file is written at this path: a stored path and an enabled state are enough to set the
  // flag.
  EXPECT_EQ(UpdateMassStorageFontsFlag(services_), 1);
  EXPECT_TRUE(ReadMassStorageFontsFlag(services_));

  EXPECT_EQ(FindFreeFontSource(services_, 6, 9), 7);  // the first without a path
  for (int32_t i = 6; i <= 9; ++i) factory_->SetPrinterDataString(services_, FontSourceValueName(i), u"/x/f");
  // Source 6 was left in state 1 above, so the search passes over it once all four sources have
  // paths.
  EXPECT_EQ(FindFreeFontSource(services_, 6, 9), 7);  // then the first not in use
  // A range whose first index lies above its last finds nothing.
  EXPECT_EQ(FindFreeFontSource(services_, 9, 6), kNoFontSource);
  // Indexes outside the sources answer 0 instead of failing.
  EXPECT_EQ(FontSourceListKey(12), 0u);
  EXPECT_EQ(FontSourceStorageClass(-1), 0);
}

TEST_F(FontSources, AddedFontsFollowTheSourcesAndReachTheInstalledLists) {
  Install(2, WriteMetricsFile(4, {Font("Disk Face", {5})}), "disk.zkm");
  std::unique_ptr<GDeviceFontListComposite> added(services_->RefreshAddedFonts());
  ASSERT_NE(added, nullptr);
  ASSERT_NE(added->FindByKey(420), nullptr);
  EXPECT_EQ(added->FindByKey(420)->GetHeaderValue(), 4u);
  EXPECT_EQ(GetFontSourceState(services_, 2), 1);
  EXPECT_TRUE(ReadMassStorageFontsFlag(services_));
  // Reads the list back from printer data, which shows that the refresh also stored its result.
  // The restored object belongs to the test.
  MPersistentObject* stored = factory_->RestoreObject(services_, u"AddedFonts", 0);
  ASSERT_NE(stored, nullptr);
  EXPECT_NE(stored->FindByKey(420), nullptr);
  MPersistentObject::DeleteIfUnheld(stored);

  // An older file does not replace the list, a newer one does.
  Install(2, WriteMetricsFile(3, {Font("Older", {5}), Font("Older 2", {5})}), "disk.zkm");
  added.reset(services_->RefreshAddedFonts());
  ASSERT_NE(added, nullptr);
  // The header value decides, not the content: 3 is below the stored 4, so the one-font list
  // stays, while 9 is above it and brings in the two-font list.
  EXPECT_EQ(added->FindByKey(420)->GetCount(), 1u);
  Install(2, WriteMetricsFile(9, {Font("Newer", {5}), Font("Newer 2", {5})}), "disk.zkm");
  added.reset(services_->RefreshAddedFonts());
  EXPECT_EQ(added->FindByKey(420)->GetCount(), 2u);

  services_->SyncAddedFonts(added.get());
  auto* installed = dynamic_cast<GDeviceFontListComposite*>(
      services_->GetPrinterConfiguration()->FindByKey(414));
  ASSERT_NE(installed, nullptr);
  EXPECT_NE(installed->FindByKey(420), nullptr);
  EXPECT_NE(installed->FindByKey(424), nullptr);  // the printer's own fonts stay
  // Null takes the added lists out again. The installed pointer from before is still used
  // afterwards, so the sync has to change that composite in place.
  services_->SyncAddedFonts(nullptr);
  EXPECT_EQ(installed->FindByKey(420), nullptr);
  EXPECT_NE(installed->FindByKey(424), nullptr);

  // The source's file goes: its list goes with it.
  std::remove(printer_.Store().File("disk.zkm").c_str());
  added.reset(services_->RefreshAddedFonts());
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->FindByKey(420), nullptr);
  EXPECT_EQ(GetFontSourceState(services_, 2), 0);
  EXPECT_FALSE(ReadMassStorageFontsFlag(services_));
}

}  // namespace fontsrc_test
}  // namespace
