#include "pages/rules.h"

#include <algorithm>
#include <string>
#include <vector>

#include "config/formtray.h"
#include "config/media.h"
#include "pages/mediatyp.h"
#include "pages/paperpg.h"
#include "pages/uisessn.h"
#include "pages/uiutil.h"

using namespace zkrules;

namespace {

constexpr uint16_t kScaleMessage = 5108;         // set % of Normal Size to 100
constexpr uint16_t kPagesMessage = 5109;         // set Pages Per Sheet to 1
constexpr uint16_t kBookletMessage = 5115;       // turn Booklet Printing off
constexpr uint16_t kFitMessage = 5135;           // turn Print Document On off
constexpr uint16_t kFitTip = 5301;
constexpr uint16_t kDuplexQuestion = 5101;
constexpr uint16_t kDuplexMediaMessage = 5112;
constexpr uint16_t kTrayMediaNotice = 5105;
constexpr uint16_t kTraySizeNotice = 5106;
constexpr uint16_t kStapleMessage = 5117;
constexpr uint16_t kBookletPaperMessage = 5116;
constexpr uint16_t kPermissionMessage = 5137;
constexpr uint16_t kAlwaysFitMessage = 11013;
constexpr uint16_t kBidiSetMessage = 5136;
constexpr uint16_t kBidiUnavailableMessage = 5144;
constexpr uint16_t kRasterMessage = 5153;
constexpr uint16_t kEmulateOffMessage = 5162;    // on symmetrical margins
constexpr uint16_t kSymmetricOffMessage = 5161;  // on emulated margins
constexpr uint16_t kOtherTrayMessage = 5163;
constexpr uint16_t kBackOtherTrayMessage = 5164;
constexpr uint16_t kBackFirstTrayMessage = 5166;
constexpr uint16_t kPhotoTip = 13706;
constexpr uint16_t kSpeedTip = 5308;
constexpr uint16_t kBackCoverBookletMessage = 5307;
constexpr uint16_t kLockMessage = 5309;

// Papers tray 1 takes.
bool ManualTrayPaper(int16_t paperId) {
  for (int16_t id : {1, 6, 17, 23, 27, 40}) {
    if (paperId == id) return true;
  }
  return false;
}

bool Within(double value, double low, double high) { return value >= low && value <= high; }

}  // namespace

// ------------------------------------------------------------ GPairRule

void GPairRule::Reset() {
  WriteUI(messageKey_, 0);
  ClearValue(stateKey_);
}

uint16_t GPairRule::FirstMatch(std::initializer_list<Match> matches) {
  for (const Match& match : matches) {
    if (!match.holds) continue;
    Publish(match.message);
    return match.message;
  }
  return 0;
}

int16_t GSettingsRule::Value(uint32_t key) const {
  int16_t value = 0;
  session_->GetSettingsAccessor().GetValue(key, value);
  return value;
}

RWCString GSettingsRule::Text(uint32_t key) const {
  RWCString text;
  session_->GetSettingsAccessor().GetStringA(key, text);
  return text;
}

void GSettingsRule::Set(uint32_t key, int16_t value) const { session_->GetSettingsAccessor().SetValue(key, value); }

void GSettingsRule::SetText(uint32_t key, const RWCString& text) const {
  session_->GetSettingsAccessor().SetStringA(key, text);
}

int16_t GSettingsRule::UIValue(uint32_t key) const {
  int16_t value = 0;
  session_->GetUIStateAccessor().GetValue(key, value);
  return value;
}

void GSettingsRule::WriteUI(uint32_t key, int16_t value) const { session_->GetUIStateAccessor().SetValue(key, value); }

bool GSettingsRule::Scaled() const {
  // As the scaling filter reads it: 0 and below print at normal size (the
  // model's default settings hold 0).
  const int16_t percent = Value(kScaleKey);
  return percent > 0 && percent != 100;
}

