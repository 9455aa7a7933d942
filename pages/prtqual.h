// The print-quality controls of the Paper page and its Print Quality
// Details dialog, and the printer memory list of the Configure page: the
// Best / Normal / Fast buttons (which also set the resolution) with the
// dry-time tip, Speed Optimized, "Details...", Send TrueType as Bitmaps,
// Scale Patterns and the memory choices. Each wrapper owns its adaptor.
#pragma once

#include <cstdint>
#include <memory>

#include "pages/ctlwrap.h"
#include "pages/feature.h"
#include "pages/paperpg.h"

class GModalDialog;

namespace zkquality {
constexpr uint32_t kQualityKey = 901;        // 1 Best, 0 Normal, -1 Fast
constexpr uint32_t kResolutionGroup = 249;   // 323 x, 324 y
constexpr uint32_t kSpeedKey = 1009;
constexpr uint32_t kScalePatternsKey = 277;
constexpr uint32_t kMemoryKey = 925;
constexpr uint32_t kDryTimeShowKey = 908;
constexpr uint32_t kFastStateKey = 0x40000088;
constexpr uint32_t kTrueTypeStateKey = 0x4000004C;
constexpr uint32_t kSpeedStateKey = 0x400000B6;
constexpr uint16_t kDryTimeDialog = 13700;
constexpr int32_t kDryTimeSeconds = 10;
constexpr uint16_t kDetailsDialog = 9000;
constexpr uint16_t kDetailsHelpContext = 332;
constexpr int32_t kBest = 0, kNormal = 1, kFast = 2;

// The media token (261) of the settings; empty when missing.
RWCString MediaToken(GUISession& session);
// The resolution a choice prints at: 300 dpi for Fast, and for Normal on
// "Plain", "Lumeno", "Clarent" and "Opalise", unless the first page takes
// other paper; 600 dpi otherwise.
int16_t ResolutionFor(int32_t choice, const RWCString& media, bool differentFirstPage);
// The choice a newly chosen media type brings: Normal for "Plain",
// "Opalise", "Clarent", "Folvane" and "Folmira", Best for any other.
int32_t ChoiceForMedia(const RWCString& media);
}  // namespace zkquality

// The radio index (0 Best, 1 Normal, 2 Fast) over the stored choice 901,
// which also sets the resolution.
class GPrintQualityChoiceFeature : public GFeature {
 public:
  explicit GPrintQualityChoiceFeature(GUISession* session) : GFeature(session) {}

  int16_t GetState() override { return 0; }
  // Stored 1 reads as 0, 0 (or missing) as 1, -1 as 2, anything else as 0.
  int32_t GetChoice();
  // Writes 901 and the resolution; 0 for an index outside 0 to 2, which
  // changes nothing.
  int32_t SetChoice(int32_t index);
  int32_t WasChanged();
  // UI-state 0x40000088: 1 while Fast is not allowed for the media.
  int16_t FastState();
  // The printing tip about the longer dry time, on "Clarent" only.
  void ShowDryTimeTip(HWND owner);
};

// 3031 Best, 3036 Normal, 3032 Fast.
class GPrintQualityWrapper : public GControlWrapper {
 public:
  GPrintQualityWrapper(const GControlHelpPair* table, GPrintQualityChoiceFeature* feature);
  ~GPrintQualityWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;

 private:
  GPrintQualityChoiceFeature* choice_;
};

class GSpeedOptimizedFeature : public GKeyedFeature {
 public:
  explicit GSpeedOptimizedFeature(GUISession* session) : GKeyedFeature(session, zkquality::kSpeedKey) {}

  // 261 is exactly "Plain".
  bool IsPlain();
  // 901, 0 when missing.
  int16_t QualityValue();
  int16_t GetState() override;
};

// One check box, offered only on plain paper at Normal quality.
class GSpeedOptimizedWrapper : public GControlWrapper {
 public:
  GSpeedOptimizedWrapper(const GControlHelpPair* table, GSpeedOptimizedFeature* feature);
  ~GSpeedOptimizedWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;

 private:
  GSpeedOptimizedFeature* speed_;
};

// "Details...": runs the Print Quality Details dialog it holds.
class GDetailsButtonWrapper : public GControlWrapper {
 public:
  // Takes the feature and the dialog over.
  GDetailsButtonWrapper(const GControlHelpPair* table, GPrintQualityChoiceFeature* feature, GModalDialog* dialog);
  ~GDetailsButtonWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;
  GModalDialog* GetDialog() const { return dialog_.get(); }

 private:
  std::unique_ptr<GModalDialog> dialog_;
  std::unique_ptr<GPrintQualityChoiceFeature> choice_;
};

// Send TrueType as Bitmaps (293): the rules disable it while the page goes
// as raster.
class GTrueTypeBitmapFeature : public GKeyedFeature {
 public:
  explicit GTrueTypeBitmapFeature(GUISession* session) : GKeyedFeature(session, zkpaper::kBitmapTrueTypeKey) {}
  int16_t GetState() override;
};

class GScalePatternsFeature : public GKeyedFeature {
 public:
  explicit GScalePatternsFeature(GUISession* session) : GKeyedFeature(session, zkquality::kScalePatternsKey) {}
  int16_t GetState() override { return 0; }
};

class GTrueTypeBitmapWrapper : public GCheckBoxWrapper {
 public:
  using GCheckBoxWrapper::GCheckBoxWrapper;
};

class GScalePatternsWrapper : public GCheckBoxWrapper {
 public:
  using GCheckBoxWrapper::GCheckBoxWrapper;
};

// The printer memory (925) as the indexes 0 (3200, the base), 1 (9600) and
// 2 (16000).
class GMemoryFeature : public GKeyedFeature {
 public:
  static constexpr int32_t kChoices = 3;

  explicit GMemoryFeature(GUISession* session) : GKeyedFeature(session, zkquality::kMemoryKey) {}

  // The list is filled again at every refresh.
  int32_t WasChanged() override { return 1; }
  int32_t GetIndex();
  int32_t SetIndex(int32_t index);
  // The string naming a choice: 14000 "(base)", 14001 "96 MB", 14002 "160 MB".
  uint16_t GetChoiceString(int32_t index) const { return MemoryStringId(index); }
};

class GMemoryWrapper : public GControlWrapper {
 public:
  GMemoryWrapper(const GControlHelpPair* table, GMemoryFeature* feature);
  ~GMemoryWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnAttach() override;
  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;

 private:
  void Fill();

  GMemoryFeature* memory_;
  GComboBox combo_;
};
