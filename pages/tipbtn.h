// The owner-drawn controls of the pages: tip buttons beside controls that
// a conflict rule governs (a click shows the rule's message), the printer
// picture of the Configure page (the printer, with its optional paper unit
// when one is installed), and the pictures of the manual two-sided
// printing instructions.
#pragma once

#include <cstdint>

#include "pages/ctlwrap.h"
#include "pages/feature.h"
#include "pages/uisessn.h"
#include "platform/ui/wingdi.h"

namespace zkpages {
// The hand cursor of tip buttons, pictures and the preview.
constexpr uint16_t kTipCursor = 11270;
// Tip button bitmaps: up and pressed (+1), in the plain and the Quick Sets look.
constexpr uint16_t kTipBitmap = 11280, kQuickSetTipBitmap = 11282;
constexpr uint16_t kTipCaption = 11901;  // "Feature Tip"
// A message that never shows as a tip, and the range of tips that show
// whatever the rule's state.
constexpr uint16_t kNoTipMessage = 11902;
constexpr uint16_t kFirstTip = 5300, kLastTip = 5399;
// The tip of the photo rule, and the same-tray rule's tip shown after it.
constexpr uint16_t kPhotoTipButton = 13705, kSameTrayTipButton = 2067;
}  // namespace zkpages

// A rule's UI-state pair seen as a tip: shown (0) or hidden (2).
class GFeatureTipFeature : public GFeature {
 public:
  GFeatureTipFeature(GUISession* session, uint32_t stateKey, uint32_t messageKey)
      : GFeature(session), stateKey_(stateKey), messageKey_(messageKey) {}

  int16_t GetState() override;
  // The rule's message id; 0 when there is none.
  uint16_t GetMessage();

 private:
  int16_t UIValue(uint32_t key);

  uint32_t stateKey_;
  uint32_t messageKey_;
};

// One owner-drawn tip button; owns its feature.
class GFeatureTipWrapper : public GControlWrapper {
 public:
  // style 1: the Quick Sets look.
  GFeatureTipWrapper(uint32_t controlId, GFeatureTipFeature* feature, int32_t style);
  ~GFeatureTipWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnAttach() override;
  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;

 private:
  void ShowTip();

  GFeatureTipFeature* tip_;
  int32_t style_;
  HCURSOR cursor_ = nullptr;
};

// The picture objects every printer picture of a sheet shares: a memory
// context with the picture selected, the bitmap selected before it, and
// the flags the picture was built for. The session keeps the record (the
// settings hold its index, never a handle); the last picture frees it.
class GSharedPicture : public GSharedRecord {
 public:
  ~GSharedPicture() override;

  HDC context = nullptr;
  HBITMAP picture = nullptr;
  HBITMAP previous = nullptr;
  int16_t users = 0;
  int16_t flagsBuilt = -1;  // nothing built yet
};

// The printer picture's adaptor.
class GPrinterPictureFeature : public GFeature {
 public:
  static constexpr uint32_t kUnitKey = 320;
  static constexpr int16_t kUnitFlag = 8;

  explicit GPrinterPictureFeature(GUISession* session) : GFeature(session) {}

  int16_t GetState() override { return 0; }
  virtual int32_t WasChanged() = 0;
  // The flags the picture is to show: kUnitFlag with the optional unit.
  virtual int16_t Flags();
  POINT Origin() const { return origin_; }
  void SetOrigin(int32_t x, int32_t y) { origin_ = POINT{x, y}; }

  // Counts a picture in (the first makes the shared record) and out (the
  // last frees it with the objects in it).
  void AddUser();
  void RemoveUser();
  // The shared record; null when no picture counts itself in.
  GSharedPicture* Shared();
  int16_t GetUserCount();

 private:
  POINT origin_{0, 0};
};

// The Configure page's picture: it follows the paper sources and the
// installed options.
class GTrayPictureFeature : public GPrinterPictureFeature {
 public:
  explicit GTrayPictureFeature(GUISession* session) : GPrinterPictureFeature(session) {}

  int32_t WasChanged() override;
};

// The printer picture control (it takes no clicks); owns its feature.
class GPrinterPictureWrapper : public GControlWrapper {
 public:
  GPrinterPictureWrapper(const GControlHelpPair* table, GPrinterPictureFeature* feature);
  ~GPrinterPictureWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnAttach() override;
  void Refresh(int32_t force) override;
  void Update(int32_t) override {}
  void OnCommand() override {}
  void RefreshState() override {}

  // Builds the shared picture for the flags: the printer with its
  // background in the button face, the unit over it with kUnitFlag. A
  // missing printer bitmap leaves an empty picture.
  static void Rebuild(GSharedPicture& shared, int16_t flags);

 private:
  GPrinterPictureFeature* picture_;
  int16_t flags_ = 0;
  SIZE size_{0, 0};
  HCURSOR cursor_ = nullptr;
};

// The manual two-sided instructions' first picture follows 905.
class GDuplexInstructionsFeature : public GFeature {
 public:
  explicit GDuplexInstructionsFeature(GUISession* session) : GFeature(session) {}
  int16_t GetValue() { return GetSettingValue(905); }
};

class GDuplexInstructionsWrapper : public GControlWrapper {
 public:
  GDuplexInstructionsWrapper(const GControlHelpPair* table, GDuplexInstructionsFeature* feature);
  ~GDuplexInstructionsWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void Update(int32_t) override {}
  void OnCommand() override {}
  void RefreshState() override {}
  // The bitmap for a control of the dialog; 0 for another control.
  uint16_t BitmapFor(uint32_t controlId);

 private:
  GDuplexInstructionsFeature* instructions_;
};
