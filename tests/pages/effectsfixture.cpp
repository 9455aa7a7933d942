/*
 * Builds the in-memory settings and device configuration on which the Effects page tests run, and
 * reads the results back. The settings and configuration builders extend the Paper page's trees
 * and feed the EffectsSheet constructor, which hands them to PaperSheet. Tests then change the
 * current settings through SetText, or add groups made by Watermark to the session's pool. Names,
 * Member, MemberValue and MemberText walk that pool, so they see what the page and its dialog have
 * stored there.
 */
#include "effectsfixture.h"

#include "config/attrcomp.h"
#include "config/media.h"
#include "config/rangeattr.h"
#include "config/valattr.h"
#include "pages/watermark.h"
#include "services/svctree.h"

namespace zktest {

namespace {
// Starts with no watermark: the list is empty, the mode is 2 and the selected name is empty, the
// same state that choosing " (none)" on the page gives. A new tree is built on each call.
MPersistentObject* EffectsSettings() {
  MPersistentObject* s = PaperSettings();
  s->Add(new GValueAttribute(0, 271));
  s->Add(new GValueAttribute(0, 915));
  auto* watermarks = new GAttributeComposite(366);
  watermarks->Add(new GAttributeComposite(zkwm::kListKey));
  s->Add(watermarks);
  auto* selection = new GAttributeComposite(379);
  selection->Add(new GValueAttribute(2, zkwm::kModeKey));
  selection->Add(new GStringAttribute("", zkwm::kSelectedKey));
  s->Add(selection);
  return s;
}

MPersistentObject* EffectsConfiguration(bool colour) {
  MPersistentObject* c = PaperConfiguration();
  auto* resolutions = new GAttributeComposite(206);
  auto* first = new GAttributeComposite(0);
  first->Add(new GValueAttribute(600, 323));
  first->Add(new GValueAttribute(600, 324));
  resolutions->Add(first);
  c->Add(resolutions);
  // Half a Letter page each way.
  auto* pool = dynamic_cast<GMediaPool*>(c->FindByKey(189));
  for (int32_t orientation : {0, 90}) {
    const bool turned = orientation == 90;
    // Sizes are in dots at 600 per inch, so 2550 by 3300 is 4.25 by 5.5 inches. The turned entry
    // swaps the sides, giving the pool one for each orientation.
    const GShortPoint size(turned ? 3300 : 2550, turned ? 2550 : 3300);
    pool->Add(new GMedia("Half Letter", size, size, GShortPoint(0, 0), orientation, kHalfLetter, 600, 600));
  }
  // The limits the scale and font size tests run into: 25 to 400 here, 6 to 300 below.
  c->Add(new GRangeAttribute(25, 400, 1, 100, 200));
  c->Add(new GRangeAttribute(6, 300, 1, 100, zkwm::kSizeRangeKey));
  c->Add(new GValueAttribute(colour ? 1 : 0, zkwm::kColourAllowedKey));
  return c;
}
}  // namespace

// The caller chooses name, message, size and style; the rest is fixed, with the same 224 for
// shading and for each colour part.
MPersistentObject* Watermark(const char* name, const char* message, int16_t size, int16_t style) {
  auto* w = new GAttributeComposite(zkwm::kWatermarkKey);
  w->Add(new GStringAttribute(name, zkwm::kNameKey));
  w->Add(new GStringAttribute(message, zkwm::kMessageKey));
  w->Add(new GStringAttribute("Arial", zkwm::kFontKey));
  const std::pair<uint32_t, int16_t> values[] = {{zkwm::kCharSetKey, 0}, {zkwm::kStyleKey, style},
                                                 {zkwm::kSizeKey, size}, {zkwm::kAngleModeKey, 1},
                                                 {zkwm::kAngleKey, 0},   {zkwm::kShadingKey, 224},
                                                 {zkwm::kRedKey, 224},   {zkwm::kGreenKey, 224},
                                                 {zkwm::kBlueKey, 224}};
  // The table lists the key first, but GValueAttribute takes the value first.
  for (auto [key, value] : values) w->Add(new GValueAttribute(value, key));
  return w;
}

// The two settings arguments come from separate calls, so that they do not share one tree. The
// form is registered under the same number as the pool's paper.
EffectsSheet::EffectsSheet(bool colour)
    : PaperSheet(EffectsSettings(), EffectsSettings(), EffectsConfiguration(colour)) {
  services.forms.emplace_back(kHalfLetter, u"Half Letter");
}

void EffectsSheet::SetText(uint32_t key, const char* text) {
  session->GetSettingsAccessor().SetStringA(key, RWCString(text));
}

// A member without a name attribute appears as "?", which keeps it apart from the empty name of
// the " (none)" member.
std::vector<std::string> EffectsSheet::Names() {
  std::vector<std::string> names;
  zksvc::ForEachChild(session->GetWatermarkPool(), [&](MPersistentObject* member) {
    auto* name = dynamic_cast<GStringAttribute*>(member->FindByKey(zkwm::kNameKey));
    names.push_back(name ? name->GetValue().Data() : "?");
    return true;
  });
  return names;
}

MPersistentObject* EffectsSheet::Member(const char* name) {
  MPersistentObject* found = nullptr;
  zksvc::ForEachChild(session->GetWatermarkPool(), [&](MPersistentObject* member) {
    auto* text = dynamic_cast<GStringAttribute*>(member->FindByKey(zkwm::kNameKey));
    if (text && text->GetValue() == name) found = member;
    // Returning false ends the walk, so with equal names the first one counts.
    return found == nullptr;
  });
  return found;
}

int16_t EffectsSheet::MemberValue(const char* name, uint32_t key) {
  // A value no test expects, so a lookup that stores nothing cannot pass for a real 0.
  int16_t value = -999;
  zksvc::ValueOf(Member(name), key, value);
  return value;
}

// Gives "?" when the watermark or its text attribute is not found, so neither case looks like an
// empty text.
std::string EffectsSheet::MemberText(const char* name, uint32_t key) {
  MPersistentObject* member = Member(name);
  auto* text = member ? dynamic_cast<GStringAttribute*>(member->FindByKey(key)) : nullptr;
  return text ? text->GetValue().Data() : "?";
}

}  // namespace zktest
