#include "config/cfgcodec.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/attrcomp.h"
#include "config/cfgdefs.h"
#include "config/custmed.h"
#include "config/devfont.h"
#include "config/enumattr.h"
#include "config/formtray.h"
#include "config/gstate.h"
#include "config/huewise.h"
#include "config/rangeattr.h"
#include "config/valattr.h"
#include "persist/passoc.h"
#include "persist/pstreams.h"
#include "persist/pvalues.h"
#include "persist/resmap.h"
#include "rw/rwstore.h"
#include "rw/vstream.h"

namespace {

constexpr unsigned char kPreambleByte = 0x73;
constexpr int kPreambleLength = 20;

// Record types (the byte in front of every record).
enum : unsigned char {
  kEndRecord = 0,
  kCompositeRecord = 1,
  kStateRecord = 2,
  kValueRecord = 3,
  kHuewiseRecord = 4,
  kRangeRecord = 5,
  kDisplayStringRecord = 6,
  kStringRecord = 7,
  kFormToTrayRecord = 8,
  kEnumRecord = 9,
  kFormToTrayEntryRecord = 10,
  kCustomSizeRecord = 11,
  kFontListsRecord = 12,
  kFontListRecord = 14,
  kAssociationsRecord = 15,
  kMappingsRecord = 16,
  kAssociationRecord = 17,
  kMappingRecord = 18,
  kHuewiseEnhancedRecord = 19,
  // A value of 0..20 is the one byte 110 + value.
  kSmallValueRecord = 110,
};
constexpr int16_t kLargestSmallValue = 20;

// Type ids of the classes with a record.
enum : RWClassID {
  kRangeType = 762,
  kValueType = 763,
  kAssociationType = 771,
  kCustomSizeType = 775,
  kStringType = 776,
  kDisplayStringType = 787,
  kHuewiseType = 792,
  kHuewiseEnhancedType = 797,
  kFontListType = 856,
  kMappingType = 1004,
  kFormToTrayType = 1012,
};

// Every record carries version 1 but the device font list, which carries
// its class version.
constexpr uint32_t kRecordVersion = 1;
constexpr uint32_t kFontListVersion = GDeviceFontList::kVersion;

// Keys the reader treats specially.
constexpr uint32_t kJobConfigurationKey = 360;
constexpr uint32_t kSettingsSetKey = 375;
constexpr uint32_t kSettingsSetNameKey = 376;
constexpr uint32_t kFontSettingsParentKey = 378;
constexpr uint32_t kFontSettingsKey = 380;
constexpr uint32_t kCustomSizesKey = 276;
constexpr uint32_t kSettingsSetsKey = 0x4000005C;
constexpr uint32_t kCustomSizeKey = 0x40000019;
constexpr uint32_t kAlwaysAcceptedKey = 0x0A5B1718;
constexpr uint32_t kClosedGroupKey = 63;
constexpr uint32_t kAnyTextGroupKey = 701;
// Children of the job configuration that live in the printer's data and so
// never come from a device mode.
constexpr uint32_t kPrinterDataKeys[] = {365, 366, 368, 283};

// Kinds of an association's value.
enum : int16_t {
  kTextValueKind = 0,
  kNumberValueKind = 1,
  kSelectionValueKind = 2,
  kObjectValueKind = 9,
};

// The group record type of a type id, 0 for a node that is not a group.
unsigned char GroupRecordType(RWClassID typeId) {
  switch (typeId) {
    case GAttributeComposite::kClassId:
      return kCompositeRecord;
    case GState::kClassId:
      return kStateRecord;
    case GEnumAttribute::kClassId:
      return kEnumRecord;
    case GDeviceFontListComposite::kClassId:
      return kFontListsRecord;
    case MAssociationList::kClassId:
      return kAssociationsRecord;
    case GResourceMappingList::kClassId:
      return kMappingsRecord;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------- writing

class Writer {
 public:
  Writer(RWOutStream& stream, GOutputStream& holder, bool shortForm)
      : s_(stream), holder_(holder), short_(shortForm) {}

  // A group and its children; false when something in it had no record.
  bool Group(MPersistentObject* node);

 private:
  bool Child(MPersistentObject* child);
  bool Value(MPersistentObject* child);
  bool Range(MPersistentObject* child);
  bool Text(MPersistentObject* child);
  bool DisplayText(MPersistentObject* child);
  bool CustomSize(MPersistentObject* child);
  bool FormToTray(MPersistentObject* child);
  bool Association(MPersistentObject* child);
  bool Mapping(MPersistentObject* child);
  bool Huewise(MPersistentObject* child);
  bool HuewiseEnhanced(MPersistentObject* child);
  bool FontList(MPersistentObject* child);

  void Type(unsigned char type) { s_.WriteUChar(type); }
  // A version or key field: its low 16 bits in the short form.
  void Field(uint32_t value) {
    if (short_) {
      s_.WriteUShort(static_cast<uint16_t>(value));
    } else {
      s_.WriteULong(value);
    }
  }
  void Header(unsigned char type, uint32_t key) {
    Type(type);
    Field(kRecordVersion);
    Field(key);
  }

  RWOutStream& s_;
  GOutputStream& holder_;
  bool short_;
};

bool Writer::Group(MPersistentObject* node) {
  if (!node) return true;
  const unsigned char type = GroupRecordType(node->GetTypeId());
  if (type == 0) return false;
  Header(type, node->GetKey());
  const int64_t lengthAt = holder_.Position();
  s_.WriteUShort(0);
  bool ok = lengthAt >= 0;
  std::unique_ptr<GCompositeIterator> it(node->CreateIterator());
  while (ok && it && it->Advance()) ok = Child(it->Current());
  it.reset();

  // Close the group whatever happened, so that every enclosing group stays
  // readable. A group its 16-bit field cannot measure keeps the length 0,
  // which no reader follows: a wrapped length would send a reader's skip
  // into the middle of other records.
  const int64_t end = holder_.Position();
  if (lengthAt < 0 || end < lengthAt + 2) {
    ok = false;
  } else if (end - lengthAt + 2 > UINT16_MAX) {
    ok = false;
  } else {
    holder_.SetPosition(lengthAt);
    s_.WriteUShort(static_cast<uint16_t>(end - lengthAt + 2));
    holder_.SetPosition(end);
  }
  Type(kEndRecord);
  return ok;
}

bool Writer::Child(MPersistentObject* child) {
  if (!child) return true;
  const RWClassID typeId = child->GetTypeId();
  if (GroupRecordType(typeId) != 0) return Group(child);
  switch (typeId) {
    case kRangeType:
      return Range(child);
    case kValueType:
      return Value(child);
    case kAssociationType:
      return Association(child);
    case kCustomSizeType:
      return CustomSize(child);
    case kStringType:
      return Text(child);
    case kDisplayStringType:
      return DisplayText(child);
    case kMappingType:
      return Mapping(child);
    case kFormToTrayType:
      return FormToTray(child);
    case kHuewiseType:
      return Huewise(child);
    case kHuewiseEnhancedType:
      return HuewiseEnhanced(child);
    case kFontListType:
      return FontList(child);
    default:
      return false;
  }
}

bool Writer::Value(MPersistentObject* child) {
  const auto* value = dynamic_cast<const GValueAttribute*>(child);
  if (!value) return false;
  const int16_t v = value->GetValue();
  if (v >= 0 && v <= kLargestSmallValue) {
    Type(static_cast<unsigned char>(kSmallValueRecord + v));
    Field(value->GetKey());
  } else {
    Type(kValueRecord);
    Field(value->GetKey());
    s_.WriteShort(v);
  }
  return true;
}

bool Writer::Range(MPersistentObject* child) {
  const auto* range = dynamic_cast<const GRangeAttribute*>(child);
  if (!range) return false;
  Header(kRangeRecord, range->GetKey());
  s_.WriteShort(range->GetMaximum());
  s_.WriteShort(range->GetMinimum());
  s_.WriteShort(range->GetStep());
  s_.WriteShort(range->GetValue());
  return true;
}

bool Writer::Text(MPersistentObject* child) {
  const auto* text = dynamic_cast<const GStringAttribute*>(child);
  if (!text) return false;
  const RWCString& value = text->GetValue();
  // The count includes the terminator and has 16 bits: a longer text is
  // refused rather than cut or wrapped to nothing.
  if (value.Length() >= UINT16_MAX) return false;
  Type(kStringRecord);
  Field(text->GetKey());
  s_.WriteUShort(static_cast<uint16_t>(value.Length() + 1));
  s_.WriteChars(value.Data(), value.Length());
  s_.WriteUChar(0);
  return true;
}

bool Writer::DisplayText(MPersistentObject* child) {
  const auto* display = dynamic_cast<const GDisplayStringAttribute*>(child);
  if (!display) return false;
  const GDisplayString& d = display->GetDisplayString();
  Header(kDisplayStringRecord, display->GetKey());
  d.GetText().WriteToStream(s_);
  s_.WriteUShort(d.GetStringId());
  d.GetModuleName().WriteToStream(s_);
  return true;
}

bool Writer::CustomSize(MPersistentObject* child) {
  const auto* size = dynamic_cast<const GCustomMediaSize*>(child);
  if (!size) return false;
  Header(kCustomSizeRecord, size->GetKey());
  s_.WriteShort(size->GetId());
  size->GetName()->WriteToStream(s_);
  s_.WriteUShort(static_cast<uint16_t>(size->GetUnit()));
  const GSizePair wh = size->GetSize();
  s_.WriteULong(wh.width);
  s_.WriteULong(wh.height);
  return true;
}

bool Writer::FormToTray(MPersistentObject* child) {
  const auto* database = dynamic_cast<const GFormToTrayDatabase*>(child);
  if (!database) return false;
  Header(kFormToTrayRecord, database->GetKey());
  s_.WriteShort(database->GetDefaultMediaType());
  s_.WriteShort(database->GetDefaultForm());
  const GCountedPtrVector& associations = database->GetAssociations()->Children();
  for (uint32_t i = 0; i < associations.Count(); ++i) {
    // Restored data may hold other attributes among the associations; they
    // have no entry record.
    const auto* entry = dynamic_cast<const GFormToTrayAssociation*>(associations.TargetAt(i));
    if (!entry) continue;
    Header(kFormToTrayEntryRecord, entry->GetKey());
    s_.WriteShort(entry->GetTray());
    s_.WriteShort(entry->GetMediaType());
    s_.WriteShort(entry->GetForm());
  }
  Type(kEndRecord);
  return true;
}

bool Writer::Association(MPersistentObject* child) {
  const auto* association = dynamic_cast<const MPersistentAssociation*>(child);
  if (!association) return false;
  // The key object is a 16-bit value; nothing else has a place here.
  const auto* keyValue = dynamic_cast<const GValueAttribute*>(association->GetKeyObject());
  if (!keyValue) return false;
  Header(kAssociationRecord, association->GetKey());
  s_.WriteShort(keyValue->GetValue());
  MPersistentObject* value = association->GetValueObject();
  if (value && value->IsKindOf(GStringAttribute::kClassId)) {
    if (const auto* text = dynamic_cast<const GStringAttribute*>(value)) {
      s_.WriteShort(kTextValueKind);
      text->GetValue().WriteToStream(s_);
      return true;
    }
  }
  if (value && value->IsKindOf(GValueAttribute::kClassId)) {
    if (const auto* number = dynamic_cast<const GValueAttribute*>(value)) {
      s_.WriteShort(kNumberValueKind);
      s_.WriteShort(number->GetValue());
      return true;
    }
  }
  if (value && value->IsKindOf(GSelectionString::kClassId)) {
    if (const auto* selection = dynamic_cast<const GSelectionString*>(value)) {
      s_.WriteShort(kSelectionValueKind);
      selection->GetText().WriteToStream(s_);
      return true;
    }
  }
  s_.WriteShort(kObjectValueKind);
  WriteObjectPointerToStream(s_, value);
  return true;
}

bool Writer::Mapping(MPersistentObject* child) {
  const auto* mapping = dynamic_cast<const GResourceMapping*>(child);
  if (!mapping) return false;
  Header(kMappingRecord, mapping->GetKey());
  s_.WriteUShort(mapping->GetMappedCode());
  s_.WriteShort(mapping->GetSourceCode());
  s_.WriteULong(mapping->GetId());
  return true;
}

// The values are gathered first: an attribute that cannot give one of them
// leaves no part of its record in the stream.
bool Writer::Huewise(MPersistentObject* child) {
  const auto* huewise = dynamic_cast<const GHuewiseAttribute*>(child);
  if (!huewise) return false;
  uint8_t values[6];
  for (int32_t i = 0; i < 6; ++i) {
    if (!huewise->GetValue(i / 2, i % 2, values[i])) return false;
  }
  Header(kHuewiseRecord, huewise->GetKey());
  for (uint8_t v : values) s_.WriteUChar(v);
  return true;
}

bool Writer::HuewiseEnhanced(MPersistentObject* child) {
  const auto* huewise = dynamic_cast<const GHuewiseEnhancedAttribute*>(child);
  if (!huewise) return false;
  // (position, type): both rows of positions 0 to 2, then the two single
  // values.
  static constexpr int32_t kPairs[8][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 2}, {3, 3}};
  uint8_t values[8];
  for (int32_t i = 0; i < 8; ++i) {
    if (!huewise->GetEnhancedValue(kPairs[i][0], kPairs[i][1], values[i])) return false;
  }
  Header(kHuewiseEnhancedRecord, huewise->GetKey());
  for (uint8_t v : values) s_.WriteUChar(v);
  return true;
}

bool Writer::FontList(MPersistentObject* child) {
  const auto* list = dynamic_cast<const GDeviceFontList*>(child);
  if (!list) return false;
  // The list's own form carries its key.
  Type(kFontListRecord);
  Field(kFontListVersion);
  WriteObjectPointerToStream(s_, list);
  return true;
}

// ---------------------------------------------------------------- reading

// Which children of a default group a stream group may supply, by key, and
// which it did.
class ChildTable {
 public:
  ChildTable(MPersistentObject* defaults, bool skipPrinterData,
             const GConfigurationStreamCodec::Helpers& helpers) {
    std::unique_ptr<GCompositeIterator> it(defaults->CreateIterator());
    uint32_t order = 0;
    while (it && it->Advance()) {
      const MPersistentObject* child = it->Current();
      if (!child) continue;
      const uint32_t key = child->GetKey();
      if (skipPrinterData && std::find(std::begin(kPrinterDataKeys), std::end(kPrinterDataKeys), key) !=
                                 std::end(kPrinterDataKeys)) {
        continue;
      }
      entries_.push_back({key, order++, child->GetTypeId(), false});
    }
    for (const auto& helper : helpers) {
      if (helper.node && helper.parent == defaults) {
        entries_.push_back({helper.node->GetKey(), order++, helper.node->GetTypeId(), false});
      }
    }
    // By key; of several children with one key the last one's type counts.
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
      return a.key != b.key ? a.key < b.key : a.order > b.order;
    });
    entries_.erase(std::unique(entries_.begin(), entries_.end(),
                               [](const Entry& a, const Entry& b) { return a.key == b.key; }),
                   entries_.end());
  }