bool GSettingsRule::On(const GKeyList& changed, int32_t force, std::initializer_list<uint32_t> keys) {
  if (force) return true;
  return std::any_of(keys.begin(), keys.end(), [&](uint32_t key) { return Contains(changed, key) != 0; });
}

// ------------------------------------------------------------ layout

GPagesPerSheetRule::GPagesPerSheetRule(GUISession* session, GPropertyPage* finishing)
    : GPairRule(session, 0x40000028, 0x40000029), finishing_(finishing) {}

void GPagesPerSheetRule::Evaluate(const GKeyList&, int32_t) {
  FirstMatch({{Scaled(), kScaleMessage},
              {Value(kBookletKey) != 0, kBookletMessage},
              {Value(kFitKey) == 1, kFitMessage}});
}

GPrintDocumentOnTipRule::GPrintDocumentOnTipRule(GUISession* session) : GPairRule(session, 0x40000046, 0x40000047) {}

void GPrintDocumentOnTipRule::Evaluate(const GKeyList& changed, int32_t) {
  if (Value(kFitKey) != 1) return;
  const int16_t paper = Value(kPaperKey);
  if (Contains(changed, kPaperKey) && paper >= kFirstFormId) {
    // A form of A2's size (within a tenth of an inch) prints on A2.
    int16_t orientation = 0, resolution = 600;
    zkpaper::PaperGeometry(*session_, orientation, resolution);
    GMedia* medium = session_->GetSettingsAccessor().GetMediaForPaper(paper, orientation, resolution);
    if (medium && resolution > 0) {
      const GShortPoint size = *medium->GetPageSize();
      const double width = static_cast<double>(size.x) / resolution;
      const double height = static_cast<double>(size.y) / resolution;
      if (Within(std::min(width, height), 16.5, 16.6) && Within(std::max(width, height), 23.3, 23.4)) {
        Set(kFitPaperKey, kA2PaperId);
      }
    }
  }
  if (Value(kFitPaperKey) != paper && UIValue(kPaperViewKey) == 0) Publish(kFitTip);
}

GScalingRule::GScalingRule(GUISession* session) : GPairRule(session, 0x4000002B, 0x4000002C) {}

void GScalingRule::Evaluate(const GKeyList&, int32_t) {
  FirstMatch({{Value(kPagesPerSheetKey) != 1, kPagesMessage},
              {Value(kBookletKey) != 0, kBookletMessage},
              {Value(kFitKey) == 1, kFitMessage}});
}

GPrintDocumentOnRule::GPrintDocumentOnRule(GUISession* session)
    : GPairRule(session, 0x40000031, 0x40000032), paper_(std::make_unique<GPaperSizeFeature>(session)) {}

GPrintDocumentOnRule::~GPrintDocumentOnRule() = default;

void GPrintDocumentOnRule::Evaluate(const GKeyList&, int32_t) {
  // Later conditions are only looked at when the earlier ones fail.
  if (FirstMatch({{Value(kPagesPerSheetKey) != 1, kPagesMessage},
                  {Value(kBookletKey) != 0, kBookletMessage},
                  {Scaled(), kScaleMessage}}) != 0) {
    return;
  }
  if (paper_->NeedsFit(Value(kPaperKey))) Publish(kAlwaysFitMessage);
}

GBookletRule::GBookletRule(GUISession* session) : GPairRule(session, 0x4000002E, 0x4000002F) {}

void GBookletRule::SwitchOff(int16_t level) {
  RaiseValue(stateKey_, level);
  if (Value(kBookletKey) == 0) return;
  Set(kBookletKey, 0);
  if (Value(kDuplexKey) != 0) Set(kDuplexKey, 2);
}

