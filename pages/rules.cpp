/*
 * Keeps the document settings consistent with one another and tells the controls why a choice is
 * blocked. The rules read the current settings, reset those that no longer fit, and write states
 * and messages into the UI state. They share no fields and meet only in the session, so a setting
 * changed by one rule is what the next one reads. Reset has to run before Evaluate, because states
 * are mostly raised and a raise cannot lower what an earlier evaluation left. Some rules act on
 * any run, others only when one of their keys changed.
 */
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

namespace {

// Message ids are stored in the UI state as int16_t, so an id above 32767 would turn negative
// there.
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
  // The list holds standard ids only, which is why CheckPaperSize passes a form's id through
  // MapCustomPaperToStandardId before asking.
  for (int16_t id : {1, 6, 17, 23, 27, 40}) {
    if (paperId == id) return true;
  }
  return false;
}

bool Within(double value, double low, double high) { return value >= low && value <= high; }

}  // namespace

// ------------------------------------------------------------ GPairRule

void GPairRule::Reset() {
  // State and message go back to 0 together, so that no text from the last evaluation outlives its
  // cause.
  WriteUI(messageKey_, 0);
  ClearValue(stateKey_);
}

// The order of the list is the priority of the messages. The caller builds the whole list first,
// so all conditions are computed even when the first one holds. With 2 pages per sheet and Booklet
// Printing on, GScalingRule publishes 5109 and never reaches 5115. The answer 0 means that nothing
// matched, so an entry with message 0 would look like no match to the caller.
uint16_t GPairRule::FirstMatch(std::initializer_list<Match> matches) {
  for (const Match& match : matches) {
    if (!match.holds) continue;
    Publish(match.message);
    return match.message;
  }
  return 0;
}

int16_t GSettingsRule::Value(uint32_t key) const {
  // A key that GetValue does not fill reads as 0, so a test such as "pages per sheet is not 1"
  // holds for it.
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
  // A value not yet written reads as 0, which is also kEnabled for a state and view 0 for the
  // paper view.
  int16_t value = 0;
  session_->GetUIStateAccessor().GetValue(key, value);
  return value;
}

void GSettingsRule::WriteUI(uint32_t key, int16_t value) const { session_->GetUIStateAccessor().SetValue(key, value); }

bool GSettingsRule::Scaled() const {
  // As the scaling filter reads it: 0 and below print at normal size (the
  // model's default settings hold 0).
  const int16_t percent = Value(zkrules::kScaleKey);
  // So 0, -1 and 100 count as normal size, while 99 and 150 count as scaled.
  return percent > 0 && percent != 100;
}

// A forced run counts as a change of all the keys. A rule that must not react to force passes 0
// here, as GPhotoMediaTipRule does.
bool GSettingsRule::On(const GKeyList& changed, int32_t force, std::initializer_list<uint32_t> keys) {
  if (force) return true;
  return std::any_of(keys.begin(), keys.end(), [&](uint32_t key) { return Contains(changed, key) != 0; });
}

// ------------------------------------------------------------ layout

GPagesPerSheetRule::GPagesPerSheetRule(GUISession* session, GPropertyPage* finishing)
    : GPairRule(session, 0x40000028, 0x40000029), finishing_(finishing) {}

// Judged from the settings alone, whatever changed. When no condition holds nothing is written,
// and the pair keeps the zeros from Reset.
void GPagesPerSheetRule::Evaluate(const GKeyList&, int32_t) {
  FirstMatch({{Scaled(), kScaleMessage},
              {Value(zkrules::kBookletKey) != 0, kBookletMessage},
              {Value(zkrules::kFitKey) == 1, kFitMessage}});
}

GPrintDocumentOnTipRule::GPrintDocumentOnTipRule(GUISession* session) : GPairRule(session, 0x40000046, 0x40000047) {}