  // The type id the defaults give the key, or false when they have none.
  bool TypeOf(uint32_t key, RWClassID& typeId) const {
    const Entry* e = Find(key);
    if (e) typeId = e->typeId;
    return e != nullptr;
  }
  void MarkRead(uint32_t key) {
    if (Entry* e = const_cast<Entry*>(Find(key))) e->read = true;
  }
  bool WasRead(uint32_t key) const {
    const Entry* e = Find(key);
    return e && e->read;
  }

 private:
  struct Entry {
    uint32_t key;
    uint32_t order;
    RWClassID typeId;
    bool read;
  };

  const Entry* Find(uint32_t key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const Entry& e, uint32_t k) { return e.key < k; });
    return it != entries_.end() && it->key == key ? &*it : nullptr;
  }

  std::vector<Entry> entries_;
};

// Deletes a new object that nobody holds.
struct Discard {
  void operator()(MPersistentObject* object) const { MPersistentObject::DeleteIfUnheld(object); }
};
using Owned = std::unique_ptr<MPersistentObject, Discard>;

class Reader {
 public:
  Reader(RWInStream& stream, GInputStream& holder, bool shortForm,
         const GConfigurationStreamCodec::Helpers& helpers)
      : s_(stream), holder_(holder), short_(shortForm), helpers_(helpers) {}