void GBookletRule::Evaluate(const GKeyList&, int32_t) {
  if (Value(kBookletAllowedKey) != 1) {
    SwitchOff(kHidden);
    return;
  }
  const int16_t paper = Value(kPaperKey);
  const Match matches[] = {{Value(kDuplexKey) == 0, kNoTipMessage},
                           {Scaled(), kScaleMessage},
                           {Value(kStapleKey) == 1, kStapleMessage},
                           {Value(kPagesPerSheetKey) != 1, kPagesMessage},
                           {Value(kFitKey) == 1, kFitMessage},
                           {paper != 1 && paper != 23, kBookletPaperMessage}};
  const Match* match = std::find_if(std::begin(matches), std::end(matches), [](const Match& m) { return m.holds; });
  if (match != std::end(matches)) {
    SwitchOff(kDisabled);
    WriteUI(messageKey_, static_cast<int16_t>(match->message));
  } else {
    ClearValue(stateKey_);
  }
  Set(kBookletClearedKey, 0);
}

GBackCoverBookletRule::GBackCoverBookletRule(GUISession* session) : GPairRule(session, 0x400000A8, 0x400000A9) {}

void GBackCoverBookletRule::Evaluate(const GKeyList&, int32_t) {
  if (UIValue(kPaperViewKey) == 2 && Value(kBookletKey) != 0) Publish(kBackCoverBookletMessage);
}

// ------------------------------------------------------------ trays and media

GTrayMediaRule::GTrayMediaRule(GUISession* session)
    : GSettingsRule(session), sources_(std::make_unique<GPaperSourceFeature>(session)) {}

GTrayMediaRule::~GTrayMediaRule() = default;

void GTrayMediaRule::Reset() {
  for (uint32_t key : {kSourceStateKey, kOtherSourceStateKey, kBackSourceStateKey}) ClearValue(key);
}

void GTrayMediaRule::Evaluate(const GKeyList& changed, int32_t force) {
  CheckAvailability(changed, force);
  CheckMediaType(changed);
  CheckPaperSize(changed, force);
}

void GTrayMediaRule::CheckAvailability(const GKeyList& changed, int32_t force) {
  if (!On(changed, force, {kOptionalDeviceKey, kSourceKey, kOtherSourceKey, kDeviceTriggerKey})) return;
  const std::vector<int16_t> trays = sources_->ListSources();
  if (std::find(trays.begin(), trays.end(), Value(kSourceKey)) == trays.end()) Set(kSourceKey, kAutomaticTray);
}

void GTrayMediaRule::CheckMediaType(const GKeyList& changed) {
  struct Pair {
    uint32_t source, media, state;
  };
  static constexpr Pair kPairs[] = {{kSourceKey, kMediaKey, kSourceStateKey},
                                    {kOtherSourceKey, kOtherMediaKey, kOtherSourceStateKey},
                                    {kBackSourceKey, kBackMediaKey, kBackSourceStateKey}};
  for (const Pair& pair : kPairs) {
    if (!Contains(changed, pair.source) && !Contains(changed, pair.media)) continue;
    if (Value(pair.source) == kManualTray && !(Text(pair.media) == "Plain")) {
      TellUser(kTrayMediaNotice);
      Set(pair.source, kSafeTray);
      RaiseValue(pair.state, kDisabled);
    }
    return;
  }
}

void GTrayMediaRule::CheckPaperSize(const GKeyList& changed, int32_t force) {
  if (!On(changed, force, {kPaperKey, kSourceKey, kFitKey, kFitPaperKey})) return;
  int16_t size = Value(kFitKey) != 0 ? Value(kFitPaperKey) : Value(kPaperKey);
  if (size >= kFirstFormId) MapCustomPaperToStandardId(size, *session_);
  if (Value(kSourceKey) != kManualTray || ManualTrayPaper(size)) return;
  TellUser(kTraySizeNotice);
  Set(kSourceKey, kSafeTray);
  RaiseValue(kSourceStateKey, kDisabled);
}

GDuplexMediaRule::GDuplexMediaRule(GUISession* session) : GPairRule(session, 0x4000001F, 0x40000020) {}

