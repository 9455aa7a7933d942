#include "rw/rwtable.h"

namespace {

thread_local RWWriteObjectTable* t_writeTable = nullptr;
thread_local RWReadObjectTable* t_readTable = nullptr;

// Addresses are aligned and clustered: mix all their bits before masking.
inline size_t MixAddress(const void* key) {
  uint64_t a = reinterpret_cast<uintptr_t>(key);
  a ^= a >> 33;
  a *= 0xff51afd7ed558ccdULL;
  a ^= a >> 33;
  return static_cast<size_t>(a);
}

constexpr size_t kFirstWriteSlots = 64;

}  // namespace

RWWriteObjectTable::RWWriteObjectTable()
    : entries_(kFirstWriteSlots, Entry{nullptr, 0}), mask_(kFirstWriteSlots - 1) {
  bool added = false;
  Number(&NilCollectable, added);
}

uint32_t RWWriteObjectTable::Number(const void* key, bool& added) {
  size_t i = MixAddress(key) & mask_;
  while (entries_[i].key) {
    if (entries_[i].key == key) {
      added = false;
      return entries_[i].number;
    }
    i = (i + 1) & mask_;
  }
  added = true;
  const uint32_t number = count_++;
  entries_[i] = Entry{key, number};
  if (++used_ * 2 > entries_.size()) Grow();
  return number;
}

void RWWriteObjectTable::Grow() {
  std::vector<Entry> old(entries_.size() * 2, Entry{nullptr, 0});
  old.swap(entries_);
  mask_ = entries_.size() - 1;
  for (const Entry& e : old) {
    if (!e.key) continue;
    size_t i = MixAddress(e.key) & mask_;
    while (entries_[i].key) i = (i + 1) & mask_;
    entries_[i] = e;
  }
}

uint32_t RWWriteObjectTable::StringIdNumber(const RWCString& id, bool& added) {
  auto [it, inserted] = stringIds_.try_emplace(id.Std(), count_);
  added = inserted;
  if (inserted) ++count_;
  return it->second;
}

RWReadObjectTable::RWReadObjectTable() {
  slots_.reserve(kFirstCapacity);
  AppendObject(&NilCollectable, false);
}

uint32_t RWReadObjectTable::AppendObject(RWCollectable* object, bool created) {
  const uint32_t slot = Count();
  slots_.push_back(Slot{object, 0, kObject, static_cast<uint8_t>(created ? kCreated : 0)});
  if (indexed_) index_[object] = slot;
  return slot;
}

void RWReadObjectTable::AppendClassIdRecord(RWClassID id) {
  slots_.push_back(Slot{nullptr, id, kClassIdRecord, 0});
}

void RWReadObjectTable::AppendList(const void* list) {
  slots_.push_back(Slot{const_cast<void*>(list), 0, kList, 0});
}

RWCollectable* RWReadObjectTable::ObjectAt(int64_t number) const {
  if (number < 0 || number >= static_cast<int64_t>(slots_.size())) return nullptr;
  const Slot& s = slots_[static_cast<size_t>(number)];
  return s.kind == kObject ? static_cast<RWCollectable*>(s.pointer) : nullptr;
}

bool RWReadObjectTable::ClassIdAt(int64_t number, RWClassID& id) const {
  if (number < 0 || number >= static_cast<int64_t>(slots_.size())) return false;
  const Slot& s = slots_[static_cast<size_t>(number)];
  if (s.kind != kClassIdRecord) return false;
  id = s.classId;
  return true;
}

bool RWReadObjectTable::IsList(int64_t number, const void* list) const {
  if (number < 0 || number >= static_cast<int64_t>(slots_.size())) return false;
  const Slot& s = slots_[static_cast<size_t>(number)];
  return s.kind == kList && s.pointer == list;
}

void RWReadObjectTable::SetOpen(uint32_t slot, bool open) {
  if (open) {
    slots_[slot].flags |= kOpen;
  } else {
    slots_[slot].flags &= static_cast<uint8_t>(~kOpen);
  }
}

int64_t RWReadObjectTable::SlotOf(const RWCollectable* object) {
  if (last_ < slots_.size() && slots_[last_].kind == kObject && slots_[last_].pointer == object) {
    return last_;
  }
  if (!indexed_) {
    // The latest slot of an address wins, as in AppendObject.
    for (uint32_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].kind == kObject) index_[slots_[i].pointer] = i;
    }
    indexed_ = true;
  }
  auto it = index_.find(object);
  return it != index_.end() ? it->second : -1;
}

bool RWReadObjectTable::Adopt(const RWCollectable* object, bool exclusive) {
  const int64_t at = SlotOf(object);
  if (at < 0) return true;  // not known to this restore: not ours to judge
  Slot& s = slots_[static_cast<size_t>(at)];
  if (!(s.flags & kCreated)) return false;  // an embedded member or the nil object
  if (s.flags & kOpen) return false;        // an ancestor: owning it makes a cycle
  if (exclusive && (s.flags & kAdopted)) return false;
  s.flags |= kAdopted;
  return true;
}

std::vector<RWCollectable*> RWReadObjectTable::UnadoptedObjects() const {
  std::vector<RWCollectable*> out;
  for (const Slot& s : slots_) {
    if (s.kind == kObject && (s.flags & (kCreated | kAdopted)) == kCreated) {
      out.push_back(static_cast<RWCollectable*>(s.pointer));
    }
  }
  return out;
}

RWWriteTableScope::RWWriteTableScope() : owns_(t_writeTable == nullptr), table_(t_writeTable) {
  if (owns_) t_writeTable = table_ = new RWWriteObjectTable;
}

RWWriteTableScope::~RWWriteTableScope() {
  if (owns_) {
    delete table_;
    t_writeTable = nullptr;
  }
}

RWReadTableScope::RWReadTableScope() : owns_(t_readTable == nullptr), table_(t_readTable) {
  if (owns_) t_readTable = table_ = new RWReadObjectTable;
}

RWReadTableScope::~RWReadTableScope() { EndTable(); }

void RWReadTableScope::EndTable() {
  if (owns_ && table_) {
    delete table_;
    table_ = nullptr;
    t_readTable = nullptr;
  }
}

RWReadObjectTable* RWCurrentReadTable() { return t_readTable; }