  // The tree of the stream, or null.
  MPersistentObject* Root(MPersistentObject* defaults);

 private:
  bool Good() const { return !broken_ && s_.IsGood(); }
  void Break() { broken_ = true; }

  unsigned char Byte() {
    unsigned char b = 0;
    s_.ReadUChar(b);
    return b;
  }
  uint32_t Field() {
    if (short_) {
      uint16_t v = 0;
      s_.ReadUShort(v);
      return v;
    }
    uint32_t v = 0;
    s_.ReadULong(v);
    return v;
  }
  int16_t Short() {
    int16_t v = 0;
    s_.ReadShort(v);
    return v;
  }
  uint16_t UShort() {
    uint16_t v = 0;
    s_.ReadUShort(v);
    return v;
  }
  uint32_t ULong() {
    uint32_t v = 0;
    s_.ReadULong(v);
    return v;
  }
  RWCString Text() {
    RWCString text;
    if (Good()) text.ReadFromStream(s_);
    return text;
  }

  // The end offset of a group from the offset and value of its length.
  static int64_t GroupEnd(int64_t lengthAt, uint16_t length) { return lengthAt + length - 1; }
  // Drops the bytes up to end; a stream that does not reach it exactly is
  // broken.
  void SkipTo(int64_t end);

  MPersistentObject* Group(unsigned char type, MPersistentObject* defaultParent);
  MPersistentObject* Leaf(unsigned char type);
  MPersistentObject* StringLeaf();
  MPersistentObject* FormToTray();
  MPersistentObject* FontLists();
  MPersistentObject* Associations();
  MPersistentObject* Mappings();
  // One object of the saved object format; what the restore made and
  // nothing in it holds is deleted.
  MPersistentObject* GraphObject();

