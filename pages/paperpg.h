// The Paper page's own controls: the paper size list with its size text,
// the source list, the first-page tabs, the "different paper for first
// page" check box, the back cover, the two margin emulations, and the
// rendering-mode and text-as-black controls of the Print Quality Details
// dialog. Each wrapper owns its adaptor; every adaptor reads and writes the
// document settings through the session.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "pages/ctlwrap.h"
#include "pages/feature.h"
#include "pages/tabstrip.h"
#include "pages/tabwin.h"
#include "pages/uiutil.h"
#include "rw/wstring.h"

class GCustomPaperSizeFeature;
class GFormToTrayDatabase;
class GMedia;
class GTray;

namespace zkpaper {
constexpr uint32_t kSourceKey = 258;       // source of all pages or of the first page
constexpr uint32_t kPaperSizeKey = 260;
constexpr uint32_t kSourceNameKey = 261;
constexpr uint32_t kOtherNameKey = 262;
constexpr uint32_t kOtherSourceKey = 263;
constexpr uint32_t kDiffFirstKey = 264;
constexpr uint32_t kOrientationKey = 265;
constexpr uint32_t kPagesPerSheetKey = 266;
constexpr uint32_t kScaleKey = 269;
constexpr uint32_t kFitKey = 270;
constexpr uint32_t kFitPaperKey = 272;
constexpr uint32_t kLayoutKey = 279;
constexpr uint32_t kLayoutPaperKey = 280;
constexpr uint32_t kUnitsKey = 285;
constexpr uint32_t kBitmapTrueTypeKey = 293;
constexpr uint32_t kRenderingKey = 255;
constexpr uint32_t kTextBlackKey = 585;
constexpr uint32_t kEmulateMarginsKey = 711;
constexpr uint32_t kSymmetricMarginsKey = 713;
constexpr uint32_t kUnfilteredFormsKey = 915;
constexpr uint32_t kTabCountKey = 919;
constexpr uint32_t kBackCoverKey = 920;
constexpr uint32_t kBackSourceKey = 921;
constexpr uint32_t kBackNameKey = 973;
constexpr uint32_t kTypeSourcesKey = 922;
constexpr uint32_t kLastSourceKey = 923;
constexpr uint32_t kManualTipKey = 926;
constexpr uint32_t kChosenSourceKey = 931;
constexpr uint32_t kRenderingOfferedKey = 566;
constexpr uint32_t kFormToTrayKey = 510;
constexpr uint32_t kTabKey = 0x40000054;
constexpr uint32_t kWorkingSizeKey = 0x40000019;
constexpr int16_t kNoSource = 19;
constexpr int16_t kManualFeedSource = 18;
constexpr int16_t kFirstFormId = 0x4000;
constexpr int16_t kLastFormId = 17383;
constexpr int16_t kLargestMedia = 17384;
constexpr int16_t kSmallestMedia = 17385;
constexpr uint16_t kHandCursor = 11270;

// The selected paper tab (UI-state 0x40000054): 0 all or first pages, 1
// other pages, 2 back cover.
int16_t SelectedTab(GUISession& session);
// The form-to-tray table of the settings (or, for reading, of the
// configuration); null when neither has one.
GFormToTrayDatabase* FormToTrayTable(GUISession& session);
// A table that holds an assignment other than the defaults.
bool HasFormToTrayAssignments(GUISession& session);
// The orientation (265) and the smaller of the document's resolutions.
void PaperGeometry(GUISession& session, int16_t& orientation, int16_t& resolution);
// The configuration's media pool entry at that geometry; null when none.
GMedia* PoolMedium(GUISession& session, int16_t paperId, int16_t orientation, int16_t resolution);
// The UI-state value of the key on the tab, 2 (hidden) on the other tabs.
int16_t StateOnTab(GUISession& session, int16_t tab, uint32_t stateKey);
// Calls visit with every tray of the installed paper sources, in order.
void ForEachInstalledTray(GUISession& session, const std::function<void(GTray&)>& visit);
// A combo box's (the table's first control) selection change goes to
// OnCommand; its other notifications are not handled.
int32_t RouteSelectionChange(GControlWrapper& wrapper, UINT message, WPARAM wparam, LPARAM lparam);
// The paper list of the Paper page, also offered by "Print Document On:":
// the combo box is emptied and the usable forms (filtered unless 915 is
// set) are handed to callback with data; AddListedPaper then adds a paper,
// as a standard id when a form is named like one, when a tray feeds it.
void EnumPaperList(GUISession& session, GComboBox& combo, GTrayPaperGroups& trays, void* callback, void* data);
void AddListedPaper(GUISession& session, GComboBox& combo, const GTrayPaperGroups& trays, int16_t paperId,
                    const RWWString& name);
// The locale's measuring system ("iMeasure": 0 metric, 1 US) and decimal
// character ("sDecimal", "." when missing).
int32_t LocaleMeasure();
char16_t LocaleDecimal();
}  // namespace zkpaper

