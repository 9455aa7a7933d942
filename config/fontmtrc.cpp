/*
 * Parses a font metrics image in memory into records and builds a device font list from them.
 * ParseFontMetrics checks the offsets and lengths it reads against the contents size and fills its
 * result only when the whole image passes. BuildDeviceFontList then takes each usable record, has
 * RecordCharacterSets translate its symbol set codes through MapSymbolSetCode, and appends one
 * description. DecorateFaceName works on a single record by itself.
 */
#include "config/fontmtrc.h"

#include <memory>

#include "config/devfont.h"
#include "rw/rwerr.h"

namespace {

// Little-endian reads from a span whose bounds the caller checked.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to unsigned before the shift, because a top byte of 0x80 or more shifted by
// 24 as an int would run into the sign bit.
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Clears out before reporting, so a refused file leaves no partial result, and answers false so
// that callers can return it directly.
bool Refuse(const char* why, GFontMetrics& out) {
  out = GFontMetrics{};
  RWReportInputError(RWEnvironmentError(why));
  return false;
}

// [offset, offset + length) inside size, without overflow.
bool Inside(uint64_t offset, uint64_t length, uint64_t size) {
  // The first test keeps the subtraction from wrapping. Offset 90 with length 20 in size 100
  // fails, as 20 exceeds 10; a length of 0 at offset 100 passes.
  return offset <= size && length <= size - offset;
}

// A stored text of length bytes at offset; the text ends at its first NUL.
std::string TextAt(const uint8_t* data, uint64_t offset, uint16_t length) {
  const char* text = reinterpret_cast<const char*>(data + offset);
  size_t n = 0;
  while (n < length && text[n] != '\0') ++n;
  return std::string(text, n);
}

}  // namespace

bool ParseFontMetrics(const uint8_t* data, size_t size, GFontMetrics& out) {
  out = GFontMetrics{};
  if (!data || size < GFontMetrics::kMinimumSize) return Refuse("font metrics file too short", out);
  const uint32_t contents = U32(data + GFontMetrics::kContentsSizeOffset);
  // From here on contents, not size, is the limit, so bytes behind the contents are ignored.
  if (contents < GFontMetrics::kMinimumSize || contents > size) {
    return Refuse("font metrics file: contents size does not fit the file", out);
  }
  const uint32_t count = U32(data + GFontMetrics::kCountOffset);
  // The count is widened before the multiplication: 0x40000000 x 4 would wrap to 0 in 32 bits.
  // Passing this check also bounds the reserve below by the size of the file.
  if (!Inside(GFontMetrics::kTableOffset, uint64_t{count} * 4, contents)) {
    return Refuse("font metrics file: record table does not fit the contents", out);
  }
  // Every record is checked before the first is kept.
  std::vector<GFontMetricsRecord> records;
  records.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = U32(data + GFontMetrics::kTableOffset + 4 * uint64_t{i});
    if (!Inside(at, GFontMetricsRecord::kSize, contents)) {
      return Refuse("font metrics file: record outside the contents", out);
    }
    const uint8_t* r = data + at;
    GFontMetricsRecord record;
    std::copy(r, r + GFontMetricsRecord::kSize, record.bytes);
    const uint16_t faceLength = U16(r + 4);
    const uint32_t faceOffset = U32(r + 6);
    const uint16_t selectionLength = U16(r + 10);
    const uint32_t selectionOffset = U32(r + 12);
    record.weight = U16(r + 16);
    record.italic = U16(r + 18);
    record.pitchFamily = r[20];
    record.typeByte = r[21];
    // The stored height is signed: 0xFFF4 becomes -12.
    record.height = static_cast<int16_t>(U16(r + 22));
    const uint16_t sets = U16(r + 24);
    if (sets > GFontMetricsRecord::kMaxSymbolSets) {
      return Refuse("font metrics file: too many symbol sets in a record", out);
    }
    if (sets > 0) {
      // The further codes follow the record's 28 bytes.
      if (!Inside(at + uint64_t{26}, uint64_t{sets} * 2, contents)) {
        return Refuse("font metrics file: symbol sets outside the contents", out);
      }
      for (uint16_t s = 0; s < sets; ++s) record.symbolSets.push_back(U16(r + 26 + 2 * s));
    }
    // Name offsets count from the start of the record, not of the file; the 64-bit sum cannot
    // wrap.
    if (!Inside(uint64_t{at} + faceOffset, faceLength, contents) ||
        !Inside(uint64_t{at} + selectionOffset, selectionLength, contents)) {
      return Refuse("font metrics file: name outside the contents", out);
    }
    record.faceName = TextAt(data, uint64_t{at} + faceOffset, faceLength);
    record.selection = TextAt(data, uint64_t{at} + selectionOffset, selectionLength);
    records.push_back(std::move(record));
  }
  // The result is written only after the loop has accepted every record.
  out.contentsSize = contents;
  out.headerValue = U32(data + GFontMetrics::kHeaderValueOffset);
  out.records = std::move(records);
  return true;
}

