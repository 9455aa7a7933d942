/*
 * Follows PCL XL operators through font definitions, character downloads and text, and records
 * what each text would be drawn with. A font header is gathered from its pieces, parsed when it
 * ends and then stored by name; characters are added to stored fonts only. Text settings build up
 * in one running state, which is copied into a run at each text operator. The first fault ends the
 * reading. A font can also be rebuilt as a TrueType file through the PCL decoder's SoftFont.
 */
#include "support/xlfont.h"

#include "support/softfont.h"
#include "support/ttbuild.h"

namespace zktest {

namespace {

// A missing attribute gives an empty list, the same as an empty one.
std::vector<uint16_t> Codes(const XLAttribute* a) {
  std::vector<uint16_t> codes;
  if (!a) return codes;
  for (const double n : a->value.numbers) codes.push_back(static_cast<uint16_t>(n));
  return codes;
}

class FontReader {
 public:
  explicit FontReader(XLFontReading& out) : out_(out) {}

  void Run(const std::vector<XLOperator>& operators) {
    for (const XLOperator& op : operators) {
      if (!out_.Ok()) return;
      Operator(op);
    }
    if (out_.Ok() && defining_) Fail("font header not ended");
  }

 private:
  void Fail(const std::string& what) {
    if (out_.error.empty()) out_.error = what;
  }

  // Header data is accepted only between begin and end of a font header, and character data only
  // between begin and end of characters. Operators without a case are passed over.
  void Operator(const XLOperator& op) {
    switch (op.code) {
      case 0x4F: {  // BeginFontHeader
        if (defining_) return Fail("font header inside a font header");
        const XLAttribute* name = op.Find(0xA8);
        if (!name) return Fail("BeginFontHeader without FontName");
        font_ = XLFont();
        font_.name = name->value.Text();
        font_.format = static_cast<int32_t>(op.Number(0xA9));
        defining_ = true;
        break;
      }
      case 0x50: {  // ReadFontHeader
        if (!defining_) return Fail("ReadFontHeader outside a font header");
        const auto length = static_cast<uint32_t>(op.Number(0xA7, -1));
        if (!op.hasData || op.data.size() != length) return Fail("font header data does not match its length");
        // A header may come in several reads: pieces keeps the size of each, while header joins
        // their bytes.
        font_.pieces.push_back(length);
        font_.header.insert(font_.header.end(), op.data.begin(), op.data.end());
        break;
      }
      case 0x51:  // EndFontHeader
        if (!defining_) return Fail("EndFontHeader outside a font header");
        defining_ = false;
        // Parsing waits for the end of the header, because a segment may be split between two
        // reads.
        ParseHeader(font_);
        if (!out_.Ok()) return;
        // Only fonts still present count, so a name may be defined again after it was removed.
        if (out_.fonts.count(font_.name)) return Fail("font " + font_.name + " defined twice");
        out_.defined.push_back(font_.name);
        out_.fonts[font_.name] = font_;
        break;
      case 0x52: {  // BeginChar
        const XLAttribute* name = op.Find(0xA8);
        if (!name) return Fail("BeginChar without FontName");
        charFont_ = name->value.Text();
        if (!out_.fonts.count(charFont_)) return Fail("characters for the unknown font " + charFont_);
        inChars_ = true;
        break;
      }
      case 0x53:  // ReadChar
        if (!inChars_) return Fail("ReadChar outside BeginChar");
        ReadChar(op, out_.fonts[charFont_]);
        break;
      case 0x54:  // EndChar
        if (!inChars_) return Fail("EndChar without BeginChar");
        inChars_ = false;
        break;
      case 0x55: {  // RemoveFont
        const XLAttribute* name = op.Find(0xA8);
        if (!name) return Fail("RemoveFont without FontName");
        const auto it = out_.fonts.find(name->value.Text());
        if (it == out_.fonts.end()) return Fail("RemoveFont of the unknown font " + name->value.Text());
        // Copied before the erase, which would destroy the font that the iterator points to.
        out_.removed.push_back(it->second);
        out_.fonts.erase(it);
        break;
      }
      case 0x6F:  // SetFont
        // Without a font name the earlier font stays selected, while the size and symbol set are
        // assigned every time.
        if (const XLAttribute* name = op.Find(0xA8)) run_.font = name->value.Text();
        run_.size = op.Number(0xA6, 0);
        run_.symbolSet = static_cast<int32_t>(op.Number(0xAA, -1));
        break;
      case 0x7D:
        run_.bold = op.Number(0xB1, 0);
        break;
      case 0x64:
        run_.angle = op.Number(0xA1, 0);
        break;
      case 0x65:
        // When the attribute is absent, the earlier scale stays; the shear, sub mode and cursor
        // cases work the same way.
        if (const XLAttribute* a = op.Find(0xA4)) {
          run_.scaleX = a->value.At(0);
          run_.scaleY = a->value.At(1);
        }
        break;
      case 0x66:
        if (const XLAttribute* a = op.Find(0xA5)) {
          run_.shearX = a->value.At(0);
          run_.shearY = a->value.At(1);
        }
        break;
      case 0x81:
        if (const XLAttribute* a = op.Find(0xAC)) run_.subMode = static_cast<int32_t>(a->value.At(0));
        break;
      case 0x56:
        run_.writingMode = static_cast<int32_t>(op.Number(0xAD, 0));
        break;
      case 0x6B:  // SetCursor
        if (const XLAttribute* a = op.Find(0x4C)) {
          run_.x = a->value.At(0);
          run_.y = a->value.At(1);
        }
        break;
      // This is the text operator; the equal number passed to Find above is the font name
      // attribute, from a separate numbering.
      case 0xA8:
        Text(op);
        break;
      default:
        break;
    }
  }

