// The Effects page's controls (resizing: "% of Normal Size" and "Print
// Document On:"; watermarks: the list, "First Page Only" and "Edit...")
// and those of the Watermark Details dialog (5000): the watermark list with
// New and Delete and the message, the font attributes, the size and the
// angle. Every wrapper owns its adaptors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pages/ctlwrap.h"
#include "pages/feature.h"
#include "pages/uiutil.h"
#include "pages/watermark.h"

class GCustomPaperSizeFeature;
class GModalDialog;
class GPagePreviewFeature;
struct LOGFONTW;
struct TEXTMETRICW;

namespace zkfx {
constexpr uint32_t kScaleKey = 269, kFitKey = 270, kFitScaleKey = 271, kFitPaperKey = 272;
constexpr uint32_t kPaperKey = 260, kOrientationKey = 265, kUnfilteredKey = 915;
constexpr uint32_t kScaleRangeKey = 200;
constexpr uint32_t kScaleStateKey = 0x4000002B, kFitStateKey = 0x40000031, kLockKey = 0x40000049;
// Parses a signed decimal number (blanks around it allowed); false for
// anything else or a number beyond 32 bits.
bool ParseNumber(const std::u16string& text, int32_t& value);
// The window text of a dialog control, at most limit characters.
std::u16string ControlText(HWND dialog, int32_t id, int32_t limit);
// The diagonal of a page in whole degrees, 0 when the width is not positive.
int16_t DiagonalAngle(int32_t width, int32_t height);
}  // namespace zkfx

// ------------------------------------------------------------ resizing

// "% of Normal Size" (269) within range 200; while "Print Document On:" is
// on, the scale that fits the document's paper onto the other.
class GScalePercentFeature : public GNumericRangeFeature {
 public:
  explicit GScalePercentFeature(GUISession* session)
      : GNumericRangeFeature(session, zkfx::kScaleKey, zkfx::kScaleRangeKey) {}

  int16_t GetState() override;
  int32_t WasChanged() override;
  // 269, or the computed scale while 270 is 1.
  int16_t GetShownValue();
  // 100 × target / document of the smaller side ratio with Scale to Fit,
  // else 100.
  int16_t ComputedScale();
};

class GScalePercentWrapper : public GControlWrapper {
 public:
  static constexpr int32_t kPageSteps = 10;
  // Above this a page-right or thumb move goes to the maximum.
  static constexpr int32_t kSnapAbove = 390;

  // Controls: edit, "% of Normal Size", scroll bar.
  GScalePercentWrapper(const GControlHelpPair* table, GScalePercentFeature* feature);
  ~GScalePercentWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnAttach() override;
  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;

 private:
  void Scroll(int32_t code, int32_t position);
  int32_t Clamp(int32_t value);

  GScalePercentFeature* scale_;
};

// "Print Document On:" (270).
class GFitToPaperFeature : public GKeyedFeature {
 public:
  explicit GFitToPaperFeature(GUISession* session) : GKeyedFeature(session, zkfx::kFitKey) {}
  int16_t GetState() override;
  int32_t WasChanged() override;
};

class GFitToLetterWrapper : public GControlWrapper {
 public:
  static constexpr uint16_t kCheckText = 11617;

  // Controls: "&Print Document On:", paper list, "Scale to Fit". Takes both
  // adaptors over.
  GFitToLetterWrapper(const GControlHelpPair* table, GFitToPaperFeature* feature, GCustomPaperSizeFeature* custom);
  ~GFitToLetterWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnAttach() override;
  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;

  virtual void Refill();
  virtual void AddPaper(int16_t paperId, const RWWString& name);
  // The forms enumeration's callback; data is the wrapper.
  static int32_t MediaNameCallback(int32_t count, int16_t paperId, const RWWString& name, void* data);

 private:
  GFitToPaperFeature* fit_;
  GCustomPaperSizeFeature* custom_;
  GComboBox combo_;
  GTrayPaperGroups trays_;
};

// ------------------------------------------------------------ watermarks on the page

// "First Page Only" (382): 1 first page, 0 every page, 2 no watermark.
class GFirstPageOnlyFeature : public GKeyedFeature {
 public:
  explicit GFirstPageOnlyFeature(GUISession* session) : GKeyedFeature(session, zkwm::kModeKey) {}
  // Disabled while nothing is selected.
  int16_t GetState() override;
  int32_t WasChanged() override;
  bool IsSelected();
};

class GFirstPageOnlyWrapper : public GControlWrapper {
 public:
  GFirstPageOnlyWrapper(const GControlHelpPair* table, GFirstPageOnlyFeature* feature);
  ~GFirstPageOnlyWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;