  RWInStream& s_;
  GInputStream& holder_;
  bool short_;
  const GConfigurationStreamCodec::Helpers& helpers_;
  bool broken_ = false;
};

MPersistentObject* Reader::Root(MPersistentObject* defaults) {
  for (int i = 0; i < kPreambleLength; ++i) {
    if (Byte() != kPreambleByte || !Good()) return nullptr;
  }
  const unsigned char type = Byte();
  if (!Good()) return nullptr;
  Owned tree;
  switch (type) {
    case kFontListsRecord:
      tree.reset(FontLists());
      break;
    case kMappingsRecord:
      tree.reset(Mappings());
      break;
    case kAssociationsRecord:
      tree.reset(Associations());
      break;
    case kCompositeRecord:
    case kStateRecord:
    case kEnumRecord:
      tree.reset(Group(type, defaults));
      break;
    default:
      return nullptr;
  }
  return Good() ? tree.release() : nullptr;
}

void Reader::SkipTo(int64_t end) {
  int64_t at = holder_.Position();
  if (!Good() || at < 0 || end < at) {
    Break();
    return;
  }
  while (at < end) {
    Byte();
    const int64_t next = holder_.Position();
    if (!Good() || next <= at) {
      Break();
      return;
    }
    at = next;
  }
  if (at != end) Break();
}

