#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "filters/cmddisk.h"
#include "filters/pcdisk.h"
#include "filters/spool.h"
#include "harness/harness.h"
#include "harness/scratch.h"
#include "harness/spoolcheck.h"
#include "jobstream/jobcmd.h"
#include "rw/bfile.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"

namespace {

using zkfuzz::Check;

// The harness's spool directory, emptied before each input: inputs may
// name other files in it, which the store then makes.
const std::string& SpoolDir() {
  static const GSpoolDirectory dir("/tmp");
  Check(dir.IsValid());
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path(), ignored)) {
    // Through the spool's own removal: a name the last input wrote is a
    // new file for the next.
    if (GRemoveSpoolFile(entry.path().string()) != 0) std::filesystem::remove_all(entry.path(), ignored);
  }
  return dir.Path();
}

// What a walk met: each object's class, key and serial (0s for a record
// whose object is gone).
struct Seen {
  RWClassID id;
  uint32_t key;
  uint32_t serial;
  // An object whose stored persistable part is of another version keeps
  // the serial it was made with, new at every read: serials are not
  // compared.
  bool operator==(const Seen& other) const { return id == other.id && key == other.key; }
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

// A store file the independent checker accepts: its free list, directory
// and the areas the directory names tile the file exactly. Only such a file
// must round-trip: a forged free list that hands out live areas cannot be
// told from a sound one without reading the whole file.
bool IsSoundStore(const std::string& bytes) {
  zkcheck::FreeLayout free;
  if (!zkcheck::ReadFreeLayout(bytes, &free, nullptr) || free.first < 4) return false;
  if (static_cast<int64_t>(free.end) > static_cast<int64_t>(bytes.size()) + 65536) return false;
  zkcheck::TreeLayout tree;
  if (!zkcheck::ReadTreeLayout(bytes, free.first, &tree, nullptr)) return false;
  if (tree.items.size() != tree.entries || tree.nodeSize > 65536) return false;
  std::vector<int32_t> used = tree.nodes;
  used.push_back(free.first);
  for (const auto& item : tree.items) used.push_back(item.second);
  return zkcheck::CheckTiling(bytes, free, used, nullptr);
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
  // An empty file is a new store.
  const bool sound = size == 0 || IsSoundStore(std::string(reinterpret_cast<const char*>(data), size));
  const uint32_t errors = RWInputErrorCount();
  // A file the checker refuses need not be refused with a reason.
  auto refused = [&] { return sound ? Refused(errors) : kZkRefused; };
  std::vector<Seen> first;
  {
    MPersistentCompositeOnDisk store(name, 0, 0);
    if (store.HasError()) return refused();
    first = Walk(store);
    // Searches by what the walk met (a forged index may disagree with the
    // objects, so nothing is asserted of their answers).
    for (const Seen& s : first) {
      if (s.id == 0) continue;
      store.FindByKeyCounted(s.key);
      store.FindByClassIdCounted(s.id);
      GNullCommand probe;
      probe.SetSerial(s.serial);
      store.FindEqualCounted(&probe);
    }
    store.GetChildCount();
    store.Close();
    if (store.HasError()) return refused();
  }
  // Closed: the index went back into the file, which reopens the same.
  MPersistentCompositeOnDisk again(name, 0, 0);
  const std::vector<Seen> second = Walk(again);
  if (!sound) return kZkRefused;
  Check(!again.HasError());
  Check(second == first);
  Check(!again.HasError() && RWInputErrorCount() == errors);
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
  const bool sound =
      fileSize == 0 || IsSoundStore(std::string(reinterpret_cast<const char*>(data) + 4, fileSize));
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
    const uint32_t before = RWInputErrorCount();
    // What the restore made and no restored object took (a child a holder
    // refused) goes with a refused object.
    std::vector<RWCollectable*> unheld;
    {
      const RWRestoredObjects made;
      ReadObjectPointerFromFile(in, read);
      unheld = made.Objects();
    }
    if (!read) {
      // The object reader says nothing of a form that ends before its
      // first object; the refusal is its null answer.
      if (RWInputErrorCount() == before) Refuse("[FUZZ] No object in the stored form");
      return {};
    }
    auto* page = dynamic_cast<GCommandCompositeOnDisk*>(read);
    if (!page) {
      // The object read is among them unless a restored child took it; a
      // container's elements are among them, as it owns none.
      if (std::find(unheld.begin(), unheld.end(), read) == unheld.end()) unheld.insert(unheld.begin(), read);
      for (RWCollectable* object : unheld) {
        if (MPersistentObject* persistent = AsPersistent(object)) {
          MPersistentObject::DeleteIfUnheld(persistent);
        } else {
          delete object;
        }
      }
      Refuse("[FUZZ] Not a spooled page");
      return {};
    }
    return GObjectRef(page);
  };

  const GObjectRef page = restore(objectFile);
  if (!page) return Refused(errors);
  auto* spooled = static_cast<GCommandCompositeOnDisk*>(page.Get());
  const std::vector<Seen> first = Walk(*spooled);
  if (spooled->HasError()) return sound ? Refused(errors) : kZkRefused;
  // Saved again and restored, the page walks the same.
  const std::string again = dir + "/again.obj";
  {
    RWBinaryFile out(again.c_str(), "wb");
    spooled->WriteObjectToFile(out);
    Check(!out.HasError());
  }
  const GObjectRef copy = restore(again);
  Check(static_cast<bool>(copy));
  const std::vector<Seen> second = Walk(*copy.Get());
  if (!sound) return kZkRefused;
  Check(second == first);
  Check(!static_cast<GCommandCompositeOnDisk*>(copy.Get())->HasError());
  return kZkRoundTripped;
}
