#include "platform/engine/engfont.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <map>
#include <numbers>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H
#include FT_SFNT_NAMES_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TAGS_H
#include FT_FONT_FORMATS_H
#include FT_SIZES_H
#include FT_TYPE1_TABLES_H

#include "platform/engine/engobj.h"
#include "platform/engine/engvert.h"
#include "platform/win/codepage.h"
#include "rw/rwerr.h"

namespace zkeng {

// A face FreeType opened over a file's bytes, shared by the realisations
// of that file and index while any lives, each with a size of its own: a
// face with its glyph slot and loader costs tens of kilobytes, and a job
// keeps dozens of realisations of a few files. Its lock guards the face,
// its sizes and its slot, which realisations on several threads share.
struct Font::FaceFile {
  std::mutex mutex;
  FT_Face face = nullptr;
  const uint8_t* base = nullptr;  // the file: a mapping, or owned
  size_t size = 0;
  ULONG id = 0;
  int index = 0;
  std::vector<uint8_t> owned;                          // a file given whole
  std::shared_ptr<const std::vector<uint8_t>> shared;  // a private font's
  bool trueType = false;  // TrueType outlines (a 'glyf' table), not CFF or Type 1
  bool listed = false;    // found by its file and index (an owned file never is)
  ~FaceFile();
};

namespace {

// A font file mapped for the life of the process.
struct MappedFile {
  const uint8_t* base = nullptr;
  size_t size = 0;
  ULONG id = 0;
};

// What the process shares between realisations: FreeType, fontconfig, the
// mapped files and the open faces. FreeType's library and fontconfig are
// used under the lock, a face under its own.
struct Shared {
  std::mutex mutex;
  FT_Library library = nullptr;
  bool tried = false;
  bool fontconfig = false;
  std::map<std::string, MappedFile> files;
  std::map<std::pair<ULONG, int>, std::weak_ptr<Font::FaceFile>> open;  // by file id and index
  std::map<std::pair<std::string, int>, ULONG> faces;  // iTTUniq of a face
  // fontconfig's answers by family, weight and slant: its configuration
  // stays as loaded, and every realisation at another size asks again.
  struct Located {
    bool found = false;
    FaceLocation where;
    std::string why;
  };
  std::map<std::tuple<std::string, LONG, bool>, Located> located;
  // The faces fontconfig falls back on for a family and style, best first
  // (TrueType ones only), and which of them serves each character asked
  // about (-1: none).
  struct Fallback {
    std::vector<std::pair<std::string, FcCharSet*>> faces;
    std::unordered_map<char32_t, int> chosen;
  };
  std::map<std::tuple<std::string, LONG, bool>, Fallback> fallbacks;
  ULONG nextFile = 1;
  ULONG nextImageFace = 0x40000000;
  // Private fonts by family: the file, its face, its file id.
  struct Memory {
    std::shared_ptr<const std::vector<uint8_t>> bytes;  // null: a mapped file's
    int index = 0;
    ULONG id = 0;
    const uint8_t* base = nullptr;
    size_t size = 0;
  };
  std::map<std::u16string, Memory> memory;
  ULONG nextMemory = 1;
  // Faces (file id, index) whose composite glyphs were judged.
  std::map<std::pair<ULONG, int>, bool> bounded;
};

Shared& Fonts() {
  static Shared* shared = new Shared;  // kept: fonts may be dropped at exit
  return *shared;
}

std::atomic<ULONG> g_fontUniq{1};

// Files beyond this size are not fonts this engine opens.
constexpr size_t kMaxFileSize = size_t{1} << 30;

const MappedFile* MapFile(Shared& s, const std::string& path, std::string* why) {
  auto it = s.files.find(path);
  if (it != s.files.end()) return &it->second;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = "cannot open " + path;
    return nullptr;
  }
  struct stat st {};
  void* base = MAP_FAILED;
  if (fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= kMaxFileSize) {
    base = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  }
  close(fd);
  if (base == MAP_FAILED) {
    *why = "cannot map " + path;
    return nullptr;
  }
  MappedFile m{static_cast<const uint8_t*>(base), static_cast<size_t>(st.st_size), s.nextFile++};
  return &s.files.emplace(path, m).first->second;
}

bool SameName(const char* a, const std::string& b) {
  return a && strcasecmp(a, b.c_str()) == 0;
}

std::string Narrow(const std::u16string& text) { return zkwin::Utf16ToUtf8(text); }

// 26.6 to 28.4, to the nearest sixteenth.
FIX ToFix(FT_Pos v) { return static_cast<FIX>((v + 2) >> 2); }

int64_t ToQuad(FT_Pos v) { return static_cast<int64_t>(v) * (int64_t{1} << 26); }

// fontconfig, started once for the process; called under the lock.
bool StartFontconfig(Shared& s) {
  if (s.fontconfig) return true;
  if (!FcInit()) return false;
  s.fontconfig = true;
  // fontconfig keeps its configuration until told to let it go.
  std::atexit([] { FcFini(); });
  return true;
}

}  // namespace

namespace {

// Faces printers keep resident that the engine serves from a face of its
// own with the same metrics, best first; the realisation keeps the name
// asked for. Courier is URW's Nimbus Mono PS, the face the interpreters
// print it with (made TrueType by scripts/deps), else the lighter FreeMono
// drawn from an older release of it.
const std::vector<const char*>* SubstituteFamilies(const std::string& name) {
  static const struct {
    const char* asked;
    std::vector<const char*> served;
  } kSubstitutes[] = {{"Courier", {"Nimbus Mono PS", "FreeMono"}}};
  for (const auto& s : kSubstitutes) {
    if (SameName(s.asked, name)) return &s.served;
  }
  return nullptr;
}

}  // namespace

bool LocateFace(const std::u16string& family, LONG weight, bool italic, FaceLocation* where,
                std::string* why) {
  std::string name = Narrow(family);
  if (!name.empty() && name[0] == '@') name.erase(0, 1);
  if (const auto* served = SubstituteFamilies(name)) {
    for (const char* candidate : *served) {
      std::u16string servedFamily = zkwin::Utf8ToUtf16(candidate);
      if (!family.empty() && family[0] == u'@') servedFamily.insert(servedFamily.begin(), u'@');
      if (LocateFace(servedFamily, weight, italic, where, why)) {
        where->substitute = true;
        return true;
      }
    }
    return false;
  }
  if (!name.empty() && name[0] == '@') name.erase(0, 1);
  if (name.empty()) {
    *why = "no font family named";
    return false;
  }
  Shared& s = Fonts();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!StartFontconfig(s)) {
    *why = "fontconfig cannot start";
    return false;
  }
  const auto key = std::make_tuple(name, weight, italic);
  if (auto known = s.located.find(key); known != s.located.end()) {
    if (!known->second.found) {
      *why = known->second.why;
      return false;
    }
    const FaceLocation& face = known->second.where;
    where->path = face.path;
    where->index = face.index;
    where->weight = face.weight;
    where->italic = face.italic;
    return true;
  }
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(std::clamp<int>(weight, 1, 1000)));
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcPatternAddString(pattern, FC_FONTFORMAT, reinterpret_cast<const FcChar8*>("TrueType"));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  bool found = false;
  if (match) {
    bool sameFamily = false;
    FcChar8* value = nullptr;
    for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &value) == FcResultMatch; ++i) {
      sameFamily = sameFamily || SameName(reinterpret_cast<const char*>(value), name);
    }
    FcChar8* format = nullptr;
    FcChar8* file = nullptr;
    int index = 0, w = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
    const bool trueType = FcPatternGetString(match, FC_FONTFORMAT, 0, &format) == FcResultMatch &&
                          SameName(reinterpret_cast<const char*>(format), "TrueType");
    if (sameFamily && trueType && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
      FcPatternGetInteger(match, FC_INDEX, 0, &index);
      FcPatternGetInteger(match, FC_WEIGHT, 0, &w);
      FcPatternGetInteger(match, FC_SLANT, 0, &slant);
      where->path = reinterpret_cast<const char*>(file);
      where->index = index & 0xFFFF;  // the high half names variations
      where->weight = FcWeightToOpenType(w);
      where->italic = slant != FC_SLANT_ROMAN;
      found = true;
    }
    FcPatternDestroy(match);
  }
  if (!found) *why = "no TrueType face of the family " + name;
  s.located[key] = Shared::Located{found, found ? *where : FaceLocation{}, found ? std::string() : *why};
  return found;
}