MPersistentObject* Reader::Group(unsigned char type, MPersistentObject* defaultParent) {
  if (!defaultParent) return nullptr;
  Field();  // version: not checked
  const uint32_t key = Field();
  const int64_t lengthAt = holder_.Position();
  const uint16_t length = UShort();
  if (!Good()) return nullptr;
  if (lengthAt < 0) {
    Break();
    return nullptr;
  }
  MPersistentObject* defaults = defaultParent->FindByKey(key);
  for (const auto& helper : helpers_) {
    if (defaults) break;
    if (helper.node && helper.node->GetKey() == key &&
        MPersistentObject::Reaches(defaultParent, helper.parent)) {
      defaults = helper.node;
    }
  }
  if (!defaults) return nullptr;

  ChildTable table(defaults, short_ && key == kJobConfigurationKey, helpers_);
  Owned result;
  switch (type) {
    case kCompositeRecord:
      result.reset(new GAttributeComposite(key));
      break;
    case kStateRecord:
      result.reset(new GState(key));
      break;
    case kEnumRecord:
      result.reset(new GEnumAttribute(key));
      break;
    default:
      return nullptr;
  }

  for (;;) {
    const unsigned char childType = Byte();
    if (!Good()) return nullptr;
    if (childType == kEndRecord) break;
    Owned child;
    if (childType == kCompositeRecord || childType == kStateRecord || childType == kEnumRecord) {
      child.reset(Group(childType, defaults));
    } else {
      child.reset(Leaf(childType));
    }
    if (!Good()) return nullptr;
    if (!child) {
      // Unknown or unreadable: the rest of the group goes, and its defaults
      // stand in for it.
      SkipTo(GroupEnd(lengthAt, length));
      if (!Good()) return nullptr;
      break;
    }
    const uint32_t childKey = child->GetKey();
    const RWClassID childTypeId = child->GetTypeId();
    RWClassID known = 0;
    const bool accepted =
        key != kClosedGroupKey &&
        ((table.TypeOf(childKey, known) && known == childTypeId) || childKey == kAlwaysAcceptedKey ||
         (key == kAnyTextGroupKey && childTypeId == kStringType));
    if (accepted) {
      result->Add(child.release());
      table.MarkRead(childKey);
    }
  }

  // The defaults the stream did not supply, in their order; a font group or
  // custom size of the defaults never comes into a tree read.
  std::unique_ptr<GCompositeIterator> it(defaults->CreateIterator());
  while (it && it->Advance()) {
    const MPersistentObject* child = it->Current();
    if (!child) continue;
    const uint32_t childKey = child->GetKey();
    if (childKey == kFontSettingsKey || childKey == kCustomSizeKey || table.WasRead(childKey)) continue;
    result->Add(child->DeepCopy());
  }
  return result.release();
}

