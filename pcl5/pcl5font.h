// What the PCL 5 colour back end has sent of its fonts.
//
// GPcl5eCodeMap gives every character of a downloaded font a code the
// printer can address: codes below the limit pass unchanged, the others are
// numbered in order of first use (from 0x8000 with 16-bit codes, from 256
// otherwise). GPcl5eFontState and its counted GPcl5eFontStateRef add the
// PCL font IDs to the common download state: one for the whole soft font,
// or one for each 256-code block of it, and delete the soft font at the
// printer when the font is unloaded. GPcl5eFontList is the back end's list
// of downloaded fonts with its match rule.
#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>

#include "jobstream/codemap.h"
#include "jobstream/dlstate.h"
#include "persist/countptr.h"

class GDeviceFontDescription;
class GFont;
class GPcl5e;

class GPcl5eCodeMap : public GCharCodeMap {
 public:
  // Modes: numbers from 0x8000 (16-bit codes), numbers from 256.
  static constexpr int32_t kWideCodes = 1;
  static constexpr int32_t kByteCodes = 0;

  GPcl5eCodeMap() = default;
  ~GPcl5eCodeMap() override;

  // The download code of code. 0 when the code needs a number and none is
  // left (IsFull): 0 is never a numbered code, and with 16-bit codes 0xFFFF
  // is the printer's galley character, never a character's.
  uint16_t Map(uint16_t code) override;
  void Reset() override;
  // The counter moves on by one (16-bit).
  virtual void Advance();

  // Mode 1 with limit 128, any other flag mode 0 with limit 256; the limit.
  uint16_t SetMode(int32_t flag);
  int32_t GetMode() const { return mode_; }
  uint16_t GetLimit() const { return limit_; }
  // A code was refused since the last reset: the caller unloads the fonts
  // that hold numbered codes and starts again.
  bool IsFull() const { return full_; }

 protected:
  void AdvanceCode() override { Advance(); }

 private:
  int32_t mode_ = kWideCodes;
  uint16_t limit_ = 128;
  bool full_ = false;
};

class GPcl5eFontState : public GFontDownloadState {
 public:
  // PCL font IDs run from kFirstFontId to kLastFontId, then start again.
  static constexpr int32_t kFirstFontId = 1001;
  static constexpr int32_t kLastFontId = 32767;
  static constexpr uint32_t kBlocks = 256;

  explicit GPcl5eFontState(GPcl5e* owner);
  ~GPcl5eFontState() override;

  void Detach() override;
  // Deletes the soft font (or each block's) at the printer unless the font
  // is printer-resident, then gives the bytes back and forgets the codes.
  void Unload() override;
  // The codes sent, with the first 256 also kept as bits: every string
  // asks for each of its codes.
  void AddCode(uint16_t code) override;
  void RemoveCode(uint16_t code) override;
  bool HasCode(uint16_t code) const override {
    return code < 256 ? byteCodes_[code] : GFontDownloadState::HasCode(code);
  }
  virtual void SetLabelFlag() { label_ = 1; }
  virtual void MarkBlock(uint16_t code) { blocks_[code >> 8].mark = 1; }
  // The font's ID, made at the first call.
  virtual int32_t GetFontId();
  // The ID of the code's 256-code block, made at the first call.
  virtual int32_t GetBlockFontId(uint16_t code);
  // Sets the process's counter back: the next ID is kFirstFontId. 1.
  virtual int32_t ResetFontIds();
  virtual int32_t IsBlockMarked(uint16_t code) const { return blocks_[code >> 8].mark; }

  int32_t GetLabelFlag() const { return label_; }
  // The header of the font's own ID is at the printer: no character goes
  // into that font before it. Unload forgets it with the font.
  void SetHeaderSent() { headerSent_ = true; }
  bool IsHeaderSent() const { return headerSent_; }
  // The font ID without making one (0: none yet).
  int32_t PeekFontId() const { return fontId_; }
  int32_t PeekBlockFontId(uint16_t code) const { return blocks_[code >> 8].id; }
  GPcl5e* GetPcl5e() const { return pcl_; }
  // TrueType glyph indexes sent (components and glyph 0 included), kept
  // apart from the character codes; forgotten by Unload.
  void AddGlyph(uint16_t glyph) { glyphs_.Add(glyph); }
  bool HasGlyph(uint16_t glyph) const { return glyphs_.Contains(glyph); }
  // The font has TrueType data but goes as bitmaps: its header cannot be
  // carried by one download command.
  void SetTrueTypeAsBitmap() { trueTypeAsBitmap_ = true; }
  bool IsTrueTypeAsBitmap() const { return trueTypeAsBitmap_; }
  // A printer-resident font's description (kind 1).
  void SetDeviceFont(GDeviceFontDescription* description);
  GDeviceFontDescription* GetDeviceFont() const;

  // The next ID of the process: jobs on other threads share the counter.
  static int32_t NextFontId();

 private:
  struct Block {
    int32_t id = 0;
    int32_t mark = 0;
  };

  GPcl5e* pcl_;  // borrowed; null once the list let go of the state
  int32_t fontId_ = 0;
  Block blocks_[kBlocks];
  int32_t label_ = 0;
  GCountedPtr deviceFont_;
  GCodeSet glyphs_;
  std::bitset<256> byteCodes_;
  bool trueTypeAsBitmap_ = false;
  bool headerSent_ = false;

  static std::atomic<int32_t> counter_;
};

class GPcl5eFontStateRef : public GFontDownloadStateRef {
 public:
  // A new state made for owner.
  explicit GPcl5eFontStateRef(GPcl5e* owner);
  // A further reference onto state.
  explicit GPcl5eFontStateRef(GPcl5eFontState* state);
  ~GPcl5eFontStateRef() override;

  // A new reference onto the same state; the caller owns it.
  virtual GPcl5eFontStateRef* Clone() const;
  virtual void SetLabelFlag() { State()->SetLabelFlag(); }
  virtual void MarkBlock(uint16_t code) { State()->MarkBlock(code); }
  virtual int32_t GetFontId() { return State()->GetFontId(); }
  virtual int32_t GetBlockFontId(uint16_t code) { return State()->GetBlockFontId(code); }
  virtual int32_t ResetFontIds() { return State()->ResetFontIds(); }
  virtual int32_t IsBlockMarked(uint16_t code) const { return State()->IsBlockMarked(code); }

  GPcl5eFontState* State() const { return static_cast<GPcl5eFontState*>(GetState()); }
  // The font's PCL 5 state, or null when it has none (or another back
  // end's).
  static GPcl5eFontStateRef* Of(const GFont* font);
};

class GPcl5eFontList : public GDownloadedFontList {
 public:
  // The first listed font with the same face, italic flag, weight and
  // character set, the kind the font would be sent as, and (by kind) the
  // same size and drawing or the same vertical flag. Its state is attached
  // to the font (replacing any the font had) and answered; null for none.
  GFontDownloadStateRef* FindMatch(GFont* font) override;
  // The same among the fonts made for GL/2 label text, which FindMatch
  // passes over: the same face, weight, italic flag, character set and size.
  GPcl5eFontStateRef* FindLabelMatch(GFont* font);

 private:
  GPcl5eFontStateRef* Find(GFont* font, bool labels);
};
