// What the PostScript back end has sent of its fonts.
//
// GPostScriptCodeMap numbers the character codes above 255 that a
// downloaded font shows, 256 a sub-font. GPostScriptFontState and its
// counted GPostScriptFontStateRef add to the common download state the
// font's index in the job's font names (/F<index><sub-font>), the value
// kept from its metrics and, for a printer font, its description.
// GPostScriptFontList is the back end's list of the fonts it sent, with its
// match rule and the encoding mappings written. GPostScriptSubFonts records
// which sub-fonts of which font index the printer has defined.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "jobstream/codemap.h"
#include "jobstream/dlstate.h"
#include "persist/countptr.h"
#include "rw/cstring.h"

class GDeviceFontDescription;
class GFont;
class GPostScript;

class GPostScriptCodeMap : public GCharCodeMap {
 public:
  GPostScriptCodeMap() = default;
  ~GPostScriptCodeMap() override;

  // Codes up to 255 pass unchanged; a new code above gets the counter,
  // whose low bytes run from 33 to 255. 0 once the counter is spent: the
  // codes never wrap into the ones that pass unchanged.
  uint16_t Map(uint16_t code) override;
  void Reset() override;
  bool IsFull() const { return full_; }

 protected:
  void AdvanceCode() override;

 private:
  bool full_ = false;
};

class GPostScriptFontState : public GFontDownloadState {
 public:
  // Kinds beyond the common ones.
  static constexpr int32_t kDevice = 1;
  static constexpr int32_t kType3 = 2;
  static constexpr int32_t kType1 = 3;
  static constexpr int32_t kType42 = 4;
  // A state holds at most this many glyphs before it is sent anew.
  static constexpr uint32_t kGlyphLimit = 65535;

  explicit GPostScriptFontState(GPostScript* owner);
  ~GPostScriptFontState() override;

  void Detach() override;
  // Deletes the font's sub-fonts at the printer (unless it is a printer
  // font), then gives its bytes back and forgets its glyphs.
  void Unload() override;

  // The index the font's PostScript names carry: the number its name
  // starts with.
  void AssignIndex();
  uint32_t GetIndex() const { return index_; }
  void SetSavedValue(uint16_t value) { savedValue_ = value; }
  uint16_t GetSavedValue() const { return savedValue_; }
  // The text encoding the font is sent in.
  void SetEncoding(int32_t encoding) { SetExtra(static_cast<uint32_t>(encoding)); }
  int32_t GetEncoding() const { return static_cast<int32_t>(GetExtra()); }
  void SetDeviceFont(GDeviceFontDescription* description);
  GDeviceFontDescription* GetDeviceFont() const;
  // Glyphs of a Type 42 font sent, by sub-font and glyph index
  // (components included): each sub-font carries its own glyph data.
  void AddGlyph(uint32_t sub, uint32_t glyph) { glyphs_.insert(uint64_t{sub} << 32 | glyph); }
  bool HasGlyph(uint32_t sub, uint32_t glyph) const { return glyphs_.count(uint64_t{sub} << 32 | glyph) != 0; }

 private:
  GPostScript* ps_;  // borrowed; null once the list let go of the state
  uint32_t index_ = 0;
  uint16_t savedValue_ = 0;
  GCountedPtr deviceFont_;
  std::unordered_set<uint64_t> glyphs_;
};

class GPostScriptFontStateRef : public GFontDownloadStateRef {
 public:
  // A new state made for owner.
  explicit GPostScriptFontStateRef(GPostScript* owner);
  // A further reference onto state.
  explicit GPostScriptFontStateRef(GPostScriptFontState* state);
  ~GPostScriptFontStateRef() override;

  GPostScriptFontStateRef* Clone() const { return new GPostScriptFontStateRef(State()); }
  void AssignIndex() { State()->AssignIndex(); }
  GPostScriptFontState* State() const { return static_cast<GPostScriptFontState*>(GetState()); }
  // The font's PostScript state, or null (none, or another back end's).
  static GPostScriptFontStateRef* Of(const GFont* font);
};

class GPostScriptFontList : public GDownloadedFontList {
 public:
  // The first listed font with the same face, italic flag, weight and
  // character set, of the kind the font would be sent as and (by kind) of
  // the same size and drawing; a TrueType font also finds its Type 42
  // download. Its state is given to the font (replacing any it had) and
  // answered; null for none.
  GFontDownloadStateRef* FindMatch(GFont* font) override;
  // Every font unloaded, the list emptied, the mappings forgotten.
  void Empty();
  // The font whose download is under way: eviction passes it over, or it
  // would lose the sub-fonts and glyphs it is being sent with.
  void SetInDownload(const GFontDownloadState* state) { inDownload_ = state; }
  const GFontDownloadState* GetInDownload() const { return inDownload_; }
  // Forgets the fonts without writing anything (an aborted job).
  void Drop();

  bool IsMappingWritten(int32_t characterSet) const { return mappings_.count(characterSet) != 0; }
  void MarkMappingWritten(int32_t characterSet) { mappings_.insert(characterSet); }

 protected:
  // Every downloaded kind: Type 3, Type 1 and Type 42 fonts leave the
  // printer alike; printer fonts never do.
  bool IsEvictable(const GFontDownloadStateRef& state) const override;

 private:
  std::set<int32_t> mappings_;
  const GFontDownloadState* inDownload_ = nullptr;  // borrowed
};

// The sub-fonts the printer holds, a bit per (font index, sub-font).
class GPostScriptSubFonts {
 public:
  bool IsDefined(uint32_t index, uint32_t sub) const;
  void Define(uint32_t index, uint32_t sub);
  // Calls visit for each defined sub-font of the index, then forgets them.
  template <class Visit>
  void Release(uint32_t index, Visit visit) {
    const auto it = bits_.find(index);
    if (it == bits_.end()) return;
    const Bits bits = it->second;
    bits_.erase(it);
    for (uint32_t s = 0; s < 256; ++s) {
      if (bits[s / 64] >> (s % 64) & 1u) visit(s);
    }
  }
  bool IsUsed(uint32_t index) const { return bits_.count(index) != 0; }
  int64_t GetHighest() const { return highest_; }
  void Clear() {
    bits_.clear();
    highest_ = -1;
  }

 private:
  using Bits = std::array<uint64_t, 4>;
  std::unordered_map<uint32_t, Bits> bits_;
  int64_t highest_ = -1;
};

// The number formed by the decimal digits a state's name starts with (at
// most 31 characters read).
uint32_t GetFontIndex(const RWCString& name);
