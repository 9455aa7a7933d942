// The Basics page's controls (copies, ordered printing, orientation with
// its "Rotated" option, the "A&bout..." button) and the Configure page's
// "Allow Scaling from Large Paper". Each wrapper owns its adaptor.
#pragma once

#include <cstdint>
#include <string_view>

#include "pages/ctlwrap.h"
#include "pages/feature.h"

class GAboutFeature;

namespace zkbasics {
constexpr uint32_t kCopiesKey = 291;
constexpr uint32_t kCopiesRangeKey = 199;
constexpr uint32_t kCopiesStateKey = 0x400000AB;
constexpr uint32_t kCollateKey = 710;
constexpr uint32_t kOrientationKey = 265;
constexpr uint32_t kDuplexKey = 253;
constexpr uint32_t kPaperKey = 260;
constexpr uint32_t kFitKey = 270;
constexpr uint32_t kLargePaperKey = 915;

// A typed number: blanks around an optional sign and decimal digits. A
// number beyond 32 bits reads as the nearest 32-bit one. False (value
// untouched) for any other text.
bool ParseTypedNumber(std::u16string_view text, int32_t& value);
}  // namespace zkbasics

// ------------------------------------------------------------ copies

class GCopiesFeature : public GNumericRangeFeature {
 public:
  explicit GCopiesFeature(GUISession* session)
      : GNumericRangeFeature(session, zkbasics::kCopiesKey, zkbasics::kCopiesRangeKey) {}

  int16_t GetState() override;
  // The number within [minimum, maximum].
  int16_t Clamp(int64_t number);
  // Stores the clamped number.
  int32_t StoreNumber(int64_t number);
};

// 1021 edit, 1022 up-down, 1024 "Copy", 1023 "Copies".
class GCopiesWrapper : public GControlWrapper {
 public:
  GCopiesWrapper(const GControlHelpPair* table, GCopiesFeature* feature);
  ~GCopiesWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnAttach() override;
  void Update(int32_t force) override;
  // Takes the edit: a number is clamped and stored; other text changes
  // nothing.
  void OnCommand() override;
  void RefreshState() override;

 private:
  void Show();
  void Step(int32_t delta);

  GCopiesFeature* copies_;
};

// ------------------------------------------------------------ ordered printing

class GCollateFeature : public GKeyedFeature {
 public:
  explicit GCollateFeature(GUISession* session) : GKeyedFeature(session, zkbasics::kCollateKey) {}
};

// The box is enabled whatever the rules say.
class GCollateWrapper : public GControlWrapper {
 public:
  GCollateWrapper(const GControlHelpPair* table, GCollateFeature* feature);
  ~GCollateWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;

 private:
  GCollateFeature* collate_;
};

// ------------------------------------------------------------ orientation

// The orientation (265) in degrees: 0 portrait, 90 landscape, 180 and 270
// their rotated forms. Storing a change between the portrait pair (0, 180)
// and the landscape pair (90, 270) drops the rotation of a rotated value
// (270 to 180 stores 0, 180 to 270 stores 90) and switches the binding
// edge of two-sided printing (253: 1 and 2 trade places, 0 stays).
class GOrientationFeature : public GKeyedFeature {
 public:
  explicit GOrientationFeature(GUISession* session) : GKeyedFeature(session, zkbasics::kOrientationKey) {}

  int32_t SetValue(int16_t orientation) override;
  // 1 when the current paper (260) has a medium at the orientation at the
  // device resolution.
  int32_t HasMediumAt(int16_t orientation);

  static bool IsLandscape(int16_t orientation) { return orientation == 90 || orientation == 270; }
};

// 1031 "Portrait", 1032 "Landscape", 1033 "Rotated".
class GOrientationWrapper : public GControlWrapper {
 public:
  GOrientationWrapper(const GControlHelpPair* table, GOrientationFeature* feature);
  ~GOrientationWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;

 private:
  void Show();

  GOrientationFeature* orientation_;
};

// ------------------------------------------------------------ About button

// "A&bout..." (1050): a click opens the About box over the page.
class GAboutPageButtonWrapper : public GControlWrapper {
 public:
  GAboutPageButtonWrapper(const GControlHelpPair* table, GAboutFeature* feature);
  ~GAboutPageButtonWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void Update(int32_t) override {}
  void OnCommand() override;
  void RefreshState() override { ApplyState(0); }

 private:
  GAboutFeature* about_;
};

// ------------------------------------------------------------ large paper

// Allow scaling from large paper (915). Turning it off while the paper
// needs fitting puts the default paper back and turns "Print Document
// On" (270) off, since that paper can no longer be printed.
class GLargePaperScalingFeature : public GKeyedFeature {
 public:
  explicit GLargePaperScalingFeature(GUISession* session) : GKeyedFeature(session, zkbasics::kLargePaperKey) {}

  int32_t SetValue(int16_t value) override;
  int16_t GetState() override { return 0; }
};

class GLargePaperScalingWrapper : public GControlWrapper {
 public:
  GLargePaperScalingWrapper(const GControlHelpPair* table, GLargePaperScalingFeature* feature);
  ~GLargePaperScalingWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;

 private:
  void Show();

  GLargePaperScalingFeature* scaling_;
};
