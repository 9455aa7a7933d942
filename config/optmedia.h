// Ordered lists of 16-bit keys tied to one 16-bit key of their own. An
// option-media list names a paper source (tray) and lists the media keys
// that may be used with it; a booklet list has the same form and serves the
// booklet settings. They stand in the printer model's configuration in the
// list attributes 978 (option media) and 979 (booklet).
#pragma once

#include <cstdint>

#include "config/attrib.h"
#include "persist/fields.h"
#include "rw/slist.h"

// The stored form and operations both lists share.
class GKeyListAttribute : public GAttribute {
 public:
  static constexpr uint32_t kVersion = 2;
  static constexpr uint16_t kNoKey = 0xFFFF;

  ~GKeyListAttribute() override;

  ZK_DECLARE_STORED_FIELDS
  // Same class and key, the same owner key and the same keys in order (the
  // second value is not compared).
  bool IsEqualTo(const MPersistentObject* other) const override;
  // The lists are not walked as composites: no iterator.
  GCompositeIterator* CreateIterator() override { return nullptr; }
  // Not sent: answers 1 and calls nothing.
  uint16_t ApplyTo(GPeripheral* peripheral) override;

  // The key at the index; 0xFFFF when the index is not below the count.
  virtual uint16_t GetKeyAt(uint16_t index) const;
  // The owner key: for an option-media list, the tray.
  uint16_t GetTrayKey() const { return ownerKey_; }
  uint16_t GetKeyCount() const { return static_cast<uint16_t>(keys_.Count()); }
  uint16_t GetSecondValue() const { return secondValue_; }
  // Appends a key (building a model's lists).
  void AppendKey(uint16_t key);

 protected:
  GKeyListAttribute() = default;
  GKeyListAttribute(uint16_t ownerKey, uint16_t secondValue)
      : secondValue_(secondValue), ownerKey_(ownerKey) {}
  // Its own copy of the keys.
  GKeyListAttribute(const GKeyListAttribute& other);
  GKeyListAttribute& operator=(const GKeyListAttribute& other);

 private:
  struct KeyLink : RWSingleLink {
    explicit KeyLink(uint16_t k) : key(k) {}
    uint16_t key;
  };

  void DeleteKeys(RWSingleLinkList& list);
  void CopyKeys(const GKeyListAttribute& other);

  uint16_t secondValue_ = 0;  // stored and restored; nothing reads it
  uint16_t ownerKey_ = 0;
  RWSingleLinkList keys_;
};

class GOptMediaComposite : public GKeyListAttribute {
  RW_DECLARE_COLLECTABLE(GOptMediaComposite)

 public:
  static constexpr RWClassID kClassId = 796;

  GOptMediaComposite() = default;
  GOptMediaComposite(uint16_t trayKey, uint16_t secondValue)
      : GKeyListAttribute(trayKey, secondValue) {}
  GOptMediaComposite(const GOptMediaComposite& other) = default;
  GOptMediaComposite& operator=(const GOptMediaComposite& other) = default;
  ~GOptMediaComposite() override;

  bool IsKindOf(RWClassID id) const override;
};

class GBookletComposite : public GKeyListAttribute {
  RW_DECLARE_COLLECTABLE(GBookletComposite)

 public:
  static constexpr RWClassID kClassId = 794;

  GBookletComposite() = default;
  GBookletComposite(uint16_t ownerKey, uint16_t secondValue)
      : GKeyListAttribute(ownerKey, secondValue) {}
  GBookletComposite(const GBookletComposite& other) = default;
  GBookletComposite& operator=(const GBookletComposite& other) = default;
  ~GBookletComposite() override;

  bool IsKindOf(RWClassID id) const override;
};