bool LocateFallback(const std::u16string& family, LONG weight, bool italic, char32_t c,
                    std::u16string* fallback) {
  std::string name = Narrow(family);
  const bool vertical = !name.empty() && name[0] == '@';
  if (vertical) name.erase(0, 1);
  if (const auto* served = SubstituteFamilies(name)) {
    // The face that serves it: the first found.
    FaceLocation where;
    std::string why;
    for (const char* candidate : *served) {
      if (LocateFace(zkwin::Utf8ToUtf16(candidate), weight, italic, &where, &why)) {
        name = candidate;
        break;
      }
    }
  }
  Shared& s = Fonts();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (name.empty() || !StartFontconfig(s)) return false;
  const auto key = std::make_tuple(name, weight, italic);
  auto [entry, fresh] = s.fallbacks.try_emplace(key);
  Shared::Fallback& f = entry->second;
  if (fresh) {
    // The desktop's order: every face sorted by how well it stands in for
    // the family in that style.
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(std::clamp<int>(weight, 1, 1000)));
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* sorted = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
    FcPatternDestroy(pattern);
    FcCharSet* empty = FcCharSetCreate();
    for (int i = 0; sorted && empty && i < sorted->nfont; ++i) {
      FcPattern* p = sorted->fonts[i];
      FcChar8* format = nullptr;
      FcChar8* faceFamily = nullptr;
      FcCharSet* chars = nullptr;
      if (FcPatternGetString(p, FC_FONTFORMAT, 0, &format) != FcResultMatch ||
          !SameName(reinterpret_cast<const char*>(format), "TrueType") ||
          FcPatternGetString(p, FC_FAMILY, 0, &faceFamily) != FcResultMatch ||
          FcPatternGetCharSet(p, FC_CHARSET, 0, &chars) != FcResultMatch) {
        continue;
      }
      // A copy of its own: a reference into fontconfig's cache would
      // outlive the cache at exit.
      FcCharSet* own = FcCharSetUnion(chars, empty);
      if (own) f.faces.emplace_back(reinterpret_cast<const char*>(faceFamily), own);
    }
    if (empty) FcCharSetDestroy(empty);
    if (sorted) FcFontSetDestroy(sorted);
    // Let go at exit, before fontconfig (handlers run last registered
    // first): the sets' leaves are reached by offsets no leak checker follows.
    static const bool registered = [] {
      std::atexit([] {
        Shared& shared = Fonts();
        std::lock_guard<std::mutex> held(shared.mutex);
        for (auto& kept : shared.fallbacks) {
          for (auto& face : kept.second.faces) FcCharSetDestroy(face.second);
        }
        shared.fallbacks.clear();
      });
      return true;
    }();
    (void)registered;
  }
  auto [known, ask] = f.chosen.try_emplace(c, -1);
  if (ask) {
    for (size_t i = 0; i < f.faces.size(); ++i) {
      if (!SameName(f.faces[i].first.c_str(), name) && FcCharSetHasChar(f.faces[i].second, c)) {
        known->second = static_cast<int>(i);
        break;
      }
    }
  }
  if (known->second < 0) return false;
  *fallback = zkwin::Utf8ToUtf16(f.faces[static_cast<size_t>(known->second)].first);
  if (vertical) fallback->insert(fallback->begin(), u'@');
  return true;
}

// ---- the realisation ----------------------------------------------------------

Font::FaceFile::~FaceFile() {
  if (!face && !listed) return;  // never opened (another was open already)
  Shared& s = Fonts();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (listed) {
    // Another realisation may have opened the file again meanwhile.
    auto it = s.open.find(std::make_pair(id, index));
    if (it != s.open.end() && it->second.expired()) s.open.erase(it);
  }
  if (face) FT_Done_Face(face);
}

// A realisation's part of its face: its size and transform.
struct Font::Face {
  std::shared_ptr<FaceFile> file;
  FT_Size size = nullptr;
  FT_Matrix matrix{};  // the realisation's, in FreeType's space
  // A vertical face: the glyphs set upright in a column, the transform
  // that turns them, and the font's vertical forms.
  bool vertical = false;
  std::unordered_set<FT_UInt> turned;
  FT_Matrix turnMatrix{};
  FT_Vector turnDelta{};
  FT_Pos turnAscent = 0, turnDescent = 0;  // 26.6 pixels
  double scale = 0.0;                      // pixels a design unit
  std::vector<uint8_t> gsub;
  VerticalForms forms;
  ~Face() {
    if (!size) return;
    std::lock_guard<std::mutex> lock(file->mutex);
    FT_Done_Size(size);
  }
};

struct Font::Entry {
  GLYPHDATA data{};
  std::vector<uint8_t> bits;  // GLYPHBITS and its rows
  bool image = false;
  PATHOBJ* path = nullptr;
  bool outline = false;
  ~Entry() { EngDeletePath(path); }
};

namespace {

// Every realisation by its FONTOBJ.
std::mutex g_tableMutex;
std::map<const FONTOBJ*, Font*>& FontTable() {
  static auto* table = new std::map<const FONTOBJ*, Font*>;
  return *table;
}

// The face's name record of that id: Windows platform, US English first,
// then any language; empty when none.
std::u16string NameOf(FT_Face face, FT_UShort id) {
  std::u16string best;
  bool english = false;
  const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count && !english; ++i) {
    FT_SfntName name{};
    if (FT_Get_Sfnt_Name(face, i, &name) || name.platform_id != TT_PLATFORM_MICROSOFT ||
        name.name_id != id || (name.encoding_id != TT_MS_ID_UNICODE_CS && name.encoding_id != TT_MS_ID_SYMBOL_CS)) {
      continue;
    }
    if (!best.empty() && name.language_id != TT_MS_LANGID_ENGLISH_UNITED_STATES) continue;
    std::u16string text;
    for (FT_UInt k = 0; k + 1 < name.string_len && text.size() < 255; k += 2) {
      text.push_back(static_cast<char16_t>(name.string[k] << 8 | name.string[k + 1]));
    }
    best = text;
    english = name.language_id == TT_MS_LANGID_ENGLISH_UNITED_STATES;
  }
  return best;
}

// Character sets of the OS/2 code-page bits, in the bits' order.
constexpr struct {
  int bit;
  BYTE charSet;
} kCodePageBits[] = {
    {0, ANSI_CHARSET},    {1, EASTEUROPE_CHARSET}, {2, RUSSIAN_CHARSET}, {3, GREEK_CHARSET},
    {4, TURKISH_CHARSET}, {5, HEBREW_CHARSET},     {6, ARABIC_CHARSET},  {7, BALTIC_CHARSET},
    {8, VIETNAMESE_CHARSET}, {16, THAI_CHARSET},   {17, SHIFTJIS_CHARSET}, {18, GB2312_CHARSET},
    {19, HANGEUL_CHARSET}, {20, CHINESEBIG5_CHARSET}, {21, JOHAB_CHARSET}, {31, SYMBOL_CHARSET},
};

DWORD CodePageOfCharSet(BYTE charSet) {
  switch (charSet) {
    case ANSI_CHARSET: return 1252;
    case EASTEUROPE_CHARSET: return 1250;
    case RUSSIAN_CHARSET: return 1251;
    case GREEK_CHARSET: return 1253;
    case TURKISH_CHARSET: return 1254;
    case HEBREW_CHARSET: return 1255;
    case ARABIC_CHARSET: return 1256;
    case BALTIC_CHARSET: return 1257;
    case VIETNAMESE_CHARSET: return 1258;
    case THAI_CHARSET: return 874;
    case SHIFTJIS_CHARSET: return 932;
    case GB2312_CHARSET: return 936;
    case HANGEUL_CHARSET: return 949;
    case CHINESEBIG5_CHARSET: return 950;
    case JOHAB_CHARSET: return 1361;
    default: return 0;
  }
}

