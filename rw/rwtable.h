// The object tables that number objects during one save or restore, and the
// scopes that give every persistence operation the current table of its
// thread. The first operation on a thread makes the table; operations
// started inside it (the contents of the objects being saved or restored)
// share it; the end of the outermost operation deletes it, so numbering
// starts again in every outermost save and restore. A save and a restore
// on one thread use separate tables.
#pragma once

#include <atomic>

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "rw/collect.h"

// Numbering during a save: NilCollectable is 0; every new object (and every
// string id, for classes known by name) takes the next number. Objects are
// keyed by address in an open-addressing table that doubles as it fills, so
// a lookup costs the same at any size; numbers depend only on the order of
// first appearance.
class RWWriteObjectTable {
 public:
  RWWriteObjectTable();
  RWWriteObjectTable(const RWWriteObjectTable&) = delete;
  RWWriteObjectTable& operator=(const RWWriteObjectTable&) = delete;

  // The number of key; a new key gets the next number and added is set.
  uint32_t Number(const void* key, bool& added);
  uint32_t StringIdNumber(const RWCString& id, bool& added);
  // Entries so far (objects and string ids).
  uint32_t Count() const { return count_; }
  // Empties the table (back to NilCollectable alone) keeping its storage,
  // so that a thread's next save does not fault in fresh pages.
  void Reset();
  size_t Capacity() const { return entries_.size(); }

 private:
  // An entry is in use when its generation is the table's.
  struct Entry {
    const void* key;
    uint32_t number;
    uint32_t generation;
  };
  void Grow();

  std::vector<Entry> entries_;
  size_t mask_;
  size_t used_ = 0;
  uint32_t count_ = 0;
  uint32_t generation_ = 1;
  std::unordered_map<std::string, uint32_t> stringIds_;
};

// Numbering during a restore: a growable array of slots indexed by number.
// A slot holds an object, the class id read for a string id, or a pointer
// list; a reference must name a slot of the kind it expects, so forged data
// can never make the reader take a class-id record for an object or the
// reverse.
class RWReadObjectTable {
 public:
  RWReadObjectTable();
  RWReadObjectTable(const RWReadObjectTable&) = delete;
  RWReadObjectTable& operator=(const RWReadObjectTable&) = delete;

  uint32_t Count() const { return static_cast<uint32_t>(slots_.size()); }

  // created: made by the factory in this restore (the failure clean-up and
  // the adoption rule apply only to those).
  uint32_t AppendObject(RWCollectable* object, bool created);
  void AppendClassIdRecord(RWClassID id);
  void AppendList(const void* list);

  // Null, false or no match when number names no slot of that kind.
  RWCollectable* ObjectAt(int64_t number) const;
  bool ClassIdAt(int64_t number, RWClassID& id) const;
  bool IsList(int64_t number, const void* list) const;

  // The contents of the object in slot are being read (or no longer are).
  void SetOpen(uint32_t slot, bool open);
  // Remembers the slot handed out last, the usual object of an adoption.
  void SetLastResult(uint32_t slot) { last_ = slot; }
  // See RWRestoreAdopt.
  bool Adopt(const RWCollectable* object, bool exclusive);
  // The object is being destroyed: every slot naming it is gone, so a later
  // reference to it is refused and no clean-up touches it again.
  void Forget(const RWCollectable* object);
  // Whether the object of slot was destroyed since it was entered.
  bool IsGone(uint32_t slot) const { return slots_[slot].kind == kGone; }
  // See RWRestoreKeep.
  bool Keep(const RWCollectable* object, void (*drop)(RWCollectable*, bool));
  // End of the outermost restore: deletes the objects nobody adopted when
  // asked to, then gives back the references of the kept objects (results,
  // the objects the caller receives, are never deleted there). Keeps
  // nothing more.
  void Drain(std::span<RWCollectable* const> results, bool deleteUnadopted);

  // Any data fault or premature end; later reads of the operation stop.
  bool Failed() const { return failed_; }
  void Fail() { failed_ = true; }
  // Depth of objects whose contents are being read.
  uint32_t depth = 0;

  // Objects the factory made that no restored object adopted, in the order
  // they were made (the first one is the outermost object).
  std::vector<RWCollectable*> UnadoptedObjects() const;