  // Reads the 8 fixed bytes, then segments of a 2-byte tag, a 4-byte size and the data, up to the
  // null segment. With a single GT segment of 100 bytes, the null segment starts at 8 + 6 + 100 =
  // 114 and the header must end at 120.
  void ParseHeader(XLFont& f) {
    const std::vector<uint8_t>& h = f.header;
    if (h.size() < 8) return Fail("font header shorter than 8 bytes");
    f.headerFormat = h[0];
    f.orientation = h[1];
    f.symbolSet = XLBE16(h, 2);
    f.technology = h[4];
    f.variety = h[5];
    f.count = XLBE16(h, 6);
    size_t at = 8;
    while (at < h.size()) {
      if (h.size() - at < 6) return Fail("segment head cut short");
      const std::string tag(reinterpret_cast<const char*>(&h[at]), 2);
      const uint32_t size = XLBE32(h, at + 2);
      at += 6;
      // Subtracting from the size keeps a huge segment size from wrapping past the check; at never
      // exceeds h.size() here.
      if (h.size() - at < size) return Fail("segment " + tag + " past the header's end");
      if (tag == "\xFF\xFF") {
        if (size != 0) return Fail("null segment with data");
        f.nullSegment = true;
        if (at != h.size()) return Fail("bytes after the null segment");
        break;
      }
      f.segments.emplace_back(tag, std::vector<uint8_t>(h.begin() + long(at), h.begin() + long(at + size)));
      at += size;
    }
    // Reached without the null segment when the bytes simply run out, as in a header of just 8
    // bytes.
    if (!f.nullSegment) return Fail("font header without its null segment");
    if (const std::vector<uint8_t>* gt = f.Segment("GT")) ParseGt(f, *gt);
  }

