// A unit of the printer's paper path: a paper-source unit whose members hold
// trays, or an output unit whose members hold bins. A unit is part of the
// printer or an optional accessory that may be installed; one member, the
// default, is the one in use. The configuration keeps the units as the
// children of group 90.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "config/attrib.h"
#include "config/valattr.h"
#include "persist/countptr.h"
#include "persist/fields.h"
#include "rw/cstring.h"

class GPaperHandlingDevice : public GAttribute {
  RW_DECLARE_COLLECTABLE(GPaperHandlingDevice)

 public:
  static constexpr RWClassID kClassId = 1010;
  static constexpr uint32_t kVersion = 2;
  static constexpr uint32_t kBuckets = 16;

  // Kinds of unit.
  static constexpr int32_t kPaperSource = 0;  // members hold GTray objects
  static constexpr int32_t kOutput = 1;       // members hold GBin objects

  GPaperHandlingDevice() = default;
  // A unit that is not optional is installed.
  GPaperHandlingDevice(const RWCString& name, int32_t kind, int32_t optional, int32_t installed,
                       int32_t detectionMethod, int32_t detectDefault, uint32_t key);
  GPaperHandlingDevice(uint16_t displayStringId, const RWCString& name, int32_t kind,
                       int32_t optional, int32_t installed, int32_t detectionMethod,
                       int32_t detectDefault, const char* displayText, const char* displayModule,
                       uint32_t key);
  // Scalar fields and display string copied; the members are shared.
  GPaperHandlingDevice(const GPaperHandlingDevice& other);
  GPaperHandlingDevice& operator=(const GPaperHandlingDevice& other);
  ~GPaperHandlingDevice() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // The fields and the number of members (not the members themselves).
  bool IsEqualTo(const MPersistentObject* other) const override;
  // Units are not sent: answers 1 and calls nothing.
  uint16_t ApplyTo(GPeripheral* peripheral) override;
  // The default member's own iterator (over its trays or bins); an empty
  // one without a default member.
  GCompositeIterator* CreateIterator() override;

  RWCString& GetName(RWCString& out) const;
  int32_t GetKind() const { return kind_; }
  int32_t IsOptional() const { return optional_; }
  // A unit that is not optional is installed whatever is stored.
  int32_t IsInstalled() const { return optional_ == 1 ? installed_ : 1; }
  int16_t GetDefaultMemberKey() const { return defaultKey_; }
  int32_t GetDetectionMethod() const { return detectionMethod_; }
  int32_t GetDetectDefault() const { return detectDefault_; }
  const GDisplayString* GetDisplayString() const { return &display_; }
  void CopyDisplayString(GDisplayString& out) const { out.Assign(display_); }

  // A flag of 0 also makes the unit installed.
  void SetOptional(int32_t flag);
  // Only an optional unit (flag exactly 1) changes; 1 when stored, else 0.
  int32_t SetInstalled(int32_t flag);
  // Only the key of a present member; 1 when stored, else 0.
  int32_t SetDefaultMemberKey(int16_t key);
  // Makes key 0 the default: no member, unless one has that key.
  void ClearDefaultMember() { defaultKey_ = 0; }
  // Both answer the previous value.
  int32_t SetDetectionMethod(int32_t method);
  int32_t SetDetectDefault(int32_t flag);

  // Replaces a member of the same key (its entry moves to the end of its
  // bucket); the first member added while there is no default becomes it.
  void AddMember(int16_t key, const GCountedPtr& member);
  // The member, owned by the caller (a copy when others hold it), or null.
  // Removing the default member makes the first remaining one the default.
  MPersistentObject* RemoveMember(int16_t key);
  MPersistentObject* FindMember(int16_t key) const;
  bool HasMember(int16_t key) const;
  uint32_t GetMemberCount() const;
  // Empties keys, then appends every key in table order.
  void CollectMemberKeys(std::vector<int16_t>& keys) const;
  uint32_t GetDefaultMemberSize() const;
  // The smallest non-zero child count of the members, 0 when none.
  uint32_t GetMinMemberSize() const;
  uint32_t GetMaxMemberSize() const;

 private:
  struct Entry {
    int16_t key;
    GCountedPtr member;
  };
  using Bucket = std::vector<Entry>;

  static uint32_t BucketOf(int16_t key) { return static_cast<uint16_t>(key) % kBuckets; }
  const Entry* FindEntry(int16_t key) const;
  Entry* FindEntry(int16_t key);
  // Table order: bucket 0 to 15, each in its own order.
  template <class Visit>
  void ForEachEntry(Visit visit) const;
  void Clear();

  RWCString name_;  // matched against the model names the printer reports
  int32_t kind_ = kPaperSource;
  int32_t optional_ = 1;
  int32_t installed_ = 0;
  int16_t defaultKey_ = 0;  // 0: none
  std::array<Bucket, kBuckets> buckets_;
  // How the installable-options detection recognises the unit (1, 2 or 3),
  // and whether it also chooses the default member.
  int32_t detectionMethod_ = 0;
  int32_t detectDefault_ = 0;
  GDisplayString display_;
  // Members that restored data put under a key a second time. A restore
  // must not delete what it made while it runs (later data may refer to
  // it), so they are kept, unused, until the table is next emptied.
  std::vector<GCountedPtr> displaced_;
};
