// A job printed through libZKGR3.so by the engine host: the reference
// printer installed in a store of its own, a device mode made by the
// printer's own settings with chosen settings values changed, and the job
// file the spooler wrote.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/enghost.h"
#include "support/refprinter.h"
#include "support/refstore.h"

namespace zktest {

// A public field of the device mode to set: its DM_ bit, byte offset and
// 16-bit value.
struct FieldChange {
  uint32_t field;
  uint32_t offset;
  int16_t value;
};

class RenderingJob {
 public:
  RenderingJob();
  ~RenderingJob();
  RenderingJob(const RenderingJob&) = delete;
  RenderingJob& operator=(const RenderingJob&) = delete;

  // The printer's device mode with the public fields taken in by the
  // driver, as a printing dialog hands them over, then the settings
  // changes; empty when it cannot be made.
  std::vector<uint8_t> DevMode(const std::vector<SettingChange>& changes,
                               const std::vector<FieldChange>& fields = {});
  // Loads the library and enables a device with the device mode.
  bool Open(const std::vector<uint8_t>& devmode);
  zkeng::Host& Host() { return host_; }
  // The printer, whose driver data file a test may replace before Open.
  const ReferencePrinter& Printer() const { return printer_; }
  // What the job wrote (after EndDoc).
  std::string JobBytes() const;

 private:
  ReferencePrinter printer_;
  HANDLE handle_ = nullptr;
  zkeng::Host host_;
};

// Graphics mode (1 vector, 2 raster, 3 raster with text).
std::vector<SettingChange> GraphicsSettings(int16_t mode);

}  // namespace zktest