// Works in two steps: a newly chosen form of A2's size first selects A2 as the target paper, then
// the tip is published if target and document paper differ.
void GPrintDocumentOnTipRule::Evaluate(const GKeyList& changed, int32_t) {
  if (Value(zkrules::kFitKey) != 1) return;
  const int16_t paper = Value(zkrules::kPaperKey);
  // Acts only when the paper itself changed, so that a target the user picks afterwards is not
  // overwritten.
  if (Contains(changed, zkrules::kPaperKey) && paper >= zkrules::kFirstFormId) {
    // A form of A2's size (within a tenth of an inch) prints on A2.
    int16_t orientation = 0, resolution = 600;
    zkpaper::PaperGeometry(*session_, orientation, resolution);
    GMedia* medium = session_->GetSettingsAccessor().GetMediaForPaper(paper, orientation, resolution);
    // The resolution is a divisor below, so 0 must be kept out.
    if (medium && resolution > 0) {
      const GShortPoint size = *medium->GetPageSize();
      const double width = static_cast<double>(size.x) / resolution;
      const double height = static_cast<double>(size.y) / resolution;
      // The smaller side is compared first, so the form's orientation does not matter. At 600 dots
      // per inch a page of 14000 by 9900 dots measures 23.33 by 16.5 inches and passes.
      if (Within(std::min(width, height), 16.5, 16.6) && Within(std::max(width, height), 23.3, 23.4)) {
        Set(zkrules::kFitPaperKey, zkrules::kA2PaperId);
      }
    }
  }
  // The target is read again here, so an A2 just set above counts. The tip belongs to view 0 only.
  if (Value(zkrules::kFitPaperKey) != paper && UIValue(zkrules::kPaperViewKey) == 0)
    Publish(kFitTip);
}

GScalingRule::GScalingRule(GUISession* session) : GPairRule(session, 0x4000002B, 0x4000002C) {}

// The counterpart of GPagesPerSheetRule: scaling blocks pages per sheet there, and pages per sheet
// blocks scaling here, so a new layout option that excludes the others needs an entry in each of
// these lists.
void GScalingRule::Evaluate(const GKeyList&, int32_t) {
  FirstMatch({{Value(zkrules::kPagesPerSheetKey) != 1, kPagesMessage},
              {Value(zkrules::kBookletKey) != 0, kBookletMessage},
              {Value(zkrules::kFitKey) == 1, kFitMessage}});
}

GPrintDocumentOnRule::GPrintDocumentOnRule(GUISession* session)
    : GPairRule(session, 0x40000031, 0x40000032), paper_(std::make_unique<GPaperSizeFeature>(session)) {}

GPrintDocumentOnRule::~GPrintDocumentOnRule() = default;

void GPrintDocumentOnRule::Evaluate(const GKeyList&, int32_t) {
  // Later conditions are only looked at when the earlier ones fail.
  if (FirstMatch({{Value(zkrules::kPagesPerSheetKey) != 1, kPagesMessage},
                  {Value(zkrules::kBookletKey) != 0, kBookletMessage},
                  {Scaled(), kScaleMessage}}) != 0) {
    return;
  }
  // Reached only when no layout conflict was published, so this message never replaces one of
  // those.
  if (paper_->NeedsFit(Value(zkrules::kPaperKey))) Publish(kAlwaysFitMessage);
}

GBookletRule::GBookletRule(GUISession* session) : GPairRule(session, 0x4000002E, 0x4000002F) {}

// The state is raised even when Booklet Printing is already off, because the control must still be
// disabled or hidden. The settings change only on the step from on to off: without the early
// return, each later run would force a duplex choice of the user's back to 2. A duplex value of 0
// stays 0, any other becomes 2.
void GBookletRule::SwitchOff(int16_t level) {
  RaiseValue(stateKey_, level);
  if (Value(zkrules::kBookletKey) == 0) return;
  Set(zkrules::kBookletKey, 0);
  if (Value(zkrules::kDuplexKey) != 0) Set(zkrules::kDuplexKey, 2);
}