void GDuplexMediaRule::Evaluate(const GKeyList& changed, int32_t force) {
  if (Value(kManualDuplexKey) == 0) {
    RaiseValue(stateKey_, kHidden);
    WriteUI(messageKey_, 0);
    return;
  }
  if (On(changed, force, {kDuplexKey, kMediaKey}) && Value(kDuplexKey) != 0 && Text(kMediaKey) == "Clarent") {
    // Cancel has put back every setting of the action.
    if (AskUser(kDuplexQuestion)) Set(kDuplexKey, 0);
  }
  uint16_t message = 0;
  if (Text(kMediaKey) == "Clarent") {
    RaiseValue(stateKey_, kDisabled);
    message = kDuplexMediaMessage;
  }
  WriteUI(messageKey_, static_cast<int16_t>(message));
}

GSameTrayRule::GSameTrayRule(GUISession* session) : GPairRule(session, 0x40000097, 0x40000098) {}

void GSameTrayRule::Reset() { ClearValue(stateKey_); }

void GSameTrayRule::Evaluate(const GKeyList&, int32_t) {
  const int16_t view = UIValue(kPaperViewKey);
  const int16_t cover = Value(kBackCoverKey);
  if (view == 2 && cover != 2) return;
  uint16_t message = 0;
  const int16_t first = Value(kSourceKey);
  if (view == 2) {
    const int16_t back = Value(kBackSourceKey);
    if (back != kAutomaticTray && back == first) {
      SetText(kBackMediaKey, Text(kMediaKey));
      message = kBackFirstTrayMessage;
    } else if (back == Value(kOtherSourceKey)) {
      SetText(kBackMediaKey, Text(kOtherMediaKey));
      message = kBackOtherTrayMessage;
    }
    RaiseValue(stateKey_, message ? kDisabled : kEnabled);
  } else if (view == 1) {
    const int16_t other = Value(kOtherSourceKey);
    if (other != kAutomaticTray && other == first) {
      SetText(kOtherMediaKey, Text(kMediaKey));
      message = kOtherTrayMessage;
    }
    RaiseValue(stateKey_, message ? kDisabled : kEnabled);
  }
  WriteUI(messageKey_, static_cast<int16_t>(message));
}

GPhotoMediaTipRule::GPhotoMediaTipRule(GUISession* session) : GPairRule(session, 0x40000094, 0x40000095) {}

void GPhotoMediaTipRule::Reset() {
  GPairRule::Reset();
  const uint32_t media = UIValue(kPaperViewKey) == 0 ? kMediaKey : kOtherMediaKey;
  if (Text(media) == "Vespin") Publish(kPhotoTip);
}

void GPhotoMediaTipRule::Evaluate(const GKeyList& changed, int32_t) {
  if (!On(changed, 0, {kMediaKey, kOtherMediaKey, kBackCoverKey, kPaperViewKey, kBackMediaKey})) return;
  ClearValue(stateKey_);
  bool applies = false;
  switch (UIValue(kPaperViewKey)) {
    case 0: applies = Text(kMediaKey) == "Vespin"; break;
    case 1: applies = Text(kOtherMediaKey) == "Vespin"; break;
    case 2: {
      const int16_t cover = Value(kBackCoverKey);
      applies = (cover == 1 && Text(kMediaKey) == "Vespin") || (cover == 2 && Text(kBackMediaKey) == "Vespin");
      break;
    }
    default: return;
  }
  RaiseValue(stateKey_, applies ? kDisabled : kHidden);
  WriteUI(messageKey_, applies ? static_cast<int16_t>(kPhotoTip) : 0);
}

GSpeedOptimizedTipRule::GSpeedOptimizedTipRule(GUISession* session) : GPairRule(session, 0x400000B6, 0x400000B7) {}