FWORD Word(long v) { return static_cast<FWORD>(std::clamp<long>(v, INT16_MIN, INT16_MAX)); }

void Report(const std::string& what) { RWReportInputError(RWError(what.c_str())); }

// A table of the face's file; empty when it has none.
std::vector<uint8_t> SfntTable(FT_Face face, FT_ULong tag) {
  FT_ULong length = 0;
  if (FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length) != 0 || length == 0) return {};
  std::vector<uint8_t> table(length);
  if (FT_Load_Sfnt_Table(face, tag, 0, table.data(), &length) != 0) return {};
  return table;
}

// Whether every composite glyph of the face expands to a bounded number of
// glyphs: FreeType walks a composite as a tree, every placement of a
// component again, so forty copies a level eight levels deep never end. The
// walk here counts each glyph once (memo) and refuses cycles and depth.
bool CompositesBounded(FT_Face face) {
  if (!FT_IS_SFNT(face)) return true;
  // The outlines are read glyph by glyph, not copied whole: a CJK face's
  // run to megabytes, which every job would otherwise copy once.
  FT_ULong glyfSize = 0;
  if (FT_Load_Sfnt_Table(face, TTAG_glyf, 0, nullptr, &glyfSize) != 0 || glyfSize == 0) {
    return true;  // outlines of another format
  }
  const std::vector<uint8_t> head = SfntTable(face, TTAG_head);
  const std::vector<uint8_t> loca = SfntTable(face, TTAG_loca);
  if (head.size() < 54) return true;  // FreeType judges such a file itself
  const bool longLoca = (head[50] << 8 | head[51]) != 0;
  const auto be16 = [](const uint8_t* p) { return static_cast<uint32_t>(p[0] << 8 | p[1]); };
  const size_t glyphs = static_cast<size_t>(std::max<FT_Long>(face->num_glyphs, 0));
  const auto range = [&](size_t g, size_t& from, size_t& to) {
    const size_t entry = longLoca ? 4 : 2;
    if ((g + 2) * entry > loca.size()) return false;
    const uint8_t* p = loca.data() + g * entry;
    from = longLoca ? (size_t{be16(p)} << 16 | be16(p + 2)) : size_t{be16(p)} * 2;
    to = longLoca ? (size_t{be16(p + 4)} << 16 | be16(p + 6)) : size_t{be16(p + 2)} * 2;
    return from <= to && to <= glyfSize;
  };
  // Bytes [from, to) of the outlines into out; false if they cannot be read.
  const auto read = [&](size_t from, size_t to, uint8_t* out) {
    FT_ULong length = to - from;
    return FT_Load_Sfnt_Table(face, TTAG_glyf, static_cast<FT_Long>(from), out, &length) == 0 && length == to - from;
  };
  constexpr uint64_t kMostGlyphs = 1u << 16;  // glyphs one outline may read
  constexpr int kDeepest = 32;
  std::vector<uint64_t> weight(glyphs, 0);   // 0: not yet counted
  std::vector<uint8_t> open(glyphs, 0);      // on the current path
  const auto count = [&](auto& self, size_t g, int depth) -> uint64_t {
    if (g >= glyphs) return 1;  // FreeType refuses such a component itself
    if (weight[g] != 0) return weight[g];
    if (open[g] || depth > kDeepest) return kMostGlyphs + 1;
    size_t from = 0, to = 0;
    uint8_t contours[2];
    // A simple glyph (contours >= 0) counts one: only its first two bytes
    // are read.
    if (!range(g, from, to) || to - from < 10 || !read(from, from + 2, contours) ||
        static_cast<int16_t>(be16(contours)) >= 0) {
      return weight[g] = 1;
    }
    std::vector<uint8_t> glyph(to - from);
    if (!read(from, to, glyph.data())) return weight[g] = 1;
    open[g] = 1;
    uint64_t total = 1;
    for (size_t at = 10; total <= kMostGlyphs && at + 4 <= glyph.size();) {
      const uint32_t flags = be16(glyph.data() + at);
      const size_t component = be16(glyph.data() + at + 2);
      at += 4 + ((flags & 0x1) ? 4 : 2) + ((flags & 0x8) ? 2 : (flags & 0x40) ? 4 : (flags & 0x80) ? 8 : 0);
      total += self(self, component, depth + 1);
      if (!(flags & 0x20)) break;
    }
    open[g] = 0;
    return weight[g] = std::min(total, kMostGlyphs + 1);
  };
  for (size_t g = 0; g < glyphs; ++g) {
    if (count(count, g, 0) > kMostGlyphs) return false;
  }
  return true;
}

}  // namespace

Font* FindFont(const FONTOBJ* fo) {
  std::lock_guard<std::mutex> lock(g_tableMutex);
  auto it = FontTable().find(fo);
  return it == FontTable().end() ? nullptr : it->second;
}

namespace {
// Under the lock: a private family of its own for the face.
std::u16string AddPrivate(Shared& s, Shared::Memory face) {
  std::u16string family = u"*private " + zkwin::Utf8ToUtf16(std::to_string(s.nextMemory++));
  s.memory[family] = std::move(face);
  return family;
}
}  // namespace

std::u16string AddMemoryFont(std::vector<uint8_t> image, int index) {
  Shared& s = Fonts();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto bytes = std::make_shared<const std::vector<uint8_t>>(std::move(image));
  return AddPrivate(s, Shared::Memory{bytes, index, s.nextFile++, bytes->data(), bytes->size()});
}

std::u16string AddFileFont(const std::string& path, int index, std::string* why) {
  Shared& s = Fonts();
  std::lock_guard<std::mutex> lock(s.mutex);
  const MappedFile* file = MapFile(s, path, why);
  if (!file) return {};
  return AddPrivate(s, Shared::Memory{nullptr, index, file->id, file->base, file->size});
}

void RemoveMemoryFont(const std::u16string& family) {
  Shared& s = Fonts();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.memory.erase(family);
}

bool ParkMemoryFont(const std::u16string& family) {
  Shared& s = Fonts();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.memory.find(family);
  if (it == s.memory.end() || !it->second.bytes) return false;
  it->second.bytes.reset();
  it->second.base = nullptr;
  it->second.size = 0;
  return true;
}

void ReleaseFontFilePages() {
  Shared& s = Fonts();
  std::lock_guard<std::mutex> lock(s.mutex);
  // A private read-only mapping is never written: its pages come back from the file.
  for (const auto& [path, file] : s.files) madvise(const_cast<uint8_t*>(file.base), file.size, MADV_DONTNEED);
}

bool UnparkMemoryFont(const std::u16string& family, std::vector<uint8_t> image) {
  Shared& s = Fonts();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.memory.find(family);
  if (it == s.memory.end() || (it->second.base && !it->second.bytes)) return false;
  auto bytes = std::make_shared<const std::vector<uint8_t>>(std::move(image));
  it->second.base = bytes->data();
  it->second.size = bytes->size();
  it->second.bytes = std::move(bytes);
  return true;
}

std::shared_ptr<Font> Font::Realise(const FontSpec& spec, SIZEL resolution, std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  if (spec.emHeight <= 0 || spec.emHeight > kMaxEmHeight || !(spec.widthScale > 0.0f) ||
      spec.widthScale > 16.0f) {
    *why = "font size out of range";
    return nullptr;
  }
  std::shared_ptr<Font> font(new Font);
  font->spec_ = spec;
  auto file = std::make_shared<FaceFile>();
  {
    Shared& s = Fonts();
    std::unique_lock<std::mutex> lock(s.mutex);
    auto it = s.memory.find(spec.family);
    if (it != s.memory.end()) {
      if (!it->second.base) {
        *why = "private font let go: " + zkwin::Utf16ToUtf8(spec.family);
        return nullptr;
      }
      file->shared = it->second.bytes;
      file->base = it->second.base;
      file->size = it->second.size;
      file->id = it->second.id;
      font->location_.path = zkwin::Utf16ToUtf8(spec.family);
      font->location_.index = it->second.index;
      lock.unlock();
      return Open(std::move(font), std::move(file), resolution, why);
    }
  }
  if (!LocateFace(spec.family, spec.weight, spec.italic, &font->location_, why)) return nullptr;
  {
    Shared& s = Fonts();
    std::lock_guard<std::mutex> lock(s.mutex);
    const MappedFile* mapped = MapFile(s, font->location_.path, why);
    if (!mapped) return nullptr;
    file->base = mapped->base;
    file->size = mapped->size;
    file->id = mapped->id;
  }
  return Open(std::move(font), std::move(file), resolution, why);
}

