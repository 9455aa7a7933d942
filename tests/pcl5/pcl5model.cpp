#include "pcl5model.h"

#include <vector>

#include "config/capabil.h"
#include "config/dither.h"
#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/media.h"
#include "config/valattr.h"
#include "persist/passoc.h"
#include "persist/pvalues.h"

namespace zktest {

namespace {

struct Paper {
  int16_t id;
  int16_t width, height;  // portrait, in dots at 600 dpi
  int16_t left, top, right, bottom;
  const char* templ;  // selection template of the form map
  int16_t code;
};

const Paper kPapers[] = {
    {kLetter, 5100, 6600, 100, 100, 100, 200, "#1B&l2A", 2},
    {kA4, 4960, 7014, 100, 100, 100, 200, "#1B&l26A", 26},
    {kCustom, 3000, 4200, 120, 100, 80, 200, nullptr, 0},
    {kCustomReference, 7200, 10800, 100, 100, 100, 100, nullptr, 0},
};

const Paper& Find(int16_t id) {
  for (const Paper& p : kPapers) {
    if (p.id == id) return p;
  }
  return kPapers[0];
}

GMedia* Make(const Paper& p, int32_t orientation, const char* deviceName) {
  const bool sideways = orientation == 90 || orientation == 270;
  const int16_t w = sideways ? p.height : p.width;
  const int16_t h = sideways ? p.width : p.height;
  // Turned a quarter, the portrait top margin becomes the left one.
  const int16_t left = sideways ? p.top : p.left;
  const int16_t top = sideways ? p.right : p.top;
  const int16_t right = sideways ? p.bottom : p.right;
  const int16_t bottom = sideways ? p.left : p.bottom;
  return new GMedia("paper", {w, h}, {static_cast<int16_t>(w - left - right),
                                      static_cast<int16_t>(h - top - bottom)},
                    {left, top}, orientation, p.id, 600, 600, 259, 0, nullptr, deviceName);
}

}  // namespace

GConfiguration* Pcl5Configuration(const Pcl5ModelOptions& options) {
  auto* configuration = new GConfiguration(198);
  if (options.deviceSettingsSet) {
    auto* group = new GConfiguration(112);
    auto* settings = new GCapabilities(136, 12);
    for (const uint32_t bit : options.deviceSettings) settings->Set(bit);
    group->Add(settings);
    configuration->Add(group);
  }
  if (options.formMap) {
    auto* forms = new MAssociationList(192);
    for (const Paper& p : kPapers) {
      if (!p.templ) continue;
      forms->AddAssociation(new MPersistentAssociation(
          new GValueAttribute(p.id, 0), new GSelectionString(p.templ, p.code, 0), 0));
    }
    configuration->Add(forms);
  }
  auto* sources = new MAssociationList(85);
  sources->AddAssociation(
      new MPersistentAssociation(new GValueAttribute(15, 0), new GValueAttribute(4, 0), 0));
  configuration->Add(sources);
  auto* pool = new GMediaPool(189);
  for (const int16_t id : {kLetter, kA4, kCustomReference}) {
    for (const int32_t orientation : {0, 90}) pool->Add(Make(Find(id), orientation, nullptr));
  }
  configuration->Add(pool);
  if (options.mediaTypeList) {
    auto* types = new GConfiguration(196);
    types->Add(new GSelectionString("Glossy", 7, 0));
    types->Add(new GSelectionString("Plain", 0, 0));
    configuration->Add(types);
  }
  auto* matrices = new GConfiguration(330);
  std::vector<uint8_t> cells(64);
  for (size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<uint8_t>(i * 4);
  matrices->Add(new GDitherMatrix(8, 8, cells.data(), 600, 0));
  configuration->Add(matrices);
  return configuration;
}

GMedia* Pcl5Medium(int16_t paperId, int32_t orientation, const char* deviceName) {
  GMedia* medium = Make(Find(paperId), orientation, deviceName);
  medium->SetMediaId(paperId);
  return medium;
}

GState* Pcl5DocumentState(int16_t duplex, int16_t resolution) {
  auto* state = new GState(246);
  auto* group = new GState(249);
  group->Add(new GValueAttribute(resolution, 323));
  group->Add(new GValueAttribute(resolution, 324));
  state->Add(group);
  state->Add(new GValueAttribute(duplex, 253));
  return state;
}

GState* Pcl5PageState(const Pcl5Page& page) {
  auto* state = new GState(256);
  state->Add(new GValueAttribute(page.orientation, 265));
  state->Add(new GValueAttribute(page.duplex, 253));
  state->Add(new GValueAttribute(page.copies, 257));
  if (page.source >= 0) state->Add(new GValueAttribute(page.source, 258));
  if (page.medium) state->Add(Pcl5Medium(page.paperId, page.orientation, page.deviceName));
  return state;
}

}  // namespace zktest