int32_t MapSymbolSetCode(uint16_t code) {
  struct Row {
    int32_t set;
    uint16_t codes[6];
  };
  static constexpr Row kRows[] = {
      {3, {5}},           {4, {101, 102, 106, 107, 210}}, {5, {103, 208}},
      {6, {105, 152, 212}}, {7, {55, 153, 211}},        {8, {57, 213}},
      {9, {51, 52, 53, 54, 58, 214}}, {12, {56, 215}},   {14, {108, 151, 209}},
      {15, {201}},        {16, {207}},                    {17, {202}},
      {18, {203}},        {19, {204}},                    {20, {217}},
      {21, {205}},        {22, {216}},                    {23, {206}},
      {53, {6}},          {54, {8}},                      {55, {7}},
  };
  // Unused places in a row's codes are filled with 0, so without this test code 0 would match the
  // first row and give 3.
  if (code == 0) return 0;
  for (const Row& row : kRows) {
    for (uint16_t c : row.codes) {
      if (c == code) return row.set;
    }
  }
  return 0;
}

// Codes are translated in stored order, and an unknown one is kept as 0, so codes starts out
// parallel to the record's symbol sets.
void RecordCharacterSets(const GFontMetricsRecord& record, int32_t& characterSet,
                         std::vector<int32_t>& codes) {
  codes.clear();
  bool has207 = false;
  for (uint16_t code : record.symbolSets) {
    codes.push_back(MapSymbolSetCode(code));
    has207 = has207 || code == 207;
  }
  if (codes.empty()) {
    characterSet = 0;
    return;
  }
  // The size test guards codes[1]. Symbol sets 101 and 5 map to 4 and 3, so the character set is
  // 4; 101 and 103 map to 4 and 5, so it is 16.
  if (codes.size() == 1 || codes[1] == 3) {
    characterSet = codes[0];
  } else {
    characterSet = 16;
    // Code 207 is the one that maps to 16, so this adds 16 only when it is not already in the
    // list: 4 and 5 become 4, 5, 16.
    if (!has207) codes.push_back(16);
  }
}

// The caller owns the returned list. Until the release at the end a unique_ptr holds it, so an
// exception on the way frees it.
GDeviceFontList* BuildDeviceFontList(const GFontMetrics& metrics, uint32_t listKey,
                                     int32_t storageClass) {
  auto list = std::make_unique<GDeviceFontList>(listKey);
  for (const GFontMetricsRecord& record : metrics.records) {
    if (record.IsHidden() || record.symbolSets.empty()) continue;
    int32_t characterSet = 0;
    std::vector<int32_t> codes;
    RecordCharacterSets(record, characterSet, codes);
    GCharacterSetList sets;
    for (int32_t code : codes) sets.Append(code);
    int32_t fixedPitch = record.pitchFamily & 1;
    int32_t scaling = 0;
    // The top bit is ignored, so 0x82 counts as 2 and gives scaling 1. Other types keep scaling 0
    // and are made fixed pitch whatever the low bit of pitchFamily says.
    switch (record.typeByte & 0x7F) {
      case 2: scaling = 1; break;
      case 3: scaling = 2; break;
      case 4: scaling = 5; break;
      default: fixedPitch = 1; break;
    }
    const int32_t nibble = record.pitchFamily & 0xF0;
    // The family keeps its place in the high nibble: pitchFamily 0x31 gives 0x30, while 0x60 is
    // out of range and gives 0.
    const int32_t family = nibble >= 0x10 && nibble <= 0x50 ? nibble : 0;
    list->Append(GDeviceFontDescription(record.faceName.c_str(), record.selection.c_str(),
                                        characterSet, sets, record.weight, record.italic, family,
                                        fixedPitch, scaling, record.height, 0, storageClass));
  }
  list->SetHeaderValue(metrics.headerValue);
  return list.release();
}

// Works on a copy, so the record keeps its plain name. Bold comes before italic: Face with weight
// 700 and italic set becomes Face -Bd -It.
std::string DecorateFaceName(const GFontMetricsRecord& record) {
  std::string name = record.faceName;
  if (record.weight >= 700) name += " -Bd";
  if (record.italic != 0) name += " -It";
  return name;
}