MPersistentObject* Reader::Leaf(unsigned char type) {
  if (type >= kSmallValueRecord && type <= kSmallValueRecord + kLargestSmallValue) {
    const uint32_t key = Field();
    return Good() ? new GValueAttribute(static_cast<int16_t>(type - kSmallValueRecord), key) : nullptr;
  }
  switch (type) {
    case kValueRecord: {
      const uint32_t key = Field();
      const int16_t value = Short();
      return Good() ? new GValueAttribute(value, key) : nullptr;
    }
    case kStringRecord:
      return StringLeaf();
    case kFormToTrayRecord:
      return FormToTray();
    case kRangeRecord:
    case kDisplayStringRecord:
    case kCustomSizeRecord:
    case kHuewiseRecord:
    case kHuewiseEnhancedRecord:
      break;
    default:
      return nullptr;
  }

  // The records with a version.
  if (Field() != kRecordVersion || !Good()) return nullptr;
  const uint32_t key = Field();
  switch (type) {
    case kRangeRecord: {
      const int16_t maximum = Short();
      const int16_t minimum = Short();
      const int16_t step = Short();
      const int16_t value = Short();
      return Good() ? new GRangeAttribute(minimum, maximum, step, value, key) : nullptr;
    }
    case kDisplayStringRecord: {
      const RWCString text = Text();
      const uint16_t stringId = UShort();
      const RWCString module = Text();
      if (!Good()) return nullptr;
      // Through the setters, so that texts keep every byte they carry.
      auto* display = new GDisplayStringAttribute(key, stringId, "", "");
      GDisplayString value(stringId, "", "");
      value.SetText(text);
      value.SetModuleName(module);
      display->SetDisplayString(value);
      return display;
    }
    case kCustomSizeRecord: {
      const int16_t id = Short();
      const RWCString name = Text();
      const uint16_t unit = UShort();
      const uint32_t width = ULong();
      const uint32_t height = ULong();
      return Good() ? new GCustomMediaSize(id, name, unit, width, height, key) : nullptr;
    }
    case kHuewiseRecord: {
      unsigned char v[6];
      s_.ReadUChars(v, 6);
      return Good() ? new GHuewiseAttribute(key, v[0], v[1], v[2], v[3], v[4], v[5]) : nullptr;
    }
    case kHuewiseEnhancedRecord: {
      unsigned char v[8];
      s_.ReadUChars(v, 8);
      return Good() ? new GHuewiseEnhancedAttribute(key, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]) : nullptr;
    }
    default:
      return nullptr;
  }
}

MPersistentObject* Reader::StringLeaf() {
  const uint32_t key = Field();
  const uint16_t n = UShort();
  if (!Good()) return nullptr;
  std::string text;
  if (n == 1) {
    Byte();
  } else if (n >= 2) {
    // Read in pieces, so that a count the data cannot hold fails at the end
    // of the data rather than asking for its room first.
    char piece[256];
    uint32_t left = n - 1u;
    while (left > 0 && Good()) {
      const uint32_t take = std::min<uint32_t>(left, sizeof piece);
      s_.ReadChars(piece, take);
      text.append(piece, take);
      left -= take;
    }
    Byte();  // the terminator
  }
  if (!Good()) return nullptr;
  return new GStringAttribute(RWCString(text.data(), static_cast<uint32_t>(text.size())), key);
}

