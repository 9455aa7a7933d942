#include "config/cfgcodec.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/attrcomp.h"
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
#include "rw/bstream.h"
#include "rw/rwstore.h"
#include "support/codecdefs.h"

namespace {
namespace cfgcodec_test {

using zktest::CodecRead;
using zktest::CodecWrite;

constexpr uint16_t kShort = GConfigurationStreamCodec::kShortForm;
constexpr uint16_t kLong = GConfigurationStreamCodec::kLongForm;

// Bytes of the stream form, built by hand: little-endian fields, V and K
// 16 bits wide in the short form and 32 in the long form.
class Bytes {
 public:
  // The width of F is fixed here for each builder, so a nested builder must be given the same mode
  // as the one that takes its bytes; a default one inside a long stream would write 16-bit fields.
  explicit Bytes(uint16_t mode = kShort) : short_(mode == kShort) {}

  // Keeps the low 8 bits of v, and returns the builder so that calls can be chained in stream
  // order.
  Bytes& U8(unsigned v) { return s_.push_back(static_cast<char>(v)), *this; }
  Bytes& U16(unsigned v) { return U8(v & 0xFF).U8((v >> 8) & 0xFF); }
  Bytes& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  // The short form drops the upper half without complaint: 0x40000019 goes out as 0x0019.
  Bytes& F(uint32_t v) { return short_ ? U16(v) : U32(v); }
  Bytes& Raw(const std::string& bytes) { return s_ += bytes, *this; }
  // The stored form of a narrow string: its length, then the string itself
  // as the stream writes one (its length again and the characters).
  Bytes& Str(const std::string& text) {
    U32(static_cast<uint32_t>(text.size())).U32(static_cast<uint32_t>(text.size()));
    return Raw(text);
  }
  // A group record around the bytes of its children.
  Bytes& Group(unsigned type, uint32_t key, const Bytes& children) {
    // The length is the byte count of the children plus 4, so an empty group says 4 and never 0.
    // It is 16 bits wide in both forms, and a zero byte closes the group.
    U8(type).F(1).F(key).U16(static_cast<unsigned>(children.s_.size() + 4));
    return Raw(children.s_).U8(0);
  }
  Bytes& Value(uint32_t key, int16_t value) {
    // Values 0 to 20 live in the type byte itself, 110 to 130, with no value field after the key.
    // Others use type 3 and 16 bits of two's complement, so -1 becomes 0xFFFF.
    if (value >= 0 && value <= 20) return U8(110 + value).F(key);
    return U8(3).F(key).U16(static_cast<uint16_t>(value));
  }
  Bytes& Text(uint32_t key, const std::string& text) {
    // The count includes the closing zero, so an empty text has count 1. The count is 16 bits
    // wide: a text of 65535 characters would need 65536, which wraps to 0.
    U8(7).F(key).U16(static_cast<unsigned>(text.size() + 1));
    return Raw(text).U8(0);
  }

  // The whole stream: preamble and these bytes.
  std::string Stream() const { return std::string(20, 's') + s_; }
  // The bytes without the 20-byte preamble, for comparing a part of a stream.
  const std::string& Body() const { return s_; }

