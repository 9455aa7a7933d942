/*
 * Builds two kinds of attribute tree, the settings and a configuration with a media pool and one
 * resolution, and opens a GUI session on them. The sheet's constructor makes the settings twice,
 * one tree for the site and one for the services' defaults, and hands the site a raw pointer to
 * the configuration that the sheet keeps. The helpers then go through that session, so a test and
 * the code it exercises work on the same settings.
 */
#include "previewfixture.h"

#include "config/attrcomp.h"
#include "config/enumattr.h"
#include "config/gstate.h"
#include "config/media.h"
#include "config/valattr.h"

namespace zktest {

namespace {
struct PreviewPaper {
  int16_t id;
  const char* name;
  int16_t width, height;  // 1/600 inch
};
constexpr PreviewPaper kPapers[] = {
    {kPreviewLetter, "Letter", 5100, 6600}, {kPreviewHalfLetter, "Half Letter", 2550, 3300},
    {kEnvelope, "Envelope", 2475, 5700},    {kSpread11x17, "11x17", 6600, 10200},
    {kSpreadA3, "A3", 7016, 9921},
};
}  // namespace

MPersistentObject* PreviewSettings() {
  auto* s = new GAttributeComposite(360);
  // The pairs are key first but GValueAttribute takes the value first; both are integers, so
  // swapped arguments would still compile.
  const std::pair<uint32_t, int16_t> values[] = {
      {260, kPreviewLetter}, {265, 0}, {253, 0}, {308, 0}, {245, 0}, {279, 0}, {280, kPreviewLetter},
      {269, 100}, {270, 0}, {271, 0}, {272, kPreviewLetter}, {296, 0}, {252, 0}, {576, 0}, {575, 0},
      {278, 0}, {612, 0}, {982, 0}, {382, 0}, {285, 1}};
  for (auto [key, value] : values) s->Add(new GValueAttribute(value, key));
  // Keys 266 to 268 sit in a nested group, which is why SetLayout selects 329 before it writes.
  auto* layout = new GAttributeComposite(329);
  layout->Add(new GValueAttribute(1, 266));
  layout->Add(new GValueAttribute(0, 267));
  layout->Add(new GValueAttribute(0, 268));
  s->Add(layout);
  s->Add(new GStringAttribute("", 316));
  s->Add(new GStringAttribute("", 383));
  s->Add(new GAttributeComposite(378));
  auto* resolution = new GState(249);
  resolution->Add(new GValueAttribute(600, 323));
  resolution->Add(new GValueAttribute(600, 324));
  s->Add(resolution);
  s->Add(new GEnumAttribute(276));
  s->Add(new GAttributeComposite(283));
  return s;
}

MPersistentObject* PreviewConfiguration(int16_t resolution) {
  auto* c = new GAttributeComposite(0);
  auto* pool = new GMediaPool(189);
  for (const PreviewPaper& paper : kPapers) {
    for (int16_t orientation : {0, 90, 180, 270}) {
      // A quarter turn swaps the sides: Letter is 5100 by 6600 at 0 and 180, but 6600 by 5100 at
      // 90 and 270.
      const bool turned = orientation == 90 || orientation == 270;
      const GShortPoint size(turned ? paper.height : paper.width, turned ? paper.width : paper.height);
      pool->Add(new GMedia(paper.name, size, size, GShortPoint(0, 0), orientation, paper.id, 600, 600));
    }
  }
  c->Add(pool);
  auto* resolutions = new GAttributeComposite(206);
  auto* entry = new GAttributeComposite(0);
  entry->Add(new GValueAttribute(resolution, 323));
  entry->Add(new GValueAttribute(resolution, 324));
  resolutions->Add(entry);
  c->Add(resolutions);
  return c;
}

// The site's initializer uses services and configuration, so both must stay declared before it;
// the session is made last, once the defaults are in place.
PreviewSheet::PreviewSheet(int16_t resolution)
    : configuration(PreviewConfiguration(resolution)), site(&services, PreviewSettings(), configuration.get()) {
  services.defaults.reset(PreviewSettings());
  session = std::make_unique<GUISession>(&site);
}

PreviewSheet::~PreviewSheet() { session.reset(); }

int16_t PreviewSheet::Value(uint32_t key) {
  // GetValue's result is not checked, so -999 shows a lookup that wrote nothing.
  int16_t value = -999;
  session->GetSettingsAccessor().GetValue(key, value);
  return value;
}

void PreviewSheet::Set(uint32_t key, int16_t value) { session->GetSettingsAccessor().SetValue(key, value); }

void PreviewSheet::SetLayout(uint32_t key, int16_t value) {
  GSettingsAccessor layout = session->GetSettingsAccessor();
  layout.SelectGroup(329);
  layout.SetValue(key, value);
}

void PreviewSheet::AddWatermark(const char* name, int16_t angleMode, int16_t angle) {
  auto* watermark = new GAttributeComposite(380);
  watermark->Add(new GStringAttribute(name, 384));
  watermark->Add(new GStringAttribute(name, 385));
  watermark->Add(new GStringAttribute("Arial", 386));
  const std::pair<uint32_t, int16_t> values[] = {{387, 0},         {388, 1},   {390, 220}, {393, angleMode},
                                                 {394, angle},     {398, 255}, {399, 255}, {400, 255},
                                                 {403, 224}};
  for (auto [key, value] : values) watermark->Add(new GValueAttribute(value, key));
  // The watermark enters the pool before 383 names it, so the selection has an entry to refer to.
  static_cast<GAttributeComposite*>(session->GetWatermarkPool())->Add(watermark);
  session->GetSettingsAccessor().SetStringA(383, RWCString(name));
}

void PreviewSheet::NewAction() {
  session->BeginChange(nullptr);
  session->EndChange();
  // The pair above completes an empty change; this one stays open to record what the test does
  // next.
  session->BeginChange(nullptr);
}

}  // namespace zktest
