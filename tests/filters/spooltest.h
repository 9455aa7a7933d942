// Helpers of the spooling tests: a private spool directory per test and the
// small objects the stores hold.
#pragma once

#include <memory>
#include <string>

#include "config/gconfig.h"
#include "filters/pcdisk.h"
#include "filters/spool.h"
#include "jobstream/bitmap.h"
#include "jobstream/jobctx.h"
#include "persist/countptr.h"
#include "rw/cstring.h"
#include "support/tempdir.h"

namespace zktest {

// A registered spool directory that lives for one test, in a private
// folder of its own.
class SpoolDir {
 public:
  SpoolDir() : dir_(std::make_unique<GSpoolDirectory>(parent_.Path())) {}
  const std::string& Path() const { return dir_->Path(); }
  std::string File(const char* name) const { return Path() + "/" + name; }
  RWCString Name(const char* name) const { return RWCString(File(name).c_str()); }

 private:
  TempDir parent_;
  std::unique_ptr<GSpoolDirectory> dir_;
};

// The budget of decoded store objects for a scope.
class DecodedBudget {
 public:
  explicit DecodedBudget(uint64_t bytes) : before_(GSetDecodedStoreBudget(bytes)) {}
  ~DecodedBudget() { GSetDecodedStoreBudget(before_); }
  DecodedBudget(const DecodedBudget&) = delete;
  DecodedBudget& operator=(const DecodedBudget&) = delete;

 private:
  uint64_t before_;
};

bool FileExists(const std::string& path);

// A top-down 32-bit picture of its own pixels, which follow seed.
GBitmap TestPicture(int16_t width, int16_t height, uint32_t seed);
// The same geometry and pixel bytes.
bool SamePicture(const GBitmap& a, const GBitmap& b);
// A graphic drawing image whole into a box.
GCommand* DrawingOf(const GBitmap& image);

// A job: what the filters ask of its services is its device handle, its
// font database and the printer's configuration.
class TestJob : public GJobSettingsContext {
 public:
  explicit TestJob(uint32_t h, GConfiguration* printer = nullptr) : handle(h), printer_(printer) {
    RegisterFonts();
  }
  GDriverServices* GetRenderDevice() override { return this; }
  GDriverServices* GetUIDriver() override { return nullptr; }
  void OnPark() override {}
  GPrinterIdentity* GetIdentity() override { return nullptr; }
  uint32_t GetServerHandle() override { return handle; }
  uint16_t CheckBeforeSend() override { return 0; }
  void TakeFinishedPath(GPathGraphic*) override {}
  bool IsClosedFigure(int32_t) override { return false; }
  GConfiguration* GetPrinterConfiguration() override {
    return static_cast<GConfiguration*>(printer_.Get());
  }
  uint32_t handle;

 private:
  GCountedPtr printer_;
};

}  // namespace zktest