void GBookletRule::Evaluate(const GKeyList&, int32_t) {
  // Any value but 1, a missing one included, hides the control and skips the checks below.
  if (Value(zkrules::kBookletAllowedKey) != 1) {
    SwitchOff(kHidden);
    return;
  }
  const int16_t paper = Value(zkrules::kPaperKey);
  // The first entry that holds gives the message, so duplex 0 hides every later cause. With duplex
  // 1, normal size, no stapling, one page per sheet, no target paper and paper 5, only the last
  // entry holds: Booklet Printing goes off if it was on, and the message is 5116.
  const Match matches[] = {{Value(zkrules::kDuplexKey) == 0, zkrules::kNoTipMessage},
                           {Scaled(), kScaleMessage},
                           {Value(zkrules::kStapleKey) == 1, kStapleMessage},
                           {Value(zkrules::kPagesPerSheetKey) != 1, kPagesMessage},
                           {Value(zkrules::kFitKey) == 1, kFitMessage},
                           {paper != 1 && paper != 23, kBookletPaperMessage}};
  // A match here must also switch the setting off, which FirstMatch does not do.
  const Match* match = std::find_if(std::begin(matches), std::end(matches), [](const Match& m) { return m.holds; });
  if (match != std::end(matches)) {
    SwitchOff(kDisabled);
    WriteUI(messageKey_, static_cast<int16_t>(match->message));
  } else {
    // Evaluate can run several times after one Reset. A state raised in an earlier pass must fall
    // again once another rule has removed its cause.
    ClearValue(stateKey_);
  }
  // The sheet order (288) stays as the device mode holds it: no control
  // shows it, and a sheet closed with OK must print what it was given.
}

GBackCoverBookletRule::GBackCoverBookletRule(GUISession* session) : GPairRule(session, 0x400000A8, 0x400000A9) {}

// Affects only what view 2 shows; the booklet setting itself stays as it is.
void GBackCoverBookletRule::Evaluate(const GKeyList&, int32_t) {
  if (UIValue(zkrules::kPaperViewKey) == 2 && Value(zkrules::kBookletKey) != 0)
    Publish(kBackCoverBookletMessage);
}

// ------------------------------------------------------------ trays and media

GTrayMediaRule::GTrayMediaRule(GUISession* session)
    : GSettingsRule(session), sources_(std::make_unique<GPaperSourceFeature>(session)) {}

GTrayMediaRule::~GTrayMediaRule() = default;

// GFormToTrayRule raises the first two of these states as well but does not clear them in its own
// Reset, so it depends on this one.
void GTrayMediaRule::Reset() {
  for (uint32_t key :
       {zkrules::kSourceStateKey, zkrules::kOtherSourceStateKey, zkrules::kBackSourceStateKey})
    ClearValue(key);
}

// The order saves the user needless notices. A tray that is not available becomes automatic first,
// so the later checks do not complain about it. A source that the media check has moved to the
// safe tray no longer counts as manual when the paper size is checked.
void GTrayMediaRule::Evaluate(const GKeyList& changed, int32_t force) {
  CheckAvailability(changed, force);
  CheckMediaType(changed);
  CheckPaperSize(changed, force);
}

void GTrayMediaRule::CheckAvailability(const GKeyList& changed, int32_t force) {
  if (!On(changed, force,
          {zkrules::kOptionalDeviceKey, zkrules::kSourceKey, zkrules::kOtherSourceKey,
           zkrules::kDeviceTriggerKey}))
    return;
  const std::vector<int16_t> trays = sources_->ListSources();
  if (std::find(trays.begin(), trays.end(), Value(zkrules::kSourceKey)) == trays.end())
    Set(zkrules::kSourceKey, zkrules::kAutomaticTray);
}

void GTrayMediaRule::CheckMediaType(const GKeyList& changed) {
  struct Pair {
    uint32_t source, media, state;
  };
  static constexpr Pair kPairs[] = {
      {zkrules::kSourceKey, zkrules::kMediaKey, zkrules::kSourceStateKey},
      {zkrules::kOtherSourceKey, zkrules::kOtherMediaKey, zkrules::kOtherSourceStateKey},
      {zkrules::kBackSourceKey, zkrules::kBackMediaKey, zkrules::kBackSourceStateKey}};
  // At most one pair is examined in a run, the first in table order with a changed source or media
  // type, so at most one notice appears. Force plays no part: without a change nothing is checked.
  for (const Pair& pair : kPairs) {
    if (!Contains(changed, pair.source) && !Contains(changed, pair.media)) continue;
    if (Value(pair.source) == zkrules::kManualTray && !(Text(pair.media) == "Plain")) {
      TellUser(kTrayMediaNotice);
      Set(pair.source, zkrules::kSafeTray);
      RaiseValue(pair.state, kDisabled);
    }
    return;
  }
}