void GSpeedOptimizedTipRule::Evaluate(const GKeyList&, int32_t) {
  const bool plain = Text(kMediaKey) == "Plain";
  WriteUI(messageKey_, plain ? static_cast<int16_t>(kSpeedTip) : 0);
  RaiseValue(stateKey_, plain ? kDisabled : kEnabled);
}

void GFormToTrayRule::Reset() {
  auto* table = static_cast<GFormToTrayDatabase*>(
      session_->GetSettingsAccessor().FindFeature(kFormToTrayKey, GFormToTrayDatabase::kClassId));
  tablePresent_ = table && table->HasNonDefaultAssignments() ? 1 : 0;
}

void GFormToTrayRule::Evaluate(const GKeyList& changed, int32_t force) {
  if (!tablePresent_) return;
  auto* table = static_cast<GFormToTrayDatabase*>(
      session_->GetSettingsAccessor().FindFeature(kFormToTrayKey, GFormToTrayDatabase::kClassId));
  if (!table) return;
  // The printer chooses the tray from the table.
  Set(kSourceKey, kAutomaticTray);
  RaiseValue(kSourceStateKey, kDisabled);
  const bool differentFirst = Value(kDiffFirstKey) != 0;
  if (differentFirst) {
    Set(kOtherSourceKey, kAutomaticTray);
    RaiseValue(kOtherSourceStateKey, kDisabled);
  }
  if (!On(changed, force, {kMediaKey, kOtherMediaKey, kPaperKey, kFitKey, kFitPaperKey, kDiffFirstKey})) return;
  int16_t size = Value(kFitKey) != 0 ? Value(kFitPaperKey) : Value(kPaperKey);
  if (!table->IsFormAssigned(size)) {
    size = table->GetFirstNonDefaultForm();
    if (Value(kFitKey) != 0) Set(kFitKey, 0);
    Set(kPaperKey, size);
  }
  KeepMediaAssigned(kMediaKey, size);
  if (differentFirst) {
    KeepMediaAssigned(kOtherMediaKey, size);
    KeepMediaAssigned(kBackMediaKey, size);
  }
}

void GFormToTrayRule::KeepMediaAssigned(uint32_t mediaKey, int16_t size) {
  auto* table = static_cast<GFormToTrayDatabase*>(
      session_->GetSettingsAccessor().FindFeature(kFormToTrayKey, GFormToTrayDatabase::kClassId));
  const RWCString token = Text(mediaKey);
  const int16_t media = zkmedia::MediaIdOfToken(std::string(token.View()).c_str());
  if (!table || table->HasFormMediaPair(size, media)) return;
  const int16_t assigned = table->GetMediaTypeForForm(size);
  // Custom types and "Unspecified" have no token of their own.
  SetText(mediaKey, assigned > zkmedia::kLastMakerId ? RWCString("Plain") : zkmedia::MediaTokenOfId(assigned, RWCString()));
}

// ------------------------------------------------------------ device and permissions

GPermissionRule::GPermissionRule(GUISession* session) : GPairRule(session, 0x40000049, 0x4000004A) {}

void GPermissionRule::Evaluate(const GKeyList&, int32_t) {
  if (session_->GetAccessFlags() != 0) {
    Publish(kPermissionMessage);
  } else {
    ClearValue(stateKey_);
  }
}

void GDefaultsLinkRule::Evaluate(const GKeyList& changed, int32_t force) {
  if (!On(changed, force, {kDefaultsLinkKey, kLimitKey})) return;
  GSettingsAccessor defaults = session_->GetPrinterDefaultsAccessor();
  const int16_t link = Value(kDefaultsLinkKey);
  if (link == 1) {
    int16_t limit = 0;
    defaults.GetValue(kLimitKey, limit);
    Set(kLimitKey, limit);
  } else if (link == 0) {
    int16_t linked = 1;
    if (!defaults.GetValue(kDefaultsLinkedKey, linked)) linked = 1;
    if (linked != 0) Set(kLinkedKey, 0);
  }
}

