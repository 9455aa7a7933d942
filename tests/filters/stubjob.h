// A job settings context with no printer behind it, for filter tests: the
// engine-facing operations answer nothing, the server handle is fixed.
#pragma once

#include <cstdint>

#include "jobstream/jobctx.h"

namespace zktest {

class StubJob : public GJobSettingsContext {
 public:
  explicit StubJob(uint32_t handle = 1) : handle_(handle) {}
  GDriverServices* GetRenderDevice() override { return this; }
  GDriverServices* GetUIDriver() override { return nullptr; }
  void OnPark() override {}
  GPrinterIdentity* GetIdentity() override { return nullptr; }
  uint32_t GetServerHandle() override { return handle_; }
  uint16_t CheckBeforeSend() override { return 0; }
  void TakeFinishedPath(GPathGraphic*) override {}
  bool IsClosedFigure(int32_t) override { return false; }

 private:
  uint32_t handle_;
};

}  // namespace zktest