void GTrayMediaRule::CheckPaperSize(const GKeyList& changed, int32_t force) {
  if (!On(changed, force,
          {zkrules::kPaperKey, zkrules::kSourceKey, zkrules::kFitKey, zkrules::kFitPaperKey}))
    return;
  // With Print Document On active the sheet comes in the target's size, so that is what the tray
  // has to take. A document on paper 5 with target 1 passes for the manual tray, although 5 is not
  // in its list.
  int16_t size =
      Value(zkrules::kFitKey) != 0 ? Value(zkrules::kFitPaperKey) : Value(zkrules::kPaperKey);
  // A form's own id would fail the list, so a form of a standard size is judged by the standard
  // id.
  if (size >= zkrules::kFirstFormId) MapCustomPaperToStandardId(size, *session_);
  if (Value(zkrules::kSourceKey) != zkrules::kManualTray || ManualTrayPaper(size)) return;
  TellUser(kTraySizeNotice);
  Set(zkrules::kSourceKey, zkrules::kSafeTray);
  RaiseValue(zkrules::kSourceStateKey, kDisabled);
}

GDuplexMediaRule::GDuplexMediaRule(GUISession* session) : GPairRule(session, 0x4000001F, 0x40000020) {}

// Asks first and publishes afterwards, so that the state and message fit the settings the user's
// answer leaves behind.
void GDuplexMediaRule::Evaluate(const GKeyList& changed, int32_t force) {
  if (Value(zkrules::kManualDuplexKey) == 0) {
    RaiseValue(stateKey_, kHidden);
    WriteUI(messageKey_, 0);
    return;
  }
  // Limited to a change of duplex or media type, or a forced run, so that unrelated changes do not
  // bring the question back.
  if (On(changed, force, {zkrules::kDuplexKey, zkrules::kMediaKey}) &&
      Value(zkrules::kDuplexKey) != 0 && Text(zkrules::kMediaKey) == "Clarent") {
    // Cancel has put back every setting of the action.
    if (AskUser(kDuplexQuestion)) Set(zkrules::kDuplexKey, 0);
  }
  uint16_t message = 0;
  // The type is read again because Cancel may have restored another one; the control then stays
  // enabled with message 0. After OK the type is still "Clarent", so duplex is 0, the state 1 and
  // the message 5112.
  if (Text(zkrules::kMediaKey) == "Clarent") {
    RaiseValue(stateKey_, kDisabled);
    message = kDuplexMediaMessage;
  }
  WriteUI(messageKey_, static_cast<int16_t>(message));
}

GSameTrayRule::GSameTrayRule(GUISession* session) : GPairRule(session, 0x40000097, 0x40000098) {}

void GSameTrayRule::Reset() { ClearValue(stateKey_); }