 private:
  bool short_;
  std::string s_;
};

using TreePtr = std::unique_ptr<MPersistentObject>;

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: with a signed char a byte such as 0x88 would shift to a negative
  // index into digits.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

// The stream of tree, expected to be written whole.
std::string Written(MPersistentObject* tree, uint16_t mode) {
  // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns void.
  // The bytes are returned even after a failed write.
  std::string bytes;
  EXPECT_EQ(CodecWrite(tree, mode, bytes), 1);
  return bytes;
}

template <class T>
T* As(MPersistentObject* node) {
  return dynamic_cast<T*>(node);
}

int16_t ValueOf(const MPersistentObject* tree, uint32_t key) {
  // FindByKey also looks inside nested groups, so a key such as 323 is found from the root
  // although it sits in group 249. A missing tree or value is reported and gives INT16_MIN, so a
  // test goes on instead of following a null pointer.
  const auto* value = tree ? dynamic_cast<const GValueAttribute*>(tree->FindByKey(key)) : nullptr;
  EXPECT_NE(value, nullptr) << "no value " << key;
  return value ? value->GetValue() : INT16_MIN;
}

std::vector<uint32_t> ChildKeys(MPersistentObject* node) {
  std::vector<uint32_t> keys;
  // The iterator belongs to the caller and starts before the first child, so Advance comes before
  // the first Current. The keys come out in child order, which several tests compare, and cover
  // direct children only.
  std::unique_ptr<GCompositeIterator> it(node->CreateIterator());
  while (it->Advance()) keys.push_back(it->Current()->GetKey());
  return keys;
}

GDeviceFontList* MakeFontList(uint32_t key, const char* face) {
  // The new list is handed over to the composite it is added to; the tests do not delete it
  // themselves.
  auto* list = new GDeviceFontList(key);
  GCharacterSetList sets;
  sets.Append(16);
  sets.Append(277);
  list->Append(GDeviceFontDescription(face, "\x1b(s#HEIGHTV", 16, sets, 400, 0, 32, 0, 1, 0, 0, 1));
  list->SetHeaderValue(7);
  return list;
}

// The saved object form of object in the native binary stream.
std::string ObjectForm(const RWCollectable& object) {
  std::stringbuf buffer(std::ios::out);
  RWBinaryOutStream out(&buffer);
  // Goes through the pointer form, so the bytes carry the object's class and can be read back
  // without knowing it beforehand.
  WriteObjectPointerToStream(out, &object);
  return buffer.str();
}

// ---------------------------------------------------------------- writing

TEST(CfgCodecWrite, SmallValuesTakeOneByte) {
  struct Case {
    int16_t value;
    Bytes record;
  };
  // The rows sit on both sides of each limit: 0 and 20 fit into the type byte, 21 and -1 need the
  // full record. Each expected stream is also read back, so writer and reader must agree on where
  // the limits lie.
  const Case cases[] = {
      {0, Bytes().U8(110).U16(101)},
      {20, Bytes().U8(130).U16(101)},
      {21, Bytes().U8(3).U16(101).U16(21)},
      {-1, Bytes().U8(3).U16(101).U16(0xFFFF)},
  };
  for (const Case& c : cases) {
    GAttributeComposite tree(360);
    tree.Add(new GValueAttribute(c.value, 101));
    const std::string expected = Bytes().Group(1, 360, c.record).Stream();
    EXPECT_EQ(Hex(Written(&tree, kShort)), Hex(expected)) << "value " << c.value;

    GConfigurationStreamCodec codec;
    std::unique_ptr<zktest::StandInDefaults> defaults(zktest::MakeTypicalDefaults());
    TreePtr back(CodecRead(codec, expected, defaults.get(), kShort));
    EXPECT_EQ(ValueOf(back.get(), 101), c.value);
  }
}

TEST(CfgCodecWrite, EmptyGroupInBothForms) {
  GState tree(0x12345678);
  // Type 2 is a state, version 1, then the key: the short form keeps 0x5678 of 0x12345678. The
  // length field stays 16 bits wide in the long form too.
  EXPECT_EQ(Hex(Written(&tree, kShort)), Hex(Bytes(kShort).U8(2).U16(1).U16(0x5678).U16(4).U8(0).Stream()));
  EXPECT_EQ(Hex(Written(&tree, kLong)), Hex(Bytes(kLong).U8(2).U32(1).U32(0x12345678).U16(4).U8(0).Stream()));
  GEnumAttribute choice(9);
  EXPECT_EQ(Hex(Written(&choice, kShort)), Hex(Bytes().Group(9, 9, Bytes()).Stream()));
}

TEST(CfgCodecWrite, LeafRecords) {
  for (uint16_t mode : {kShort, kLong}) {
    GAttributeComposite tree(360);
    tree.Add(new GRangeAttribute(1, 99, 1, 50, 105));
    tree.Add(new GStringAttribute("", 104));
    tree.Add(new GStringAttribute("ab", 110));
    tree.Add(new GDisplayStringAttribute(107, 9001, "Best", "zkres"));
    tree.Add(new GCustomMediaSize(0x4000, "Letter", 1, 216, 279, 277));
    auto* trays = new GFormToTrayDatabase(510);
    // Arguments are tray, form, media type, but the stream stores tray, media type, form: tray 2
    // with form 9 and media type 11102 is written as 2, 11102, 9.
    trays->SetAssignment(1, 1, 11101);
    trays->SetAssignment(2, 9, 11102);
    tree.Add(trays);
    tree.Add(new GHuewiseAttribute(295, 1, 2, 3, 4, 5, 6));
    tree.Add(new GHuewiseEnhancedAttribute(296, 11, 12, 13, 14, 15, 16, 17, 18));

    Bytes children(mode);
    // Stored order is maximum, minimum, step, value, while the constructor takes the minimum
    // first; swapping the first two would still give a well-formed record.
    children.U8(5).F(1).F(105).U16(99).U16(1).U16(1).U16(50);
    children.Text(104, "").Text(110, "ab");
    children.U8(6).F(1).F(107).Str("Best").U16(9001).Str("zkres");
    children.U8(11).F(1).F(277).U16(0x4000).Str("Letter").U16(1).U32(216).U32(279);
    // The database record opens with its default media type and default form. It has no length
    // field, so the zero byte after the last entry is what ends it.
    children.U8(8).F(1).F(510).U16(11913).U16(0);
    children.U8(10).F(1).F(0).U16(1).U16(11101).U16(1);
    children.U8(10).F(1).F(0).U16(2).U16(11102).U16(9);
    children.U8(0);
    children.U8(4).F(1).F(295).U8(1).U8(2).U8(3).U8(4).U8(5).U8(6);
    children.U8(19).F(1).F(296).U8(11).U8(12).U8(13).U8(14).U8(15).U8(16).U8(17).U8(18);
    EXPECT_EQ(Hex(Written(&tree, mode)), Hex(Bytes(mode).Group(1, 360, children).Stream())) << "mode " << mode;
  }
}

TEST(CfgCodecWrite, ShortFormKeepsTheLowSixteenBitsOfKeys) {
  GAttributeComposite tree(0x40000019);
  tree.Add(new GValueAttribute(300, 0x10065));
  // 0x10065 is cut to 0x65 and 0x40000019 to 0x19. The key that is written is no longer the one in
  // the tree, so a reader may take it for another setting or for none.
  EXPECT_EQ(Hex(Written(&tree, kShort)), Hex(Bytes().Group(1, 0x19, Bytes().Value(0x65, 300)).Stream()));
}

TEST(CfgCodecWrite, NodeWithoutRecordStopsTheWriteAndClosesEveryGroup) {
  GAttributeComposite tree(360);
  tree.Add(new GValueAttribute(1, 101));
  auto* inner = new GState(249);
  inner->Add(new GValueAttribute(600, 323));
  // This class has no record in the stream. The write stops here: 325 in the same group and 102 in
  // the outer one are left out as well.
  inner->Add(new GValue32Attribute(7, 324));
  inner->Add(new GValueAttribute(600, 325));
  tree.Add(inner);
  tree.Add(new GValueAttribute(2, 102));

  std::string bytes;
  EXPECT_EQ(CodecWrite(&tree, kShort, bytes), 0);
  // What was written before the stop is closed with correct lengths and reads as a well-formed
  // stream. Only the result 0 tells a caller that settings are missing.
  const Bytes expected = Bytes().Value(101, 1).Group(2, 249, Bytes().Value(323, 600));
  EXPECT_EQ(Hex(bytes), Hex(Bytes().Group(1, 360, expected).Stream()));
}

TEST(CfgCodecWrite, RootLists) {
  MAssociationList associations(950);
  associations.AddAssociation(
      new MPersistentAssociation(new GValueAttribute(5, 0), new GStringAttribute("Tray 5", 0), 0));
  associations.AddAssociation(
      new MPersistentAssociation(new GValueAttribute(-2, 0), new GValueAttribute(300, 0), 0));
  associations.AddAssociation(
      new MPersistentAssociation(new GValueAttribute(7, 0), new GSelectionString("Bin", 3, 0), 0));
  // After the entry's version and key come the key object's value, the kind of the value (0 text,
  // 1 number, 2 selection string) and the value. For a selection string only the text goes out;
  // its number 3 is lost.
  Bytes entries;
  entries.U8(17).F(1).F(0).U16(5).U16(0).Str("Tray 5");
  entries.U8(17).F(1).F(0).U16(0xFFFE).U16(1).U16(300);
  entries.U8(17).F(1).F(0).U16(7).U16(2).Str("Bin");
  EXPECT_EQ(Hex(Written(&associations, kShort)), Hex(Bytes().Group(15, 950, entries).Stream()));

  GResourceMappingList mappings(84);
  mappings.AddMapping(new GResourceMapping(0x01020304, 7, -3, 0));
  mappings.AddMapping(new GResourceMapping(9, 8, 4, 0));
  Bytes mapped(kLong);
  // Stored order is mapped code, source code, id, so -3 appears as 0xFFFD in second place. The id
  // has a fixed width of 32 bits and does not depend on the mode.
  mapped.U8(18).F(1).F(0).U16(7).U16(0xFFFD).U32(0x01020304);
  mapped.U8(18).F(1).F(0).U16(8).U16(4).U32(9);
  EXPECT_EQ(Hex(Written(&mappings, kLong)), Hex(Bytes(kLong).Group(16, 84, mapped).Stream()));
}

TEST(CfgCodecWrite, Refusals) {
  std::string bytes;
  GAttributeComposite group(360);
  // A bad mode writes nothing.
  EXPECT_EQ(CodecWrite(&group, 2, bytes), 0);
  EXPECT_TRUE(bytes.empty());
  // A root that is not a group (or none) leaves the preamble only.
  GValueAttribute leaf(1, 101);
  EXPECT_EQ(CodecWrite(&leaf, kShort, bytes), 0);
  EXPECT_EQ(bytes, std::string(20, 's'));
  bytes.clear();
  EXPECT_EQ(CodecWrite(nullptr, kShort, bytes), 0);
  EXPECT_EQ(bytes, std::string(20, 's'));

  // A text whose count would wrap to 0 is refused, not written empty.
  GAttributeComposite text(360);
  text.Add(new GStringAttribute(RWCString('x', 65535), 104));
  // Room for 80000 bytes is more than the text needs, so the refusal comes from its count and not
  // from a full output. No part of the refused record stays in the group.
  EXPECT_EQ(CodecWrite(&text, kLong, bytes, 80000), 0);
  EXPECT_EQ(Hex(bytes), Hex(Bytes(kLong).Group(1, 360, Bytes(kLong)).Stream()));

  // A group longer than its length field can say is refused; its length is
  // left at 0, which no reader follows, and the enclosing group is closed.
  GAttributeComposite outer(360);
  auto* big = new GAttributeComposite(276);
  // Three texts of 30000 characters make over 90000 bytes, more than the 65535 a 16-bit length can
  // hold, though each text is within its own limit.
  for (int i = 0; i < 3; ++i) big->Add(new GStringAttribute(RWCString('y', 30000), 1000 + i));
  outer.Add(big);
  EXPECT_EQ(CodecWrite(&outer, kShort, bytes, 200000), 0);
  ASSERT_GT(bytes.size(), 40u);
  // The inner group starts at 27: 20 bytes of preamble and 7 of the outer head (type 1, version 2,
  // key 2, length 2). Its key 276 is 14 01. The explicit size 7 is needed because the literal
  // contains zero bytes.
  EXPECT_EQ(bytes.substr(27, 7), std::string("\x01\x01\x00\x14\x01\x00\x00", 7)) << "inner group, length 0";
  EXPECT_EQ(bytes.back(), '\0');

  // An output that runs out of room fails the write.
  GAttributeComposite many(360);
  // Each value over 20 takes 5 bytes in the short form, so the stream is 20 + 7 + 2000 * 5 + 1 =
  // 10028 bytes: too much for 4096 and well within 20000.
  for (uint32_t key = 1; key <= 2000; ++key) many.Add(new GValueAttribute(1000, key));
  EXPECT_EQ(CodecWrite(&many, kShort, bytes, 4096), 0);
  EXPECT_EQ(CodecWrite(&many, kShort, bytes, 20000), 1);
}

// ---------------------------------------------------------------- reading

class CfgCodecRead : public ::testing::Test {
 protected:
  void SetUp() override { defaults_.reset(zktest::MakeTypicalDefaults()); }