  // Empties the table (back to NilCollectable alone) keeping its storage.
  void Reset();
  size_t Capacity() const { return slots_.capacity(); }

 private:
  enum Kind : uint8_t { kObject, kClassIdRecord, kList, kGone };
  enum Flags : uint8_t { kCreated = 1, kAdopted = 2, kOpen = 4, kExclusive = 8, kKept = 16 };
  static constexpr uint32_t kNoSlot = UINT32_MAX;
  struct Slot {
    void* pointer;  // the object or the list
    uint16_t classId;
    uint8_t kind;
    uint8_t flags;
    // The previous slot of the same address (an object read into twice, or
    // a new object where a destroyed one was), once the index is made.
    uint32_t older;
    // Paths from this object down its adopted members (1 + theirs): what a
    // walk of the tree below it visits. Shared members count once per path.
    uint64_t paths;
  };
  static constexpr size_t kFirstCapacity = 30;

  int64_t SlotOf(const RWCollectable* object);
  void BuildIndex();

  std::vector<Slot> slots_;
  bool failed_ = false;
  uint32_t last_ = 0;
  // Object -> slot, made on the first adoption that is not of the object
  // handed out last, then kept up to date.
  std::unordered_map<const void*, uint32_t> index_;
  bool indexed_ = false;
  // Slots whose contents are being read, innermost last.
  std::vector<uint32_t> open_;
  uint32_t kept_ = 0;
  void (*drop_)(RWCollectable*, bool) = nullptr;
  bool draining_ = false;
  // A bit for each hash of the addresses entered, so that the many objects
  // destroyed during a restore that it never numbered cost no index.
  static constexpr size_t kFilterWords = 1024;
  static size_t FilterBit(const void* object);
  std::vector<uint64_t> filter_;
  // The words of the filter that hold a bit: a reset clears only those (a
  // restore of a command numbers a few objects).
  std::vector<uint16_t> filterUsed_;
};

// Saved data may share one member many times at every level of a tree; the
// tree walks (finds, counts, deep copies) visit shared members once per path,
// so a restore refuses a tree whose walk would visit more nodes than this.
constexpr uint64_t RWMaxTreePaths = uint64_t{1} << 22;

// One on the stack of every persistence operation: takes the thread's
// current table, or makes one (and owns it) when there is none.
class RWWriteTableScope {
 public:
  RWWriteTableScope();
  ~RWWriteTableScope();
  RWWriteTableScope(const RWWriteTableScope&) = delete;
  RWWriteTableScope& operator=(const RWWriteTableScope&) = delete;
  bool Owns() const { return owns_; }
  RWWriteObjectTable& Table() const { return *table_; }

 private:
  bool owns_;
  RWWriteObjectTable* table_;
};

class RWReadTableScope {
 public:
  RWReadTableScope();
  ~RWReadTableScope();
  RWReadTableScope(const RWReadTableScope&) = delete;
  RWReadTableScope& operator=(const RWReadTableScope&) = delete;
  bool Owns() const { return owns_; }
  RWReadObjectTable& Table() const { return *table_; }
  // The outermost scope ends its table early (RWReadObjectTable::Drain);
  // the thread then has no current table.
  void EndTable(std::span<RWCollectable* const> results = {}, bool deleteUnadopted = false);

 private:
  bool owns_;
  RWReadObjectTable* table_;
};

// The thread's current read table, or null outside a restore.
RWReadObjectTable* RWCurrentReadTable();

// How many threads are in a restore now. Every object's destructor asks
// for its thread's table; while no restore runs anywhere the answer is
// known without the thread-local lookup.
extern std::atomic<uint32_t> g_rwReadTablesInUse;
inline RWReadObjectTable* RWCurrentReadTableIfAny() {
  return g_rwReadTablesInUse.load(std::memory_order_relaxed) == 0 ? nullptr : RWCurrentReadTable();
}

// While one lives, the thread has no current read or write table: a save or
// restore begun then is an outermost one of its own (a record store reads
// and writes its own file in the middle of another restore), and the
// tables in use before come back when it ends.
class RWTableSuspension {
 public:
  RWTableSuspension();
  ~RWTableSuspension();
  RWTableSuspension(const RWTableSuspension&) = delete;
  RWTableSuspension& operator=(const RWTableSuspension&) = delete;

 private:
  RWReadObjectTable* read_;
  RWWriteObjectTable* write_;
};