// ------------------------------------------------------------ paper size

class GPaperSizeFeature : public GKeyedFeature {
 public:
  explicit GPaperSizeFeature(GUISession* session) : GKeyedFeature(session, zkpaper::kPaperSizeKey) {}

  int32_t SetValue(int16_t paperId) override;
  int32_t WasChanged() override;
  int16_t GetState() override;

  // True when the medium of the paper is larger than media entry 17384 or
  // smaller than 17385 in either direction.
  bool NeedsFit(int16_t paperId);
  // The paper a paper that needs fitting is printed on.
  int16_t FitToPaperFor(int16_t paperId);
  // "8.5 by 11 inches": the paper shown, in the unit of key 285.
  RWWString FormatSize();
  // Key 285 as shown: 1 inches, 2 millimetres (a missing or 0 value from
  // the locale).
  int16_t GetDisplayUnit();
  void ToggleUnit();

  int16_t GetRememberedPaper() const { return rememberedPaper_; }
  int16_t GetRememberedFit() const { return rememberedFit_; }

 private:
  bool CanDropBitmapTrueType();

  int16_t rememberedPaper_ = 0;
  int16_t rememberedFit_ = 0;
};

class GPaperSizeWrapper : public GControlWrapper {
 public:
  // Takes both adaptors over; custom may be null.
  GPaperSizeWrapper(const GControlHelpPair* table, GPaperSizeFeature* feature, GCustomPaperSizeFeature* custom);
  ~GPaperSizeWrapper() override;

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
  // A click on the controls switches inches and millimetres; 1 when it did.
  int32_t ToggleUnit();

  GPaperSizeFeature* paper_;
  GCustomPaperSizeFeature* custom_;
  GComboBox combo_;
  // Looked up once for each fill.
  GTrayPaperGroups trayPapers_;
};

// ------------------------------------------------------------ paper source

class GPaperSourceFeature : public GKeyedFeature {
 public:
  explicit GPaperSourceFeature(GUISession* session) : GKeyedFeature(session, zkpaper::kSourceKey) {}

  int16_t GetValue() override;
  int32_t SetValue(int16_t value) override;
  int32_t WasChanged() override;
  int16_t GetState() override;
  // The tray ids that can be chosen now: every tray of the installed paper
  // sources, in the source list's order.
  std::vector<int16_t> ListSources();

 private:
  int16_t lastTab_ = -1;
};

class GPaperSourceWrapper : public GControlWrapper {
 public:
  GPaperSourceWrapper(const GControlHelpPair* table, GPaperSourceFeature* feature);
  ~GPaperSourceWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnAttach() override;
  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;
  virtual void Fill();

  static constexpr uint16_t kManualTipDialog = 11535;
  static constexpr int32_t kManualTipSeconds = 10;

 private:
  GPaperSourceFeature* source_;
  GComboBox combo_;
};

// ------------------------------------------------------------ first-page tabs

class GDiffFirstTabsFeature : public GKeyedFeature {
 public:
  explicit GDiffFirstTabsFeature(GUISession* session) : GKeyedFeature(session, zkpaper::kTabKey) {}

  int16_t GetValue() override;
  int32_t SetValue(int16_t tab) override;
  int32_t WasChanged() override;
  int16_t GetState() override { return 0; }
  // Key 919, 2 when missing.
  int16_t GetTabCount();
};

class GDiffFirstTabsWrapper : public GControlWrapper {
 public:
  GDiffFirstTabsWrapper(const GControlHelpPair* table, GDiffFirstTabsFeature* feature);
  ~GDiffFirstTabsWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnAttach() override;
  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;