std::shared_ptr<Font> Font::RealiseImage(std::vector<uint8_t> image, int index, const FontSpec& spec,
                                         SIZEL resolution, std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  if (spec.emHeight <= 0 || spec.emHeight > kMaxEmHeight || !(spec.widthScale > 0.0f) ||
      spec.widthScale > 16.0f || image.empty() || image.size() > kMaxFileSize) {
    *why = "font size out of range or no file";
    return nullptr;
  }
  std::shared_ptr<Font> font(new Font);
  font->spec_ = spec;
  auto file = std::make_shared<FaceFile>();
  file->owned = std::move(image);
  file->base = file->owned.data();
  file->size = file->owned.size();
  {
    Shared& s = Fonts();
    std::lock_guard<std::mutex> lock(s.mutex);
    file->id = s.nextFile++;
  }
  // Each image is a file of its own.
  font->location_.path = "<image " + std::to_string(file->id) + ">";
  font->location_.index = index;
  return Open(std::move(font), std::move(file), resolution, why);
}

std::shared_ptr<Font> Font::Open(std::shared_ptr<Font> font, std::shared_ptr<FaceFile> file, SIZEL resolution,
                                 std::string* why) {
  const FontSpec& spec = font->spec_;
  file->index = font->location_.index;
  const auto key = std::make_pair(file->id, file->index);
  {
    Shared& s = Fonts();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.library && !s.tried) {
      s.tried = true;
      if (FT_Init_FreeType(&s.library)) s.library = nullptr;
    }
    if (!s.library) {
      *why = "FreeType cannot start";
      return nullptr;
    }
    std::shared_ptr<FaceFile> open;
    if (file->owned.empty()) {
      if (auto it = s.open.find(key); it != s.open.end()) open = it->second.lock();
    }
    if (open) {
      file = std::move(open);
    } else {
      if (FT_New_Memory_Face(s.library, file->base, static_cast<FT_Long>(file->size), file->index, &file->face)) {
        file->face = nullptr;
        *why = "FreeType refuses " + font->location_.path;
        Report("font file refused: " + font->location_.path);
        return nullptr;
      }
      // A file of the system is judged once; an image each time (each is a
      // file of its own, and keeping them all would grow without end).
      bool bounded = true;
      if (!file->owned.empty()) {
        bounded = CompositesBounded(file->face);
      } else {
        const auto judged = s.bounded.try_emplace(key, false);
        if (judged.second) {
          judged.first->second = CompositesBounded(file->face);
          // The judging read every outline (the whole file, megabytes for
          // some faces): the pages read leave the process (the system keeps
          // them), only those of the outlines the job draws coming back.
          // Those a job reads later go every few pages
          // (ReleaseFontFilePages), each let-go costing their faults again.
          if (!file->shared) madvise(const_cast<uint8_t*>(file->base), file->size, MADV_DONTNEED);
        }
        bounded = judged.first->second;
      }
      if (!bounded) {
        FT_Done_Face(file->face);
        file->face = nullptr;
        *why = "composite glyphs without end in " + font->location_.path;
        Report("font file refused: composite glyphs without end in " + font->location_.path);
        return nullptr;
      }
      if (FT_IS_SFNT(file->face)) {
        FT_ULong glyf = 0;
        file->trueType = FT_Load_Sfnt_Table(file->face, TTAG_glyf, 0, nullptr, &glyf) == 0 && glyf > 0;
      }
      if (file->owned.empty()) {
        s.open[key] = file;
        file->listed = true;
      }
    }
    if (file->owned.empty()) {
      auto [at, added] = s.faces.emplace(std::make_pair(font->location_.path, font->location_.index),
                                         static_cast<ULONG>(s.faces.size() + 1));
      font->fo_.iTTUniq = at->second;
    } else {
      font->fo_.iTTUniq = s.nextImageFace++;  // given files are never shared
    }
    font->fo_.iFile = file->id;
  }
  font->face_ = std::make_unique<Face>();
  font->face_->file = file;
  std::lock_guard<std::mutex> held(file->mutex);
  FT_Face face = file->face;
  // TrueType and OpenType files, bare CFF and Type 1: FreeType's other
  // formats (bitmap, Type 42, PFR) are not the engine's.
  const char* format = FT_Get_Font_Format(face);
  const std::string kind = format ? format : "";
  const bool known = kind == "TrueType" || kind == "CFF" || kind == "Type 1" || kind == "CID Type 1";
  if (!known || !FT_IS_SCALABLE(face) || face->units_per_EM < 16 || face->units_per_EM > 16384) {
    *why = "not a usable outline face: " + font->location_.path;
    Report(*why);
    return nullptr;
  }
  if (FT_New_Size(face, &font->face_->size) != 0) {
    font->face_->size = nullptr;
    *why = "FreeType cannot size " + font->location_.path;
    Report(*why);
    return nullptr;
  }
  FT_Activate_Size(font->face_->size);
  // The face's own weight and slope, not fontconfig's (whose rules may
  // promise a synthetic style).
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  font->location_.weight = os2 && os2->version != 0xFFFF ? os2->usWeightClass
                           : (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
  font->location_.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  FLONG simulate = spec.simulate & (FO_SIM_BOLD | FO_SIM_ITALIC);
  if (spec.weight >= 600 && font->location_.weight < 600) simulate |= FO_SIM_BOLD;
  if (spec.italic && !font->location_.italic) simulate |= FO_SIM_ITALIC;

  // Notional space has y down, like the device: an upright glyph's
  // transform is a positive scale.
  const double scale = static_cast<double>(spec.emHeight) / face->units_per_EM;
  const double angle = spec.escapement / 10.0 * std::numbers::pi / 180.0;
  const double c = std::cos(angle), sn = std::sin(angle), w = static_cast<double>(spec.widthScale);
  font->xform_ = XFORML{static_cast<FLOATL>(w * scale * c), static_cast<FLOATL>(-w * scale * sn),
                        static_cast<FLOATL>(scale * sn), static_cast<FLOATL>(scale * c), 0.0f, 0.0f};
  Xform* x = CreateXform(font->xform_);
  font->xformObject_ = x;

  // FreeType's space has y up: rotation, width, then the italic shear.
  const double shear = (simulate & FO_SIM_ITALIC) ? 0.2126 : 0.0;
  FT_Matrix m;
  m.xx = static_cast<FT_Fixed>(std::lround(w * c * 65536.0));
  m.xy = static_cast<FT_Fixed>(std::lround((c * shear - sn) * 65536.0));
  m.yx = static_cast<FT_Fixed>(std::lround(w * sn * 65536.0));
  m.yy = static_cast<FT_Fixed>(std::lround((sn * shear + c) * 65536.0));
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(spec.emHeight))) {
    *why = "FreeType cannot scale " + font->location_.path;
    Report(*why);
    return nullptr;
  }
  FT_Set_Transform(face, &m, nullptr);
  font->face_->matrix = m;
  if (!spec.family.empty() && spec.family[0] == u'@') font->Turn(scale);

  if (!font->BuildMetrics(why)) return nullptr;
  FONTOBJ& fo = font->fo_;
  fo.iUniq = g_fontUniq.fetch_add(1);
  fo.iFace = 1;
  // A face of CFF or Type 1 outlines is scalable as TrueType is, but it
  // has no TrueType data to send a printer.
  fo.flFontType = TRUETYPE_FONTTYPE | simulate |
                  (file->trueType ? 0 : FO_POSTSCRIPT | (kind == "CFF" ? FO_CFF : 0));
  fo.sizLogResPpi = resolution;
  fo.ulStyleSize = resolution.cy > 0 ? static_cast<ULONG>(spec.emHeight * 72 / resolution.cy) : 0;
  fo.cxMax = static_cast<ULONG>(std::ceil(font->Metrics()->fwdMaxCharInc * scale * w));
  fo.pvProducer = font.get();
  {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    FontTable()[&fo] = font.get();
  }
  return font;
}