  // Checks only that the tables lie within the segment. Order, padding and checksums are recorded
  // or passed over without a check, unlike in the PCL decoder, so a test that cares must compare
  // them itself.
  void ParseGt(XLFont& f, const std::vector<uint8_t>& gt) {
    if (gt.size() < 12) return Fail("GT segment shorter than its directory");
    f.tableCount = XLBE16(gt, 4);
    f.searchRange = XLBE16(gt, 6);
    f.entrySelector = XLBE16(gt, 8);
    f.rangeShift = XLBE16(gt, 10);
    if (12 + 16ull * f.tableCount > gt.size()) return Fail("GT directory past its segment");
    for (uint32_t i = 0; i < f.tableCount; ++i) {
      const size_t e = 12 + 16 * size_t{i};
      XLGtEntry entry;
      entry.tag.assign(reinterpret_cast<const char*>(&gt[e]), 4);
      entry.checksum = XLBE32(gt, e + 4);
      entry.offset = XLBE32(gt, e + 8);
      entry.length = XLBE32(gt, e + 12);
      f.directory.push_back(entry);
      // An empty table stays in the directory but gets no entry in tables.
      if (entry.length == 0) continue;
      // The offset is tested first, so that the subtraction after it cannot wrap.
      if (entry.offset > gt.size() || gt.size() - entry.offset < entry.length) {
        return Fail("GT table " + entry.tag + " past its segment");
      }
      f.tables[entry.tag].assign(gt.begin() + entry.offset, gt.begin() + entry.offset + entry.length);
    }
  }

  // The class byte picks the layout: 0 is a bitmap with a 10-byte header, 1 and 2 are TrueType
  // glyphs with metrics. A character is stored only when its sizes agree.
  void ReadChar(const XLOperator& op, XLFont& f) {
    const auto size = static_cast<uint32_t>(op.Number(0xA3, -1));
    if (!op.hasData || op.data.size() != size) return Fail("character data does not match its size");
    const std::vector<uint8_t>& d = op.data;
    XLChar c;
    c.code = static_cast<uint16_t>(op.Number(0xA2, 0));
    if (d.size() < 2) return Fail("character shorter than its header");
    c.format = d[0];
    c.klass = d[1];
    if (c.klass == 0) {
      if (d.size() < 10) return Fail("bitmap character shorter than its header");
      c.left = static_cast<int16_t>(XLBE16(d, 2));
      c.top = static_cast<int16_t>(XLBE16(d, 4));
      c.width = XLBE16(d, 6);
      c.height = XLBE16(d, 8);
      // Rows are padded to whole bytes: a width of 10 and a height of 3 need 2 * 3 = 6 bytes, so
      // the data must be 16 bytes long.
      const size_t bytes = size_t{(c.width + 7u) / 8u} * c.height;
      if (d.size() - 10 != bytes) return Fail("bitmap character's image does not match its size");
      c.bitmap.assign(d.begin() + 10, d.end());
    } else if (c.klass == 1 || c.klass == 2) {
      // Class 2 has a top side bearing before the glyph ID, which makes its header 2 bytes longer.
      // In both classes the glyph ID is the last field, hence the read at head - 2.
      const size_t head = c.klass == 1 ? 10 : 12;
      if (d.size() < head) return Fail("TrueType character shorter than its header");
      // The size field leaves out the format and class bytes, so 30 bytes of data must state 28.
      if (XLBE16(d, 2) != d.size() - 2) return Fail("TrueType character's size field does not match");
      c.leftSideBearing = static_cast<int16_t>(XLBE16(d, 4));
      c.advance = XLBE16(d, 6);
      if (c.klass == 2) c.topSideBearing = static_cast<int16_t>(XLBE16(d, 8));
      c.glyph = XLBE16(d, head - 2);
      c.glyf.assign(d.begin() + long(head), d.end());
      f.glyphs[c.glyph] = c;
      // The order keeps repeats, while the maps by glyph and by code hold only the latest
      // character sent.
      f.glyphOrder.push_back(c.glyph);
    } else {
      return Fail("character of an unknown class");
    }
    f.characters[c.code] = c;
  }

