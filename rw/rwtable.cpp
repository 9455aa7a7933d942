#include "rw/rwtable.h"

#include <algorithm>

#include "rw/thrstate.h"

namespace {

thread_local RWWriteObjectTable* t_writeTable = nullptr;

// The last outermost save's and restore's tables are emptied and kept for
// the thread's next operation so that it does not fault in fresh pages,
// while they are not larger than this many slots (4 MB each).
constexpr size_t kMaxSpareSlots = size_t{1} << 18;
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

RWSpareTables::~RWSpareTables() {
  delete writeTable;
  delete readTable;
}

ZK_THREAD_STATE RWSpareTables* RWThreadSpareTables() {
  thread_local RWSpareTables spare;
  return &spare;
}

RWWriteObjectTable::RWWriteObjectTable()
    : entries_(kFirstWriteSlots, Entry{nullptr, 0, 0}), mask_(kFirstWriteSlots - 1) {
  bool added = false;
  Number(&NilCollectable, added);
}

void RWWriteObjectTable::Reset() {
  if (++generation_ == 0) {
    for (Entry& e : entries_) e.generation = 0;
    generation_ = 1;
  }
  used_ = 0;
  count_ = 0;
  stringIds_.clear();
  bool added = false;
  Number(&NilCollectable, added);
}

uint32_t RWWriteObjectTable::Number(const void* key, bool& added) {
  size_t i = MixAddress(key) & mask_;
  while (entries_[i].generation == generation_) {
    if (entries_[i].key == key) {
      added = false;
      return entries_[i].number;
    }
    i = (i + 1) & mask_;
  }
  added = true;
  const uint32_t number = count_++;
  entries_[i] = Entry{key, number, generation_};
  if (++used_ * 2 > entries_.size()) Grow();
  return number;
}

void RWWriteObjectTable::Grow() {
  std::vector<Entry> old(entries_.size() * 2, Entry{nullptr, 0, 0});
  old.swap(entries_);
  mask_ = entries_.size() - 1;
  for (const Entry& e : old) {
    if (e.generation != generation_) continue;
    size_t i = MixAddress(e.key) & mask_;
    while (entries_[i].generation == generation_) i = (i + 1) & mask_;
    entries_[i] = e;
  }
}

uint32_t RWWriteObjectTable::StringIdNumber(const RWCString& id, bool& added) {
  auto [it, inserted] = stringIds_.try_emplace(id.Std(), count_);
  added = inserted;
  if (inserted) ++count_;
  return it->second;
}

size_t RWReadObjectTable::FilterBit(const void* object) {
  return MixAddress(object) & (kFilterWords * 64 - 1);
}

RWReadObjectTable::RWReadObjectTable() : filter_(kFilterWords, 0) {
  slots_.reserve(kFirstCapacity);
  AppendObject(&NilCollectable, false);
}

void RWReadObjectTable::Reset() {
  slots_.clear();
  failed_ = false;
  last_ = 0;
  depth = 0;
  // Clearing a hash map wipes all its buckets: a table that once indexed a
  // large restore would pay that on every reset. A few entries are taken
  // out one by one instead.
  if (index_.size() * 8 < index_.bucket_count()) {
    index_.erase(index_.begin(), index_.end());
  } else {
    index_.clear();
  }
  indexed_ = false;
  open_.clear();
  kept_ = 0;
  drop_ = nullptr;
  draining_ = false;
  if (filterUsed_.size() < kFilterWords / 8) {
    for (const uint16_t word : filterUsed_) filter_[word] = 0;
  } else {
    std::fill(filter_.begin(), filter_.end(), 0);
  }
  filterUsed_.clear();
  AppendObject(&NilCollectable, false);
}

uint32_t RWReadObjectTable::AppendObject(RWCollectable* object, bool created) {
  const uint32_t slot = Count();
  slots_.push_back(
      Slot{object, 0, kObject, static_cast<uint8_t>(created ? kCreated : 0), kNoSlot, 1});
  const size_t bit = FilterBit(object);
  uint64_t& word = filter_[bit / 64];
  if (word == 0) filterUsed_.push_back(static_cast<uint16_t>(bit / 64));
  word |= uint64_t{1} << (bit % 64);
  if (indexed_) {
    auto [it, added] = index_.try_emplace(object, slot);
    if (!added) {
      slots_.back().older = it->second;
      it->second = slot;
    }
  }
  return slot;
}

void RWReadObjectTable::AppendClassIdRecord(RWClassID id) {
  slots_.push_back(Slot{nullptr, id, kClassIdRecord, 0, kNoSlot, 0});
}

void RWReadObjectTable::AppendList(const void* list) {
  slots_.push_back(Slot{const_cast<void*>(list), 0, kList, 0, kNoSlot, 0});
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
    open_.push_back(slot);
  } else {
    slots_[slot].flags &= static_cast<uint8_t>(~kOpen);
    if (!open_.empty() && open_.back() == slot) open_.pop_back();
  }
}

