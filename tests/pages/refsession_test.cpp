// The session over the reference printer, its driver services and the
// host's record: the Quick Set pool in the printer's data, defaults, custom
// media, the paper list and what the model gives the adaptors.
#include <gtest/gtest.h>

#include <algorithm>

#include "config/attrcomp.h"
#include "config/custmed.h"
#include "config/media.h"
#include "config/valattr.h"
#include "pages/feature.h"
#include "pages/uiutil.h"
#include "pagesfixture.h"
#include "rw/rwerr.h"
#include "services/osfactry.h"
#include "services/uiext.h"
#include "support/refprinter.h"

namespace {
namespace refsession_test {

using namespace zkpages;

// A sheet of the reference printer as the host hands it to the pages.
struct ReferenceSheet {
  // The session is built even when the services are missing, so tests check Services() or the
  // settings themselves.
  ReferenceSheet() {
    data.services = printer.Services();
    data.documentSettings = printer.Services() ? printer.Services()->CreateDefaultSettings() : nullptr;
    session = std::make_unique<GUISession>(&data);
  }
  ~ReferenceSheet() {
    // The session uses the settings, so it ends before they are dropped.
    session.reset();
    GUISession::ObjectDropper()(data.documentSettings);
  }
  int16_t Value(uint32_t key) {
    // Shows up in a failed expectation when the key could not be read.
    int16_t v = -999;
    session->GetSettingsAccessor().GetValue(key, v);
    return v;
  }

  zktest::ReferencePrinter printer;
  GUIData data;
  std::unique_ptr<GUISession> session;
};

const RWWString kPool(u"QuicksetPool");

TEST(PagesReference, TheQuickSetPoolIsLoadedOnceAndSavedWhenTheSessionEnds) {
  ReferenceSheet sheet;
  ASSERT_NE(sheet.printer.Services(), nullptr);
  int32_t loaded = -1;
  MPersistentObject* pool = sheet.session->LoadQuickSetPool(loaded);
  ASSERT_NE(pool, nullptr);
  // The result says whether the pool was there already: 0 for one newly made, 1 for one held by
  // the session or read from the store.
  EXPECT_EQ(loaded, 0);  // nothing stored yet
  EXPECT_EQ(pool->GetKey(), kQuickSetPoolKey);
  auto* set = new GAttributeComposite(0);
  set->Add(new GStringAttribute("Mine", 376));
  pool->Add(set);
  // The second call gives the same object, so the set added through the first pointer is kept and
  // not read over.
  EXPECT_EQ(sheet.session->LoadQuickSetPool(loaded), pool);
  EXPECT_EQ(loaded, 1);
  sheet.session.reset();

  sheet.session = std::make_unique<GUISession>(&sheet.data);
  MPersistentObject* again = sheet.session->LoadQuickSetPool(loaded);
  EXPECT_EQ(loaded, 1);
  ASSERT_EQ(again->GetChildCount(), 1u);
  EXPECT_NE(again->FindByKey(376), nullptr);

  // A change record of the pool puts the saved copy back.
  sheet.session->RecordChange(again, {});
  again->RemoveAll();
  sheet.session->UndoAllChanges();
  // Asks the session for the pool again, as the undo may have put another object in its place.
  EXPECT_EQ(sheet.session->HeldQuickSetPool()->GetChildCount(), 1u);
}

TEST(PagesReference, AStoredPoolOfAnotherKindIsRefusedAndKept) {
  ReferenceSheet sheet;
  GDriverServices* services = sheet.printer.Services();
  ASSERT_NE(services, nullptr);
  // A single value where a group is expected: it can be read as an object, but it cannot serve as
  // a pool.
  GValueAttribute wrong(5, 77);
  ASSERT_EQ(GetOSFactory()->SaveObject(services, kPool, &wrong), 1);
  RWClearInputErrors();
  int32_t loaded = -1;
  MPersistentObject* pool = sheet.session->LoadQuickSetPool(loaded);
  EXPECT_EQ(loaded, 0);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->GetChildCount(), 0u);
  EXPECT_EQ(pool->GetKey(), kQuickSetPoolKey);
  EXPECT_GT(RWInputErrorCount(), 0u);
  // The session ends here, the moment at which a pool would be saved. The stored object must still
  // be the value and not the empty pool that was used in its stead.
  sheet.session.reset();
  std::unique_ptr<MPersistentObject, GUISession::ObjectDropper> stored(GetOSFactory()->RestoreObject(services, kPool, 0));
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->ClassId(), kValueClass);
  sheet.session = std::make_unique<GUISession>(&sheet.data);
}

TEST(PagesReference, RestoreDefaultsReplacesTheHostsSettings) {
  ReferenceSheet sheet;
  ASSERT_NE(sheet.data.documentSettings, nullptr);
  sheet.session->GetSettingsAccessor().SetValue(291, 5);
  // A key of the UI state, set beside the document setting 291. Restoring puts 291 back from 5 to
  // 1 but leaves this one at 2.
  sheet.session->GetUIStateAccessor().SetValue(0x40000030, 2);
  // Kept for comparing only: the object is replaced below and must not be followed afterwards.
  MPersistentObject* before = sheet.data.documentSettings;
  sheet.session->RestoreDefaults();
  EXPECT_NE(sheet.data.documentSettings, before);
  // The host's record and the session must point to the same new settings, or the host would go on
  // with the replaced ones.
  EXPECT_EQ(sheet.data.documentSettings, sheet.session->GetDocumentSettings());
  EXPECT_EQ(sheet.Value(291), 1);
  EXPECT_EQ(sheet.Value(0x40000030), 2);
  EXPECT_NE(sheet.session->GetSettingsAccessor().FindGroup(1101), nullptr);
}

