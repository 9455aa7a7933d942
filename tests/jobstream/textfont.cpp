#include "textfont.h"

#include "jobstream/textesc.h"
#include "jobstream/textstr.h"

namespace zktest {

RW_DEFINE_COLLECTABLE(TextFont, TextFont::kClassId, "ZkTextFont")

bool TextFont::IsEqualTo(const MPersistentObject* other) const {
  if (!other || other->ClassId() != kClassId || !GFont::IsEqualTo(other)) return false;
  const auto* theirs = static_cast<const TextFont*>(other);
  return kind_ == theirs->kind_ && breakChar_ == theirs->breakChar_ && escapement_ == theirs->escapement_;
}

int32_t TextFont::GetTextWidths(const GTextString& text, GAdvanceArray& widths) {
  for (uint32_t i = 0; i < text.GetLength(); ++i) widths.Set(i, WidthOf(text.GetCharAt(i)));
  return 1;
}

int32_t TextFont::PrepareTextForSpool(const GTextString&, int32_t mode) {
  captures.push_back(mode);
  return 1;
}

ZK_DEFINE_STORED_FIELDS(TextFont, GFont)

template <class Ar>
void TextFont::StoredFields(Ar& ar) {
  ar(kind_, breakChar_, escapement_);
}

}  // namespace zktest