  MPersistentObject* Settings() const { return defaults_->Settings(); }
  // The stream of bytes read by the fixture's codec.
  TreePtr Read(const std::string& stream, uint16_t mode = kShort) {
    return TreePtr(CodecRead(codec_, stream, defaults_.get(), mode));
  }
  // The default child with the key, as a tree read must hold it.
  const MPersistentObject* Default(uint32_t key) const { return Settings()->FindByKey(key); }

  std::unique_ptr<zktest::StandInDefaults> defaults_;
  // Kept across the reads of one test, so the default group built by the first read serves the
  // later ones. Declared after defaults_, it is destroyed while the defaults still exist.
  GConfigurationStreamCodec codec_;
};

TEST_F(CfgCodecRead, RefusesBadModesAndForeignPreambles) {
  const std::string good = Bytes().Group(1, 360, Bytes()).Stream();
  EXPECT_EQ(Read(good, 2), nullptr);
  EXPECT_EQ(defaults_->CreateCount(), 0) << "a bad mode reads nothing";
  std::string foreign = good;
  // One differing byte among the twenty of the preamble, 0x72 for 0x73, is enough to have the
  // stream refused.
  foreign[4] = 0x72;
  EXPECT_EQ(Read(foreign), nullptr);
  // The same codec still reads a good stream after two refusals.
  EXPECT_NE(Read(good), nullptr);
}

TEST_F(CfgCodecRead, BuildsTheDefaultGroupOnce) {
  const std::string stream = Bytes().Group(1, 360, Bytes()).Stream();
  TreePtr first = Read(stream);
  TreePtr second = Read(stream);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // One creation for two reads: the codec keeps the default group. The trees returned are separate
  // objects owned by the caller, so changing or deleting one does not touch the other.
  EXPECT_EQ(defaults_->CreateCount(), 1);
  EXPECT_TRUE(first->IsEqualTo(second.get()));

  // The default group: the job configuration and the settings sets, a copy
  // of the printer's template set named by an empty text.
  const GAttributeComposite* group = codec_.DefaultGroup();
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->GetChildCount(), 2u);
  EXPECT_EQ(group->AttributeAt(0)->GetKey(), 360u);
  auto* sets = As<GAttributeComposite>(group->AttributeAt(1));
  ASSERT_NE(sets, nullptr);
  EXPECT_EQ(sets->GetKey(), 0x4000005Cu);
  ASSERT_EQ(sets->GetChildCount(), 1u);
  EXPECT_EQ(sets->AttributeAt(0)->GetKey(), 0u);
  EXPECT_EQ(ChildKeys(sets->AttributeAt(0)), (std::vector<uint32_t>{377, 379, 376}));
  const auto* name = As<GStringAttribute>(sets->FindByKey(376));
  ASSERT_NE(name, nullptr);
  EXPECT_TRUE(name->GetValue().IsEmpty());
}

TEST_F(CfgCodecRead, EmptyGroupGivesEveryDefault) {
  TreePtr tree = Read(Bytes().Group(1, 360, Bytes()).Stream());
  ASSERT_NE(tree, nullptr);
  // The defaults compare equal to a tree that lacks these two entries, because the entries only
  // tell the reader which type a record with their key must have.
  EXPECT_TRUE(tree->IsEqualTo(Settings()));
  // Neither the font group nor the custom size of the defaults comes in.
  EXPECT_EQ(tree->FindByKey(380), nullptr);
  EXPECT_EQ(tree->FindByKey(0x40000019), nullptr);
}

TEST_F(CfgCodecRead, StreamValuesComeFirstThenTheMissingDefaults) {
  Bytes children;
  // Deliberately not in the order of the defaults: stream values keep their stream order, and only
  // the settings the stream leaves out are appended.
  children.Value(102, 21).Value(101, 0);
  children.U8(5).F(1).F(105).U16(80).U16(10).U16(5).U16(40);
  children.Text(104, "A4");
  TreePtr tree = Read(Bytes().Group(1, 360, children).Stream());
  ASSERT_NE(tree, nullptr);
  const std::vector<uint32_t> keys = ChildKeys(tree.get());
  ASSERT_GE(keys.size(), 4u);
  EXPECT_EQ(std::vector<uint32_t>(keys.begin(), keys.begin() + 4), (std::vector<uint32_t>{102, 101, 105, 104}));
  // A value from the stream stands in for the default with its key. If defaults were added without
  // looking for the key first, the count would be higher here.
  EXPECT_EQ(keys.size(), Settings()->GetChildCount());
  EXPECT_EQ(ValueOf(tree.get(), 102), 21);
  EXPECT_EQ(ValueOf(tree.get(), 101), 0);
  // 103 is not in the stream, so this is the default.
  EXPECT_EQ(ValueOf(tree.get(), 103), -1);
  const auto* range = As<GRangeAttribute>(tree->FindByKey(105));
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->GetMinimum(), 10);
  EXPECT_EQ(range->GetMaximum(), 80);
  EXPECT_EQ(range->GetStep(), 5);
  EXPECT_EQ(range->GetValue(), 40);
  EXPECT_EQ(As<GStringAttribute>(tree->FindByKey(104))->GetValue(), RWCString("A4"));
}

