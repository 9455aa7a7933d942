// What the benchmarks that print zkprint's test page share: the reference
// printer's device mode at 600 dpi in vector graphics with settings
// changed, and the timed loop of documents.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/engine/enghost.h"
#include "platform/spooler/store.h"
#include "tools/zkprint/testpage.h"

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

// Prints a document of pages numbered test pages in each iteration on an
// enabled host; the size of the last job, whose file goes after each.
inline uintmax_t PrintTestPages(benchmark::State& state, zkeng::Host& host, int pages) {
  std::error_code ec;
  uintmax_t bytes = 0;
  for (auto _ : state) {
    bool printed = host.StartDoc(u"bench");
    for (int page = 1; page <= pages && printed; ++page) {
      printed = host.StartPage() && DrawTestPage(host, page) && host.EndPage();
    }
    if (!printed || !host.EndDoc()) {
      state.SkipWithError(host.Failure().c_str());
      break;
    }
    state.PauseTiming();
    bytes = std::filesystem::file_size(zkspool::JobFilePath(host.JobId()), ec);
    std::filesystem::remove(zkspool::JobFilePath(host.JobId()), ec);
    state.ResumeTiming();
  }
  return bytes;
}

}  // namespace zkbench