Font::~Font() {
  {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    FontTable().erase(&fo_);
  }
  glyphs_.clear();
  DeleteXform(static_cast<Xform*>(xformObject_));
}

bool Font::BuildMetrics(std::string* why) {
  FT_Face face = face_->file->face;
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
  const auto* post = static_cast<const TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
  const auto* head = static_cast<const TT_Header*>(FT_Get_Sfnt_Table(face, FT_SFNT_HEAD));
  // A bare CFF or Type 1 face has no such tables: what FreeType reads
  // from its dictionaries stands in for them.
  TT_HoriHeader ownHhea{};
  TT_Header ownHead{};
  TT_Postscript ownPost{};
  if (!FT_IS_SFNT(face)) {
    ownHhea.Ascender = face->ascender;
    ownHhea.Descender = face->descender;
    ownHhea.Line_Gap = static_cast<FT_Short>(std::max(0, face->height - (face->ascender - face->descender)));
    ownHhea.advance_Width_Max = static_cast<FT_UShort>(std::max<FT_Short>(face->max_advance_width, 0));
    ownHhea.caret_Slope_Rise = 1;
    ownHead.Lowest_Rec_PPEM = 8;
    ownHead.xMin = static_cast<FT_Short>(face->bbox.xMin);
    ownHead.yMin = static_cast<FT_Short>(face->bbox.yMin);
    ownHead.xMax = static_cast<FT_Short>(face->bbox.xMax);
    ownHead.yMax = static_cast<FT_Short>(face->bbox.yMax);
    ownPost.isFixedPitch = FT_IS_FIXED_WIDTH(face) ? 1 : 0;
    ownPost.underlinePosition = face->underline_position;
    ownPost.underlineThickness = face->underline_thickness;
    PS_FontInfoRec info{};
    if (FT_Get_PS_Font_Info(face, &info) == 0) ownPost.italicAngle = static_cast<FT_Fixed>(info.italic_angle) << 16;
    hhea = &ownHhea;
    head = &ownHead;
    post = &ownPost;
  }
  if (!hhea || !head) {
    *why = "font lacks its head or hhea table";
    Report(*why);
    return false;
  }
  const bool vertical = !spec_.family.empty() && spec_.family[0] == u'@';
  auto named = [&](FT_UShort id, const char* fallback) {
    std::u16string n = NameOf(face, id);
    if (n.empty() && fallback) n = zkwin::Utf8ToUtf16(fallback);
    return n;
  };
  std::u16string family = named(TT_NAME_ID_FONT_FAMILY, face->family_name);
  if (!face_->file->trueType && !spec_.family.empty() && spec_.family[0] == u'*') {
    // A document's CFF or Type 1 font names a whole family (TeX's faces
    // are all "Computer Modern"), and its subsets differ: a driver that
    // knows fonts by name must not take one for another.
    family = spec_.family.substr(1);
  } else if (location_.substitute) {
    // Served from another face: the family keeps the name asked for.
    family = spec_.family;
    if (!family.empty() && family[0] == u'@') family.erase(family.begin());
  }
  std::u16string style = named(TT_NAME_ID_FONT_SUBFAMILY, face->style_name);
  std::u16string full = named(TT_NAME_ID_FULL_NAME, nullptr);
  if (full.empty()) full = family + u" " + style;
  std::u16string unique = named(TT_NAME_ID_UNIQUE_ID, nullptr);
  if (vertical) {
    family.insert(family.begin(), u'@');
    full.insert(full.begin(), u'@');
  }

  std::vector<BYTE> sets;
  if (os2 && os2->version != 0xFFFF && os2->version >= 1) {
    for (const auto& b : kCodePageBits) {
      if ((os2->ulCodePageRange1 >> b.bit) & 1) sets.push_back(b.charSet);
    }
  }
  if (sets.empty()) sets.push_back(ANSI_CHARSET);
  if (sets.size() > 16) sets.resize(16);
  sets.push_back(DEFAULT_CHARSET);

  // The record, then the names and the character sets, each 4-byte aligned.
  size_t at = (sizeof(IFIMETRICS) + 3) & ~size_t{3};
  auto place = [&](size_t bytes) {
    const size_t start = at;
    at = (at + bytes + 3) & ~size_t{3};
    return start;
  };
  const size_t familyAt = place((family.size() + 1) * 2);
  const size_t styleAt = place((style.size() + 1) * 2);
  const size_t fullAt = place((full.size() + 1) * 2);
  const size_t uniqueAt = place((unique.size() + 1) * 2);
  const size_t setsAt = place(sets.size());
  ifi_.assign(at, 0);
  auto put = [&](size_t offset, const std::u16string& text) {
    std::memcpy(ifi_.data() + offset, text.data(), text.size() * 2);
  };
  put(familyAt, family);
  put(styleAt, style);
  put(fullAt, full);
  put(uniqueAt, unique);
  std::memcpy(ifi_.data() + setsAt, sets.data(), sets.size());

  IFIMETRICS& ifi = *Metrics();
  ifi.cjThis = static_cast<ULONG>(at);
  ifi.dpwszFamilyName = static_cast<PTRDIFF>(familyAt);
  ifi.dpwszStyleName = static_cast<PTRDIFF>(styleAt);
  ifi.dpwszFaceName = static_cast<PTRDIFF>(fullAt);
  ifi.dpwszUniqueName = static_cast<PTRDIFF>(uniqueAt);
  ifi.dpCharSets = static_cast<PTRDIFF>(setsAt);
  const bool symbol = sets.front() == SYMBOL_CHARSET;
  ifi.jWinCharSet = symbol ? SYMBOL_CHARSET
                           : (std::find(sets.begin(), sets.end(), spec_.charSet) != sets.end()
                                  ? spec_.charSet
                                  : sets.front());
  const bool fixed = post && post->isFixedPitch != 0;
  BYTE family4 = FF_SWISS;
  if (fixed) {
    family4 = FF_MODERN;
  } else if (os2 && os2->version != 0xFFFF && os2->panose[0] == 2 &&
             (os2->panose[1] < 11 || os2->panose[1] > 13)) {
    family4 = FF_ROMAN;  // a Latin text face with serifs
  }
  ifi.jWinPitchAndFamily = static_cast<BYTE>(family4 | (fixed ? FIXED_PITCH : VARIABLE_PITCH));
  ifi.flInfo = (face_->file->trueType ? FM_INFO_TECH_TRUETYPE : FM_INFO_TECH_OUTLINE_NOT_TRUETYPE) | FM_INFO_ARB_XFORMS | FM_INFO_1BPP |
               (fixed ? FM_INFO_CONSTANT_WIDTH : 0);
  ifi.fwdUnitsPerEm = Word(face->units_per_EM);
  ifi.fwdLowestPPEm = Word(head->Lowest_Rec_PPEM);
  ifi.fwdMacAscender = Word(hhea->Ascender);
  ifi.fwdMacDescender = Word(hhea->Descender);
  ifi.fwdMacLineGap = Word(hhea->Line_Gap);
  ifi.fwdMaxCharInc = Word(hhea->advance_Width_Max);
  ifi.rclFontBox = RECTL{head->xMin, head->yMax, head->xMax, head->yMin};
  ifi.ptlBaseline = POINTL{1, 0};
  ifi.ptlAspect = POINTL{1, 1};
  ifi.ptlCaret = POINTL{hhea->caret_Slope_Run, hhea->caret_Slope_Rise};
  if (post) {
    ifi.fwdUnderscoreSize = Word(post->underlineThickness);
    ifi.fwdUnderscorePosition = Word(post->underlinePosition);
    ifi.lItalicAngle = static_cast<LONG>(post->italicAngle >> 16);
  }
  if (os2 && os2->version != 0xFFFF) {
    ifi.usWinWeight = os2->usWeightClass;
    ifi.fsSelection = os2->fsSelection;
    ifi.fsType = os2->fsType;
    ifi.fwdWinAscender = Word(os2->usWinAscent);
    ifi.fwdWinDescender = Word(os2->usWinDescent);
    ifi.fwdTypoAscender = Word(os2->sTypoAscender);
    ifi.fwdTypoDescender = Word(os2->sTypoDescender);
    ifi.fwdTypoLineGap = Word(os2->sTypoLineGap);
    ifi.fwdAveCharWidth = Word(os2->xAvgCharWidth);
    ifi.fwdSubscriptXSize = Word(os2->ySubscriptXSize);
    ifi.fwdSubscriptYSize = Word(os2->ySubscriptYSize);
    ifi.fwdSubscriptXOffset = Word(os2->ySubscriptXOffset);
    ifi.fwdSubscriptYOffset = Word(os2->ySubscriptYOffset);
    ifi.fwdSuperscriptXSize = Word(os2->ySuperscriptXSize);
    ifi.fwdSuperscriptYSize = Word(os2->ySuperscriptYSize);
    ifi.fwdSuperscriptXOffset = Word(os2->ySuperscriptXOffset);
    ifi.fwdSuperscriptYOffset = Word(os2->ySuperscriptYOffset);
    ifi.fwdStrikeoutSize = Word(os2->yStrikeoutSize);
    ifi.fwdStrikeoutPosition = Word(os2->yStrikeoutPosition);
    ifi.wcFirstChar = os2->usFirstCharIndex;
    ifi.wcLastChar = os2->usLastCharIndex;
    if (os2->version >= 2) {
      ifi.fwdXHeight = Word(os2->sxHeight);
      ifi.fwdCapHeight = Word(os2->sCapHeight);
      ifi.wcDefaultChar = os2->usDefaultChar;
      ifi.wcBreakChar = os2->usBreakChar;
    } else {
      ifi.wcBreakChar = u' ';
    }
    std::memcpy(ifi.achVendId, os2->achVendID, 4);
    std::memcpy(ifi.panose, os2->panose, 10);
  } else {
    ifi.usWinWeight = (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
    ifi.fsSelection = (face->style_flags & FT_STYLE_FLAG_ITALIC) ? FM_SEL_ITALIC : FM_SEL_REGULAR;
    ifi.fwdWinAscender = Word(hhea->Ascender);
    ifi.fwdWinDescender = Word(-static_cast<long>(hhea->Descender));
    ifi.fwdTypoAscender = ifi.fwdWinAscender;
    ifi.fwdTypoDescender = Word(hhea->Descender);
    ifi.fwdAveCharWidth = Word(hhea->advance_Width_Max / 2);
    ifi.wcFirstChar = u' ';
    ifi.wcLastChar = 0xFF;
    ifi.wcBreakChar = u' ';
  }
  ifi.chFirstChar = static_cast<BYTE>(ifi.wcFirstChar > 0xFF ? 0x20 : ifi.wcFirstChar);
  ifi.chLastChar = static_cast<BYTE>(std::min<WCHAR>(ifi.wcLastChar, 0xFF));
  ifi.chDefaultChar = static_cast<BYTE>(ifi.wcDefaultChar <= 0xFF ? ifi.wcDefaultChar : 0);
  ifi.chBreakChar = static_cast<BYTE>(ifi.wcBreakChar <= 0xFF ? ifi.wcBreakChar : 0x20);
  return true;
}

HGLYPH Font::GlyphOf(char32_t c) {
  std::lock_guard<std::mutex> held(face_->file->mutex);
  FT_Face face = face_->file->face;
  if (face->charmap == nullptr || face->charmap->encoding != FT_ENCODING_UNICODE) {
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0 &&
        FT_Select_Charmap(face, FT_ENCODING_MS_SYMBOL) != 0) {
      return 0;
    }
  }
  FT_UInt g = FT_Get_Char_Index(face, c);
  if (!g && face->charmap && face->charmap->encoding == FT_ENCODING_MS_SYMBOL && c < 0x100) {
    g = FT_Get_Char_Index(face, 0xF000 + c);  // symbol fonts map their codes there
  }
  if (g && face_->vertical && IsUprightInColumn(c)) {
    // A form the font does not have is not taken.
    const uint32_t form = face_->forms.Substitute(g);
    if (form < static_cast<uint32_t>(face->num_glyphs)) g = form;
  }
  return g;
}

