// GQualityMediaRule: the print quality that the first page's media allows.
#include <memory>

#include "pages/prtqual.h"
#include "pages/rules.h"
#include "pages/uisessn.h"

namespace {
// Derives from the media type whether Fast is allowed, whether the dry-time tip applies and which
// choice the media brings, then writes the first two to the UI state. Reset does this for a new
// run and Evaluate for each changed key that matters. States are cleared before each Publish, and
// quality goes through the choice feature, which sets the resolution along with it.
constexpr uint16_t kDryTimeTip = 5305;
constexpr uint16_t kNoFastMessage = 5119;
// Choice indexes as the radio group shows them.
constexpr int16_t kNormal = 1;
}  // namespace

GQualityMediaRule::GQualityMediaRule(GUISession* session)
    : GSettingsRule(session), quality_(std::make_unique<GPrintQualityChoiceFeature>(session)) {}

GQualityMediaRule::~GQualityMediaRule() = default;

GQualityMediaRule::Derived GQualityMediaRule::Derive() {
  const RWCString media = Text(zkrules::kMediaKey);
  const auto choice = static_cast<int16_t>(zkquality::ChoiceForMedia(media));
  if (media == "Plain" || media == "Opalise") return {0, true, choice};
  if (media == "Clarent") return {quality_->GetChoice() == kNormal ? kDryTimeTip : uint16_t{0}, true, choice};
  return {0, false, choice};
}

void GQualityMediaRule::Publish(const Derived& values) {
  WriteUI(kTipMessage, static_cast<int16_t>(values.tip));
  RaiseValue(kTipState, values.tip ? kHidden : kEnabled);
  WriteUI(kFastMessage, values.fastAllowed ? 0 : static_cast<int16_t>(kNoFastMessage));
  RaiseValue(kFastState, values.fastAllowed ? kEnabled : kDisabled);
}

void GQualityMediaRule::ClearStates() {
  ClearValue(kTipState);
  ClearValue(kFastState);
}

void GQualityMediaRule::Reset() {
  // States of an earlier run would otherwise outlive a media they no
  // longer fit: publishing only raises.
  ClearStates();
  Publish(Derive());
  // Writes the same choice again, because SetChoice also works out the resolution, which depends
  // on the media and the first page.
  quality_->SetChoice(quality_->GetChoice());
}

void GQualityMediaRule::Evaluate(const GKeyList& changed, int32_t) {
  for (uint32_t key : changed) {
    if (key == zkrules::kMediaKey || key == zkrules::kOtherMediaKey ||
        key == zkrules::kQuickSetNameKey || key == zkrules::kQualityKey) {
      ClearStates();
      const Derived values = Derive();
      Publish(values);
      // For a Quick Set or a quality change the choice stays as it was set.
      if (key == zkrules::kMediaKey || key == zkrules::kOtherMediaKey)
        quality_->SetChoice(values.defaultChoice);
    } else if (key == zkrules::kDiffFirstKey) {
      quality_->SetChoice(quality_->GetChoice());
    }
  }
}
