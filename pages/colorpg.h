// The Color page's pairs: the choice between the automatic Huewise colour
// setting and manual colour maps (with the Manual Color Options dialog),
// printing in grayscale, the dialog's caption that says which setting is
// in force, and the colour tab strip that the library keeps for pages
// that place one.
#pragma once

#include <cstdint>
#include <memory>

#include "pages/ctlwrap.h"
#include "pages/feature.h"
#include "pages/tabstrip.h"
#include "pages/tabwin.h"

class GHuewiseAttribute;
class GModalDialog;

namespace zkcolor {
constexpr uint32_t kModeKey = 304;
constexpr uint32_t kValuesKey = 295;
constexpr uint32_t kPresetKey = 208;
constexpr uint32_t kGrayscaleKey = 296;
constexpr uint32_t kGrayscaleLockKey = 0x400000BB;
constexpr int16_t kManual = 6;
constexpr int16_t kAutomatic = 7;
constexpr uint16_t kOptionsDialog = 13501;
constexpr uint16_t kOptionsHelp = 807;

// The document's Huewise values (295, either Huewise class) and the
// configuration's automatic preset (208); null when missing or of
// another kind.
GHuewiseAttribute* DocumentValues(GUISession& session);
const GHuewiseAttribute* AutomaticPreset(GUISession& session);
// The document's values equal the preset's (the class's own comparison);
// false when either is missing.
bool ValuesArePreset(GUISession& session);
}  // namespace zkcolor

// The colour mode (304) seen through the document's values: whenever they
// equal the automatic preset the mode is automatic.
class GColorModeFeature : public GFeature {
 public:
  explicit GColorModeFeature(GUISession* session) : GFeature(session) {}

  int16_t GetState() override { return 0; }
  // 6 manual, 7 automatic (after writing 7 when the values are the preset).
  int16_t GetMode();
  // 7 writes 7 and copies the preset into the document's values; any other
  // mode writes 6 and leaves the values.
  void SetMode(int16_t mode);
  // The document's values changed in this action.
  int32_t WasChanged();
};

// "&Automatic" 13002, "Manual" 13003, the picture 13001 and "&Options..."
// 13004, which opens the Manual Color Options dialog.
class GColorModeWrapper : public GControlWrapper {
 public:
  // Takes the feature and the dialog over.
  GColorModeWrapper(const GControlHelpPair* table, GColorModeFeature* feature, GModalDialog* dialog);
  ~GColorModeWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;
  GModalDialog* GetDialog() const { return dialog_.get(); }

 private:
  GColorModeFeature* mode_;
  std::unique_ptr<GModalDialog> dialog_;
};

// Print in grayscale (296); disabled while the administrator locks it.
class GGrayscaleFeature : public GKeyedFeature {
 public:
  explicit GGrayscaleFeature(GUISession* session) : GKeyedFeature(session, zkcolor::kGrayscaleKey) {}
  int16_t GetState() override;
};

class GGrayscaleWrapper : public GControlWrapper {
 public:
  GGrayscaleWrapper(const GControlHelpPair* table, GGrayscaleFeature* feature);
  ~GGrayscaleWrapper() override;

  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;

 private:
  GGrayscaleFeature* grayscale_;
};

// The dialog's line that names the Huewise setting in force (11360
// automatic, 11361 custom).
class GColorSettingCaptionWrapper : public GControlWrapper {
 public:
  static constexpr uint16_t kAutomaticText = 11360;
  static constexpr uint16_t kCustomText = 11361;

  GColorSettingCaptionWrapper(const GControlHelpPair* table, GColorModeFeature* feature);
  ~GColorSettingCaptionWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void Update(int32_t force) override;
  void OnCommand() override {}
  void RefreshState() override;

 private:
  GColorModeFeature* mode_;
};

// Three tabs ("Text", "Graphics", "Photos") over a value: the selected
// tab. Arrow keys move the selection, which the wrapper stores when the
// strip is drawn next.
class GHuewiseTabsWrapper : public GControlWrapper {
 public:
  static constexpr uint16_t kFirstLabel = 13551;
  static constexpr int16_t kTabs = 3;

  // Takes the feature over.
  GHuewiseTabsWrapper(const GControlHelpPair* table, GKeyedFeature* feature);
  ~GHuewiseTabsWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnAttach() override;
  void Refresh(int32_t force) override;
  void Update(int32_t) override {}
  void OnCommand() override;
  void RefreshState() override;

  const GTabStrip& GetStrip() const { return strip_; }
  bool HasFocus() const { return focus_; }
  // The subclassed strip's window procedure.
  static LRESULT ClrTabProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // The wrapper whose strip the window is, on this thread; null otherwise.
  static GHuewiseTabsWrapper* FindForWindow(HWND window);

 private:
  // Stores the strip's selection when it differs from the value; 1 when it did.
  int32_t StoreSelection();

  GKeyedFeature* tabs_;
  GTabStrip strip_;
  bool focus_ = false;
  GWindowSubclass subclass_;
};