 private:
  GFirstPageOnlyFeature* first_;
};

class GWatermarkComboWrapper : public GControlWrapper {
 public:
  GWatermarkComboWrapper(const GControlHelpPair* table, GWatermarkComboFeature* feature);
  ~GWatermarkComboWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnAttach() override;
  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;

 private:
  void Fill();

  GWatermarkComboFeature* combo_;
  GComboBox box_;
};

// "Edit...": runs Watermark Details over the shared edit state. Owns the
// adaptor and the dialog.
class GWatermarkEditWrapper : public GControlWrapper {
 public:
  static constexpr uint16_t kDialogId = 5000;
  static constexpr uint16_t kHelpContext = 522;

  GWatermarkEditWrapper(const GControlHelpPair* table, GWatermarkFeature* feature, GModalDialog* dialog);
  ~GWatermarkEditWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;
  GModalDialog* GetDialog() const { return dialog_.get(); }

 private:
  GWatermarkFeature* watermarks_;
  std::unique_ptr<GModalDialog> dialog_;
};

// The picture beside the resizing group.
class GResizeBitmapWrapper : public GControlWrapper {
 public:
  static constexpr uint16_t kBitmap = 11253, kMask = 11254;

  GResizeBitmapWrapper(const GControlHelpPair* table, GFeature* feature);
  ~GResizeBitmapWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void Update(int32_t) override {}
  void OnCommand() override {}
  void RefreshState() override;
};

// ------------------------------------------------------------ Watermark Details

class GWatermarkListWrapper : public GControlWrapper {
 public:
  static constexpr uint16_t kUntitled = 11029;
  static constexpr uint16_t kDeleteQuestion = 13600, kWarning = 13601, kRefused = 13602;
  static constexpr int32_t kMessageLimit = 256;

  // Controls: list, "New", "Delete", message edit.
  GWatermarkListWrapper(const GControlHelpPair* table, GWatermarkFeature* feature);
  ~GWatermarkListWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnAttach() override;
  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;

  void Fill();
  void New();
  void Delete();
  void MessageChanged();
  // Up (true) or down in the list; 1 when handled.
  int32_t MoveSelection(bool up);

 private:
  void CommitPending();
  void SelectEntry(int32_t index);
  void FocusMessage();

  GWatermarkFeature* watermarks_;
  GListBox list_;
  bool inMessage_ = false;
};

class GWMFontWrapper : public GControlWrapper {
 public:
  // Controls: font list, shading, style, colour.
  GWMFontWrapper(const GControlHelpPair* table, GWatermarkFeature* feature);
  ~GWMFontWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnAttach() override;
  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;

  // The font enumeration's callback: TrueType faces go to the wrapper in
  // data.
  static int EnumMethodWrapper(const LOGFONTW* font, const TEXTMETRICW* metric, DWORD type, LPARAM data);
  virtual void AddFont(const LOGFONTW& font);
  // Draws one entry of the colour list.
  void DrawColourItem(const DRAWITEMSTRUCT& item);

 private:
  void TakeFont();

  GWatermarkFeature* watermarks_;
  GComboBox fonts_, shading_, style_, colour_;
};

class GWatermarkSizeWrapper : public GControlWrapper {
 public:
  static constexpr int32_t kTextLimit = 15;

  // Controls: edit, up-down.
  GWatermarkSizeWrapper(const GControlHelpPair* table, GWatermarkFeature* feature);
  ~GWatermarkSizeWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnAttach() override;
  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;
  void Step(int32_t delta);

 private:
  GWatermarkFeature* watermarks_;
};

class GWatermarkAngleWrapper : public GControlWrapper {
 public:
  static constexpr int16_t kMaxAngle = 360;

  // Controls: "Diagonal", "Horizontal", "Angle", edit, up-down. The preview
  // adaptor, which the wrapper owns, gives the page's size.
  GWatermarkAngleWrapper(const GControlHelpPair* table, GWatermarkFeature* feature, GPagePreviewFeature* preview);
  ~GWatermarkAngleWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnAttach() override;
  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;

  // The page's size in device pixels (paper 260 at orientation 265).
  virtual void PageSize(int32_t& width, int32_t& height);
  int16_t GetDiagonal();

 private:
  void EnableAngle(bool on);
  // The controls' values; clicked: the radio button clicked, or 0.
  void Take(int32_t clicked);

  GWatermarkFeature* watermarks_;
  GPagePreviewFeature* preview_;
};

// Dialog 5000 with its rows, each over an adaptor of its own sharing the
// edit state.
GModalDialog* MakeWatermarkDialog(GUISession* session);
