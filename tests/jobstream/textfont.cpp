/*
 * Gives text-run tests fonts whose numbers can be worked out by hand. A TextFont built with
 * arguments makes its own TextFontRecord, attaches a TextWidths provider to it and joins the one
 * job that Owner returns. Width queries to the provider end in TextFont::WidthOf, while capture
 * requests are only logged in the record, where the font's accessors find them.
 */
#include "textfont.h"

#include "jobstream/ftdtabse.h"
#include "jobstream/textesc.h"
#include "jobstream/textstr.h"

namespace zktest {

RW_DEFINE_COLLECTABLE(TextWidths, TextWidths::kClassId, "ZkTextWidths")
RW_DEFINE_COLLECTABLE(TextFontRecord, TextFontRecord::kClassId, "ZkTextFontRecord")
RW_DEFINE_COLLECTABLE(TextFont, TextFont::kClassId, "ZkTextFont")

namespace {
namespace textfont {

class TestJob : public GFontOwner {
 public:
  TestJob() : database_(this) { RegisterFontOwner(this); }
  ~TestJob() override { UnregisterFontOwner(this); }
  uint32_t GetFontOwnerHandle() const override { return 0x7E60; }
  GFontDatabase* GetFontDatabase() override { return &database_; }

 private:
  GFontDatabase database_;
};

}  // namespace textfont
}  // namespace

int32_t TextWidths::GetCharWidthRange(GProviderFontId, uint16_t first, uint16_t last, int16_t* widths) {
  // The counter is wider than the codes because a 16-bit one would wrap at last = 0xFFFF and never
  // end the loop. Codes 65 to 67 put 10, 11 and 12 into widths[0] to widths[2].
  for (uint32_t c = first; c <= last; ++c) widths[c - first] = TextFont::WidthOf(static_cast<uint16_t>(c));
  return 1;
}

int32_t TextWidths::GetCharWidth(GProviderFontId, uint16_t code, int16_t& width) {
  width = TextFont::WidthOf(code);
  return 1;
}

GFontOwner* TextFont::Owner() {
  static textfont::TestJob job;
  return &job;
}

namespace {
namespace textfont {

GFontImp* NewRecord(uint16_t breakChar, float escapement) {
  GFontDescription d;
  d.metrics.breakChar = breakChar;
  d.metrics.lastChar = 0xFFFF;
  d.style.escapement = GAngle(escapement);
  d.style.orientation = GAngle(escapement);
  auto* record = new TextFontRecord(d);
  record->SetProvider(new TextWidths);
  return record;
}

}  // namespace textfont
}  // namespace

TextFont::TextFont(int32_t kind, uint16_t breakChar, float escapement)
    : GFont(textfont::NewRecord(breakChar, escapement), Owner()), kind_(kind) {
  ++live;
}

std::vector<int32_t>& TextFont::Captures() {
  static std::vector<int32_t> none;
  // A font without a record, or with one of another class, gets the shared static list instead of
  // a null reference.
  auto* record = dynamic_cast<TextFontRecord*>(GetRecord());
  return record ? record->captures : none;
}

std::vector<std::pair<int32_t, int32_t>>& TextFont::FaceCaptures() {
  static std::vector<std::pair<int32_t, int32_t>> none;
  auto* record = dynamic_cast<TextFontRecord*>(GetRecord());
  return record ? record->faceCaptures : none;
}

bool TextFont::IsEqualTo(const MPersistentObject* other) const {
  // The class check must come before the cast below.
  if (!other || other->ClassId() != kClassId || !GFont::IsEqualTo(other)) return false;
  return kind_ == static_cast<const TextFont*>(other)->kind_;
}

ZK_DEFINE_STORED_FIELDS(TextFont, GFont)

template <class Ar>
void TextFont::StoredFields(Ar& ar) {
  ar(kind_);
}

}  // namespace zktest