// Every setting of the defaults changed, written and read back in each form.
TEST_F(CfgCodecRead, RoundTripsThroughTheMerge) {
  TreePtr changed(Settings()->DeepCopy());
  auto set = [&](uint32_t key, MPersistentObject* replacement) {
    // The replacement stays with the caller, so it is deleted right after the call. An object
    // passed to set, such as trays below, must not be used afterwards.
    ASSERT_EQ(changed->ReplaceByKey(key, replacement), 1) << key;
    delete replacement;
  };
  set(101, new GValueAttribute(0, 101));
  set(102, new GValueAttribute(-300, 102));
  set(103, new GValueAttribute(20, 103));
  set(104, new GStringAttribute("", 104));
  set(105, new GRangeAttribute(-5, 5, 2, 3, 105));
  set(107, new GDisplayStringAttribute(107, 0, "Draft", ""));
  set(323, new GValueAttribute(300, 323));
  set(277, new GCustomMediaSize(0x4001, "Card", 3, 100000, 150000, 277));
  set(391, new GValueAttribute(9, 391));
  auto* trays = new GFormToTrayDatabase(510);
  trays->SetAssignment(3, 5, 11200);
  trays->SetAssignment(1, 2, 11101);
  set(510, trays);
  set(295, new GHuewiseAttribute(295, 9, 8, 7, 6, 5, 4));
  set(296, new GHuewiseEnhancedAttribute(296, 21, 22, 23, 24, 25, 26, 27, 28));
  set(1365, new GValueAttribute(2, 1365));
  set(1283, new GValueAttribute(2, 1283));

  for (uint16_t mode : {kShort, kLong}) {
    SCOPED_TRACE(mode == kShort ? "short form" : "long form");
    TreePtr back = Read(Written(changed.get(), mode), mode);
    ASSERT_NE(back, nullptr);
    // Walks the direct children only; a change further down, such as 323 inside its group, is
    // covered by comparing the whole child that holds it.
    std::unique_ptr<GCompositeIterator> it(changed->CreateIterator());
    while (it->Advance()) {
      const uint32_t key = it->Current()->GetKey();
      const bool printerData = key == 365 || key == 366 || key == 368 || key == 283;
      // The device mode never carries the settings kept in the printer's
      // data: in the short form they are the defaults.
      const MPersistentObject* expected = printerData && mode == kShort ? Default(key) : it->Current();
      const MPersistentObject* got = back->FindByKey(key);
      ASSERT_NE(got, nullptr) << key;
      EXPECT_TRUE(got->IsEqualTo(expected)) << key;
    }
    // Equal counts show that nothing was added beyond the changed tree, which the loop above would
    // not notice.
    EXPECT_EQ(back->GetChildCount(), changed->GetChildCount());
    const auto* db = As<GFormToTrayDatabase>(back->FindByKey(510));
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->GetFormForTray(3), 5);
    EXPECT_EQ(db->GetMediaTypeForTray(1), 11101);
  }
}

