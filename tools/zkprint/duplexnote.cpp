#include "duplexnote.h"

#include "config/valattr.h"
#include "filters/mduplex.h"
#include "model/install.h"
#include "services/devmode.h"
#include "services/drvsrvcs.h"

namespace zkprint {

namespace {

// Passes longer than this are named by their rule, not page by page.
constexpr size_t kNamedPages = 8;

// A value setting of the printer's settings, in the document group (362)
// when it has it there; 0 when there is none.
int16_t SettingValue(MPersistentObject* tree, uint32_t key) {
  MPersistentObject* document = tree ? tree->FindByKey(362) : nullptr;
  MPersistentObject* found = document ? document->FindByKey(key) : nullptr;
  if (!found && tree) found = tree->FindByKey(key);
  return found && found->IsKindOf(GValueAttribute::kClassId) ? static_cast<GValueAttribute*>(found)->GetValue() : 0;
}

int16_t ConfigurationValue(MPersistentObject* configuration, uint32_t key) {
  MPersistentObject* found = configuration ? configuration->FindByKey(key) : nullptr;
  return found && found->IsKindOf(GValueAttribute::kClassId) ? static_cast<GValueAttribute*>(found)->GetValue() : 0;
}

}  // namespace

std::string PassPages(const std::vector<uint32_t>& positions, uint32_t count) {
  std::vector<uint32_t> pages;
  bool blank = false;
  for (uint32_t p : positions) {
    if (p > count) {
      blank = true;
    } else {
      pages.push_back(p);
    }
  }
  std::string named;
  if (pages.empty()) {
    named = "no page";
  } else if (pages.size() == 1) {
    named = "page " + std::to_string(pages[0]);
  } else if (pages.size() <= kNamedPages) {
    named = "pages ";
    for (size_t i = 0; i < pages.size(); ++i) named += (i ? ", " : "") + std::to_string(pages[i]);
  } else {
    named = std::string("the ") + (pages[0] % 2 ? "odd" : "even") + " pages from " + std::to_string(pages.front()) +
            (pages.front() < pages.back() ? " up to " : " down to ") + std::to_string(pages.back());
  }
  if (!blank) return named;
  if (pages.empty()) return "a blank page";
  // The blank page lies where its position falls: first of a falling pass,
  // last of a rising one.
  return positions.front() > count ? "a blank page, then " + named : named + ", then a blank page";
}

std::string ManualDuplexInstruction(HANDLE printer, uint32_t pages) {
  zkmodel::SettingsSession session(printer);
  GDriverServicesNT* object = session.Object();
  MPersistentObject* configuration = object ? object->GetPrinterConfiguration() : nullptr;
  MPersistentObject* settings = object && object->GetPrinterSettings() ? object->GetPrinterSettings()->GetSettings()
                                                                        : nullptr;
  const GManualDuplexFilter::Passes passes = GManualDuplexFilter::ChoosePasses(
      configuration, SettingValue(settings, GManualDuplexFilter::kTrayKey),
      SettingValue(settings, GManualDuplexFilter::kOutputBinKey),
      ConfigurationValue(configuration, GManualDuplexFilter::kDuplexKindKey));
  // An odd document gets a blank page to even out the sheets.
  const uint32_t sent = pages + (pages % 2);
  return "the first pass prints " + PassPages(GManualDuplexFilter::PassPositions(passes.first, sent), pages) +
         "; when they are out, turn the stack over and put it back in the tray for " +
         PassPages(GManualDuplexFilter::PassPositions(passes.second, sent), pages);
}

}  // namespace zkprint