  void Text(const XLOperator& op) {
    const XLAttribute* data = op.Find(0xAB);
    if (!data) return Fail("Text without TextData");
    // Works on a copy, so that the codes and spacings of this text do not carry over into the
    // next.
    XLTextRun run = run_;
    run.wide = data->value.tag == 0xC9;
    run.codes = Codes(data);
    if (const XLAttribute* a = op.Find(0xAF)) run.xSpacing = a->value.numbers;
    if (const XLAttribute* a = op.Find(0xB0)) run.ySpacing = a->value.numbers;
    // Spacing may be absent on either axis, but when given it must have one value for each code.
    if ((!run.xSpacing.empty() && run.xSpacing.size() != run.codes.size()) ||
        (!run.ySpacing.empty() && run.ySpacing.size() != run.codes.size())) {
      return Fail("spacing of another count than the text");
    }
    const auto it = out_.fonts.find(run.font);
    // Characters are copied as they are now, so a later download or removal does not change the
    // run. An unknown font or code gives a default character, which keeps chars in step with
    // codes.
    for (const uint16_t code : run.codes) {
      XLChar c;
      if (it != out_.fonts.end()) {
        const auto found = it->second.characters.find(code);
        if (found != it->second.characters.end()) c = found->second;
      }
      run.chars.push_back(c);
    }
    out_.runs.push_back(run);
  }

  XLFontReading& out_;
  // The font being defined; it is reset at each begin and copied into the reading at the end.
  XLFont font_;
  bool defining_ = false;
  bool inChars_ = false;
  std::string charFont_;
  // The current text settings. Nothing resets them as a whole, so each one lasts until its
  // operator comes again.
  XLTextRun run_;
};

}  // namespace

// Gives 0 when the two bytes are not both there, so the caller must check the size where a real 0
// matters.
uint16_t XLBE16(const std::vector<uint8_t>& bytes, size_t at) {
  return at + 2 <= bytes.size() ? static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]) : 0;
}

uint32_t XLBE32(const std::vector<uint8_t>& bytes, size_t at) {
  // Each half is bounded by itself: at offset 4 of 6 bytes the upper half is read and the lower
  // one is 0.
  return uint32_t{XLBE16(bytes, at)} << 16 | XLBE16(bytes, at + 2);
}

const std::vector<uint8_t>* XLFont::Segment(const std::string& tag) const {
  for (const auto& [t, data] : segments) {
    if (t == tag) return &data;
  }
  return nullptr;
}

// The metrics come with each character, so hhea and hmtx are made here from the glyphs received.
// SoftFont then adds glyf and loca. The result is empty when maxp or head is missing or too short.
std::vector<uint8_t> XLFont::RebuildTrueType() const {
  SoftFont soft;
  soft.tables = tables;
  const auto maxp = tables.find("maxp");
  if (maxp == tables.end() || maxp->second.size() < 6 || !tables.count("head")) return {};
  const uint32_t count = XLBE16(maxp->second, 4);
  std::vector<uint8_t> hhea = {0, 1, 0, 0};
  hhea.resize(34, 0);
  hhea[18] = 0;
  hhea[19] = 1;  // caret slope rise
  // Appended after 34 bytes, the count lands in the last field of the 36-byte hhea and promises a
  // full hmtx entry for every glyph.
  PutBE16(hhea, count);
  std::vector<uint8_t> hmtx;
  for (uint32_t g = 0; g < count; ++g) {
    const auto it = glyphs.find(static_cast<uint16_t>(g));
    // A glyph that was not sent still gets an entry of zeros, since hmtx is indexed by glyph ID
    // and a gap would shift all later metrics.
    PutBE16(hmtx, it == glyphs.end() ? 0 : it->second.advance);
    // The cast keeps the two's complement bits of a negative bearing: -3 is written as 0xFFFD.
    PutBE16(hmtx, static_cast<uint16_t>(it == glyphs.end() ? 0 : it->second.leftSideBearing));
  }
  soft.tables["hhea"] = hhea;
  soft.tables["hmtx"] = hmtx;
  for (const auto& [id, c] : glyphs) soft.glyphs[id] = c.glyf;
  return soft.RebuildTrueType();
}

XLFontReading ReadXLFonts(const std::vector<XLOperator>& operators) {
  XLFontReading out;
  FontReader(out).Run(operators);
  return out;
}

}  // namespace zktest