void GSameTrayRule::Evaluate(const GKeyList&, int32_t) {
  const int16_t view = UIValue(zkrules::kPaperViewKey);
  const int16_t cover = Value(zkrules::kBackCoverKey);
  // The back cover has a media type of its own only when this setting is 2; GPhotoMediaTipRule
  // chooses its key in the same way. Otherwise there is nothing to match.
  if (view == 2 && cover != 2) return;
  uint16_t message = 0;
  const int16_t first = Value(zkrules::kSourceKey);
  if (view == 2) {
    const int16_t back = Value(zkrules::kBackSourceKey);
    // Pages that share a tray must share its media type, so the type is copied along. The first
    // tray is tried before the other one: if all three sources name the same tray, the type comes
    // from kMediaKey and the message is 5166.
    if (back != zkrules::kAutomaticTray && back == first) {
      SetText(zkrules::kBackMediaKey, Text(zkrules::kMediaKey));
      message = kBackFirstTrayMessage;
    } else if (back == Value(zkrules::kOtherSourceKey)) {
      SetText(zkrules::kBackMediaKey, Text(zkrules::kOtherMediaKey));
      message = kBackOtherTrayMessage;
    }
    // Raising to kEnabled creates a missing value but lowers nothing; a 1 from an earlier pass
    // stays until Reset.
    RaiseValue(stateKey_, message ? kDisabled : kEnabled);
  } else if (view == 1) {
    const int16_t other = Value(zkrules::kOtherSourceKey);
    // Two automatic choices are not taken as the same tray here, so each keeps its own type.
    if (other != zkrules::kAutomaticTray && other == first) {
      SetText(zkrules::kOtherMediaKey, Text(zkrules::kMediaKey));
      message = kOtherTrayMessage;
    }
    RaiseValue(stateKey_, message ? kDisabled : kEnabled);
  }
  // View 0 changes no type and comes straight here, which clears the message left by another view.
  WriteUI(messageKey_, static_cast<int16_t>(message));
}

GPhotoMediaTipRule::GPhotoMediaTipRule(GUISession* session) : GPairRule(session, 0x40000094, 0x40000095) {}

void GPhotoMediaTipRule::Reset() {
  GPairRule::Reset();
  // Evaluate returns early when none of its keys changed, so the tip is published here already.
  // Otherwise a change of some unrelated setting would make it vanish.
  const uint32_t media =
      UIValue(zkrules::kPaperViewKey) == 0 ? zkrules::kMediaKey : zkrules::kOtherMediaKey;
  if (Text(media) == "Vespin") Publish(kPhotoTip);
}

void GPhotoMediaTipRule::Evaluate(const GKeyList& changed, int32_t) {
  if (!On(changed, 0,
          {zkrules::kMediaKey, zkrules::kOtherMediaKey, zkrules::kBackCoverKey,
           zkrules::kPaperViewKey, zkrules::kBackMediaKey}))
    return;
  // The state may still be 2 from a pass in which the tip did not apply, and a raise to 1 could
  // not replace that.
  ClearValue(stateKey_);
  bool applies = false;
  switch (UIValue(zkrules::kPaperViewKey)) {
    case 0:
      applies = Text(zkrules::kMediaKey) == "Vespin";
      break;
    case 1:
      applies = Text(zkrules::kOtherMediaKey) == "Vespin";
      break;
    case 2: {
      const int16_t cover = Value(zkrules::kBackCoverKey);
      // Back cover setting 1 goes by kMediaKey and 2 by the cover's own type; with any other value
      // no tip applies.
      applies = (cover == 1 && Text(zkrules::kMediaKey) == "Vespin") ||
                (cover == 2 && Text(zkrules::kBackMediaKey) == "Vespin");
      break;
    }
    default: return;
  }
  // Here 1 shows the tip and 2 hides it, so the state is never left at 0 once a view from 0 to 2
  // has been judged.
  RaiseValue(stateKey_, applies ? kDisabled : kHidden);
  WriteUI(messageKey_, applies ? static_cast<int16_t>(kPhotoTip) : 0);
}

GSpeedOptimizedTipRule::GSpeedOptimizedTipRule(GUISession* session) : GPairRule(session, 0x400000B6, 0x400000B7) {}

// Needs no look at the changed keys, since the media type alone decides. State 1 stands for a
// visible tip here, not for a conflict.
void GSpeedOptimizedTipRule::Evaluate(const GKeyList&, int32_t) {
  const bool plain = Text(zkrules::kMediaKey) == "Plain";
  WriteUI(messageKey_, plain ? static_cast<int16_t>(kSpeedTip) : 0);
  RaiseValue(stateKey_, plain ? kDisabled : kEnabled);
}

