/*
 * Restores a font database from the input, saves what it holds and restores that into a second
 * job's database, trapping unless the records compare equal. The input and the saved copy pass
 * through two scratch files. Records found in the first database stay held until the second has
 * been compared with them, and each find is paired with one Drop.
 */
#include <string>
#include <vector>

#include "harness/harness.h"
#include "harness/scratch.h"
#include "jobstream/font.h"
#include "jobstream/ftdtabse.h"
#include "jobstream/ttflpool.h"
#include "rw/rwerr.h"

// A record kind a font-state file may hold (the renderer's are not here).
class ZkFuzzFontRecord : public GFontImp {
  RW_DECLARE_COLLECTABLE(ZkFuzzFontRecord)

 public:
  static constexpr RWClassID kClassId = 0x7E08;
  ZkFuzzFontRecord() = default;
  bool IsKindOf(RWClassID id) const override { return id == kClassId || GFontImp::IsKindOf(id); }
};
RW_DEFINE_COLLECTABLE(ZkFuzzFontRecord, ZkFuzzFontRecord::kClassId, "ZkFuzzFontRecord")

namespace {

struct FontStateFiles {
  // Must stay ahead of the two paths: members are initialised in this order, and both paths are
  // made from it.
  zkfuzz::ScratchDir dir{"fontstate"};
  std::string in = dir.File("in"), out = dir.File("out");
};

class Pool : public GTTFontFilePool {
 public:
  // No font file is supplied for any id, so the databases work with a pool that answers null.
  GTTFontFile* FindOrCreate(GTTFontId) override { return nullptr; }
};

class Job : public GFontOwner {
 public:
  explicit Job(GTTFontFilePool* pool) : database(this, pool) {}
  uint32_t GetFontOwnerHandle() const override { return 0xF0; }
  GFontDatabase* GetFontDatabase() override { return &database; }
  GFontDatabase database;
};

RWWString Wide(const std::string& path) { return RWWString::FromUtf8(path); }

void Drop(GFontImp* record) { record->SetHandleCount(record->GetHandleCount() - 1); }

}  // namespace

ZkFuzzOutcome ZkFuzzFontState(const uint8_t* data, size_t size) {
  // One directory serves every call in the process; each run writes its input to the same path.
  static FontStateFiles files;
  zkfuzz::WriteWhole(files.in, data, size);
  const uint32_t errors = RWInputErrorCount();
  // Declared before both jobs, so it is destroyed after the databases that were given its address.
  Pool pool;
  Job job(&pool);
  const int32_t read = job.database.RestoreFromFile(Wide(files.in));
  if (!read && RWInputErrorCount() == errors) __builtin_trap();  // refused without a reason
  // What was restored (all, or what came before a fault) is written as a
  // page's records and read back into another job.
  std::vector<GFontImp*> held;
  for (const uint32_t id : job.database.GetRecordIds()) {
    GFontImp* record = job.database.FindRecord(id, 0);
    if (!record) __builtin_trap();
    record->MarkSaved(job.GetFontOwnerHandle());
    held.push_back(record);
  }
  if (job.database.SaveToFile(Wide(files.out)) != 1) __builtin_trap();
  Job again(&pool);
  if (again.database.RestoreFromFile(Wide(files.out)) != 1) __builtin_trap();
  const std::vector<uint32_t> ids = again.database.GetRecordIds();
  if (ids.size() != held.size()) __builtin_trap();
  for (size_t i = 0; i < ids.size(); ++i) {
    // Copies are matched to originals by position, so both databases must list their records in
    // the same order.
    GFontImp* copy = again.database.FindRecord(ids[i], held[i]->GetVersion());
    if (!copy || !copy->IsEqualTo(held[i])) __builtin_trap();
    Drop(copy);
  }
  for (GFontImp* record : held) Drop(record);
  return read ? kZkRoundTripped : kZkRefused;
}
