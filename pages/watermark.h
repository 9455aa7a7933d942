// The watermarks of the document settings as the pages edit them: the
// shared edit state (a working copy of one watermark and what is being
// done with it), the adaptor every control of Watermark Details works
// through, and the adaptor of the Effects page's watermark list.
//
// A watermark is a group (380) in the list 378: name 384 (empty for the
// "none" entry), message 385, font 386, character set 387, style 388, size
// 390, angle mode 393 and angle 394, colour 398-400, shading 403, and the
// flags 389, 392, 396, 397 the pages keep at 0. 383 names the selected one
// and 382 says on which pages it prints (2: none).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pages/feature.h"
#include "pages/uisessn.h"
#include "rw/cstring.h"

namespace zkwm {
constexpr uint32_t kListKey = 378;
constexpr uint32_t kWatermarkKey = 380;
constexpr uint32_t kModeKey = 382;  // 0 every page, 1 first page only, 2 none
constexpr uint32_t kSelectedKey = 383;
constexpr uint32_t kNameKey = 384, kMessageKey = 385, kFontKey = 386;
constexpr uint32_t kCharSetKey = 387, kStyleKey = 388, kSizeKey = 390;
constexpr uint32_t kAngleModeKey = 393, kAngleKey = 394;
constexpr uint32_t kRedKey = 398, kGreenKey = 399, kBlueKey = 400, kShadingKey = 403;
constexpr uint32_t kFlagKeys[4] = {389, 392, 396, 397};
constexpr uint32_t kSizeRangeKey = 391;
constexpr uint32_t kDefaultShadingKey = 924;
constexpr int16_t kDefaultShading = 224;
constexpr uint32_t kColourAllowedKey = 339;
// The hint beside "New" (state, message).
constexpr uint32_t kFullStateKey = 0x4000005E, kFullMessageKey = 0x4000005F;
constexpr uint16_t kListFullMessage = 11081;
constexpr uint16_t kNoneText = 11060;    // " (none)"
constexpr uint16_t kNumberText = 11072;  // " #"
constexpr uint16_t kGrayText = 11067;
constexpr int16_t kLimit = 31;
// Angle modes.
constexpr int16_t kHorizontal = 0, kDiagonal = 1, kCustomAngle = 4;

// String ids naming a style (11061 Regular to 11064 Bold Italic), a
// shading (11089 Lightest to 11097 Darkest; a value not listed is 11090)
// and a colour (11083 to 11088, else 11067 Gray), and back.
uint16_t StyleStringId(int16_t style);
uint16_t ShadingStringId(int16_t shading);
int16_t ShadingForStringId(uint16_t id);
uint16_t ColourStringId(int16_t red, int16_t green, int16_t blue);
void ColourForStringId(uint16_t id, int16_t& red, int16_t& green, int16_t& blue);

// The font face (as the bytes of its code page) and character set the
// default watermarks take for a resource module's code page and the
// operating-system family.
void DefaultWatermarkFont(uint16_t codePage, int32_t family, std::string& face, int16_t& charSet);

// The text of a resource string as a narrow string; empty when missing.
RWCString ResourceTextA(uint16_t id);
}  // namespace zkwm

// The edit state that every watermark adaptor of one session shares; the
// session keeps it in its table of shared records.
class GWatermarkState : public GSharedRecord {
 public:
  GWatermarkState() = default;
  ~GWatermarkState() override;

  int16_t limit = zkwm::kLimit;
  // Next member of the list the name enumeration gives.
  uint32_t next = 0;
  // A deep copy of the watermark being edited (owned); null until an edit
  // begins.
  MPersistentObject* working = nullptr;
  // 0 none selected, 1 new, 2 new with a typed message, 3 an existing one
  // unchanged, 4 an existing one changed.
  int16_t mode = 0;
};

// The watermark list with its edit state. Every adaptor made on a session
// shares one GWatermarkState; the last one to go frees it.
class GWatermarkFeature : public GFeature {
 public:
  enum Mode : int16_t { kNoneSelected = 0, kNew = 1, kNewTyped = 2, kSelected = 3, kChanged = 4 };

  explicit GWatermarkFeature(GUISession* session);
  ~GWatermarkFeature() override;

