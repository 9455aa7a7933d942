// The engine's fonts: faces of TrueType files that fontconfig finds, and
// of files given whole (TrueType, OpenType, bare CFF or Type 1),
// opened with FreeType over a mapping of the file (each file mapped once
// for the process, each face opened once while realisations of it live),
// realised at a size, angle and width for one string after another.
//
//   zkeng::FontSpec spec;
//   spec.family = u"DejaVu Sans";
//   spec.emHeight = 100;                      // pixels
//   std::string why;
//   auto font = zkeng::Font::Realise(spec, SIZEL{600, 600}, &why);
//   FONTOBJ* fo = font->Object();             // what a driver is handed
//
// A realisation answers the FONTOBJ_* services: its metrics (IFIMETRICS
// from the font's tables), its notional-to-device transform, glyph images
// (with the ink of their outlines' true area) and outlines (engine paths
// in 28.4), and the file's bytes. Glyphs are kept once made, for the realisation's life.
//
// A vertical face ("@" and the family) turns the glyphs of the characters
// a column sets upright and takes their vertical forms (engvert.h), so
// that text set at 270 degrees reads down the page.
//
// Font files are untrusted: a face FreeType refuses, or one whose units per
// em or tables make no sense, is not realised (the reason in *why); a glyph
// FreeType cannot load or render is an empty glyph, reported as an input
// error.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/ddi.h"

namespace zkeng {

struct FontSpec {
  std::u16string family;    // a leading at sign asks for the vertical face
  LONG emHeight = 0;        // pixels
  LONG escapement = 0;      // tenths of a degree, anticlockwise
  float widthScale = 1.0f;  // widths against the em height
  LONG weight = 400;        // 400 regular, 700 bold
  bool italic = false;
  FLONG simulate = 0;       // FO_SIM_BOLD, FO_SIM_ITALIC asked outright
  BYTE charSet = ANSI_CHARSET;
  bool operator==(const FontSpec&) const = default;
};

// Where fontconfig finds a face: the file and the face's index in it.
struct FaceLocation {
  std::string path;
  int index = 0;
  int weight = 400;  // the face's own, OpenType scale
  bool italic = false;
  bool substitute = false;  // a face of another family serves the one asked for
};
// False (with the reason) when no TrueType face of that family is found.
bool LocateFace(const std::u16string& family, LONG weight, bool italic, FaceLocation* where,
                std::string* why);

// The family of the face fontconfig falls back on for the character c in
// text set in family (at that weight and slope), as a desktop does when
// the family's own face lacks it: the first TrueType face of another family
// in fontconfig's order that has the character. The at sign of a vertical
// family is kept. False when no installed face has it.
bool LocateFallback(const std::u16string& family, LONG weight, bool italic, char32_t c,
                    std::u16string* fallback);

// Private fonts, as the window system's fonts loaded from memory: a face
// of a file given whole gets a family name of its own, which a FontSpec
// names like an installed family while it is registered (no fallback is
// looked up for it). The name is unique for the process; realisations
// made keep the bytes after the font is removed.
std::u16string AddMemoryFont(std::vector<uint8_t> image, int index = 0);
// The same over an installed file, mapped once for the process rather
// than copied; empty (with the reason) when it cannot be mapped.
std::u16string AddFileFont(const std::string& path, int index, std::string* why);
void RemoveMemoryFont(const std::u16string& family);
// A private font given whole lets go of its bytes while its family keeps
// its name and file (what a driver that sent the face knows it by), and is
// not realised again until the same bytes are given back; realisations
// made keep theirs. False when the family is not a private font given whole.
bool ParkMemoryFont(const std::u16string& family);
bool UnparkMemoryFont(const std::u16string& family, std::vector<uint8_t> image);

// The installed font files are mapped once for the process and stay so;
// this lets the parts read so far leave the process's memory (the system
// keeps them cached, read again when next used), which over a long job
// grew with every face and glyph its pages used. A caller between pages.
void ReleaseFontFilePages();

// The most pixels an em may have here.
constexpr LONG kMaxEmHeight = 4096;

class Font {
 public:
  // Null (with the reason) when the family has no TrueType face here or
  // its file is refused.
  static std::shared_ptr<Font> Realise(const FontSpec& spec, SIZEL resolution, std::string* why);
  // A face of a file given whole (the family of spec is not looked up):
  // for files that do not come from fontconfig, such as fuzzed ones.
  static std::shared_ptr<Font> RealiseImage(std::vector<uint8_t> image, int index, const FontSpec& spec,
                                            SIZEL resolution, std::string* why);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  FONTOBJ* Object() { return &fo_; }
  const FontSpec& Spec() const { return spec_; }
  const FaceLocation& Location() const { return location_; }
  // The glyph of a character (0, the missing glyph, when the font lacks it).
  HGLYPH GlyphOf(char32_t c);
  // The glyph of a name in the face's own list (0 when it has none): how
  // a document's encoding picks the glyphs of a Type 1 or CFF face.
  HGLYPH GlyphNamed(const char* name);
  ULONG GlyphCount() const;
  // Whether the face's outlines are TrueType's; a CFF or Type 1 face's
  // file is not handed out as a TrueType file.
  bool TrueTypeOutlines() const;
  // The glyph's data with its image or its outline; null for an unknown mode.
  GLYPHDATA* Glyph(HGLYPH glyph, ULONG mode);
  IFIMETRICS* Metrics() { return reinterpret_cast<IFIMETRICS*>(ifi_.data()); }
  XFORMOBJ* Transform();
  const uint8_t* FileBytes(ULONG* size) const;
  // Code page of strings in this font: that of its character set, 0 for
  // the symbol set.
  DWORD CodePage() const;
  // A file's face, which its realisations share (the engine's own).
  struct FaceFile;

 private:
  struct Face;
  struct Entry;
  Font() = default;
  // Realises font over the file's face, the one already open when the
  // file is shared.
  static std::shared_ptr<Font> Open(std::shared_ptr<Font> font, std::shared_ptr<FaceFile> file, SIZEL resolution,
                                    std::string* why);
  bool BuildMetrics(std::string* why);
  // A vertical face: finds the glyphs that stand upright in a column and
  // how they are turned (see engvert.h).
  void Turn(double scale);
  // Loads the glyph into the face's slot, turned when it stands upright.
  bool Load(HGLYPH glyph, int32_t flags);
  bool LoadImage(HGLYPH glyph, Entry& e);
  bool LoadOutline(HGLYPH glyph, Entry& e);

  FONTOBJ fo_{};
  FontSpec spec_;
  FaceLocation location_;
  std::unique_ptr<Face> face_;
  std::vector<uint8_t> ifi_;  // IFIMETRICS and its data, 4-byte aligned
  XFORML xform_{};
  void* xformObject_ = nullptr;  // the engine's Xform record
  std::map<HGLYPH, std::unique_ptr<Entry>> glyphs_;
};

// The realisation behind a FONTOBJ the engine handed out, or null.
Font* FindFont(const FONTOBJ* fo);

}  // namespace zkeng