void GFormToTrayRule::Reset() {
  auto* table = static_cast<GFormToTrayDatabase*>(session_->GetSettingsAccessor().FindFeature(
      zkrules::kFormToTrayKey, GFormToTrayDatabase::kClassId));
  // Decided once per evaluation, so all its passes agree. A missing table and one with nothing but
  // default assignments both count as absent.
  tablePresent_ = table && table->HasNonDefaultAssignments() ? 1 : 0;
}

void GFormToTrayRule::Evaluate(const GKeyList&, int32_t) {
  if (!tablePresent_) return;
  auto* table = static_cast<GFormToTrayDatabase*>(session_->GetSettingsAccessor().FindFeature(
      zkrules::kFormToTrayKey, GFormToTrayDatabase::kClassId));
  // The table is looked up afresh rather than kept from Reset, so it may be gone by now.
  if (!table) return;
  // The printer chooses the tray from the table; the document's paper and
  // type stay its own (a paper no tray holds is the printer's to ask for).
  Set(zkrules::kSourceKey, zkrules::kAutomaticTray);
  RaiseValue(zkrules::kSourceStateKey, kDisabled);
  const bool differentFirst = Value(zkrules::kDiffFirstKey) != 0;
  // The other pages' source matters only with a different first page; without one it is left
  // untouched.
  if (differentFirst) {
    Set(zkrules::kOtherSourceKey, zkrules::kAutomaticTray);
    RaiseValue(zkrules::kOtherSourceStateKey, kDisabled);
  }
}

// ------------------------------------------------------------ device and permissions

GPermissionRule::GPermissionRule(GUISession* session) : GPairRule(session, 0x40000049, 0x4000004A) {}

// The state key 0x40000049 is also zkqs::kLockKey in pages/quickset.h, so the two must change
// together.
void GPermissionRule::Evaluate(const GKeyList&, int32_t) {
  if (session_->GetAccessFlags() != 0) {
    Publish(kPermissionMessage);
  } else {
    ClearValue(stateKey_);
  }
}

void GDefaultsLinkRule::Evaluate(const GKeyList& changed, int32_t force) {
  // The limit is a trigger as well as the link: while the link is 1, a limit changed by hand is
  // overwritten with the printer's default again.
  if (!On(changed, force, {zkrules::kDefaultsLinkKey, zkrules::kLimitKey})) return;
  GSettingsAccessor defaults = session_->GetPrinterDefaultsAccessor();
  const int16_t link = Value(zkrules::kDefaultsLinkKey);
  if (link == 1) {
    int16_t limit = 0;
    defaults.GetValue(zkrules::kLimitKey, limit);
    Set(zkrules::kLimitKey, limit);
  } else if (link == 0) {
    int16_t linked = 1;
    // A default that cannot be read counts as linked, so only a stored 0 leaves kLinkedKey alone.
    if (!defaults.GetValue(zkrules::kDefaultsLinkedKey, linked)) linked = 1;
    if (linked != 0) Set(zkrules::kLinkedKey, 0);
  }
}

void GBidiStatusRule::Reset() {
  GSettingsAccessor ui = session_->GetUIStateAccessor();
  ui.SetValue(kSetMessage, 0);
  ui.SetValue(kUnavailableMessage, 0);
  ClearValue(kSetState);
  ClearValue(kUnavailableState);
}

// Status 2 writes a message without raising a state, status 0 disables and explains, and other
// values leave the zeros from Reset.
void GBidiStatusRule::Evaluate(const GKeyList&, int32_t) {
  const int16_t status = Value(zkrules::kBidiStatusKey);
  if (status == 2) {
    WriteUI(kSetMessage, kBidiSetMessage);
  } else if (status == 0) {
    RaiseValue(kUnavailableState, kDisabled);
    WriteUI(kUnavailableMessage, kBidiUnavailableMessage);
  }
}

GTrueTypeBitmapRule::GTrueTypeBitmapRule(GUISession* session) : GPairRule(session, 0x4000004C, 0x4000004D) {}

