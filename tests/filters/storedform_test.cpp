// The stored forms of the spooling classes: each saves and restores through
// every form (inside the store's own reads, over spool files) to an equal
// object that saves again to the same bytes.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "config/gstate.h"
#include "filters/cmddisk.h"
#include "filters/pcdisk.h"
#include "filters/records.h"
#include "jobstream/jobcmd.h"
#include "spooltest.h"
#include "support/roundtrip.h"
#include "support/rowsites.h"

namespace {
namespace storedform_test {

TEST(SpoolStoredForms, HoldersAndPagesRoundTripOverSpoolFiles) {
  const zktest::SpoolDir dir;
  const GSpoolRestoreScope trusted;
  const GCountedPtr holder(new MPersistentCompositeOnDisk(dir.Name("h.st"), 1, 9));
  zktest::ExpectRoundTrip(*holder.Get());
  auto* page = new GCommandCompositeOnDisk(RWWString::FromUtf8(dir.File("p.tpg")), 1, 0);
  page->AdoptState(new GState(3));
  const GCountedPtr held(page);
  page->AddCounted(GObjectRef(new GNullCommand(1)));
  zktest::ExpectRoundTrip(*held.Get());
  const GCountedPtr imp(new MPersistentCompositeOnDiskImp);
  zktest::ExpectRoundTrip(*imp.Get());
}

// A holder that never had a file opens nothing when restored, so any reader
// may restore it; one stored as open on no file is refused.
TEST(SpoolStoredForms, HolderWithoutAFileRestoresAnywhere) {
  const MPersistentCompositeOnDisk nameless;
  zktest::ExpectRoundTrip(nameless);
  // The holder's own fields follow its version word: the state first.
  std::string forged = zktest::Save(nameless, zktest::StoredForm::kBinaryStream);
  const size_t version = forged.rfind(std::string("\x01\0\0\0\x02\0\0\0", 8));
  ASSERT_NE(version, std::string::npos);
  forged[version + 4] = MPersistentCompositeOnDisk::kOpen;
  bool clean = true;
  std::unique_ptr<RWCollectable> restored(zktest::Restore(forged, zktest::StoredForm::kBinaryStream, &clean));
  EXPECT_EQ(restored, nullptr);
  EXPECT_FALSE(clean);
}

// Records are collectables: the same save, restored, saves the same bytes.
TEST(SpoolStoredForms, RecordsRoundTripByteForByte) {
  const zktest::SpoolDir dir;
  const GSpoolRestoreScope trusted;
  auto* composite = new GRecordComposite(605, 7, 3);
  composite->AddChild(new GRecord(712, 8, 4));
  composite->AddChild(new GRecordProxy(781, 9, 5, new MPersistentCompositeOnDisk(dir.Name("n.st"), 0, 5)));
  const GRecordRef records[] = {GRecordRef(new GRecord(763, 0x2a, 5)), GRecordRef(new GRecordProxy(606, 1, 2, nullptr)),
                                GRecordRef(composite)};
  for (const GRecordRef& record : records) {
    SCOPED_TRACE(record->ClassId());
    for (const zktest::StoredForm form : zktest::AllForms()) {
      SCOPED_TRACE(zktest::FormName(form));
      const std::string bytes = zktest::Save(*record.Get(), form);
      if (form == zktest::StoredForm::kFile) {
        EXPECT_EQ(record->ObjectStoredSize(), bytes.size());
      }
      std::unique_ptr<RWCollectable> restored(zktest::Restore(bytes, form));
      ASSERT_NE(restored, nullptr);
      auto* back = dynamic_cast<GRecord*>(restored.get());
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(back->ClassId(), record->ClassId());
      EXPECT_EQ(back->Count(), record->Count());
      EXPECT_EQ(zktest::Save(*back, form), bytes);
      // Held from here, as the index holds its records.
      back->IncrementReference();
      GRecord::Release(static_cast<GRecord*>(restored.release()));
    }
  }
}

TEST(SpoolStoredForms, RowsOfTheFolderAreHere) {
  for (const char* name : {"MPersistentCompositeOnDisk", "MPersistentCompositeOnDiskImp",
                           "GCommandCompositeOnDisk", "GRecord", "GRecordProxy", "GRecordComposite"}) {
    EXPECT_TRUE(zktest::RowsKeptIn("filters").count(name)) << name;
  }
}

}  // namespace storedform_test
}  // namespace