TEST_F(CfgCodecRead, KeepsOnlyChildrenTheDefaultsKnowWithTheirType) {
  Bytes children(kLong);
  // A dropped record still consumes its bytes, so the ones after it are read normally. The long
  // form is needed here because the key 0x0A5B1718 does not fit in 16 bits.
  children.Value(999, 4);                    // unknown key: dropped
  children.Text(101, "one");                 // known key, other type: the default stands
  children.Value(0x0A5B1718, 6);             // always taken
  children.Group(2, 249, Bytes(kLong).Value(323, 1200).Value(4242, 1));
  TreePtr tree = Read(Bytes(kLong).Group(1, 360, children).Stream(), kLong);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->FindByKey(999), nullptr);
  EXPECT_EQ(ValueOf(tree.get(), 101), 1);
  EXPECT_EQ(ValueOf(tree.get(), 0x0A5B1718), 6);
  EXPECT_EQ(ValueOf(tree.get(), 323), 1200);
  // 324 is missing from the stream's group 249: the merge fills in defaults inside nested groups
  // as well, not only at the root.
  EXPECT_EQ(ValueOf(tree.get(), 324), 600);
  EXPECT_EQ(tree->FindByKey(4242), nullptr);
  EXPECT_NE(As<GState>(tree->FindByKey(249)), nullptr);
}

TEST_F(CfgCodecRead, UnknownRecordCostsTheRestOfItsGroup) {
  Bytes state;
  // Type 13 has no known size, so the reader uses the length of the enclosing group to get to its
  // end. The well-formed value 324 after it is skipped on the way.
  state.Value(323, 300).U8(13).U8(0xEE).U8(0xEE).Value(324, 300);
  Bytes children;
  children.Group(2, 249, state).Value(101, 0);
  // An unknown group key drops its group and the rest of its parent.
  children.Group(1, 378, Bytes().Group(1, 9999, Bytes().Value(1, 1)).Value(391, 4));
  children.Value(102, 7);
  TreePtr tree = Read(Bytes().Group(1, 360, children).Stream());
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(ValueOf(tree->FindByKey(249), 323), 300);
  EXPECT_EQ(ValueOf(tree->FindByKey(249), 324), 600) << "dropped with the unknown record";
  EXPECT_EQ(ValueOf(tree.get(), 101), 0) << "the next record after the group";
  // 391 follows the unknown group 9999 inside 378 and is lost with it, so the default 0 stands,
  // not the 4 in the stream. 102 comes after the end of 378 and is read.
  EXPECT_EQ(ValueOf(tree->FindByKey(378), 391), 0);
  EXPECT_EQ(ValueOf(tree.get(), 102), 7);
}

TEST_F(CfgCodecRead, PrinterDataGroupsComeFromTheDefaultsInTheShortFormOnly) {
  for (uint16_t mode : {kShort, kLong}) {
    Bytes children(mode);
    // Each of these groups holds a value whose key is the group's plus 1000. The default is 1 and
    // the stream says 9, so the result shows which source was used.
    for (uint32_t key : {365u, 366u, 368u, 283u}) children.Group(2, key, Bytes(mode).Value(key + 1000, 9));
    TreePtr tree = Read(Bytes(mode).Group(1, 360, children).Stream(), mode);
    ASSERT_NE(tree, nullptr);
    for (uint32_t key : {1365u, 1366u, 1368u, 1283u}) {
      EXPECT_EQ(ValueOf(tree.get(), key), mode == kShort ? 1 : 9) << key << " mode " << mode;
    }
  }
}