HGLYPH Font::GlyphNamed(const char* name) {
  if (!name) return 0;
  std::lock_guard<std::mutex> held(face_->file->mutex);
  if (!FT_HAS_GLYPH_NAMES(face_->file->face)) return 0;
  return FT_Get_Name_Index(face_->file->face, name);
}

bool Font::TrueTypeOutlines() const { return face_->file->trueType; }

ULONG Font::GlyphCount() const { return static_cast<ULONG>(face_->file->face->num_glyphs); }

XFORMOBJ* Font::Transform() { return &static_cast<Xform*>(xformObject_)->xo; }

const uint8_t* Font::FileBytes(ULONG* size) const {
  if (size) *size = static_cast<ULONG>(face_->file->size);
  return face_->file->base;
}

DWORD Font::CodePage() const {
  const IFIMETRICS* ifi = reinterpret_cast<const IFIMETRICS*>(ifi_.data());
  if (ifi->jWinCharSet == ANSI_CHARSET) return GetACP();
  return CodePageOfCharSet(ifi->jWinCharSet);
}

namespace {

// Simulated bold thickens a glyph by 0.029909 of its em in whole pixels
// (at least one), across and up: the amount the printer languages' own
// emboldening gives a bold request, so that a page drawn here weighs what
// the printer draws.
void Embolden(FT_Face face) {
  const FT_Pos em = FT_MulFix(face->units_per_EM, face->size->metrics.y_scale);
  const FT_Pos k = std::max<FT_Pos>(1, static_cast<FT_Pos>(static_cast<double>(em) / 64.0 * 0.029909)) * 64;
  FT_GlyphSlot slot = face->glyph;
  if (FT_Outline_EmboldenXY(&slot->outline, k, k) != 0) return;
  FT_Glyph_Metrics& m = slot->metrics;
  m.width += k;
  m.height += k;
  m.horiAdvance += k;
  m.vertAdvance += k;
  m.horiBearingY += k;
  if (slot->advance.x != 0) slot->advance.x += k;
  if (slot->advance.y != 0) slot->advance.y += k;
}

// Loads the glyph's outline scaled, transformed and, for simulated bold,
// thickened; false (reported) when FreeType cannot.
bool LoadSlot(FT_Face face, HGLYPH glyph, FT_Int32 flags, FLONG simulate) {
  if (glyph >= static_cast<HGLYPH>(face->num_glyphs)) {
    Report("glyph index beyond the font");
    return false;
  }
  if (FT_Load_Glyph(face, glyph, flags | FT_LOAD_NO_BITMAP) != 0 ||
      face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
    Report("FreeType cannot load a glyph");
    return false;
  }
  if (simulate & FO_SIM_BOLD) Embolden(face);
  return true;
}

void FillAdvance(FT_GlyphSlot slot, GLYPHDATA& d) {
  const double ax = static_cast<double>(slot->advance.x), ay = static_cast<double>(slot->advance.y);
  d.fxD = static_cast<FIX>(std::lround(std::sqrt(ax * ax + ay * ay) / 4.0));
  d.ptqD = POINTQF{ToQuad(slot->advance.x), ToQuad(-slot->advance.y)};
  const FT_Glyph_Metrics& m = slot->metrics;
  d.fxA = ToFix(m.horiBearingX);
  d.fxAB = ToFix(m.horiBearingX + m.width);
  d.fxInkTop = ToFix(m.horiBearingY);
  d.fxInkBottom = ToFix(m.horiBearingY - m.height);
}

struct OutlineSink {
  PATHOBJ* path;
  bool open = false;
  FT_Vector last{};
  static POINTFIX P(const FT_Vector* v) { return POINTFIX{ToFix(v->x), ToFix(-v->y)}; }
};

int MoveTo(const FT_Vector* to, void* user) {
  auto* s = static_cast<OutlineSink*>(user);
  if (s->open) PATHOBJ_bCloseFigure(s->path);
  PATHOBJ_bMoveTo(s->path, OutlineSink::P(to));
  s->open = true;
  s->last = *to;
  return 0;
}

int LineTo(const FT_Vector* to, void* user) {
  auto* s = static_cast<OutlineSink*>(user);
  POINTFIX p = OutlineSink::P(to);
  PATHOBJ_bPolyLineTo(s->path, &p, 1);
  s->last = *to;
  return 0;
}

int CubicTo(const FT_Vector* a, const FT_Vector* b, const FT_Vector* to, void* user) {
  auto* s = static_cast<OutlineSink*>(user);
  POINTFIX p[3] = {OutlineSink::P(a), OutlineSink::P(b), OutlineSink::P(to)};
  PATHOBJ_bPolyBezierTo(s->path, p, 3);
  s->last = *to;
  return 0;
}

// A quadratic arc as the cubic of the same curve.
int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto* s = static_cast<OutlineSink*>(user);
  const FT_Vector a{s->last.x + (control->x - s->last.x) * 2 / 3,
                    s->last.y + (control->y - s->last.y) * 2 / 3};
  const FT_Vector b{to->x + (control->x - to->x) * 2 / 3, to->y + (control->y - to->y) * 2 / 3};
  return CubicTo(&a, &b, to, user);
}

}  // namespace

