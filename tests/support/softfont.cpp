/*
 * Replays the font commands of a PCL stream as a printer would and checks their structure on the
 * way. Commands that select a font ID or a character code only set state, which the header,
 * character and delete commands after them use, so their order in the stream matters. The first
 * fault is kept in the reading and ends the decoding. Apart from decoding, a finished font can be
 * turned into a TrueType file from the tables of its header and the glyphs sent after it.
 */
#include "rw/byteord.h"
#include "support/softfont.h"

#include "support/pcl5reader.h"
#include "support/ttbuild.h"

namespace zktest {

namespace {

using rwbytes::BE16;
using rwbytes::BE32;

// Adds the bytes as big-endian 32-bit words, wrapping on overflow and counting a short last word
// as if padded with zeros. The bytes 01 02 03 04 05 give 0x01020304 + 0x05000000 = 0x06020304.
uint32_t PaddedSum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += uint32_t{p[i]} << (24 - 8 * (i % 4));
  return sum;
}

// Turns a tag read as a number back into its four characters: 0x676C7966 becomes "glyf".
std::string Tag(uint32_t tag) {
  return {static_cast<char>(tag >> 24), static_cast<char>(tag >> 16), static_cast<char>(tag >> 8),
          static_cast<char>(tag)};
}

class Decoder {
 public:
  explicit Decoder(SoftFontReading& out) : out_(out) {}

  void Run(const std::string& bytes) {
    const PclReading reading = ReadPcl(bytes);
    if (!reading.Ok()) {
      Fail("stream: " + reading.error);
      return;
    }
    for (const PclCommand& c : reading.commands) {
      // Checked before each command, so nothing after the first fault changes the reading.
      if (!out_.Ok()) return;
      const std::string name = c.Name();
      if (name == "*cD") {
        id_ = c.Integer();
        out_.selected.push_back(id_);
      } else if (name == "*cE") {
        code_ = static_cast<uint16_t>(c.Integer());
      } else if (name == "*cF") {
        Delete(c.Integer());
      } else if (name == ")sW") {
        Header(c.data);
      } else if (name == "(sW") {
        Character(c.data);
      }
    }
    // A bitmap character still waiting for rows at the end of the stream is a fault, but it is
    // reported only if nothing failed earlier.
    if (out_.Ok() && pending_) Fail("a character ended without its continuation");
  }

 private:
  // Keeps the first message only, and answers false so that the bool checks can return it
  // directly.
  bool Fail(const std::string& message) {
    if (out_.error.empty()) out_.error = message;
    return false;
  }

  void Delete(int32_t how) {
    // Only the value 2, which deletes the font of the current ID, is acted on; other values leave
    // the fonts as they are.
    if (how != 2) return;
    auto it = out_.fonts.find(id_);
    if (it == out_.fonts.end()) {
      // Deleting an ID without a font is noted but is no fault, and decoding goes on.
      out_.unknownDeletions.push_back(id_);
      return;
    }
    out_.deleted.push_back(std::move(it->second));
    out_.fonts.erase(it);
  }

  void Header(const std::vector<uint8_t>& d) {
    ++out_.headers;
    // The fixed fields below read up to byte 63, so this check has to come before them.
    if (d.size() < 64) {
      Fail("header shorter than 64 bytes");
      return;
    }
    SoftFont font;
    font.id = id_;
    font.header = d;
    font.format = d[2];
    font.fontType = d[3];
    font.strokeWeight = d[24];
    font.firstCode = BE16(&d[36]);
    font.lastCode = BE16(&d[38]);
    // The name takes bytes 48 to 63 and ends early at a zero byte, so it has at most 16
    // characters.
    for (size_t i = 48; i < 64 && d[i] != 0; ++i) font.name += static_cast<char>(d[i]);
    // The descriptor size counts from byte 0, its own two bytes included, so it is also the offset
    // of the first segment.
    const uint32_t descriptor = BE16(&d[0]);
    if (font.format == 20) {
      if (descriptor != 68 || d.size() != 68) {
        Fail("format 20 header of " + std::to_string(d.size()) + " bytes");
        return;
      }
    } else if (font.format == 15 || font.format == 16) {
      // The 2 extra bytes are the reserved and checksum bytes that end the header. The check also
      // keeps the first subtraction in Segments from wrapping.
      if (descriptor < 72 || d.size() < descriptor + 2u) {
        Fail("header shorter than its descriptor");
        return;
      }
      font.scalingTechnology = d[70];
      if (!Segments(font, d, descriptor, font.format == 16)) return;
      uint32_t sum = 0;
      // The checksum byte is part of the sum and must bring it to a multiple of 256. If the bytes
      // before it add up to 0x1234, it has to be 0xCC.
      for (size_t i = 64; i < d.size(); ++i) sum += d[i];
      if (sum % 256 != 0) {
        Fail("header checksum");
        return;
      }
    } else {
      Fail("header format " + std::to_string(font.format));
      return;
    }
    if (const auto* gt = font.Segment("GT"); gt && !Directory(font, *gt)) return;
    // The font is stored only after every check has passed. A second header for the same ID
    // replaces the font together with its characters, and the replaced font is not listed as
    // deleted.
    out_.fonts[id_] = std::move(font);
  }

