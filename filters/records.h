// The index of an on-disk record store: one small record per stored object
// (its class id, serial and key), mirroring what was stored. A composite
// object is recorded as a GRecordComposite whose children record its
// children; a nested store (a 781 or 606 object) as a GRecordProxy holding a
// clone of its holder, so that searches continue into the nested file. The
// index is itself saved into the store file when the file is closed.
//
// Stored forms (after the collectable root, little-endian):
//   GRecord           u32 version 1, u16 class id, u32 serial, u32 key
//   GRecordProxy      the record, u32 version 1, the clone as an object
//   GRecordComposite  the record, u32 version 1, u32 child count, children
#pragma once

#include <cstdint>
#include <vector>

#include "persist/countptr.h"
#include "persist/fields.h"
#include "rw/collect.h"
#include "rw/cstring.h"

class MPersistentCompositeOnDiskImp;
class MPersistentObject;
class GRecord;

// A counted hold on a record (records count holders minus one, as the
// persistable objects do).
class GRecordRef {
 public:
  GRecordRef() = default;
  explicit GRecordRef(GRecord* record);
  GRecordRef(const GRecordRef& other);
  GRecordRef(GRecordRef&& other) noexcept : record_(other.record_) { other.record_ = nullptr; }
  GRecordRef& operator=(GRecordRef other) noexcept {
    std::swap(record_, other.record_);
    return *this;
  }
  ~GRecordRef();

  GRecord* Get() const { return record_; }
  GRecord* operator->() const { return record_; }
  explicit operator bool() const { return record_ != nullptr; }

 private:
  GRecord* record_ = nullptr;
};

// What a search matches: a class id, a key or (by object) a serial.
struct GRecordMatch {
  enum Kind { kClassId, kKey, kSerial };
  Kind kind;
  uint32_t value;
};

// What a search does with the object it matches.
enum class GRecordAction { kFind, kTake, kReplace };

// The answer of a search: the object found or taken, or for a replace 1
// and the record made for the new object (which the parent puts in place).
struct GRecordResult {
  GObjectRef object;
  int32_t replaced = 0;
  GRecordRef newRecord;
  bool Done() const { return object || replaced != 0; }
};

class GRecord : public RWCollectable {
  RW_DECLARE_COLLECTABLE(GRecord)

 public:
  static constexpr RWClassID kClassId = 783;
  static constexpr uint32_t kVersion = 1;

  GRecord() = default;
  GRecord(RWClassID id, uint32_t serial, uint32_t key) : id_(id), serial_(serial), key_(key) {}
  // A copy nobody holds.
  GRecord(const GRecord& other) : RWCollectable(other), id_(other.id_), serial_(other.serial_), key_(other.key_) {}
  GRecord& operator=(const GRecord&) = delete;
  ~GRecord() override;

  ZK_DECLARE_STORED_FIELDS

  virtual bool IsComposite() const { return false; }
  // Takes a hold on child; a leaf keeps none.
  virtual void AddChild(GRecord* child);

  GObjectRef TakeByClassId(RWClassID id, MPersistentCompositeOnDiskImp& store);
  GObjectRef TakeByKey(uint32_t key, MPersistentCompositeOnDiskImp& store);
  GObjectRef TakeByObject(const MPersistentObject* object, MPersistentCompositeOnDiskImp& store);
  GRecordResult ReplaceByClassId(RWClassID id, const MPersistentObject* object,
                                 MPersistentCompositeOnDiskImp& store);
  GRecordResult ReplaceByKey(uint32_t key, const MPersistentObject* object,
                             MPersistentCompositeOnDiskImp& store);
  GRecordResult ReplaceByObject(const MPersistentObject* match, const MPersistentObject* object,
                                MPersistentCompositeOnDiskImp& store);
  GObjectRef FindByClassId(RWClassID id, MPersistentCompositeOnDiskImp& store);
  GObjectRef FindByKey(uint32_t key, MPersistentCompositeOnDiskImp& store);
  GObjectRef FindByObject(const MPersistentObject* object, MPersistentCompositeOnDiskImp& store);
  // Leaf and proxy records count 1; a composite the sum of its children.
  virtual uint32_t Count() const { return 1; }