void Font::Turn(double scale) {
  Face& f = *face_;
  FT_Face face = f.file->face;
  f.vertical = true;
  f.scale = scale;
  FT_ULong length = 0;
  if (FT_Load_Sfnt_Table(face, TTAG_GSUB, 0, nullptr, &length) == 0 && length > 0 && length <= f.file->size) {
    f.gsub.resize(length);
    if (FT_Load_Sfnt_Table(face, TTAG_GSUB, 0, f.gsub.data(), &length) != 0) f.gsub.clear();
  }
  f.forms = VerticalForms(f.gsub.data(), f.gsub.size());
  // The glyphs of the upright characters and their vertical forms.
  if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0) {
    FT_UInt g = 0;
    for (FT_ULong c = FT_Get_First_Char(face, &g); g != 0; c = FT_Get_Next_Char(face, c, &g)) {
      if (!IsUprightInColumn(static_cast<char32_t>(c))) continue;
      f.turned.insert(g);
      f.turned.insert(f.forms.Substitute(g));
    }
  }
  // In FreeType's space (y up) an upright glyph's point (x, y) goes to
  // (em - d - y, x - d), d the descender: the glyph's em box fills the
  // line's cell across the baseline, its top at the pen.
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  long d = os2 && os2->version != 0xFFFF ? -long{os2->sTypoDescender} : -long{face->descender};
  d = std::clamp<long>(d, 0, face->units_per_EM);
  f.turnAscent = static_cast<FT_Pos>(std::lround((face->units_per_EM - d) * scale * 64.0));
  f.turnDescent = static_cast<FT_Pos>(std::lround(d * scale * 64.0));
  const FT_Matrix& m = f.matrix;
  f.turnMatrix = FT_Matrix{m.xy, -m.xx, m.yy, -m.yx};
  const double tx = static_cast<double>(f.turnAscent), ty = -static_cast<double>(f.turnDescent);
  // Whole pixels, so that a turned glyph keeps the grid it was hinted on.
  auto whole = [](double v) { return static_cast<FT_Pos>(std::lround(v / 64.0) * 64); };
  f.turnDelta = FT_Vector{whole((static_cast<double>(m.xx) * tx + static_cast<double>(m.xy) * ty) / 65536.0),
                          whole((static_cast<double>(m.yx) * tx + static_cast<double>(m.yy) * ty) / 65536.0)};
}

bool Font::Load(HGLYPH glyph, FT_Int32 flags) {
  Face& f = *face_;
  FT_Face face = f.file->face;
  // The face is the file's: this realisation's size and transform.
  FT_Activate_Size(f.size);
  FT_Set_Transform(face, &f.matrix, nullptr);
  if (!f.vertical || !f.turned.count(static_cast<FT_UInt>(glyph))) {
    return LoadSlot(face, glyph, flags, fo_.flFontType);
  }
  // The pen moves by the vertical advance (the em without one), in whole
  // pixels; asked before the load, which it must not disturb.
  FT_Fixed units = 0;
  if (glyph >= static_cast<HGLYPH>(face->num_glyphs) ||
      FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_VERTICAL_LAYOUT, &units) != 0 || units <= 0) {
    units = face->units_per_EM;
  }
  const FT_Pos along = static_cast<FT_Pos>(std::lround(static_cast<double>(units) * f.scale)) * 64;
  FT_Set_Transform(face, &f.turnMatrix, &f.turnDelta);
  const bool loaded = LoadSlot(face, glyph, flags, fo_.flFontType);
  FT_Set_Transform(face, &f.matrix, nullptr);
  if (!loaded) return false;
  FT_GlyphSlot slot = face->glyph;
  const FT_Matrix& m = f.matrix;
  slot->advance = FT_Vector{FT_MulFix(along, m.xx), FT_MulFix(along, m.yx)};
  // The ink as it lies along the line.
  FT_Glyph_Metrics& gm = slot->metrics;
  const FT_Pos bx = gm.horiBearingX, by = gm.horiBearingY, w = gm.width, h = gm.height;
  gm.horiBearingX = f.turnAscent - by;
  gm.width = h;
  gm.horiBearingY = bx + w - f.turnDescent;
  gm.height = w;
  gm.horiAdvance = along;
  return true;
}

// The most ems a glyph's image may span either way.
constexpr double kMaxGlyphEms = 16.0;