  // Walks the segments from at: a 2-byte identifier, a size of 2 bytes or, when wide, 4 bytes,
  // then the data. The null segment 0xFFFF must close the list, with exactly two bytes left after
  // it. Each bound is tested by subtracting from the size, which cannot wrap because at never
  // passes the end.
  bool Segments(SoftFont& font, const std::vector<uint8_t>& d, size_t at, bool wide) {
    const size_t sizeBytes = wide ? 4 : 2;
    while (true) {
      if (d.size() - at < 2 + sizeBytes) return Fail("segment past the header's end");
      const uint16_t id = BE16(&d[at]);
      const uint32_t size = wide ? BE32(&d[at + 2]) : BE16(&d[at + 2]);
      at += 2 + sizeBytes;
      if (id == 0xFFFF) {
        if (size != 0) return Fail("null segment with data");
        break;
      }
      if (d.size() - at < size) return Fail("segment data past the header's end");
      font.segments.emplace_back(std::string{static_cast<char>(id >> 8), static_cast<char>(id)},
                                 std::vector<uint8_t>(d.begin() + static_cast<long>(at),
                                                      d.begin() + static_cast<long>(at + size)));
      at += size;
    }
    if (d.size() - at != 2) return Fail("header does not end with the reserved and checksum bytes");
    if (d[at] != 0) return Fail("reserved byte not 0");
    return true;
  }

  // Requires the tables to lie back to back in directory order, each padded with zeros to 4 bytes,
  // and to fill the segment exactly. With two tables the first must start at 12 + 32 = 44; if it
  // is 54 bytes long it takes 56, and the second must start at 100.
  bool Directory(SoftFont& font, const std::vector<uint8_t>& gt) {
    if (gt.size() < 12 || BE32(gt.data()) != 0x00010000) return Fail("GT without a table directory");
    const uint32_t n = BE16(&gt[4]);
    font.searchRange = BE16(&gt[6]);
    font.entrySelector = BE16(&gt[8]);
    font.rangeShift = BE16(&gt[10]);
    if (gt.size() < 12 + 16ull * n) return Fail("GT directory past its segment");
    uint32_t expected = 12 + 16 * n;
    uint32_t previous = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* e = &gt[12 + 16 * i];
      GtEntry entry{BE32(e), BE32(e + 4), BE32(e + 8), BE32(e + 12)};
      // Strictly ascending order also rules out a tag given twice.
      if (i > 0 && entry.tag <= previous) return Fail("GT tags not ascending");
      previous = entry.tag;
      font.directory.push_back(entry);
      if (entry.length == 0) {
        if (entry.offset != 0 || entry.checksum != 0) return Fail("empty GT entry with an offset or checksum");
        // An empty table takes no room, so expected stays as it is. It remains in the directory
        // but gets no entry in tables.
        continue;
      }
      if (entry.offset != expected) return Fail(Tag(entry.tag) + " not right after the table before");
      // Worked out in 64 bits, so that a length near the 32-bit limit cannot wrap to a small
      // number and pass the bound below.
      const uint64_t padded = (uint64_t{entry.length} + 3) & ~3ull;
      if (entry.offset + padded > gt.size()) return Fail(Tag(entry.tag) + " past the GT segment");
      const uint8_t* data = &gt[entry.offset];
      for (uint64_t p = entry.length; p < padded; ++p) {
        if (data[p] != 0) return Fail(Tag(entry.tag) + " padding not zero");
      }
      if (PaddedSum(data, entry.length) != entry.checksum) return Fail(Tag(entry.tag) + " checksum");
      font.tables[Tag(entry.tag)] = std::vector<uint8_t>(data, data + entry.length);
      expected = static_cast<uint32_t>(entry.offset + padded);
    }
    if (expected != gt.size()) return Fail("GT segment size differs from its tables");
    return true;
  }

