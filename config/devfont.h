// Printer-resident fonts as the back ends see them: a description per font,
// a list per font source (cartridge, disk, flash, DIMM) and the set of all
// lists, which the driver services keep under key 414 of the printer
// configuration. The back ends read them to decide whether a job font can be
// printed with a printer font and how to select it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "persist/pcomposite.h"
#include "persist/fields.h"
#include "persist/pobject.h"
#include "rw/cstring.h"

class MAssociationList;

// An ordered list of 32-bit character-set codes.
class GCharacterSetList {
 public:
  static constexpr uint32_t kInitialCapacity = 64;
  static constexpr uint32_t kGrowth = 64;

  GCharacterSetList() { codes_.reserve(kInitialCapacity); }
  GCharacterSetList(const GCharacterSetList& other) = default;
  GCharacterSetList& operator=(const GCharacterSetList& other) = default;
  virtual ~GCharacterSetList();

  // The first index of code, or -1.
  virtual int32_t IndexOf(int32_t code) const;
  // Appends code; a full list grows by 64 codes first.
  virtual void Append(int32_t code);
  virtual uint32_t CountOf(int32_t code) const;
  // Removes the first code equal to code (later ones move down): 1, or 0
  // when there is none.
  virtual int32_t RemoveFirst(int32_t code);
  // Removes every code equal to code, keeping the order of the others.
  virtual void RemoveAll(int32_t code);

  uint32_t GetCount() const { return static_cast<uint32_t>(codes_.size()); }
  uint32_t GetCapacity() const { return static_cast<uint32_t>(codes_.capacity()); }
  int32_t At(uint32_t index) const { return codes_[index]; }
  const std::vector<int32_t>& Codes() const { return codes_; }
  // Empties the list and sets the capacity back to 64.
  void Reset();

 private:
  std::vector<int32_t> codes_;
};

class GDeviceFontDescription : public MPersistentObject {
  RW_DECLARE_COLLECTABLE(GDeviceFontDescription)

 public:
  static constexpr RWClassID kClassId = 855;
  static constexpr uint32_t kVersion = 2;

  GDeviceFontDescription() = default;
  GDeviceFontDescription(const RWCString& faceName, const RWCString& selectionString,
                         int32_t characterSet, const GCharacterSetList& characterSets,
                         uint16_t weight, int32_t italic, int32_t family, int32_t fixedPitch,
                         int32_t scalingType, int16_t height, uint16_t linkedFontId,
                         int32_t storageClass);
  // Key, serial and every field.
  GDeviceFontDescription(const GDeviceFontDescription& other);
  GDeviceFontDescription& operator=(const GDeviceFontDescription& other);
  ~GDeviceFontDescription() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;

  const RWCString* GetFaceName() const { return &faceName_; }
  // An escape template with "#HEIGHT" and "#WIDTH", the font's name for
  // selection by name, or a font-name base.
  const RWCString* GetSelectionString() const { return &selectionString_; }
  int32_t GetCharacterSet() const { return characterSet_; }
  const GCharacterSetList* GetCharacterSets() const { return &characterSets_; }
  uint16_t GetWeight() const { return weight_; }
  int32_t GetItalic() const { return italic_; }
  // 16 roman, 32 swiss, 48 modern, 64 script, 80 decorative, 0 other.
  int32_t GetFamily() const { return family_; }
  int32_t IsFixedPitch() const { return fixedPitch_; }
  // 0 fixed size; any other value matches every size.
  int32_t IsScalable() const { return scalingType_; }
  int16_t GetHeight() const { return height_; }
  uint16_t GetLinkedFontId() const { return linkedFontId_; }
  // Storage class: 1 ROM add-on, 2 disk, 3 flash, 4 DIMM, 0 other.
  int32_t GetSelectionMethod() const { return storageClass_; }

 private:
  void CopyFrom(const GDeviceFontDescription& other);

  RWCString faceName_;
  RWCString selectionString_;
  int32_t characterSet_ = 0;
  GCharacterSetList characterSets_;
  uint16_t weight_ = 0;
  int32_t italic_ = 0;
  int32_t family_ = 0;
  int32_t fixedPitch_ = 0;
  int32_t scalingType_ = 0;
  int16_t height_ = 0;
  uint16_t linkedFontId_ = 0;
  int32_t storageClass_ = 0;
};

class GDeviceFontList : public MPersistentObject {
  RW_DECLARE_COLLECTABLE(GDeviceFontList)

 public:
  static constexpr RWClassID kClassId = 856;
  static constexpr uint32_t kVersion = 3;

