#include <algorithm>
#include <cstring>
#include <vector>

#include "harness/harness.h"
#include "model/devdump.h"
#include "config/periph.h"
#include "persist/pobject.h"
#include "services/devmode.h"
#include "winnt40/ntuidrv.h"

namespace {

// The user-interface object of the reference printer, without a spooler.
class ReferenceUIDriver : public GNTUIDriver {
 public:
  ReferenceUIDriver()
      : GNTUIDriver(nullptr, RWWString(u"Reference Printer"), RWWString(u"ZK Colour Inkjet"), RWWString(u"FILE:"), 1) {
    zkmodel::ReferenceServices model;
    if (GPeripheral* root = model.GetConfigurationRoot()) {
      SetConfigurationRoot(static_cast<GPeripheral*>(root->DeepCopy()));
    }
  }
};

ReferenceUIDriver& Driver() {
  static auto* driver = new ReferenceUIDriver;
  return *driver;
}

}  // namespace

ZkFuzzOutcome ZkFuzzAppDevMode(const uint8_t* data, size_t size) {
  using namespace zkdm;
  // The sender vouches for dmSize + dmDriverExtra bytes: that is all the
  // driver gets.
  std::vector<uint8_t> dm = zkmodel::SenderDevMode(data, size);

  GNTUIDriver& driver = Driver();
  const bool merged = driver.LoadSettings(dm.data()) == 1;
  // Whatever came in, the application gets a whole device mode of this
  // driver back, and the private block stays within it.
  for (uint32_t flags : {zkui::DM_IN_BUFFER | zkui::DM_OUT_BUFFER, zkui::kPrivateBlockMode}) {
    auto* out = new uint8_t[kTotalSize];
    std::memset(out, 0, kTotalSize);
    GDocumentPropertyHeader request;
    request.input = dm.data();
    request.output = out;
    request.flags = flags;
    if (driver.DocumentPropertiesNoUI(&request) != 1) __builtin_trap();
    if (flags == zkui::kPrivateBlockMode) {
      if (Get32(out, kPublicSize) != zkui::kPrivateBlockSignature) __builtin_trap();
    } else if (!zkmodel::LooksLikeDevMode(out, kTotalSize)) {
      __builtin_trap();
    }
    delete[] out;
  }
  // Capability queries and the job query read the same device mode.
  for (uint16_t index : {1, 7, 8, 9, 13, 17, 29}) {
    int32_t output[64] = {};
    const int32_t answer = driver.DeviceCapabilities(nullptr, u"Reference Printer", index, index == 13 ? output : nullptr,
                                                     dm.data());
    if (index == 13 && answer > 32) __builtin_trap();
  }
  char16_t text[64] = {};
  for (uint32_t room : {0u, 1u, 64u}) {
    GDevQueryPrintInfo query;
    query.hPrinter = &driver;  // only looked at for being there
    query.pDevMode = dm.data();
    query.pszErrorStr = text;
    query.cchErrorStr = room;
    driver.DevQueryPrintEx(&query);
  }
  return merged ? kZkRoundTripped : kZkRefused;
}