TEST_F(CfgCodecRead, ClosedGroupAndAnyTextGroup) {
  Bytes children;
  children.Group(1, 63, Bytes().Value(64, 9));
  children.Group(1, 701, Bytes().Text(702, "b").Text(703, "c").Value(704, 1));
  TreePtr tree = Read(Bytes().Group(1, 360, children).Stream());
  ASSERT_NE(tree, nullptr);
  // The stream says 9 but the default 5 stands: group 63 takes nothing from a stream.
  EXPECT_EQ(ValueOf(tree->FindByKey(63), 64), 5);
  MPersistentObject* texts = tree->FindByKey(701);
  // Group 701 accepts texts under keys of the stream's choosing, but only texts: the value 704 is
  // dropped.
  EXPECT_EQ(ChildKeys(texts), (std::vector<uint32_t>{702, 703}));
  EXPECT_EQ(As<GStringAttribute>(texts->FindByKey(702))->GetValue(), RWCString("b"));
}

TEST_F(CfgCodecRead, EnumeratedSettingSelectsItsFirstOption) {
  GAttributeComposite tree(360);
  auto* choice = new GEnumAttribute(106);
  choice->Add(new GValueAttribute(1, 201));
  choice->Add(new GValueAttribute(2, 202));
  // The selection is not part of the record. Option 202 is selected when writing, yet the first
  // option, 201, is selected after reading; 203 comes from the defaults.
  choice->Select(choice->FindByKey(202));
  tree.Add(choice);
  TreePtr back = Read(Written(&tree, kShort));
  ASSERT_NE(back, nullptr);
  auto* read = As<GEnumAttribute>(back->FindByKey(106));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(ChildKeys(read), (std::vector<uint32_t>{201, 202, 203}));
  ASSERT_NE(read->GetSelected(), nullptr);
  EXPECT_EQ(read->GetSelected()->GetKey(), 201u);
}

TEST_F(CfgCodecRead, FormToTrayDatabaseKeepsItsOwnDefaults) {
  Bytes record;
  // The defaults in the stream, media type 5 and form 7, are read past and not used; the database
  // keeps 11913 and 0.
  record.U8(8).F(1).F(510).U16(5).U16(7);
  record.U8(10).F(1).F(0).U16(2).U16(11102).U16(9);
  record.U8(10).F(2).F(0).U16(3).U16(11103).U16(8);  // another version: dropped whole
  record.U8(10).F(1).F(0).U16(4).U16(11104).U16(6);
  record.U8(0);
  TreePtr tree = Read(Bytes().Group(1, 360, record).Stream());
  ASSERT_NE(tree, nullptr);
  const auto* db = As<GFormToTrayDatabase>(tree->FindByKey(510));
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->GetDefaultMediaType(), 11913);
  EXPECT_EQ(db->GetDefaultForm(), 0);
  EXPECT_EQ(db->GetFormForTray(2), 9);
  EXPECT_FALSE(db->HasTray(3));
  // Tray 4 comes after the dropped entry, so reading it correctly shows that all of that entry's
  // bytes were consumed.
  EXPECT_EQ(db->GetMediaTypeForTray(4), 11104);
  EXPECT_FALSE(db->HasTray(1)) << "the stream's database replaces the default one";
}

TEST_F(CfgCodecRead, FontGroupAndCustomSizeHaveATypeButNoDefaultCopy) {
  Bytes children;
  children.Group(1, 378, Bytes().Group(1, 380, Bytes().Text(386, "Courier").Value(390, 12)));
  children.Group(1, 276, Bytes().U8(11).F(1).F(0x19).U16(0x4001).Str("Wide").U16(1).U32(400).U32(200));
  TreePtr tree = Read(Bytes().Group(1, 360, children).Stream());
  ASSERT_NE(tree, nullptr);
  MPersistentObject* fonts = tree->FindByKey(380);
  ASSERT_NE(fonts, nullptr);
  // The two settings from the stream come first, then the defaults they leave out. The group's own
  // defaults are filled in only because the stream contains the group; an empty stream gives no
  // 380.
  EXPECT_EQ(ChildKeys(fonts), (std::vector<uint32_t>{386, 390, 384, 385, 387, 388, 389, 392, 393, 394,
                                                     396, 397, 403, 398, 399, 400}));
  EXPECT_EQ(As<GStringAttribute>(fonts->FindByKey(386))->GetValue(), RWCString("Courier"));
  EXPECT_EQ(ChildKeys(tree->FindByKey(378)), (std::vector<uint32_t>{380, 391}));
  // The short form cannot name the custom size's key: the record is dropped.
  EXPECT_EQ(ChildKeys(tree->FindByKey(276)), (std::vector<uint32_t>{277}));

  Bytes sizes(kLong);
  // The record that was just dropped is accepted when the key is stored in full: 0x40000019 is
  // known to the defaults, 0x19 is not.
  sizes.Group(1, 276, Bytes(kLong).U8(11).F(1).F(0x40000019).U16(0x4001).Str("Wide").U16(1).U32(400).U32(200));
  tree = Read(Bytes(kLong).Group(1, 360, sizes).Stream(), kLong);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(ChildKeys(tree->FindByKey(276)), (std::vector<uint32_t>{0x40000019, 277}));
  const auto* size = As<GCustomMediaSize>(tree->FindByKey(0x40000019));
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->GetSize(), (GSizePair{400, 200}));
  EXPECT_EQ(size->GetUnit(), 1);
  EXPECT_EQ(*size->GetName(), RWCString("Wide"));
}

TEST_F(CfgCodecRead, RootsTheDefaultsDoNotKnow) {
  EXPECT_EQ(Read(Bytes().Group(1, 4321, Bytes()).Stream()), nullptr);
  // A root that is a single value is refused, even with a key the defaults know.
  EXPECT_EQ(Read(Bytes().Value(101, 1).Stream()), nullptr);
  // Without services there are no defaults: only the lists can be read.
  GConfigurationStreamCodec bare;
  EXPECT_EQ(CodecRead(bare, Bytes().Group(1, 360, Bytes()).Stream(), nullptr, kShort), nullptr);
  TreePtr list(CodecRead(bare, Bytes().Group(16, 84, Bytes()).Stream(), nullptr, kShort));
  EXPECT_NE(As<GResourceMappingList>(list.get()), nullptr);
}

