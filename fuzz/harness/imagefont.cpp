#include "harness/imagefont.h"

#include "persist/bytebuf.h"

RW_DEFINE_COLLECTABLE(ZkImageFontRecord, ZkImageFontRecord::kClassId, "ZkImageFontRecord")
RW_DEFINE_COLLECTABLE(ZkImageFont, ZkImageFont::kClassId, "ZkImageFont")

namespace {

GFontImp* RecordOf(const FontMetricRecord& metrics) {
  auto* record = new ZkImageFontRecord;
  record->Metrics() = metrics;
  record->Style().weight = metrics.weight;
  return record;
}

}  // namespace

ZkImageFont::ZkImageFont(const uint8_t* image, uint32_t size, const FontMetricRecord& metrics, int32_t kinds)
    : GFont(RecordOf(metrics), nullptr), file_(std::make_shared<GTTFontFileImage>(image, size)), kinds_(kinds) {}

uint32_t ZkImageFont::GetTable(uint32_t index, int32_t allowCache, GByteBuffer** out) {
  *out = nullptr;
  return file_ ? file_->CachedTable(nullptr, index, allowCache, out) : 0;
}

uint32_t ZkImageFont::GetTableLength(uint32_t index) {
  return file_ ? file_->CachedTableLength(nullptr, index) : 0;
}

uint32_t ZkImageFont::GetGlyphData(int32_t allowCache, uint32_t glyph, GByteBuffer** out) {
  *out = nullptr;
  return file_ ? file_->GetGlyphData(nullptr, allowCache, glyph, out) : 0;
}

uint32_t ZkImageFont::GetGlyphIndex(uint32_t code, int32_t characterSet) {
  return file_ ? file_->GetGlyphIndex(nullptr, IsVertical(), code, characterSet) : 0;
}

ZK_DEFINE_STORED_FIELDS(ZkImageFont, GFont)

template <class Ar>
void ZkImageFont::StoredFields(Ar& ar) {
  ar(kinds_);
}
