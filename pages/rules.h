// The option-conflict rules of the printer's pages. Each rule reads the
// document settings, corrects those that no longer go together, and
// publishes in its UI-state pair (state, message) what the controls show:
// enabled, disabled or hidden, and the message of the tip button. A few
// ask the user first. GPagesPerSheetRule goes into the session when the
// Finishing page is built; RegisterConflictRules adds the others, in the
// order in which they run.
#pragma once

#include <cstdint>
#include <memory>

#include "pages/rule.h"
#include "rw/cstring.h"

class GPaperSizeFeature;
class GPaperSourceFeature;
class GPrintQualityChoiceFeature;
class GPropertyPage;

namespace zkrules {
// The settings the rules read and write.
constexpr uint32_t kTrueTypeAlsoKey = 220;
constexpr uint32_t kDefaultsLinkKey = 239;
constexpr uint32_t kManualDuplexKey = 245;
constexpr uint32_t kDuplexKey = 253;
constexpr uint32_t kRenderingKey = 255;
constexpr uint32_t kSourceKey = 258;
constexpr uint32_t kPaperKey = 260;
constexpr uint32_t kMediaKey = 261;
constexpr uint32_t kOtherMediaKey = 262;
constexpr uint32_t kOtherSourceKey = 263;
constexpr uint32_t kDiffFirstKey = 264;
constexpr uint32_t kPagesPerSheetKey = 266;
constexpr uint32_t kScaleKey = 269;
constexpr uint32_t kFitKey = 270;
constexpr uint32_t kFitPaperKey = 272;
constexpr uint32_t kDeviceNameKey = 274;
constexpr uint32_t kDeviceTriggerKey = 275;
constexpr uint32_t kLinkedKey = 287;
constexpr uint32_t kStapleKey = 278;
constexpr uint32_t kBookletKey = 279;
constexpr uint32_t kBitmapTrueTypeKey = 293;
constexpr uint32_t kGrayscaleKey = 296;
constexpr uint32_t kBookletAllowedKey = 308;
constexpr uint32_t kBidiStatusKey = 313;
constexpr uint32_t kOptionalDeviceKey = 315;
constexpr uint32_t kLinkedDeviceKey = 318;
constexpr uint32_t kQuickSetNameKey = 376;
constexpr uint32_t kLimitKey = 441;
constexpr uint32_t kDefaultsLinkedKey = 519;
constexpr uint32_t kFormToTrayKey = 510;
constexpr uint32_t kOrderedPrintingKey = 710;
constexpr uint32_t kEmulateMarginsKey = 711;
constexpr uint32_t kSymmetricMarginsKey = 713;
constexpr uint32_t kQualityKey = 901;
constexpr uint32_t kBackCoverKey = 920;
constexpr uint32_t kBackSourceKey = 921;
constexpr uint32_t kBackMediaKey = 973;
constexpr uint32_t kLockListKey = 1102;
// The Paper page's view: 0 first or all pages, 1 other pages, 2 back cover.
constexpr uint32_t kPaperViewKey = 0x40000054;
// The source lists' states: first (or all) pages, other pages, back cover.
constexpr uint32_t kSourceStateKey = 0x40000052;
constexpr uint32_t kOtherSourceStateKey = 0x40000053;
constexpr uint32_t kBackSourceStateKey = 0x4000009A;
constexpr int16_t kAutomaticTray = 19;
constexpr int16_t kManualTray = 1;
constexpr int16_t kSafeTray = 6;
constexpr int16_t kFirstFormId = 0x4000;
constexpr int16_t kA2PaperId = 22;
// A message id without text: the control is disabled and no tip shows.
constexpr uint16_t kNoTipMessage = 11902;
}  // namespace zkrules

// A rule's reads and writes of settings and UI-state values, through the
// session's accessors (missing values read 0, missing texts empty).
class GSettingsRule : public GConflictRule {
 public:
  explicit GSettingsRule(GUISession* session) : GConflictRule(session) {}

 protected:
  int16_t Value(uint32_t key) const;
  RWCString Text(uint32_t key) const;
  void Set(uint32_t key, int16_t value) const;
  void SetText(uint32_t key, const RWCString& text) const;
  int16_t UIValue(uint32_t key) const;
  void WriteUI(uint32_t key, int16_t value) const;
  // % of Normal Size (269) asks for a scale other than normal size.
  bool Scaled() const;
  // 1 when force is set or one of the keys changed.
  static bool On(const GKeyList& changed, int32_t force, std::initializer_list<uint32_t> keys);
};

