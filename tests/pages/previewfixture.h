// A sheet for the page preview's tests: papers at 600 dpi in the four
// orientations (Letter, a half-size Letter, 11x17, A3 and an envelope),
// one device resolution, and settings that hold every key the preview
// reads.
#pragma once

#include <memory>

#include "pagesfixture.h"

namespace zktest {

// Paper ids of the preview's pool; kPreviewHalfLetter is half of Letter each way.
constexpr int16_t kPreviewLetter = 1, kPreviewHalfLetter = 6, kEnvelope = 8, kSpread11x17 = 21, kSpreadA3 = 22;

MPersistentObject* PreviewSettings();
// resolution: of the configuration's only device resolution (x and y).
MPersistentObject* PreviewConfiguration(int16_t resolution = 600);

struct PreviewSheet {
  explicit PreviewSheet(int16_t resolution = 600);
  ~PreviewSheet();
  int16_t Value(uint32_t key);
  void Set(uint32_t key, int16_t value);
  // A value of the layout group (329).
  void SetLayout(uint32_t key, int16_t value);
  // Starts a fresh change record, as a new user action would.
  void NewAction();
  // Adds a bold Arial watermark (220 points, shading 224, white) whose
  // name is its message, and selects it.
  void AddWatermark(const char* name, int16_t angleMode, int16_t angle);

  TestResourceModule module;
  FakeServices services;
  std::unique_ptr<MPersistentObject, GUISession::ObjectDropper> configuration;
  FakeSite site;
  std::unique_ptr<GUISession> session;
};

}  // namespace zktest