int64_t RWReadObjectTable::SlotOf(const RWCollectable* object) {
  if (last_ < slots_.size() && slots_[last_].kind == kObject && slots_[last_].pointer == object) {
    return last_;
  }
  if (!indexed_) BuildIndex();
  auto it = index_.find(object);
  return it != index_.end() ? static_cast<int64_t>(it->second) : -1;
}

void RWReadObjectTable::BuildIndex() {
  // The latest slot of an address wins, as in AppendObject; the earlier
  // ones hang off it.
  for (uint32_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].kind != kObject) continue;
    auto [it, added] = index_.try_emplace(slots_[i].pointer, i);
    if (!added) {
      slots_[i].older = it->second;
      it->second = i;
    }
  }
  indexed_ = true;
}

void RWReadObjectTable::Forget(const RWCollectable* object) {
  if (slots_.size() <= 1) return;  // the nil object alone
  const size_t bit = FilterBit(object);
  if (!(filter_[bit / 64] & (uint64_t{1} << (bit % 64)))) return;
  if (!indexed_) BuildIndex();
  auto it = index_.find(object);
  if (it == index_.end()) return;
  // Slots of an address that died before were emptied then, so the walk
  // stops at the first one that is no longer this object's.
  for (uint32_t at = it->second; at != kNoSlot;) {
    Slot& s = slots_[at];
    if (s.kind != kObject || s.pointer != object) break;
    if (s.flags & kKept) --kept_;
    s.kind = kGone;
    s.pointer = nullptr;
    s.flags = 0;
    at = s.older;
  }
  index_.erase(it);
}

bool RWReadObjectTable::Keep(const RWCollectable* object, void (*drop)(RWCollectable*, bool)) {
  const int64_t at = SlotOf(object);
  if (at < 0) return false;
  Slot& s = slots_[static_cast<size_t>(at)];
  // Only what this restore made; one the table holds already cannot lose
  // its last other holder.
  if (draining_ || !(s.flags & kCreated) || (s.flags & kKept)) return false;
  s.flags |= kKept;
  ++kept_;
  drop_ = drop;
  return true;
}

void RWReadObjectTable::Drain(std::span<RWCollectable* const> results, bool deleteUnadopted) {
  draining_ = true;
  // Slots are looked at afresh each time: a destructor may have emptied
  // any of them.
  if (deleteUnadopted) {
    for (size_t i = 0; i < slots_.size(); ++i) {
      const Slot& s = slots_[i];
      if (s.kind == kObject && (s.flags & (kCreated | kAdopted | kKept)) == kCreated) {
        delete static_cast<RWCollectable*>(s.pointer);
      }
    }
  }
  for (size_t i = 0; kept_ > 0 && i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    if (s.kind != kObject || !(s.flags & kKept)) continue;
    s.flags &= static_cast<uint8_t>(~kKept);
    --kept_;
    auto* object = static_cast<RWCollectable*>(s.pointer);
    drop_(object, std::find(results.begin(), results.end(), object) == results.end());
  }
}

