/*
 * Builds the inputs of the PCL 5 tests: a configuration cut down or altered by the options, single
 * media, and the document and page states. Each public builder makes a new object per call, and
 * the page state gets its medium from the medium builder. Media lookups go to a separate
 * configuration kept for the whole run, so changes to a test's own configuration do not reach
 * them.
 */
#include "pcl5model.h"

#include "config/capabil.h"
#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/media.h"
#include "config/valattr.h"

namespace zktest {

namespace {

// Drops a node of the configuration, when there.
void Drop(MPersistentObject* parent, uint32_t key) {
  if (MPersistentObject* node = parent ? parent->RemoveByKey(key) : nullptr) {
    MPersistentObject::DeleteIfUnheld(node);
  }
}

// The model's media pool, built once.
GMediaPool* ModelPool() {
  static GConfiguration* const model = zkmodel::BuildBackEndConfiguration();
  return static_cast<GMediaPool*>(model->FindByKey(189));
}

// The test's custom size at 600 dpi: 3000 x 4200 dots, margins left 120,
// top 100, right 80, bottom 200, turned as the model turns its media.
GMedia* Custom(int32_t orientation, const char* deviceName) {
  const bool sideways = orientation == 90 || orientation == 270;
  const int16_t w = sideways ? 4200 : 3000;
  const int16_t h = sideways ? 3000 : 4200;
  // Turned a quarter, the portrait top margin becomes the left one.
  const int16_t left = sideways ? 100 : 120;
  // The other margins turn along: top takes the portrait right (80), right the bottom (200),
  // bottom the left (120). 90 and 270 degrees share these values; 180 keeps the portrait ones.
  const int16_t top = sideways ? 80 : 100;
  const int16_t right = sideways ? 200 : 80;
  const int16_t bottom = sideways ? 120 : 200;
  // Printable area: 2800 x 3900 upright (3000 - 120 - 80, 4200 - 100 - 200), 3900 x 2800 sideways.
  const GShortPoint extent(static_cast<int16_t>(w - left - right),
                           static_cast<int16_t>(h - top - bottom));
  return new GMedia("paper", {w, h}, extent, {left, top}, orientation, kCustom, 600, 600, 259, 0,
                    nullptr, deviceName);
}

}  // namespace

GConfiguration* Pcl5Configuration(const Pcl5ModelOptions& options) {
  GConfiguration* configuration = zkmodel::BuildBackEndConfiguration();
  MPersistentObject* group = configuration->FindByKey(112);
  if (!options.deviceSettingsSet) {
    Drop(group, 136);
  } else if (MPersistentObject* found = group ? group->FindByKey(136) : nullptr) {
    auto* settings = static_cast<GCapabilities*>(found);
    // Clearing first leaves exactly the listed bits set; an empty list keeps the node with no
    // bits, unlike dropping it.
    for (uint32_t bit = 0; bit < settings->GetBitCount(); ++bit) settings->Clear(bit);
    for (const uint32_t bit : options.deviceSettings) settings->Set(bit);
  }
  if (!options.formMap) Drop(configuration, 192);
  if (!options.mediaTypeList) Drop(configuration, 196);
  return configuration;
}

GMedia* Pcl5Medium(int16_t paperId, int32_t orientation, const char* deviceName) {
  GMedia* medium = nullptr;
  if (paperId == kCustom) {
    medium = Custom(orientation, deviceName);
  } else {
    // The pool's entry is shared between calls, so the setters below must work on a copy.
    const GMedia* listed = ModelPool()->FindMedia(paperId, orientation, 600);
    // A paper the model does not list gets the custom geometry under its id.
    medium = listed ? new GMedia(*listed) : Custom(orientation, deviceName);
    // Needed for the fallback, which Custom built with kCustom as its id.
    medium->SetMediaId(paperId);
    medium->SetDeviceName(deviceName ? deviceName : "");
  }
  medium->SetKey(259);
  return medium;
}

GState* Pcl5DocumentState(int16_t duplex, int16_t resolution) {
  auto* state = new GState(246);
  auto* group = new GState(249);
  group->Add(new GValueAttribute(resolution, 323));
  group->Add(new GValueAttribute(resolution, 324));
  group->Add(new GValueAttribute(2, 325));
  state->Add(group);
  state->Add(new GValueAttribute(duplex, 253));
  return state;
}

GState* Pcl5PageState(const Pcl5Page& page) {
  auto* state = new GState(256);
  state->Add(new GValueAttribute(page.orientation, 265));
  state->Add(new GValueAttribute(page.duplex, 253));
  state->Add(new GValueAttribute(page.copies, 257));
  // Source 0 is still added; only a negative one leaves the attribute out.
  if (page.source >= 0) state->Add(new GValueAttribute(page.source, 258));
  if (page.medium) state->Add(Pcl5Medium(page.paperId, page.orientation, page.deviceName));
  return state;
}

}  // namespace zktest