MPersistentObject* Reader::FormToTray() {
  if (Field() != kRecordVersion || !Good()) return nullptr;
  const uint32_t key = Field();
  // The database keeps its own defaults whatever the stream says.
  Short();
  Short();
  if (!Good()) return nullptr;
  Owned database(new GFormToTrayDatabase(key));
  auto* trays = static_cast<GFormToTrayDatabase*>(database.get());
  for (;;) {
    const unsigned char entryType = Byte();
    if (!Good()) return nullptr;
    if (entryType == kEndRecord) break;
    const uint32_t version = Field();
    Field();  // the entry's key is not kept
    const int16_t tray = Short();
    const int16_t mediaType = Short();
    const int16_t form = Short();
    if (!Good()) return nullptr;
    // An entry of another version is dropped, its bytes consumed.
    if (version == kRecordVersion) trays->SetAssignment(tray, form, mediaType);
  }
  return database.release();
}

MPersistentObject* Reader::GraphObject() {
  RWRestoredObjects made;
  RWCollectable* object = nullptr;
  ReadObjectPointerFromStream(s_, object);
  for (RWCollectable* o : made.Objects()) {
    if (o != object) delete o;
  }
  MPersistentObject* persistent = AsPersistent(object);
  if (object && !persistent) delete object;
  if (!Good()) {
    Owned drop(persistent);
    return nullptr;
  }
  return persistent;
}

MPersistentObject* Reader::FontLists() {
  const uint32_t version = Field();
  Field();  // the composite keeps its own key
  UShort();  // the length is not needed: every entry measures itself
  if (!Good() || version != kRecordVersion) return nullptr;
  Owned owner(new GDeviceFontListComposite());
  for (;;) {
    const unsigned char entryType = Byte();
    if (!Good()) return nullptr;
    if (entryType == kEndRecord) break;
    const uint32_t entryVersion = Field();
    if (!Good()) return nullptr;
    // Read whatever its version, so that the entries after it stay in line.
    Owned list(GraphObject());
    if (!Good()) return nullptr;
    if (list && entryVersion == kFontListVersion && list->IsKindOf(GDeviceFontList::kClassId)) {
      owner->Add(list.release());
    }
  }
  return owner.release();
}

MPersistentObject* Reader::Associations() {
  const uint32_t version = Field();
  const uint32_t key = Field();
  const int64_t lengthAt = holder_.Position();
  const uint16_t length = UShort();
  if (!Good() || version != kRecordVersion) return nullptr;
  Owned owner(new MAssociationList(key));
  auto* list = static_cast<MAssociationList*>(owner.get());
  for (;;) {
    const unsigned char entryType = Byte();
    if (!Good()) return nullptr;
    if (entryType == kEndRecord) break;
    const uint32_t entryVersion = Field();
    Field();  // the entry's key is not kept
    const int16_t keyValue = Short();
    const int16_t kind = Short();
    if (!Good()) return nullptr;
    Owned value;
    switch (kind) {
      case kTextValueKind: {
        const RWCString text = Text();
        if (Good()) value.reset(new GStringAttribute(text, 0));
        break;
      }
      case kNumberValueKind: {
        const int16_t number = Short();
        if (Good()) value.reset(new GValueAttribute(number, 0));
        break;
      }
      case kSelectionValueKind: {
        const RWCString text = Text();
        if (Good()) value.reset(new GSelectionString(text, keyValue, 0));
        break;
      }
      case kObjectValueKind: {
        // Read so that the entries after it stay in line, then dropped.
        Owned dropped(GraphObject());
        break;
      }
      default:
        // A value of an unknown kind has no known length: the rest of the
        // list goes.
        if (lengthAt < 0) {
          Break();
        } else {
          SkipTo(GroupEnd(lengthAt, length));
        }
        return Good() ? owner.release() : nullptr;
    }
    if (!Good()) return nullptr;
    if (value && entryVersion == kRecordVersion) {
      list->AddAssociation(new MPersistentAssociation(new GValueAttribute(keyValue, 0), value.release(), 0));
    }
  }
  return owner.release();
}