namespace {

// A glyph's dots from its outline's coverage (FreeType's grey image of the
// unhinted outline): the pixels covered at least to one level, the level
// whose dots number nearest the pixels the outline covers, summed. So a
// glyph prints with the ink of its true area, at every size and place, not
// with what a hinter's snapped stems or a sampling rule would give it; and
// as a threshold does, it keeps its edges whole.
void CoverageToDots(const FT_Bitmap& grey, uint8_t* dots, size_t row) {
  const LONG width = static_cast<LONG>(grey.width), rows = static_cast<LONG>(grey.rows);
  const int levels = std::clamp<int>(grey.num_grays, 2, 256);
  auto coverage = [&](LONG x, LONG y) { return grey.buffer[static_cast<ptrdiff_t>(y) * grey.pitch + x]; };
  std::vector<int64_t> count(static_cast<size_t>(levels), 0);
  int64_t sum = 0;
  for (LONG y = 0; y < rows; ++y) {
    for (LONG x = 0; x < width; ++x) {
      const int c = std::min<int>(coverage(x, y), levels - 1);
      sum += c;
      ++count[static_cast<size_t>(c)];
    }
  }
  // Rounded; a glyph that covers anything keeps a dot, as a printer's
  // dropout control keeps a thin or small mark.
  const int64_t area = sum > 0 ? std::max<int64_t>(1, (2 * sum + levels - 1) / (2 * (levels - 1))) : 0;
  // From the full level down, the first level nearest the area.
  int level = levels;
  int64_t at = 0, best = area;
  for (int t = levels - 1; t >= 1; --t) {
    at += count[static_cast<size_t>(t)];
    if (std::llabs(at - area) < best) {
      best = std::llabs(at - area);
      level = t;
    }
  }
  for (LONG y = 0; y < rows; ++y) {
    for (LONG x = 0; x < width; ++x) {
      if (coverage(x, y) < level) continue;
      dots[static_cast<size_t>(y) * row + static_cast<size_t>(x) / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
}

}  // namespace

bool Font::LoadImage(HGLYPH glyph, Entry& e) {
  FT_Face face = face_->file->face;
  const size_t header = offsetof(GLYPHBITS, aj);
  e.bits.assign(header + 1, 0);  // an empty image until one is made
  // Advances from the outline, fractions kept, as the outline's own: a
  // hinter's whole pixels would set a line wider at a coarse resolution
  // than at a fine one. The image from the outline as the font draws it.
  if (!Load(glyph, FT_LOAD_NO_HINTING)) return false;
  FT_GlyphSlot slot = face->glyph;
  FillAdvance(slot, e.data);
  // A glyph's points may lie thousands of ems away (design units are 16
  // bits, the em as few as 16 of them); rendering that would cost memory and
  // time far beyond any real glyph's, whose ink stays within a few ems.
  FT_BBox ink{};
  FT_Outline_Get_CBox(&slot->outline, &ink);
  const double em = static_cast<double>(spec_.emHeight) * static_cast<double>(std::max(1.0f, spec_.widthScale));
  const double span = static_cast<double>(std::max(ink.xMax - ink.xMin, ink.yMax - ink.yMin)) / 64.0;
  if (span > kMaxGlyphEms * em + 64.0) {
    Report("glyph ink spans far more than the em");
    return false;
  }
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) {
    Report("FreeType cannot render a glyph");
    return false;
  }
  const FT_Bitmap& b = slot->bitmap;
  const LONG width = static_cast<LONG>(b.width), rows = static_cast<LONG>(b.rows);
  const size_t row = (static_cast<size_t>(width) + 7) / 8;
  if (width > 0 && rows > 0) {
    if (b.pixel_mode != FT_PIXEL_MODE_GRAY || static_cast<LONG>(std::abs(b.pitch)) < width) {
      Report("FreeType gave no grey image");
      return false;
    }
    e.bits.assign(header + row * static_cast<size_t>(rows), 0);
    CoverageToDots(b, e.bits.data() + header, row);
  }
  auto* gb = reinterpret_cast<GLYPHBITS*>(e.bits.data());
  gb->ptlOrigin = POINTL{slot->bitmap_left, -slot->bitmap_top};
  // A glyph without ink (the space) is one blank pixel: still a character
  // wherever glyphs are kept and sent.
  gb->sizlBitmap = width > 0 && rows > 0 ? SIZEL{width, rows} : SIZEL{1, 1};
  e.data.rclInk = RECTL{gb->ptlOrigin.x, gb->ptlOrigin.y, gb->ptlOrigin.x + gb->sizlBitmap.cx,
                        gb->ptlOrigin.y + gb->sizlBitmap.cy};
  return true;
}

bool Font::LoadOutline(HGLYPH glyph, Entry& e) {
  FT_Face face = face_->file->face;
  e.path = EngCreatePath();
  // Unhinted: the outline is the font's own, only scaled and turned.
  if (!Load(glyph, FT_LOAD_NO_HINTING)) return false;
  FT_GlyphSlot slot = face->glyph;
  if (!e.image) FillAdvance(slot, e.data);
  FT_Outline_Funcs funcs{};
  funcs.move_to = &MoveTo;
  funcs.line_to = &LineTo;
  funcs.conic_to = &ConicTo;
  funcs.cubic_to = &CubicTo;
  OutlineSink sink{e.path};
  if (FT_Outline_Decompose(&slot->outline, &funcs, &sink) != 0) {
    Report("FreeType cannot walk a glyph's outline");
    EngDeletePath(e.path);
    e.path = EngCreatePath();
    return false;
  }
  if (sink.open) PATHOBJ_bCloseFigure(e.path);
  return true;
}

GLYPHDATA* Font::Glyph(HGLYPH glyph, ULONG mode) {
  if (mode != FO_GLYPHBITS && mode != FO_PATHOBJ) return nullptr;
  std::unique_ptr<Entry>& slot = glyphs_[glyph];
  if (!slot) {
    slot = std::make_unique<Entry>();
    slot->data.hg = glyph;
  }
  Entry& e = *slot;
  if (mode == FO_GLYPHBITS) {
    if (!e.image) {
      std::lock_guard<std::mutex> held(face_->file->mutex);
      LoadImage(glyph, e);
      e.image = true;
    }
    e.data.gdf.pgb = reinterpret_cast<GLYPHBITS*>(e.bits.data());
  } else {
    if (!e.outline) {
      std::lock_guard<std::mutex> held(face_->file->mutex);
      LoadOutline(glyph, e);
      e.outline = true;
    }
    e.data.gdf.ppo = e.path;
  }
  return &e.data;
}

}  // namespace zkeng

// ---- the services -----------------------------------------------------------

using namespace zkeng;

IFIMETRICS* FONTOBJ_pifi(FONTOBJ* font) {
  Font* f = FindFont(font);
  if (!f) {
    Refuse("FONTOBJ_pifi: not a font of the engine");
    return nullptr;
  }
  return f->Metrics();
}

XFORMOBJ* FONTOBJ_pxoGetXform(FONTOBJ* font) {
  Font* f = FindFont(font);
  if (!f) {
    Refuse("FONTOBJ_pxoGetXform: not a font of the engine");
    return nullptr;
  }
  return f->Transform();
}

ULONG FONTOBJ_cGetGlyphs(FONTOBJ* font, ULONG mode, ULONG count, HGLYPH* glyphs, PVOID* data) {
  if (data) *data = nullptr;
  Font* f = FindFont(font);
  if (!f || !glyphs || !data || count == 0) {
    Refuse("FONTOBJ_cGetGlyphs: not a font of the engine or no glyph");
    return 0;
  }
  GLYPHDATA* d = f->Glyph(glyphs[0], mode);
  if (!d) {
    Refuse("FONTOBJ_cGetGlyphs: unknown mode");
    return 0;
  }
  *data = d;
  return 1;
}

PVOID FONTOBJ_pvTrueTypeFontFile(FONTOBJ* font, ULONG* size) {
  if (size) *size = 0;
  Font* f = FindFont(font);
  if (!f) {
    Refuse("FONTOBJ_pvTrueTypeFontFile: not a font of the engine");
    return nullptr;
  }
  if (!f->TrueTypeOutlines()) return nullptr;  // its file is no TrueType a driver could read
  return const_cast<uint8_t*>(f->FileBytes(size));
}

DWORD STROBJ_dwGetCodePage(STROBJ* str) {
  auto* s = static_cast<String*>(Lookup(Kind::String, str));
  if (!s) {
    Refuse("STROBJ_dwGetCodePage: not a string of the engine");
    return 0;
  }
  return s->codePage;
}

void EngGetCurrentCodePage(USHORT* oem, USHORT* ansi) {
  if (oem) *oem = static_cast<USHORT>(GetOEMCP());
  if (ansi) *ansi = static_cast<USHORT>(GetACP());
}

void EngUnicodeToMultiByteN(char* out, ULONG outBytes, ULONG* written, const WCHAR* in,
                            ULONG inBytes) {
  ULONG n = 0;
  const ULONG units = in ? inBytes / 2 : 0;
  for (ULONG i = 0; out && i < units; ++i) {
    char bytes[8];
    int64_t made = zkwin::Utf16ToMultiByte(GetACP(), &in[i], 1, bytes, sizeof bytes);
    if (made <= 0) {
      bytes[0] = '?';
      made = 1;
    }
    if (n + static_cast<ULONG>(made) > outBytes) break;
    std::memcpy(out + n, bytes, static_cast<size_t>(made));
    n += static_cast<ULONG>(made);
  }
  if (written) *written = n;
}

INT EngMultiByteToWideChar(UINT codePage, WCHAR* wide, INT wideBytes, const char* text,
                           INT textBytes) {
  if (!wide || !text || wideBytes < 0 || textBytes < 0) return -1;
  const int64_t n = zkwin::MultiByteToUtf16(codePage, text, static_cast<size_t>(textBytes), wide,
                                            static_cast<size_t>(wideBytes) / 2);
  return n < 0 ? -1 : static_cast<INT>(n * 2);
}

INT EngWideCharToMultiByte(UINT codePage, const WCHAR* wide, INT wideBytes, char* text,
                           INT textBytes) {
  if (!wide || !text || wideBytes < 0 || textBytes < 0) return -1;
  const int64_t n = zkwin::Utf16ToMultiByte(codePage, wide, static_cast<size_t>(wideBytes) / 2,
                                            text, static_cast<size_t>(textBytes));
  return n < 0 ? -1 : static_cast<INT>(n);
}