// A rule with one UI-state pair: Reset writes message 0 and clears the
// state.
class GPairRule : public GSettingsRule {
 public:
  GPairRule(GUISession* session, uint32_t stateKey, uint32_t messageKey)
      : GSettingsRule(session), stateKey_(stateKey), messageKey_(messageKey) {}
  void Reset() override;

  uint32_t GetStateKey() const { return stateKey_; }
  uint32_t GetMessageKey() const { return messageKey_; }

 protected:
  // A condition and the message it gives, for FirstMatch.
  struct Match {
    bool holds;
    uint16_t message;
  };
  // The message of the first condition that holds (state raised to 1 and
  // message written); 0 when none does (nothing written).
  uint16_t FirstMatch(std::initializer_list<Match> matches);
  void Publish(uint16_t message) {
    RaiseValue(stateKey_, kDisabled);
    WriteUI(messageKey_, static_cast<int16_t>(message));
  }

  uint32_t stateKey_;
  uint32_t messageKey_;
};

// Pages per sheet needs unscaled pages, no booklet and no other paper.
class GPagesPerSheetRule : public GPairRule {
 public:
  // Keeps the Finishing page it was built with.
  GPagesPerSheetRule(GUISession* session, GPropertyPage* finishing);
  void Evaluate(const GKeyList& changed, int32_t force) override;
  GPropertyPage* GetFinishingPage() const { return finishing_; }

 private:
  GPropertyPage* finishing_;
};

// The tip beside the paper size when the document prints on another size;
// an A2 form chosen for it prints on A2.
class GPrintDocumentOnTipRule : public GPairRule {
 public:
  explicit GPrintDocumentOnTipRule(GUISession* session);
  void Evaluate(const GKeyList& changed, int32_t force) override;
};

// The trays that can take the chosen source, media type and paper.
class GTrayMediaRule : public GSettingsRule {
 public:
  explicit GTrayMediaRule(GUISession* session);
  ~GTrayMediaRule() override;
  void Reset() override;
  void Evaluate(const GKeyList& changed, int32_t force) override;

 private:
  void CheckAvailability(const GKeyList& changed, int32_t force);
  void CheckMediaType(const GKeyList& changed);
  void CheckPaperSize(const GKeyList& changed, int32_t force);

  std::unique_ptr<GPaperSourceFeature> sources_;
};

// No two-sided printing on a transparency; hidden without manual duplex.
class GDuplexMediaRule : public GPairRule {
 public:
  explicit GDuplexMediaRule(GUISession* session);
  void Evaluate(const GKeyList& changed, int32_t force) override;
};

// Booklet printing needs the device, two-sided printing, unscaled single
// pages on Letter or A4, and no stapling.
class GBookletRule : public GPairRule {
 public:
  explicit GBookletRule(GUISession* session);
  void Evaluate(const GKeyList& changed, int32_t force) override;

 private:
  void SwitchOff(int16_t level);
};

// Quick Sets, custom sizes and watermarks need permission to save.
class GPermissionRule : public GPairRule {
 public:
  explicit GPermissionRule(GUISession* session);
  void Evaluate(const GKeyList& changed, int32_t force) override;
};

// Settings 441 and 287 follow the printer's defaults by setting 239.
class GDefaultsLinkRule : public GSettingsRule {
 public:
  explicit GDefaultsLinkRule(GUISession* session) : GSettingsRule(session) {}
  void Evaluate(const GKeyList& changed, int32_t force) override;
};

// % of Normal Size needs single pages, no booklet, no other paper.
class GScalingRule : public GPairRule {
 public:
  explicit GScalingRule(GUISession* session);
  void Evaluate(const GKeyList& changed, int32_t force) override;
};

// Print Document On needs single unscaled pages, no booklet, and is always
// on for a paper the printer cannot take.
class GPrintDocumentOnRule : public GPairRule {
 public:
  explicit GPrintDocumentOnRule(GUISession* session);
  ~GPrintDocumentOnRule() override;
  void Evaluate(const GKeyList& changed, int32_t force) override;

 private:
  std::unique_ptr<GPaperSizeFeature> paper_;
};