  int16_t GetState() override { return 0; }

  // "Edit...": a fresh working copy of the selected watermark (the defaults
  // are added to an empty list first).
  void BeginEdit();
  // Modes 1, 2, 4: the working copy goes into the list and is selected.
  void CommitEdit();
  // Removes the selected watermark (modes 3 and 4); the selection clears.
  void DeleteSelected();
  // " (none)" and the empty name select nothing (382 becomes 2); a name
  // turns 382 from 2 to 0.
  void SelectByName(const RWCString& name);
  // The name the working copy's message gives: the message, or the message
  // and " #n" from 2 while that name is taken.
  RWCString MakeUniqueName();
  // 383.
  RWCString GetSelectedName();

  // The working copy's parts. Every setter but those of the message, the
  // name and the character set turns mode 3 into 4.
  RWCString GetMessage();
  void SetMessage(const RWCString& message);
  RWCString GetName();
  void SetName(const RWCString& name);
  RWCString GetFontName();
  void SetFontName(const RWCString& face);
  int16_t GetCharSet();
  // Stored only when the working copy holds a character set.
  void SetCharSet(int16_t charSet);
  int16_t GetStyle();
  void SetStyle(int16_t style);
  int16_t GetSize();
  void SetSize(int16_t size);
  int16_t GetAngleMode();
  void SetAngleMode(int16_t mode);
  int16_t GetAngle();
  void SetAngle(int16_t angle);
  void GetColour(int16_t& red, int16_t& green, int16_t& blue);
  void SetColour(int16_t red, int16_t green, int16_t blue);
  int16_t GetShading();
  void SetShading(int16_t shading);

  int16_t GetMode();
  void SetMode(int16_t mode);
  // 31 entries, counting one not yet in the list (modes 1, 2), fill it;
  // sets the hint beside "New" (0x4000005E/5F) either way.
  bool IsListFull();
  // Range 391 of the configuration.
  int16_t GetMinimumSize();
  int16_t GetMaximumSize();
  // The names of the list in order, one at a time.
  void ResetEnumeration();
  bool NextName(RWCString& name);
  // The member with exactly the name; null when none.
  MPersistentObject* FindByName(const RWCString& name);
  // Configuration value 339 is 1.
  bool IsColourAllowed();
  // 378 or 383 changed, or the working copy.
  int32_t WasChanged();
  // Only the working copy changed (a font attribute).
  int32_t WasWorkingCopyChanged();

  // Four watermarks when the list is empty.
  void AddDefaults();
  MPersistentObject* GetList();
  MPersistentObject* GetWorkingCopy();
  GWatermarkState* GetWatermarkState() const { return state_; }

 private:
  MPersistentObject* WorkingPart(uint32_t key);
  int16_t WorkingValue(uint32_t key, int16_t missing = 0);
  void SetWorkingValue(uint32_t key, int16_t value, bool marksChange);
  RWCString WorkingText(uint32_t key);
  void SetWorkingText(uint32_t key, const RWCString& text, bool marksChange);
  void RecordWorkingCopy();
  void RecordList();
  void ReplaceWorkingCopy(const MPersistentObject* source);

  GWatermarkState* state_ = nullptr;
};

// The Effects page's watermark list: " (none)", then at most 30 names
// sorted by their upper-case forms.
class GWatermarkComboFeature : public GFeature {
 public:
  static constexpr size_t kMaxNames = 30;

  explicit GWatermarkComboFeature(GUISession* session) : GFeature(session), watermarks_(session) {}

  int16_t GetState() override { return 0; }

  // The non-empty names of the list, sorted, at most 30.
  std::vector<RWCString> SortedNames();
  RWCString GetSelectedName() { return watermarks_.GetSelectedName(); }
  void SelectByName(const RWCString& name) { watermarks_.SelectByName(name); }
  bool Exists(const RWCString& name) { return watermarks_.FindByName(name) != nullptr; }
  // A selection no longer in the list is cleared; 1 when it was.
  int32_t ClearMissingSelection();
  // The list (378) changed.
  int32_t WasListChanged();
  // The selection (383) changed.
  int32_t WasSelectionChanged();

 private:
  GWatermarkFeature watermarks_;
};