void GTrueTypeBitmapRule::Evaluate(const GKeyList&, int32_t) {
  if (Value(zkrules::kRenderingKey) != 3) return;  // 3: send page as raster
  Publish(kRasterMessage);
  // Repeated on each run, so neither option can stay on while rendering is 3. Their former values
  // are not kept, and leaving raster mode does not bring them back.
  Set(zkrules::kTrueTypeAlsoKey, 0);
  Set(zkrules::kBitmapTrueTypeKey, 0);
}

void GDeviceNameLinkRule::Evaluate(const GKeyList& changed, int32_t force) {
  if (!On(changed, force, {zkrules::kOptionalDeviceKey})) return;
  GSettingsAccessor settings = session_->GetSettingsAccessor();
  int16_t device = 0;
  // Without a device name there is nothing to link, and the settings are not applied either.
  if (!settings.GetValue(zkrules::kDeviceNameKey, device)) return;
  settings.SetValue(zkrules::kLinkedDeviceKey, device);
  // Must follow the write above, so that the linked device is among the settings applied.
  session_->ApplySettings();
}

void GOrderedPrintingRule::Evaluate(const GKeyList& changed, int32_t) {
  // Force is ignored on purpose of the test: a forced run without a media change leaves Ordered
  // Printing as it was.
  if (!Contains(changed, zkrules::kMediaKey)) return;
  // Whatever the media, a new one turns Ordered Printing off.
  Set(zkrules::kOrderedPrintingKey, 0);
}

void GMarginsRule::ClearBoth() {
  WriteUI(kEmulateMessage, 0);
  WriteUI(kSymmetricMessage, 0);
  ClearValue(kEmulateState);
  ClearValue(kSymmetricState);
}

void GMarginsRule::Check() {
  // Clearing first lets the disabled side change over: when one option goes off and the other on,
  // the old state would otherwise stay raised.
  ClearBoth();
  if (UIValue(zkrules::kPaperViewKey) != 0) return;
  // The two options exclude each other, and the one that is on disables the other. If both are on,
  // emulated margins win and only the symmetrical control is disabled.
  if (Value(zkrules::kEmulateMarginsKey) != 0) {
    WriteUI(kSymmetricMessage, kEmulateOffMessage);
    RaiseValue(kSymmetricState, kDisabled);
  } else if (Value(zkrules::kSymmetricMarginsKey) != 0) {
    WriteUI(kEmulateMessage, kSymmetricOffMessage);
    RaiseValue(kEmulateState, kDisabled);
  }
}

// Both hidden on the other pages' and the back cover's views.
void GMarginsRule::HideOrCheck() {
  if (UIValue(zkrules::kPaperViewKey) != 0) {
    RaiseValue(kEmulateState, kHidden);
    RaiseValue(kSymmetricState, kHidden);
  } else {
    Check();
  }
}

void GMarginsRule::Reset() {
  ClearBoth();
  // The states are worked out here already, because Evaluate does nothing unless a margin setting
  // or the view changed.
  HideOrCheck();
}

void GMarginsRule::Evaluate(const GKeyList& changed, int32_t) {
  if (Contains(changed, zkrules::kSymmetricMarginsKey) ||
      Contains(changed, zkrules::kEmulateMarginsKey)) {
    Check();
  } else if (Contains(changed, zkrules::kPaperViewKey)) {
    // On the way back to view 0 both states may hold 2, which would outrank the 1 that Check
    // raises.
    ClearValue(kEmulateState);
    ClearValue(kSymmetricState);
    HideOrCheck();
  }
}

GGrayscaleLockRule::GGrayscaleLockRule(GUISession* session) : GPairRule(session, 0x400000BB, 0x400000BC) {}

void GGrayscaleLockRule::Evaluate(const GKeyList&, int32_t) {
  std::vector<int16_t> locked;
  session_->GetSettingsAccessor().GetValueList(zkrules::kLockListKey, locked);
  // The lock list holds setting keys as int16_t, so the key is cast to the same width before the
  // search. An empty list locks nothing.
  if (std::find(locked.begin(), locked.end(), static_cast<int16_t>(zkrules::kGrayscaleKey)) !=
      locked.end()) {
    Publish(kLockMessage);
  }
}