TEST_F(CfgCodecRead, RootLists) {
  MAssociationList associations(950);
  associations.AddAssociation(
      new MPersistentAssociation(new GValueAttribute(5, 0), new GStringAttribute("Tray 5", 0), 0));
  associations.AddAssociation(
      new MPersistentAssociation(new GValueAttribute(6, 0), new GBinaryData(9), 0));  // kind 9
  associations.AddAssociation(
      new MPersistentAssociation(new GValueAttribute(-2, 0), new GValueAttribute(300, 0), 0));
  associations.AddAssociation(
      new MPersistentAssociation(new GValueAttribute(7, 0), new GSelectionString("Bin", 3, 0), 0));
  for (uint16_t mode : {kShort, kLong}) {
    TreePtr back = Read(Written(&associations, mode), mode);
    auto* list = As<MAssociationList>(back.get());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetKey(), 950u);
    // The fourth entry, with the object value, is dropped without disturbing the ones after it;
    // four were written.
    ASSERT_EQ(list->GetChildCount(), 3u) << "the object value is read and dropped";
    // Entries are found by comparing key objects, so fresh objects with the same value and key
    // will do.
    GValueAttribute five(5, 0), six(6, 0), minusTwo(-2, 0), seven(7, 0);
    EXPECT_EQ(As<GStringAttribute>(list->FindValue(&five))->GetValue(), RWCString("Tray 5"));
    EXPECT_EQ(list->FindValue(&six), nullptr);
    EXPECT_EQ(As<GValueAttribute>(list->FindValue(&minusTwo))->GetValue(), 300);
    const auto* bin = As<GSelectionString>(list->FindValue(&seven));
    ASSERT_NE(bin, nullptr);
    EXPECT_EQ(bin->GetText(), RWCString("Bin"));
    // Written with 3, read back with 7: the number is taken from the entry's key object.
    EXPECT_EQ(bin->GetValue(), 7) << "the selection's own value is not carried";
  }

  // A repeated key object replaces the entry; a mapping whose source code or
  // id is taken is refused.
  Bytes entries;
  entries.U8(17).F(1).F(0).U16(5).U16(1).U16(10);
  entries.U8(17).F(1).F(0).U16(5).U16(1).U16(11);
  TreePtr list = Read(Bytes().Group(15, 950, entries).Stream());
  ASSERT_NE(list, nullptr);
  // The later entry wins in an association list, whereas in the mapping list below the earlier one
  // does.
  ASSERT_EQ(list->GetChildCount(), 1u);
  GValueAttribute five(5, 0);
  EXPECT_EQ(As<GValueAttribute>(As<MAssociationList>(list.get())->FindValue(&five))->GetValue(), 11);

  Bytes mapped;
  mapped.U8(18).F(1).F(0).U16(7).U16(1).U32(100);
  mapped.U8(18).F(1).F(0).U16(8).U16(1).U32(101);  // source code 1 again
  mapped.U8(18).F(1).F(0).U16(9).U16(2).U32(100);  // id 100 again
  mapped.U8(18).F(1).F(0).U16(7).U16(3).U32(102);
  TreePtr mappings = Read(Bytes().Group(16, 84, mapped).Stream());
  auto* read = As<GResourceMappingList>(mappings.get());
  ASSERT_NE(read, nullptr);
  // Of four mappings two remain. The last shares mapped code 7 with the first and is kept, so
  // mapped codes may repeat.
  ASSERT_EQ(read->GetChildCount(), 2u);
  EXPECT_EQ(read->FindBySourceCode(1)->GetId(), 100u);
  EXPECT_EQ(read->FindBySourceCode(3)->GetMappedCode(), 7);

  EXPECT_EQ(Read(Bytes().U8(16).F(2).F(84).U16(4).U8(0).Stream()), nullptr) << "list version 2";

  // Device font lists: each in its saved object form; the composite keeps
  // its own key.
  GDeviceFontListComposite fonts(500);
  fonts.Add(MakeFontList(416, "Courier"));
  fonts.Add(MakeFontList(417, "Univers"));
  for (uint16_t mode : {kShort, kLong}) {
    const std::string bytes = Written(&fonts, mode);
    const std::string head = Bytes(mode).U8(12).F(1).F(500).Body();
    EXPECT_EQ(Hex(bytes.substr(20, head.size())), Hex(head));
    // After the group's head comes its 16-bit length, hence the 2; the first entry then starts
    // with type 14.
    EXPECT_EQ(bytes[20 + head.size() + 2], '\x0E');
    TreePtr back = Read(bytes, mode);
    auto* read = As<GDeviceFontListComposite>(back.get());
    ASSERT_NE(read, nullptr);
    // Written with key 500, read with 414: the stored key is not applied.
    EXPECT_EQ(read->GetKey(), 414u);
    ASSERT_EQ(read->GetCount(), 2u);
    EXPECT_TRUE(read->FindByKey(416)->IsEqualTo(fonts.FindByKey(416)));
    EXPECT_TRUE(read->FindByKey(417)->IsEqualTo(fonts.FindByKey(417)));
  }
}