  // The search all of the above run: this record first, then (for the
  // kinds that have them) what lies below it.
  virtual GRecordResult Search(const GRecordMatch& match, GRecordAction action,
                               const MPersistentObject* replacement,
                               MPersistentCompositeOnDiskImp& store);
  bool Matches(const GRecordMatch& match) const;

  // The serial in lowercase hexadecimal: the object's key in the directory.
  RWCString GetKeyText() const;
  static RWCString KeyTextOf(uint32_t serial);
  // The same text in place, for the directory's lookups: every stored
  // object takes one, and a string would take the heap each time.
  struct KeyText {
    char text[9];
    const char* Data() const { return text; }
  };
  KeyText GetKeyChars() const { return KeyCharsOf(serial_); }
  static KeyText KeyCharsOf(uint32_t serial);

  RWClassID GetClassId() const { return id_; }
  uint32_t GetSerial() const { return serial_; }
  uint32_t GetKey() const { return key_; }

  void IncrementReference();
  // Drops one hold; deletes the record when that was the last.
  static void Release(GRecord* record);

 protected:
  // This record's own object: read, taken or replaced.
  GRecordResult Act(GRecordAction action, const MPersistentObject* replacement,
                    MPersistentCompositeOnDiskImp& store);

 private:
  int32_t count_ = -1;
  RWClassID id_ = 0;
  uint32_t serial_ = 0;
  uint32_t key_ = 0;
};

// A record of a nested store, with a clone of the store's holder.
class GRecordProxy : public GRecord {
  RW_DECLARE_COLLECTABLE(GRecordProxy)

 public:
  static constexpr RWClassID kClassId = 784;

  GRecordProxy() = default;
  // Holds clone (one more holder).
  GRecordProxy(RWClassID id, uint32_t serial, uint32_t key, MPersistentObject* clone);
  GRecordProxy(const GRecordProxy& other) = default;
  ~GRecordProxy() override;

  ZK_DECLARE_STORED_FIELDS

  GRecordResult Search(const GRecordMatch& match, GRecordAction action,
                       const MPersistentObject* replacement,
                       MPersistentCompositeOnDiskImp& store) override;
  MPersistentObject* GetClone() const { return clone_.Get(); }

 private:
  GCountedPtr clone_;
};

// A record of a composite object; its children record the children.
class GRecordComposite : public GRecord {
  RW_DECLARE_COLLECTABLE(GRecordComposite)

 public:
  static constexpr RWClassID kClassId = 785;

  GRecordComposite() = default;
  GRecordComposite(RWClassID id, uint32_t serial, uint32_t key) : GRecord(id, serial, key) {}
  // Shares the children.
  GRecordComposite(const GRecordComposite& other) = default;
  ~GRecordComposite() override;

  ZK_DECLARE_STORED_FIELDS

  bool IsComposite() const override { return true; }
  void AddChild(GRecord* child) override;
  uint32_t Count() const override;
  GRecordResult Search(const GRecordMatch& match, GRecordAction action,
                       const MPersistentObject* replacement,
                       MPersistentCompositeOnDiskImp& store) override;
  // The same search over the children only (the index starts there: its
  // own values are nobody's).
  GRecordResult SearchChildren(const GRecordMatch& match, GRecordAction action,
                               const MPersistentObject* replacement,
                               MPersistentCompositeOnDiskImp& store);

  void Clear() { children_.clear(); }
  uint32_t GetChildListCount() const { return static_cast<uint32_t>(children_.size()); }
  GRecord* ChildAt(uint32_t index) const { return children_[index].Get(); }
  // Puts record in place of child index (the old one is dropped).
  void SetChildAt(uint32_t index, GRecordRef record) { children_[index] = std::move(record); }
  void RemoveChildAt(uint32_t index) { children_.erase(children_.begin() + index); }

 private:
  std::vector<GRecordRef> children_;
};