  using Predicate = int32_t (*)(const GDeviceFontDescription* description, void* data);

  GDeviceFontList() = default;
  explicit GDeviceFontList(uint32_t key) : MPersistentObject(key) {}
  // Key and serial, copies of the descriptions and tables, the header value.
  GDeviceFontList(const GDeviceFontList& other);
  GDeviceFontList& operator=(const GDeviceFontList& other);
  ~GDeviceFontList() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // Tables and descriptions equal; the header values are not compared.
  bool IsEqualTo(const MPersistentObject* other) const override;

  // The first description for which predicate answers non-zero, stored
  // (borrowed) into out: 1; 0 with out untouched when there is none.
  virtual int32_t FindIf(Predicate predicate, void* data,
                         const GDeviceFontDescription** out) const;

  // Appends a copy.
  void Append(const GDeviceFontDescription& description);
  uint32_t GetCount() const { return static_cast<uint32_t>(descriptions_.size()); }
  // Copies the description at index into out: 1, or 0 beyond the count.
  int32_t GetDescription(uint32_t index, GDeviceFontDescription& out) const;
  // A list is replaced only by one built from a file with a larger value.
  uint32_t GetHeaderValue() const { return headerValue_; }
  void SetHeaderValue(uint32_t value) { headerValue_ = value; }
  // The name of the id or code in its table, or null without table or entry.
  const char* GetNameById(uint16_t id) const;
  const char* GetNameByCode(uint32_t code) const;
  // Take the table over (null for none), deleting the old one.
  void SetIdTable(MAssociationList* table);
  void SetCodeTable(MAssociationList* table);
  const MAssociationList* GetIdTable() const { return idTable_.get(); }
  const MAssociationList* GetCodeTable() const { return codeTable_.get(); }
  // No descriptions, header value 0, no tables.
  void Clear();

 private:
  struct TableDeleter {
    void operator()(MAssociationList* table) const;
  };
  using Table = std::unique_ptr<MAssociationList, TableDeleter>;

  void CopyFrom(const GDeviceFontList& other);

  std::vector<std::unique_ptr<GDeviceFontDescription>> descriptions_;
  uint32_t headerValue_ = 0;
  Table idTable_;    // GPersistableULong -> GStringAttribute
  Table codeTable_;  // the same, keyed by 32-bit codes
};

class GDeviceFontListComposite : public MPersistentObject {
  RW_DECLARE_COLLECTABLE(GDeviceFontListComposite)

 public:
  static constexpr RWClassID kClassId = 873;
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kDefaultKey = 414;

  GDeviceFontListComposite() : MPersistentObject(kDefaultKey) {}
  explicit GDeviceFontListComposite(uint32_t key) : MPersistentObject(key) {}
  // Key 0 and a new serial; the member shares the other's lists.
  GDeviceFontListComposite(const GDeviceFontListComposite& other);
  // The member only: key and serial stay.
  GDeviceFontListComposite& operator=(const GDeviceFontListComposite& other);
  ~GDeviceFontListComposite() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  // Over the lists of the member.
  GCompositeIterator* CreateIterator() override;

  // Take a font list that nobody holds yet; any other object is refused
  // (and deleted, unless it has holders elsewhere).
  void Add(MPersistentObject* list) override;
  void Prepend(MPersistentObject* list) override;
  // The list with the key, for the caller (a copy when held elsewhere).
  GDeviceFontList* TakeByKey(uint32_t key);
  // 1 when a deep copy of the font list took the place of the list with the
  // key; 0 when no list has the key or the replacement is no font list.
  int32_t ReplaceByKey(uint32_t key, const MPersistentObject* list) override;
  // Borrowed, or null.
  GDeviceFontList* FindByKey(uint32_t key) const override;
  uint32_t GetCount() const { return lists_.GetChildCount(); }
  void RemoveAll() override { lists_.RemoveAll(); }
  // Appends a deep copy of every list of other.
  void AddCopies(const GDeviceFontListComposite& other);
  // Each list of other replaces the list of its key by a deep copy, or is
  // put in front as one when no list has the key.
  void MergeFrom(const GDeviceFontListComposite& other);
  // A clone whose member holds deep copies of the lists.
  GDeviceFontListComposite* CloneDeep() const;

  const MPersistentComposite& Lists() const { return lists_; }

 private:
  // The member's children that are font lists, in order.
  std::vector<GDeviceFontList*> FontLists() const;

  MPersistentComposite lists_;
};
