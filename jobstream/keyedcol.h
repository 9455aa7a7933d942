// GKeyedCallbackCollection: persistable values under 32-bit keys, saved
// selectively into a spool file and merged back from one. What is saved,
// which of two values under one key survives a merge and which entries may
// be dropped is decided by callbacks of the owner, so that one store serves
// for shared font files and for a job's font records.
//
// Spool form: u32 count, then count times {u32 key, saved object}.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "persist/pobject.h"

class RWBinaryFile;

class GKeyedCallbackCollection {
 public:
  // Events of the owner's callback (new value, existing value, event).
  static constexpr int32_t kPurgeEvent = 1;     // (none, value): 1 drops and deletes it
  static constexpr int32_t kRestoredEvent = 3;  // (new, none) after a restored entry went in
  static constexpr int32_t kConflictEvent = 5;  // (new, existing): 1 keeps the new one
  using EventCallback = int32_t (*)(MPersistentObject* value, MPersistentObject* existing,
                                    int32_t event);
  // Asked of each entry by a save: type 0 when counting (1: it will be
  // written), 1 just before writing it (1: write it now), 2 after.
  static constexpr int32_t kCountType = 0;
  static constexpr int32_t kWriteType = 1;
  static constexpr int32_t kWrittenType = 2;
  using SaveCallback = int32_t (*)(MPersistentObject* value, int32_t type, void* data);

  // Restored values must be of valueKind; anything else is refused.
  explicit GKeyedCallbackCollection(EventCallback callback,
                                    RWClassID valueKind = MPersistentObject::kKindId);
  GKeyedCallbackCollection(const GKeyedCallbackCollection&) = delete;
  GKeyedCallbackCollection& operator=(const GKeyedCallbackCollection&) = delete;
  // Forgets the entries; the values stay with the owner.
  ~GKeyedCallbackCollection();

  // 0 when the key is present (nothing changes), else 1.
  int32_t Insert(uint32_t key, MPersistentObject* value);
  // The value, which the caller now has (not deleted); null when absent.
  MPersistentObject* Remove(uint32_t key);
  MPersistentObject* Find(uint32_t key) const;
  bool Contains(uint32_t key) const { return entries_.count(key) != 0; }
  uint32_t GetCount() const { return static_cast<uint32_t>(entries_.size()); }
  // The keys in the collection's order (ascending).
  std::vector<uint32_t> GetKeys() const;
  // Forgets every entry without deleting values.
  void Clear() { entries_.clear(); }

  // Writes the entries the callback accepts (every entry without one);
  // 0 when the file's error indicator is set at the end, else 1.
  int32_t SaveToFile(RWBinaryFile& file, SaveCallback callback, void* data);
  // Merges the entries of a spool file. Stops at the first fault and
  // answers 0 (entries merged before stay); 1 otherwise.
  int32_t ReadFromFile(RWBinaryFile& file);
  // Drops and deletes the values the callback calls unreferenced.
  void PurgeUnreferenced();

 private:
  // Puts a restored entry in under the merge rule.
  void Merge(uint32_t key, MPersistentObject* value);

  EventCallback callback_;
  RWClassID valueKind_;
  std::map<uint32_t, MPersistentObject*> entries_;
};