// Where the configuration settings came from (313).
class GBidiStatusRule : public GSettingsRule {
 public:
  explicit GBidiStatusRule(GUISession* session) : GSettingsRule(session) {}
  void Reset() override;
  void Evaluate(const GKeyList& changed, int32_t force) override;

  static constexpr uint32_t kSetState = 0x4000003D, kSetMessage = 0x4000003E;
  static constexpr uint32_t kUnavailableState = 0x40000040, kUnavailableMessage = 0x40000041;
};

// A page sent as raster takes no TrueType bitmaps.
class GTrueTypeBitmapRule : public GPairRule {
 public:
  explicit GTrueTypeBitmapRule(GUISession* session);
  void Evaluate(const GKeyList& changed, int32_t force) override;
};

// A new optional device (315) copies 274 into 318 and applies the settings.
class GDeviceNameLinkRule : public GSettingsRule {
 public:
  explicit GDeviceNameLinkRule(GUISession* session) : GSettingsRule(session) {}
  void Evaluate(const GKeyList& changed, int32_t force) override;
};

// The print quality that the first page's media allows, its default and
// the dry-time tip.
class GQualityMediaRule : public GSettingsRule {
 public:
  explicit GQualityMediaRule(GUISession* session);
  ~GQualityMediaRule() override;
  void Reset() override;
  void Evaluate(const GKeyList& changed, int32_t force) override;

  static constexpr uint32_t kTipState = 0x40000082, kTipMessage = 0x40000083;
  static constexpr uint32_t kFastState = 0x40000088, kFastMessage = 0x40000089;

 private:
  struct Derived {
    uint16_t tip;
    bool fastAllowed;
    int16_t defaultChoice;
  };
  Derived Derive();
  void Publish(const Derived& values);
  void ClearStates();

  std::unique_ptr<GPrintQualityChoiceFeature> quality_;
};

// A change of the media type turns Ordered Printing (710) off.
class GOrderedPrintingRule : public GSettingsRule {
 public:
  explicit GOrderedPrintingRule(GUISession* session) : GSettingsRule(session) {}
  void Evaluate(const GKeyList& changed, int32_t force) override;
};

// Emulated and symmetrical margins exclude each other.
class GMarginsRule : public GSettingsRule {
 public:
  explicit GMarginsRule(GUISession* session) : GSettingsRule(session) {}
  void Reset() override;
  void Evaluate(const GKeyList& changed, int32_t force) override;

  static constexpr uint32_t kEmulateState = 0x4000008B, kEmulateMessage = 0x4000008C;
  static constexpr uint32_t kSymmetricState = 0x4000008E, kSymmetricMessage = 0x4000008F;

 private:
  void ClearBoth();
  void HideOrCheck();
  void Check();
};

// One tray holds one media: other pages or a back cover from the first
// page's tray take its media.
class GSameTrayRule : public GPairRule {
 public:
  explicit GSameTrayRule(GUISession* session);
  void Reset() override;
  void Evaluate(const GKeyList& changed, int32_t force) override;
};

// The photo media tip of the Paper page's view.
class GPhotoMediaTipRule : public GPairRule {
 public:
  explicit GPhotoMediaTipRule(GUISession* session);
  void Reset() override;
  void Evaluate(const GKeyList& changed, int32_t force) override;
};

// The Speed Optimized tip on plain paper.
class GSpeedOptimizedTipRule : public GPairRule {
 public:
  explicit GSpeedOptimizedTipRule(GUISession* session);
  void Evaluate(const GKeyList& changed, int32_t force) override;
};

// No back cover in booklet printing.
class GBackCoverBookletRule : public GPairRule {
 public:
  explicit GBackCoverBookletRule(GUISession* session);
  void Evaluate(const GKeyList& changed, int32_t force) override;
};

// With form-to-tray assignments the printer picks the tray; the document's
// paper and media type are not narrowed to the assignments.
class GFormToTrayRule : public GSettingsRule {
 public:
  explicit GFormToTrayRule(GUISession* session) : GSettingsRule(session) {}
  void Reset() override;
  void Evaluate(const GKeyList& changed, int32_t force) override;

 private:
  uint32_t tablePresent_ = 0;
};

// Print In Grayscale locked by the administrator.
class GGrayscaleLockRule : public GPairRule {
 public:
  explicit GGrayscaleLockRule(GUISession* session);
  void Evaluate(const GKeyList& changed, int32_t force) override;
};
