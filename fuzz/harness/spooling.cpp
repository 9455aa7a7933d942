#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "filters/cmddisk.h"
#include "filters/pcdisk.h"
#include "filters/spool.h"
#include "harness/harness.h"
#include "harness/scratch.h"
#include "jobstream/jobcmd.h"
#include "rw/bfile.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// The harness's spool directory, emptied before each input: inputs may
// name other files in it, which the store then makes.
const std::string& SpoolDir() {
  static const GSpoolDirectory dir("/tmp");
  Check(dir.IsValid());
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path(), ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
  return dir.Path();
}

// What a walk met: each object's class, key and serial (0s for a record
// whose object is gone).
struct Seen {
  RWClassID id;
  uint32_t key;
  uint32_t serial;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> Walk(MPersistentObject& composite) {
  std::vector<Seen> seen;
  std::unique_ptr<GCompositeIterator> it(composite.CreateIterator());
  while (it->Advance()) {
    const GObjectRef o = it->CurrentCounted();
    seen.push_back(o ? Seen{o->ClassId(), o->GetKey(), o->GetSerial()} : Seen{0, 0, 0});
  }
  return seen;
}

ZkFuzzOutcome Refused(uint32_t errorsBefore) {
  // A refusal says why.
  Check(RWInputErrorCount() > errorsBefore);
  return kZkRefused;
}

void Refuse(const char* why) { RWReportInputError(RWEnvironmentError(why)); }

}  // namespace

ZkFuzzOutcome ZkFuzzRecordStore(const uint8_t* data, size_t size) {
  const std::string path = SpoolDir() + "/in.st";
  zkfuzz::WriteWhole(path, data, size);
  const RWCString name(path.c_str());
  const uint32_t errors = RWInputErrorCount();
  std::vector<Seen> first;
  {
    MPersistentCompositeOnDisk store(name, 0, 0);
    if (store.HasError()) return Refused(errors);
    first = Walk(store);
    // Each object found by the walk is found again by its key and serial.
    for (const Seen& s : first) {
      if (s.id == 0) continue;
      const GObjectRef byKey = store.FindByKeyCounted(s.key);
      GNullCommand probe;
      probe.SetSerial(s.serial);
      const GObjectRef bySerial = store.FindEqualCounted(&probe);
      if (store.HasError()) break;
      Check(byKey && bySerial && bySerial->GetSerial() == s.serial);
    }
    store.GetChildCount();
    if (store.HasError()) return Refused(errors);
  }
  // Closed: the index went back into the file, which reopens the same.
  MPersistentCompositeOnDisk again(name, 0, 0);
  Check(!again.HasError());
  Check(Walk(again) == first);
  Check(!again.HasError());
  return kZkRoundTripped;
}

ZkFuzzOutcome ZkFuzzSpooledPage(const uint8_t* data, size_t size) {
  const std::string dir = SpoolDir();
  const uint32_t errors = RWInputErrorCount();
  if (size < 4) {
    Refuse("[FUZZ] No page file length");
    return Refused(errors);
  }
  const uint32_t fileSize = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
  if (fileSize > size - 4) {
    Refuse("[FUZZ] The page file is cut short");
    return Refused(errors);
  }
  zkfuzz::WriteWhole(dir + "/page.tpg", data + 4, fileSize);
  // The stored form, with "@@" at the start of a stored name standing for
  // the spool directory.
  std::string stored(reinterpret_cast<const char*>(data) + 4 + fileSize, size - 4 - fileSize);
  for (size_t at = 0; at + 6 <= stored.size(); ++at) {
    if (stored.compare(at + 4, 2, "@@") != 0) continue;
    const auto* p = reinterpret_cast<const unsigned char*>(stored.data() + at);
    const uint32_t length = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    if (length < 2 || length > stored.size() - at - 4) continue;
    const uint32_t grown = length - 2 + static_cast<uint32_t>(dir.size());
    std::string field;
    for (int i = 0; i < 4; ++i) field.push_back(static_cast<char>(grown >> (8 * i)));
    stored.replace(at, 6, field + dir);
    at += 4 + dir.size();
  }
  const std::string objectFile = dir + "/page.obj";
  zkfuzz::WriteWhole(objectFile, stored.data(), stored.size());

  // Restores a page from a saved form (the store's own kind of read).
  auto restore = [](const std::string& file) -> GObjectRef {
    RWBinaryFile in(file.c_str(), "rb");
    const GSpoolRestoreScope trusted;
    RWCollectable* read = nullptr;
    ReadObjectPointerFromFile(in, read);
    if (!read) return {};
    auto* page = dynamic_cast<GCommandCompositeOnDisk*>(read);
    if (!page) {
      MPersistentObject* other = AsPersistent(read);
      if (other) MPersistentObject::DeleteIfUnheld(other);
      else delete read;
      Refuse("[FUZZ] Not a spooled page");
      return {};
    }
    return GObjectRef(page);
  };

  const GObjectRef page = restore(objectFile);
  if (!page) return Refused(errors);
  auto* spooled = static_cast<GCommandCompositeOnDisk*>(page.Get());
  const std::vector<Seen> first = Walk(*spooled);
  if (spooled->HasError()) return Refused(errors);
  // Saved again and restored, the page walks the same.
  const std::string again = dir + "/again.obj";
  {
    RWBinaryFile out(again.c_str(), "wb");
    spooled->WriteObjectToFile(out);
    Check(!out.HasError());
  }
  const GObjectRef copy = restore(again);
  Check(static_cast<bool>(copy));
  Check(Walk(*copy.Get()) == first);
  Check(!static_cast<GCommandCompositeOnDisk*>(copy.Get())->HasError());
  return kZkRoundTripped;
}