MPersistentObject* Reader::Mappings() {
  const uint32_t version = Field();
  const uint32_t key = Field();
  UShort();  // the length is not needed: every entry has one size
  if (!Good() || version != kRecordVersion) return nullptr;
  Owned owner(new GResourceMappingList(key));
  auto* list = static_cast<GResourceMappingList*>(owner.get());
  for (;;) {
    const unsigned char entryType = Byte();
    if (!Good()) return nullptr;
    if (entryType == kEndRecord) break;
    const uint32_t entryVersion = Field();
    Field();  // the entry's key is not kept
    const uint16_t mappedCode = UShort();
    const int16_t sourceCode = Short();
    const uint32_t id = ULong();
    if (!Good()) return nullptr;
    if (entryVersion != kRecordVersion) continue;
    auto* mapping = new GResourceMapping(id, mappedCode, sourceCode, 0);
    // A refused mapping stays with its maker.
    if (!list->AddMapping(mapping)) delete mapping;
  }
  return owner.release();
}

}  // namespace

GConfigurationStreamCodec::~GConfigurationStreamCodec() {
  for (const Helper& helper : helpers_) delete helper.node;
  delete defaults_;
}

int32_t GConfigurationStreamCodec::Write(MPersistentObject* tree, RWOutStream& stream, GOutputStream& holder,
                                         uint16_t mode) {
  if (mode != kShortForm && mode != kLongForm) return 0;
  shortForm_ = mode == kShortForm ? 1 : 0;
  for (int i = 0; i < kPreambleLength; ++i) stream.WriteUChar(kPreambleByte);
  Writer writer(stream, holder, shortForm_ != 0);
  const bool ok = tree != nullptr && writer.Group(tree);
  return ok && !stream.HasFailed() ? 1 : 0;
}

MPersistentObject* GConfigurationStreamCodec::Read(RWInStream& stream, GInputStream& holder,
                                                   GCodecDefaults* services, uint16_t mode) {
  if (mode != kShortForm && mode != kLongForm) return nullptr;
  shortForm_ = mode == kShortForm ? 1 : 0;
  if (!defaults_ && services) BuildDefaultGroup(*services);
  Reader reader(stream, holder, shortForm_ != 0, helpers_);
  return reader.Root(defaults_);
}

void GConfigurationStreamCodec::BuildDefaultGroup(GCodecDefaults& services) {
  auto* group = new GAttributeComposite(0);
  defaults_ = group;
  group->Add(services.CreateDefaultSettings());

  // The settings sets: a copy of the printer's template set, named by an
  // empty text, in a group of their own.
  if (MPersistentObject* configuration = services.GetPrinterConfiguration()) {
    if (const MPersistentObject* set = configuration->FindByKey(kSettingsSetKey)) {
      Owned copy(set->DeepCopy());
      if (copy->IsKindOf(GAttributeComposite::kClassId)) {
        copy->SetKey(0);
        copy->Add(new GStringAttribute("", kSettingsSetNameKey));
        auto* sets = new GAttributeComposite(kSettingsSetsKey);
        sets->Add(copy.release());
        group->Add(sets);
      }
    }
  }

  // The font group and the custom size get a known type in their parents.
  const MPersistentObject* fontParent = group->FindByKey(kFontSettingsParentKey);
  if (fontParent && fontParent->IsComposite()) {
    auto* fonts = new GAttributeComposite(kFontSettingsKey);
    fonts->Add(new GStringAttribute("", 384));
    fonts->Add(new GStringAttribute("", 385));
    fonts->Add(new GStringAttribute("Arial", 386));
    static constexpr struct {
      uint32_t key;
      int16_t value;
    } kFontValues[] = {{387, 0}, {388, 0}, {389, 0}, {390, 20}, {392, 0}, {393, 0}, {394, 0},
                       {396, 0}, {397, 0}, {403, 0}, {398, 0}, {399, 0}, {400, 0}};
    for (const auto& v : kFontValues) fonts->Add(new GValueAttribute(v.value, v.key));
    helpers_[0] = {fontParent, fonts};
  }
  const MPersistentObject* sizesParent = group->FindByKey(kCustomSizesKey);
  if (sizesParent && sizesParent->IsComposite()) {
    helpers_[1] = {sizesParent, new GCustomMediaSize(kCustomSizeKey)};
  }
}