  // Takes one character block for the selected font. A TrueType character must be complete in its
  // block, while a bitmap character may go on over several, kept in current_ with pending_ set
  // until its rows are full.
  void Character(const std::vector<uint8_t>& d) {
    ++out_.characterBlocks;
    if (d.size() < 2) {
      Fail("character block under 2 bytes");
      return;
    }
    auto it = out_.fonts.find(id_);
    if (it == out_.fonts.end()) {
      Fail("character for font " + std::to_string(id_) + ", which is not defined");
      return;
    }
    SoftFont& font = it->second;
    // A continuation has only these two bytes before its data; size and code come from the block
    // that began the character.
    if (d[0] == 4 && d[1] == 1) {
      if (!pending_) {
        Fail("continuation without a character");
        return;
      }
      Append(font, d, 2);
      return;
    }
    if (pending_) {
      Fail("character cut short before the next one");
      return;
    }
    if (d[0] == 4 && d[1] == 0) {
      if (d.size() < 16 || d[2] != 14 || d[3] != 1) {
        Fail("bitmap descriptor");
        return;
      }
      SoftCharacter c;
      c.code = code_;
      c.format = 4;
      c.left = static_cast<int16_t>(BE16(&d[6]));
      c.top = static_cast<int16_t>(BE16(&d[8]));
      c.width = BE16(&d[10]);
      c.height = BE16(&d[12]);
      c.deltaX = BE16(&d[14]);
      current_ = c;
      // Set before Append, which clears it again when this first block already holds the whole
      // image.
      pending_ = true;
      Append(font, d, 16);
      return;
    }
    if (d[0] == 15 && d[1] == 0) {
      if (d.size() < 10 || d[2] != 2 || d[3] != 15) {
        Fail("TrueType descriptor");
        return;
      }
      const uint32_t size = BE16(&d[4]);
      // The size counts itself, the glyph ID and the glyph data, but not the 4 bytes before it or
      // the 2 after. Glyph data of 16 bytes gives a size of 20 and a block of 26; the smallest
      // size, 4, is a glyph without data.
      if (size < 4 || d.size() != size + 6u) {
        Fail("TrueType character size " + std::to_string(size) + " in a block of " + std::to_string(d.size()));
        return;
      }
      uint32_t sum = 0;
      for (size_t i = 4; i < d.size(); ++i) sum += d[i];
      if (sum % 256 != 0 || d[d.size() - 2] != 0) {
        Fail("TrueType character checksum");
        return;
      }
      SoftCharacter c;
      c.code = code_;
      c.format = 15;
      c.blocks = 1;
      c.glyph = BE16(&d[6]);
      c.glyf.assign(d.begin() + 8, d.end() - 2);
      // Copied by glyph ID first, since the next line moves the character away. Characters that
      // share a code replace one another in characters but stay apart here.
      font.glyphs[c.glyph] = c.glyf;
      font.characters[code_] = std::move(c);
      return;
    }
    Fail("character format " + std::to_string(d[0]));
  }

  // Adds image bytes and stores the character once the rows are complete. A width of 10 and a
  // height of 3 need 2 bytes a row, 6 in all: a block with 4 leaves it pending and a continuation
  // with 2 finishes it. An image of no bytes is complete at once.
  void Append(SoftFont& font, const std::vector<uint8_t>& d, size_t from) {
    current_.image.insert(current_.image.end(), d.begin() + static_cast<long>(from), d.end());
    ++current_.blocks;
    const size_t expected = (current_.width + 7u) / 8u * current_.height;
    if (current_.image.size() > expected) {
      Fail("bitmap data past its rows");
      pending_ = false;
    } else if (current_.image.size() == expected) {
      font.characters[current_.code] = std::move(current_);
      // The move leaves the old content unspecified, so a fresh object is put in its place for the
      // next character.
      current_ = SoftCharacter();
      pending_ = false;
    }
  }

  SoftFontReading& out_;
  int32_t id_ = 0;
  uint16_t code_ = 0;
  bool pending_ = false;
  SoftCharacter current_;
};

}  // namespace

// Reading past the end gives 0, which the caller cannot tell from a stored 0.
uint16_t BE16At(const std::vector<uint8_t>& bytes, size_t at) {
  return at + 2 <= bytes.size() ? BE16(&bytes[at]) : 0;
}

// Finds the first segment with the identifier, or null. The pointer goes stale once segments
// changes.
const std::vector<uint8_t>* SoftFont::Segment(const std::string& id) const {
  for (const auto& [name, data] : segments) {
    if (name == id) return &data;
  }
  return nullptr;
}

// Gives an empty result unless maxp reaches the glyph count at byte 4 and head is its full 54
// bytes. The work is done on copies, so the font keeps its tables as they were sent.
std::vector<uint8_t> SoftFont::RebuildTrueType() const {
  std::map<std::string, Bytes> out;
  for (const auto& [tag, data] : tables) out[tag] = data;
  if (out.count("maxp") == 0 || out["maxp"].size() < 6 || out.count("head") == 0 || out["head"].size() < 54) {
    return {};
  }
  const uint32_t count = BE16(&out["maxp"][4]);
  Bytes glyf;
  Bytes loca;
  for (uint32_t g = 0; g < count; ++g) {
    // The offset is written before the glyph is looked up, so a glyph never sent gets the same
    // start as the next one and reads as empty. With glyph 0 of 13 bytes and glyph 1 missing, the
    // offsets run 0, 16, 16.
    PutBE32(loca, static_cast<uint32_t>(glyf.size()));
    const auto it = glyphs.find(static_cast<uint16_t>(g));
    if (it == glyphs.end()) continue;
    glyf.insert(glyf.end(), it->second.begin(), it->second.end());
    while (glyf.size() % 4) glyf.push_back(0);
  }
  // loca needs one entry more than there are glyphs, to mark the end of the last one.
  PutBE32(loca, static_cast<uint32_t>(glyf.size()));
  out["glyf"] = glyf;
  out["loca"] = loca;
  // The offsets above are 32-bit, so the loca format in head must say long whatever the font had
  // before.
  SetBE16(out["head"], 50, 1);
  return SfntOf(out);
}

SoftFontReading DecodeSoftFonts(const std::string& bytes) {
  SoftFontReading reading;
  Decoder(reading).Run(bytes);
  return reading;
}

}  // namespace zktest