bool RWReadObjectTable::Adopt(const RWCollectable* object, bool exclusive) {
  const int64_t at = SlotOf(object);
  if (at < 0) return true;  // not known to this restore: not ours to judge
  Slot& s = slots_[static_cast<size_t>(at)];
  if (!(s.flags & kCreated)) return false;  // an embedded member or the nil object
  if (s.flags & kOpen) return false;        // an ancestor: owning it makes a cycle
  // An exclusive owner takes an object no one else holds; counted holders
  // share one that no exclusive owner took.
  if (s.flags & (exclusive ? kAdopted : kExclusive)) return false;
  if (!open_.empty()) {
    // The member is read whole by now: its paths are final.
    Slot& holder = slots_[open_.back()];
    holder.paths += s.paths;
    if (holder.paths > RWMaxTreePaths) return false;
  }
  s.flags |= exclusive ? (kAdopted | kExclusive) : kAdopted;
  return true;
}

std::vector<RWCollectable*> RWReadObjectTable::UnadoptedObjects() const {
  std::vector<RWCollectable*> out;
  for (const Slot& s : slots_) {
    if (s.kind == kObject && (s.flags & (kCreated | kAdopted | kKept)) == kCreated) {
      out.push_back(static_cast<RWCollectable*>(s.pointer));
    }
  }
  return out;
}

RWWriteTableScope::RWWriteTableScope() : owns_(t_writeTable == nullptr), table_(t_writeTable) {
  if (!owns_) return;
  RWSpareTables* spare = RWThreadSpareTables();
  if (spare && spare->writeTable) {
    table_ = spare->writeTable;
    spare->writeTable = nullptr;
  } else {
    table_ = new RWWriteObjectTable;
  }
  t_writeTable = table_;
}

RWWriteTableScope::~RWWriteTableScope() {
  if (!owns_) return;
  t_writeTable = nullptr;
  RWSpareTables* spare = RWThreadSpareTables();
  if (spare && !spare->writeTable && table_->Capacity() <= kMaxSpareSlots) {
    table_->Reset();
    spare->writeTable = table_;
  } else {
    delete table_;
  }
}

std::atomic<uint32_t> g_rwReadTablesInUse{0};

RWReadTableScope::RWReadTableScope() : owns_(t_readTable == nullptr), table_(t_readTable) {
  if (!owns_) return;
  RWSpareTables* spare = RWThreadSpareTables();
  if (spare && spare->readTable) {
    table_ = spare->readTable;
    spare->readTable = nullptr;
  } else {
    table_ = new RWReadObjectTable;
  }
  g_rwReadTablesInUse.fetch_add(1, std::memory_order_relaxed);
  t_readTable = table_;
}

RWReadTableScope::~RWReadTableScope() { EndTable(); }

void RWReadTableScope::EndTable(std::span<RWCollectable* const> results, bool deleteUnadopted) {
  if (!owns_ || !table_) return;
  // Still the thread's table while objects go, so that whatever their
  // destructors delete is forgotten before the next one is looked at.
  table_->Drain(results, deleteUnadopted);
  t_readTable = nullptr;
  g_rwReadTablesInUse.fetch_sub(1, std::memory_order_relaxed);
  RWSpareTables* spare = RWThreadSpareTables();
  if (spare && !spare->readTable && table_->Capacity() <= kMaxSpareSlots) {
    table_->Reset();
    spare->readTable = table_;
  } else {
    delete table_;
  }
  table_ = nullptr;
}

RWReadObjectTable* RWCurrentReadTable() { return t_readTable; }

RWTableSuspension::RWTableSuspension() : read_(t_readTable), write_(t_writeTable) {
  t_readTable = nullptr;
  t_writeTable = nullptr;
}

RWTableSuspension::~RWTableSuspension() {
  t_readTable = read_;
  t_writeTable = write_;
}
