// Colour values and palettes: construction, equality, copies and stored forms,
// including palettes forged to hold what is not a colour.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/color.h"
#include "config/palette.h"
#include "rw/factory.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"
#include "support/errors.h"
#include "support/roundtrip.h"

namespace {
namespace color_test {

using zktest::StoredForm;

// Another colour class with the same bytes as an RGB colour.
class OtherColor : public GColor {
 public:
  explicit OtherColor(const GRGBColor& rgb) : rgb_(rgb) {}
  void SetFourthByte(uint8_t value) override { rgb_.SetFourthByte(value); }
  uint8_t GetFourthByte() const override { return rgb_.GetFourthByte(); }
  GRGBColor ToRGBColor() const override { return rgb_; }
  RWCollectable* Clone() const override { return new OtherColor(*this); }

 private:
  GRGBColor rgb_;
};

// Saved data written by hand: the binary-file form, little-endian.
struct Bytes {
  std::string s;
  // Writes the low byte first, whatever the host's byte order: 553 is 0x0229 and is stored as 29
  // 02. Each writer returns the object itself, so calls can be chained in stream order.
  Bytes& U16(uint16_t v) {
    s += char(v & 0xFF);
    s += char(v >> 8);
    return *this;
  }
  // The low half goes first, so all four bytes run from lowest to highest: 0x8888 becomes 88 88 00
  // 00.
  Bytes& U32(uint32_t v) { return U16(uint16_t(v & 0xFFFF)).U16(uint16_t(v >> 16)); }
  Bytes& U8(uint8_t v) {
    s += char(v);
    return *this;
  }
  // The persistable base: version 1, key, serial.
  Bytes& Base(uint32_t key, uint32_t serial) { return U32(1).U32(key).U32(serial); }
  // A complete stored colour: class id 53, the 12-byte base with key 0 and serial 9, two version
  // words of 1, then the four colour bytes with the last fixed at 255. That makes 26 bytes, and
  // several can follow one another in a palette.
  Bytes& Rgb(uint8_t r, uint8_t g, uint8_t b) {
    return U16(53).Base(0, 9).U32(1).U32(1).U8(r).U8(g).U8(b).U8(255);
  }
};

// Writes everything up to the entries: the leading word, class id 553, a base with key 5 and
// serial 77, version 1 and the entry count. The caller must append the entries, and the count need
// not match them, which the forged cases rely on.
Bytes PaletteHeader(uint32_t count) {
  Bytes b;
  b.U32(0x8888).U16(553).Base(5, 77).U32(1).U32(count);
  return b;
}

// Returns null both when nothing was restored and when the object is no palette. The caller owns
// the result; clean may be null when the outcome is of no interest.
std::unique_ptr<GPaletteTable> RestorePalette(const std::string& bytes, bool* clean) {
  RWCollectable* object = zktest::Restore(bytes, StoredForm::kFile, clean);
  auto* palette = dynamic_cast<GPaletteTable*>(object);
  // The failed cast leaves palette null, so the object has to be freed here or nothing would own
  // it.
  if (object && !palette) delete object;
  return std::unique_ptr<GPaletteTable>(palette);
}

TEST(GRGBColor, KindsAndFactory) {
  const GRGBColor c(1, 2, 3, 4);
  for (RWClassID id : {53, 51, 751}) EXPECT_TRUE(c.IsKindOf(id)) << id;
  for (RWClassID id : {553, 753, 52}) EXPECT_FALSE(c.IsKindOf(id)) << id;
  std::unique_ptr<RWCollectable> made(RWFactoryCreateByStringId("GRGBColor"));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->ClassId(), 53);
  // The colour kind has no factory entry.
  EXPECT_EQ(RWFactoryCreate(51), nullptr);
  // OtherColor declares no class id, so it reports 0x8007 and not the 53 of the colour it wraps.
  const OtherColor other(c);
  EXPECT_EQ(other.ClassId(), 0x8007);
}

TEST(GRGBColor, EqualityIgnoresKeysButNotClass) {
  GRGBColor a(10, 20, 30, 255);
  a.SetKey(1);
  GRGBColor b(10, 20, 30, 255);
  b.SetKey(2);
  EXPECT_TRUE(a.IsEqualTo(&b));
  // All four bytes match those of a, so only the class can make the comparison fail.
  const OtherColor other(GRGBColor(10, 20, 30, 255));
  EXPECT_FALSE(a.IsEqualTo(&other));
  // Each candidate differs from a in exactly one byte, which shows that all four take part in
  // equality, the fourth included.
  for (const GRGBColor& differs : {GRGBColor(11, 20, 30, 255), GRGBColor(10, 21, 30, 255),
                                   GRGBColor(10, 20, 31, 255), GRGBColor(10, 20, 30, 0)}) {
    EXPECT_FALSE(a.IsEqualTo(&differs));
  }
}

TEST(GRGBColor, CopiesKeepKeyAndSerial) {
  GRGBColor a(1, 2, 3, 4);
  a.SetKey(9);
  const GRGBColor copy(a);
  const GRGBColor converted = a.ToRGBColor();
  std::unique_ptr<RWCollectable> clone(a.Clone());
  // Copy construction, conversion and cloning must all hand on the same state. Clone returns the
  // collectable base, hence the cast.
  for (const GRGBColor* c : {&copy, &converted, static_cast<const GRGBColor*>(clone.get())}) {
    EXPECT_EQ(c->GetKey(), 9u);
    EXPECT_EQ(c->GetSerial(), a.GetSerial());
    EXPECT_EQ(c->GetRed(), 1);
    EXPECT_EQ(c->GetGreen(), 2);
    EXPECT_EQ(c->GetBlue(), 3);
    EXPECT_EQ(c->GetFourthByte(), 4);
  }
  GRGBColor assigned;
  assigned = a;
  EXPECT_EQ(assigned.GetKey(), 9u);
  EXPECT_TRUE(assigned.IsEqualTo(&a));
}

TEST(GRGBColor, StoredForm) {
  GRGBColor c(200, 100, 50, 7);
  c.SetKey(31);
  zktest::ExpectRoundTrip(c);
  // Base part 12, colour version 4, own version 4 and four bytes.
  EXPECT_EQ(c.ContentsSize(), 24u);
}

TEST(GRGBColor, OtherVersionKeepsTheBytes) {
  Bytes b;
  // The second version word is 2 where Rgb writes 1. The bytes 1, 2, 3, 4 that follow are then not
  // taken over: the restored colour equals a default-constructed one.
  b.U32(0x8888).U16(53).Base(0, 9).U32(1).U32(2).U8(1).U8(2).U8(3).U8(4);
  bool clean = false;
  std::unique_ptr<RWCollectable> restored(zktest::Restore(b.s, StoredForm::kFile, &clean));
  ASSERT_NE(restored, nullptr);
  const auto* c = static_cast<GRGBColor*>(restored.get());
  EXPECT_TRUE(c->IsEqualTo(std::make_unique<GRGBColor>().get()));
}

TEST(GPaletteTable, DefaultIsWhiteThenBlack) {
  const GPaletteTable palette;
  ASSERT_EQ(palette.GetCount(), 2u);
  const GRGBColor white = palette.At(0)->ToRGBColor();
  const GRGBColor black = palette.At(1)->ToRGBColor();
  EXPECT_TRUE(white.IsEqualTo(std::make_unique<GRGBColor>(255, 255, 255, 255).get()));
  EXPECT_TRUE(black.IsEqualTo(std::make_unique<GRGBColor>(0, 0, 0, 255).get()));
  EXPECT_EQ(palette.GetKey(), 0u);
  for (RWClassID id : {553, 751}) EXPECT_TRUE(palette.IsKindOf(id));
  EXPECT_FALSE(palette.IsKindOf(51));
}

TEST(GPaletteTable, IsAllGray) {
  const GRGBColor grey(7, 7, 7, 255), coloured(10, 20, 30, 255);
  // Grey means equal red, green and blue within an entry. The fourth byte of 0 does not count, and
  // the entries need not match each other: 7, 7, 7 beside 3, 3, 3 is still all grey.
  const OtherColor otherGrey(GRGBColor(3, 3, 3, 0));
  struct Case {
    const char* name;
    std::vector<const GColor*> colors;
    bool gray;
  };
  const Case cases[] = {
      {"empty", {}, true},
      {"greys of two classes", {&grey, &otherGrey}, true},
      {"one coloured", {&grey, &coloured}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GPaletteTable(c.colors).IsAllGray(), c.gray);
  }
  // The default white and black entries are both grey.
  EXPECT_TRUE(GPaletteTable().IsAllGray());
}

TEST(GPaletteTable, AtBeyondTheCountRaisesTheIndexError) {
  const GPaletteTable palette;
  // The capture must exist before the call that raises the error. With two entries the valid
  // indexes are 0 and 1, so 2 is the first one out of range.
  zktest::ScopedErrorCapture errors;
  EXPECT_EQ(palette.At(2), nullptr);
  ASSERT_EQ(errors.Messages().size(), 1u);
  EXPECT_EQ(errors.Messages()[0],
            "[INDEXERR] Illegal Index (2) for collection or string with 2 elements");
}

TEST(GPaletteTable, CopiesOwnTheirEntries) {
  GRGBColor red(255, 0, 0, 255);
  red.SetKey(4);
  const std::vector<const GColor*> colors = {&red};
  GPaletteTable palette(colors);
  palette.SetKey(12);
  ASSERT_EQ(palette.GetCount(), 1u);
  // The palette holds its own copy of red, which keeps the entry's key 4 but lives at another
  // address.
  EXPECT_NE(palette.At(0), &red);
  EXPECT_EQ(palette.At(0)->GetKey(), 4u);

  // Copying a palette differs from copying a colour: the copy starts with key 0 and gets a serial
  // of its own, while its entries are duplicated and compare equal.
  const GPaletteTable copy(palette);
  EXPECT_EQ(copy.GetKey(), 0u);
  EXPECT_NE(copy.GetSerial(), palette.GetSerial());
  EXPECT_NE(copy.At(0), palette.At(0));
  EXPECT_TRUE(copy.At(0)->IsEqualTo(palette.At(0)));
  EXPECT_FALSE(copy.IsEqualTo(&palette));  // the keys differ

  GPaletteTable assigned;
  // Palette equality counts the key, so it is set to 12 beforehand and the comparison below does
  // not depend on whether assignment carries the key over.
  assigned.SetKey(12);
  const uint32_t serial = assigned.GetSerial();
  assigned = palette;
  EXPECT_EQ(assigned.GetSerial(), serial);
  EXPECT_TRUE(assigned.IsEqualTo(&palette));
  // Assigning through this reference is a self-assignment. An operator that freed its entries
  // before copying from the source would lose the single red entry here.
  const GPaletteTable& self = assigned;
  assigned = self;
  EXPECT_EQ(assigned.GetCount(), 1u);

  // Built separately from the same colours, so serial and entry addresses differ from those of
  // palette; neither matters for equality.
  GPaletteTable other(colors);
  other.SetKey(12);
  EXPECT_TRUE(other.IsEqualTo(&palette));
  EXPECT_FALSE(GPaletteTable().IsEqualTo(&palette));
}

TEST(GPaletteTable, StoredForm) {
  GRGBColor a(1, 2, 3, 255), b(250, 128, 0, 9);
  b.SetKey(3);
  // The same colour is passed twice, yet each entry is a copy, so this is not the shared entry
  // that a restore refuses.
  GPaletteTable palette(std::vector<const GColor*>{&a, &b, &a});
  palette.SetKey(40);
  zktest::ExpectRoundTrip(palette);
  // A count of zero is a valid stored palette too.
  zktest::ExpectRoundTrip(GPaletteTable(std::vector<const GColor*>{}));
}

TEST(GPaletteTable, RestoresHandBuiltData) {
  Bytes data = PaletteHeader(2);
  data.Rgb(1, 1, 1).Rgb(9, 8, 7);
  bool clean = false;
  const auto palette = RestorePalette(data.s, &clean);
  EXPECT_TRUE(clean);
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(palette->GetKey(), 5u);
  ASSERT_EQ(palette->GetCount(), 2u);
  EXPECT_EQ(palette->At(1)->ToRGBColor().GetRed(), 9);
  EXPECT_FALSE(palette->IsAllGray());
}

// Entries that are not colours of their own fail the restore; a count the
// data cannot fill ends with the data.
TEST(GPaletteTable, ForgedEntriesFailTheRestore) {
  struct Case {
    const char* name;
    Bytes data;
    const char* message;  // the input error reported
  };
  std::vector<Case> cases;
  const char* ref = "[REF] Bad persistence reference";
  {
    Bytes d = PaletteHeader(2);
    // 0xFFFF in place of a class id introduces a reference to an object by number, and number 0
    // stands for nil.
    d.Rgb(1, 2, 3).U16(0xFFFF).U32(0);  // nil
    cases.push_back({"nil entry", d, ref});
  }
  {
    Bytes d = PaletteHeader(1);
    // The inner palette is well formed, with a count of 0, so it is its class that makes the entry
    // unacceptable.
    d.U16(553).Base(0, 1).U32(1).U32(0);  // a palette is no colour
    cases.push_back({"palette entry", d, ref});
  }
  {
    Bytes d = PaletteHeader(2);
    // Objects are numbered from 1 in the order they appear: the outer palette is 1 and its first
    // colour 2.
    d.Rgb(1, 2, 3).U16(0xFFFF).U32(2);  // the first colour again
    cases.push_back({"shared entry", d, ref});
  }
  {
    Bytes d = PaletteHeader(1);
    d.U16(0xFFFF).U32(1);  // the palette itself
    cases.push_back({"itself", d, ref});
  }
  {
    // The count claims 4294967295 entries but only one follows. The empty message means that no
    // particular error text is checked for this case.
    Bytes d = PaletteHeader(0xFFFFFFFF);
    d.Rgb(1, 2, 3);
    cases.push_back({"huge count", d, ""});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Four cases expect the same text, so a message left over from the previous case could satisfy
    // the check below.
    RWClearInputErrors();
    // Starts as true so that the false expected below must have been written by the restore.
    bool clean = true;
    const auto palette = RestorePalette(c.data.s, &clean);
    EXPECT_FALSE(clean);
    EXPECT_EQ(palette, nullptr);
    if (*c.message) {
      EXPECT_EQ(RWLastInputError(), c.message);
    }
  }
}

TEST(GPaletteTable, OtherVersionKeepsTheEntries) {
  Bytes data;
  // The palette's version is 2 here. The base ahead of it is still read, which gives key 5, but
  // the stored count of 1 and its colour do not replace the two default entries.
  data.U32(0x8888).U16(553).Base(5, 77).U32(2).U32(1);
  data.Rgb(1, 2, 3);
  const auto palette = RestorePalette(data.s, nullptr);
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(palette->GetCount(), 2u);  // the default entries
  EXPECT_EQ(palette->GetKey(), 5u);
}

}  // namespace color_test
}  // namespace