// A dropped entry consumes its bytes, so the entries after it stay in line.
TEST_F(CfgCodecRead, DroppedEntriesConsumeTheirBytes) {
  Bytes entries;
  // The text has to be read even though the entry is unwanted: an entry has no length field, so
  // its kind is the only guide to where the next one starts.
  entries.U8(17).F(2).F(0).U16(5).U16(0).Str("old");
  entries.U8(17).F(1).F(0).U16(6).U16(1).U16(60);
  TreePtr list = Read(Bytes().Group(15, 950, entries).Stream());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(ChildKeys(list.get()).size(), 1u);
  GValueAttribute six(6, 0);
  EXPECT_EQ(As<GValueAttribute>(As<MAssociationList>(list.get())->FindValue(&six))->GetValue(), 60);

  Bytes mapped;
  mapped.U8(18).F(2).F(0).U16(1).U16(1).U32(1);
  mapped.U8(18).F(1).F(0).U16(2).U16(2).U32(2);
  TreePtr mappings = Read(Bytes().Group(16, 84, mapped).Stream());
  ASSERT_NE(mappings, nullptr);
  ASSERT_EQ(mappings->GetChildCount(), 1u);
  EXPECT_EQ(As<GResourceMappingList>(mappings.get())->FindById(2)->GetSourceCode(), 2);

  // A font list of another version is read whole and dropped; so is an
  // object that is not a font list.
  GDeviceFontListComposite fonts;
  fonts.Add(MakeFontList(416, "Courier"));
  fonts.Add(new GValueAttribute(3, 418));  // refused by the composite
  fonts.Add(MakeFontList(417, "Univers"));
  std::string bytes = Written(&fonts, kShort);
  ASSERT_EQ(bytes[27], '\x0E');  // after the preamble and the group's head
  // The low byte of the version, just after the type byte at 27 (20 of preamble and 7 of group
  // head). The list with key 416 must go while 417 remains.
  bytes[28] = 2;                  // the first list's version
  TreePtr lists = Read(bytes);
  ASSERT_NE(lists, nullptr);
  ASSERT_EQ(As<GDeviceFontListComposite>(lists.get())->GetCount(), 1u);
  EXPECT_NE(As<GDeviceFontListComposite>(lists.get())->FindByKey(417), nullptr);
  const GValueAttribute value(3, 418);
  lists = Read(Bytes().Group(12, 414, Bytes().U8(14).F(3).Raw(ObjectForm(value))).Stream());
  // An empty composite and not null: the object was read whole, so the end of the group still lies
  // where it is expected.
  ASSERT_NE(lists, nullptr);
  EXPECT_EQ(As<GDeviceFontListComposite>(lists.get())->GetCount(), 0u);

  // A value of an unknown kind has no length of its own: the list's length
  // drops the rest of it.
  Bytes unknown;
  unknown.U8(17).F(1).F(0).U16(6).U16(1).U16(60);
  unknown.U8(17).F(1).F(0).U16(7).U16(4).U8(0xAB).U8(0xCD);
  unknown.U8(17).F(1).F(0).U16(8).U16(1).U16(80);
  list = Read(Bytes().Group(15, 950, unknown).Stream());
  ASSERT_NE(list, nullptr);
  // Only the entry before the unknown kind remains. The one with 8 is well formed but can't be
  // found, since the reader does not know how long the unknown value is.
  EXPECT_EQ(list->GetChildCount(), 1u);
}

// A stream that breaks the format gives no tree: the caller keeps its
// defaults.
TEST_F(CfgCodecRead, MalformedStreamsGiveNothing) {
  Bytes children;
  children.Value(101, 0).Text(104, "A4").Group(2, 249, Bytes().Value(323, 300));
  children.U8(5).F(1).F(105).U16(80).U16(10).U16(5).U16(40);
  const std::string good = Bytes().Group(1, 360, children).Stream();
  // The uncut stream has to read first; otherwise the refusals below could have another cause.
  ASSERT_NE(Read(good), nullptr);
  // Tries every shorter length from empty to one byte less than whole, so cuts fall inside each
  // kind of field, and a missing last zero byte is refused too.
  for (size_t n = 0; n < good.size(); ++n) {
    EXPECT_EQ(Read(good.substr(0, n)), nullptr) << "cut to " << n << " bytes";
  }

  struct Case {
    const char* what;
    std::string stream;
  };
  // The lengths are written by hand because Group would always compute matching ones. In the first
  // row the length says 40 while only three bytes follow it.
  const Case cases[] = {
      // Unknown record 13; the group's length points past the data.
      {"skip beyond the data", Bytes().U8(1).F(1).F(360).U16(40).U8(13).U8(0).U8(0).Stream()},
      // The same with a length that points back into the group.
      {"skip backwards", Bytes().U8(1).F(1).F(360).U16(2).Value(101, 0).U8(13).U8(0).U8(0).Stream()},
      {"text count beyond the data", Bytes().U8(1).F(1).F(360).U16(12).U8(7).F(104).U16(900).Raw("ab").U8(0).Stream()},
      {"text count beyond the data in an association list",
       Bytes().U8(15).F(1).F(950).U16(20).U8(17).F(1).F(0).U16(5).U16(0).U32(900).U32(900).Raw("ab").U8(0).Stream()},
      {"unknown kind and a length past the data",
       Bytes().U8(15).F(1).F(950).U16(90).U8(17).F(1).F(0).U16(5).U16(4).U8(0).Stream()},
      {"form-to-tray entries without an end", Bytes().U8(1).F(1).F(360).U16(30).U8(8).F(1).F(510).U16(0).U16(0).U8(10).F(1).F(0).U16(1).U16(2).U16(3).Stream()},
      {"object value that is not whole",
       Bytes().U8(15).F(1).F(950).U16(20).U8(17).F(1).F(0).U16(5).U16(9).U16(4).U8(0).Stream()},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.stream), nullptr) << c.what;
}

}  // namespace cfgcodec_test
}  // namespace
