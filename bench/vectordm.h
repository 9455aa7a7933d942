// The reference printer's device mode at 600 dpi in vector graphics, with
// settings changed, for the benchmarks that print the test page.
#pragma once

#include <cstdint>
#include <vector>

#include "model/install.h"
#include "persist/pobject.h"
#include "services/devmode.h"

namespace zkbench {

struct SettingChange {
  uint32_t group;  // 0: the top of the settings tree
  uint32_t key;
  int16_t value;
};

// Empty when the printer's settings cannot be read or changed.
inline std::vector<uint8_t> VectorDevMode(HANDLE printer, const std::vector<SettingChange>& changes) {
  zkmodel::SettingsSession session(printer);
  GPrinterSettings* settings = session.Settings();
  std::vector<uint8_t> dm;
  if (!settings) return dm;
  dm.assign(zkdm::kTotalSize, 0);
  settings->CopyTo(dm.data());
  zkdm::Put16(dm.data(), zkdm::kPrintQuality, static_cast<uint16_t>(-3));
  zkdm::Put32(dm.data(), zkdm::kFields, zkdm::Get32(dm.data(), zkdm::kFields) | zkdm::DM_PRINTQUALITY);
  bool ok = settings->MergeFrom(dm.data());
  MPersistentObject* tree = settings->GetSettings();
  ok = ok && tree && zkmodel::SetValue(tree->FindByKey(364), 255, 1);
  for (const SettingChange& c : changes) {
    ok = ok && zkmodel::SetValue(c.group == 0 ? tree : tree->FindByKey(c.group), c.key, c.value);
  }
  if (!ok || settings->Store(nullptr) != 1 || !settings->CopyTo(dm.data())) dm.clear();
  return dm;
}

}  // namespace zkbench