  const GTabStrip& GetStrip() const { return strip_; }
  // The subclassed strip's window procedure: arrows move the selection.
  static LRESULT TabProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // The wrapper whose strip the window is, on this thread; null otherwise.
  static GDiffFirstTabsWrapper* FindForWindow(HWND window);

 private:
  void Rebuild();

  GDiffFirstTabsFeature* tabs_;
  GTabStrip strip_;
  GWindowSubclass subclass_;
};

// ------------------------------------------------------------ first page, back cover

class GDiffFirstPageFeature : public GKeyedFeature {
 public:
  // The other pages take the first page's source from the start.
  explicit GDiffFirstPageFeature(GUISession* session);

  int32_t SetValue(int16_t value) override;
  int16_t GetState() override;

 private:
  void CopyFirstSource();
};

class GBackCoverFeature : public GKeyedFeature {
 public:
  explicit GBackCoverFeature(GUISession* session) : GKeyedFeature(session, zkpaper::kBackCoverKey) {}

  int32_t SetValue(int16_t value) override;
  int32_t WasChanged() override;
  int16_t GetState() override;
  // 921 := 258 and 973 := the text of 261.
  void CopyFirstSource();
};

// A check box (the table's first control) over a keyed adaptor it owns:
// checked for 1, stores 1 or 0.
class GCheckBoxWrapper : public GControlWrapper {
 public:
  GCheckBoxWrapper(const GControlHelpPair* table, GKeyedFeature* feature);
  ~GCheckBoxWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;

 protected:
  GKeyedFeature* keyed_;
};

class GDiffFirstPageWrapper : public GCheckBoxWrapper {
 public:
  using GCheckBoxWrapper::GCheckBoxWrapper;
};

class GBackCoverWrapper : public GControlWrapper {
 public:
  GBackCoverWrapper(const GControlHelpPair* table, GBackCoverFeature* feature);
  ~GBackCoverWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnAttach() override;
  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;

 private:
  GBackCoverFeature* cover_;
};

// ------------------------------------------------------------ margins, Details

// A check box whose stored value goes to the driver services at once.
class GAppliedCheckFeature : public GKeyedFeature {
 public:
  GAppliedCheckFeature(GUISession* session, uint32_t key, uint32_t stateKey)
      : GKeyedFeature(session, key), stateKey_(stateKey) {}
  int32_t SetValue(int16_t value) override;
  int16_t GetState() override;

 private:
  uint32_t stateKey_;
};

class GEmulateMarginsFeature : public GAppliedCheckFeature {
 public:
  explicit GEmulateMarginsFeature(GUISession* session)
      : GAppliedCheckFeature(session, zkpaper::kEmulateMarginsKey, 0x4000008B) {}
};

class GSymmetricalMarginsFeature : public GAppliedCheckFeature {
 public:
  explicit GSymmetricalMarginsFeature(GUISession* session)
      : GAppliedCheckFeature(session, zkpaper::kSymmetricMarginsKey, 0x4000008E) {}
};

class GEmulateMarginsWrapper : public GCheckBoxWrapper {
 public:
  using GCheckBoxWrapper::GCheckBoxWrapper;
};

class GSymmetricalMarginsWrapper : public GCheckBoxWrapper {
 public:
  using GCheckBoxWrapper::GCheckBoxWrapper;
};

class GRenderingModeFeature : public GKeyedFeature {
 public:
  explicit GRenderingModeFeature(GUISession* session) : GKeyedFeature(session, zkpaper::kRenderingKey) {}
  // Configuration value 566 (0 when missing).
  bool IsOffered();
};

// The frame 9020 and the buttons 9021 to 9024 for 0 to 3.
class GRenderingModeWrapper : public GControlWrapper {
 public:
  GRenderingModeWrapper(const GControlHelpPair* table, GRenderingModeFeature* feature);
  ~GRenderingModeWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;

 private:
  GRenderingModeFeature* mode_;
};

class GTextAsBlackFeature : public GKeyedFeature {
 public:
  explicit GTextAsBlackFeature(GUISession* session) : GKeyedFeature(session, zkpaper::kTextBlackKey) {}
  int16_t GetState() override { return 0; }
};

class GTextAsBlackWrapper : public GCheckBoxWrapper {
 public:
  using GCheckBoxWrapper::GCheckBoxWrapper;
};