void GBidiStatusRule::Reset() {
  GSettingsAccessor ui = session_->GetUIStateAccessor();
  ui.SetValue(kSetMessage, 0);
  ui.SetValue(kUnavailableMessage, 0);
  ClearValue(kSetState);
  ClearValue(kUnavailableState);
}

void GBidiStatusRule::Evaluate(const GKeyList&, int32_t) {
  const int16_t status = Value(kBidiStatusKey);
  if (status == 2) {
    WriteUI(kSetMessage, kBidiSetMessage);
  } else if (status == 0) {
    RaiseValue(kUnavailableState, kDisabled);
    WriteUI(kUnavailableMessage, kBidiUnavailableMessage);
  }
}

GTrueTypeBitmapRule::GTrueTypeBitmapRule(GUISession* session) : GPairRule(session, 0x4000004C, 0x4000004D) {}

void GTrueTypeBitmapRule::Evaluate(const GKeyList&, int32_t) {
  if (Value(kRenderingKey) != 3) return;  // 3: send page as raster
  Publish(kRasterMessage);
  Set(kTrueTypeAlsoKey, 0);
  Set(kBitmapTrueTypeKey, 0);
}

void GDeviceNameLinkRule::Evaluate(const GKeyList& changed, int32_t force) {
  if (!On(changed, force, {kOptionalDeviceKey})) return;
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  int16_t device = 0;
  if (!settings.GetValue(kDeviceNameKey, device)) return;
  settings.SetValue(kLinkedDeviceKey, device);
  session_->ApplySettings();
}

void GOrderedPrintingRule::Evaluate(const GKeyList& changed, int32_t) {
  if (!Contains(changed, kMediaKey)) return;
  // Whatever the media, a new one turns Ordered Printing off.
  Set(kOrderedPrintingKey, 0);
}

void GMarginsRule::ClearBoth() {
  WriteUI(kEmulateMessage, 0);
  WriteUI(kSymmetricMessage, 0);
  ClearValue(kEmulateState);
  ClearValue(kSymmetricState);
}

void GMarginsRule::Check() {
  ClearBoth();
  if (UIValue(kPaperViewKey) != 0) return;
  if (Value(kEmulateMarginsKey) != 0) {
    WriteUI(kSymmetricMessage, kEmulateOffMessage);
    RaiseValue(kSymmetricState, kDisabled);
  } else if (Value(kSymmetricMarginsKey) != 0) {
    WriteUI(kEmulateMessage, kSymmetricOffMessage);
    RaiseValue(kEmulateState, kDisabled);
  }
}

// Both hidden on the other pages' and the back cover's views.
void GMarginsRule::HideOrCheck() {
  if (UIValue(kPaperViewKey) != 0) {
    RaiseValue(kEmulateState, kHidden);
    RaiseValue(kSymmetricState, kHidden);
  } else {
    Check();
  }
}

void GMarginsRule::Reset() {
  ClearBoth();
  HideOrCheck();
}

void GMarginsRule::Evaluate(const GKeyList& changed, int32_t) {
  if (Contains(changed, kSymmetricMarginsKey) || Contains(changed, kEmulateMarginsKey)) {
    Check();
  } else if (Contains(changed, kPaperViewKey)) {
    ClearValue(kEmulateState);
    ClearValue(kSymmetricState);
    HideOrCheck();
  }
}

GGrayscaleLockRule::GGrayscaleLockRule(GUISession* session) : GPairRule(session, 0x400000BB, 0x400000BC) {}

void GGrayscaleLockRule::Evaluate(const GKeyList&, int32_t) {
  std::vector<int16_t> locked;
  session_->GetSettingsAccessor().GetValueList(kLockListKey, locked);
  if (std::find(locked.begin(), locked.end(), static_cast<int16_t>(kGrayscaleKey)) != locked.end()) {
    Publish(kLockMessage);
  }
}