TEST(PagesReference, CustomSizesGiveTheirMediumAndFormsWithoutOneGiveLetter) {
  ReferenceSheet sheet;
  GUISession& s = *sheet.session;
  MPersistentObject* sizes = s.GetCustomSizes();
  ASSERT_NE(sizes, nullptr);
  sizes->Add(new GCustomMediaSize(0x4001, RWCString("Card"), 0, 400, 600, 0));
  GSettingsAccessor view = s.GetSettingsAccessor();
  // The second round asks for the same medium again. The UI state must then still hold just one,
  // which is counted below.
  for (int round = 0; round < 2; ++round) {
    GMedia* medium = view.GetMediaForPaper(0x4001, 0, 600);
    ASSERT_NE(medium, nullptr);
    EXPECT_EQ(medium->GetKey(), kCustomMediaKey);
    // The size is given in hundredths of an inch: 400 / 100 * 600 = 2400.
    EXPECT_EQ(medium->GetPageSize()->x, 2400);  // 4 inches at 600 dpi
    EXPECT_EQ(s.FindUIStateObject(kCustomMediaKey), medium);
  }
  uint32_t held = 0;
  std::unique_ptr<GCompositeIterator> it(s.GetUIStateGroup()->CreateIterator());
  while (it->Advance()) held += it->Current()->GetKey() == kCustomMediaKey;
  EXPECT_EQ(held, 1u);
  // No custom size has the id 0x4005, so the medium with id 1 is given instead of null.
  GMedia* fallback = view.GetMediaForPaper(0x4005, 0, 600);
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(fallback->GetMediaId(), 1);
  GMedia* letter = view.GetMediaForPaper(1);
  ASSERT_NE(letter, nullptr);
  EXPECT_EQ(letter->GetXResolution(), 600);
}

TEST(PagesReference, PaperIdsOfferedWithAndWithoutFitToPaper) {
  ReferenceSheet sheet;
  GSettingsAccessor view = sheet.session->GetSettingsAccessor();
  std::vector<int16_t> all, bounded;
  // With 270 at 1 the list is taken without size bounds; with 0 it is bounded. Both are read from
  // the same settings, so only this switch can make them differ.
  view.SetValue(270, 1);
  ASSERT_EQ(view.GetValueList(189, all), 1);
  view.SetValue(270, 0);
  ASSERT_EQ(view.GetValueList(189, bounded), 1);
  EXPECT_NE(std::find(all.begin(), all.end(), 1), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), 23), all.end());
  // Legal is longer than the largest custom size allows only when it is
  // within the bounds: every bounded id is offered without bounds too.
  for (int16_t id : bounded) EXPECT_NE(std::find(all.begin(), all.end(), id), all.end()) << id;
  EXPECT_LE(bounded.size(), all.size());
  EXPECT_NE(std::find(bounded.begin(), bounded.end(), 1), bounded.end());
}

TEST(PagesReference, WhatTheModelGivesTheAdaptors) {
  // Declared before the sheet, so that the module outlives the session.
  zktest::TestResourceModule module;
  ReferenceSheet sheet;
  GUISession& s = *sheet.session;
  EXPECT_EQ(s.GetDeviceResolution(), 300);
  EXPECT_EQ(IsPaperFromInstalledTray(s, 1), 1);
  // A custom size id is accepted here although no such size has been added.
  EXPECT_EQ(IsPaperFromInstalledTray(s, 0x4001), 1);
  const std::u16string help(s.GetHelpFilePath().Data());
  EXPECT_EQ(help, u"ZKPRINT.HLP");  // no own module set
  GPrintModeFeature mode(&s);
  std::vector<int32_t> indexes;
  s.GetSettingsAccessor().SetValue(260, 1);
  mode.ListAvailable(indexes);
  // Paper 1 is chosen here and paper 23 below. The modes on offer depend on the paper, and only
  // index 0 is in both lists.
  EXPECT_EQ(indexes, (std::vector<int32_t>{0, 1, 5, 9, 10}));  // no 11x17 or A3
  s.GetSettingsAccessor().SetValue(260, 23);
  mode.ListAvailable(indexes);
  // The vector still held the first result, so ListAvailable replaces its contents and does not
  // append.
  EXPECT_EQ(indexes, (std::vector<int32_t>{0, 3, 7}));
  GPrintQualityFeature quality(&s);
  std::vector<int32_t> qualities;
  quality.ListAvailable(qualities);
  EXPECT_EQ(qualities.size(), 2u);
  // Agrees with the list above: two qualities are offered, and 1200 is not among the available
  // ones.
  EXPECT_EQ(quality.Is1200Available(), 0);
  EXPECT_NE(s.GetFormMapping(), nullptr);
  EXPECT_NE(s.GetResourceMapping(), nullptr);
}

}  // namespace refsession_test
}  // namespace
