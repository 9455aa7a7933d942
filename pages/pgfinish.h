// The Finishing page: pages per sheet (a typed number normalised to 1, 2,
// 4, 6, 9 or 16, or stepped along that cycle with the up-down), the page
// borders and the page order, all in the n-up group of the settings.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "pages/ctlwrap.h"
#include "pages/feature.h"

class GPagesPerSheetFeature : public GKeyedFeature {
 public:
  static constexpr uint32_t kGroupKey = 329;
  static constexpr uint32_t kPagesKey = 266, kBordersKey = 267, kOrderKey = 268;
  static constexpr uint32_t kStateKey = 0x40000028;

  explicit GPagesPerSheetFeature(GUISession* session) : GKeyedFeature(session, kPagesKey) {}

  int16_t GetState() override;
  // 1 when the setting is missing.
  int16_t GetValue() override;
  int32_t SetValue(int16_t value) override;
  // 266, 267 or 268 changed.
  int32_t WasChanged() override;
  int32_t GetBorders();
  int32_t SetBorders(int32_t on);
  int16_t GetOrder();
  int32_t SetOrder(int16_t order);

 private:
  int16_t Read(uint32_t key, int16_t missing);
  int32_t Write(uint32_t key, int16_t value);
};

// The "Document Options" controls: edit 3015, up-down 3016, label 3017,
// border box 3019, label 3040 and the page-order list 3041; owns its
// feature.
class GPagesPerSheetWrapper : public GControlWrapper {
 public:
  static constexpr int16_t kLargest = 16, kSmallest = 1;

  GPagesPerSheetWrapper(const GControlHelpPair* table, GPagesPerSheetFeature* feature);
  ~GPagesPerSheetWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnAttach() override;
  void Update(int32_t force) override;
  // Takes the typed number, the border box and the order into the settings.
  void OnCommand() override;
  void RefreshState() override;

  void FillOrderList();
  // A typed number as a pages-per-sheet value: 1, 2, 4, 6, 9 or 16.
  static int16_t Normalise(int32_t number);
  // One step along 1, 2, 4, 6, 9, 16 (round at both ends); a value off
  // the cycle stays.
  static int16_t Step(int16_t value, bool up);

 private:
  void EnableLayoutControls(int32_t flag);

  GPagesPerSheetFeature* pages_;
  GComboBox order_;
};

// A drop-down list over a keyed adaptor it owns: each item a string of the
// resource module and the value stored.
class GKeyedComboWrapper : public GOwnedFeatureComboWrapper<GKeyedFeature> {
 public:
  struct Item {
    uint16_t stringId;
    int16_t value;
  };
  GKeyedComboWrapper(const GControlHelpPair* table, GKeyedFeature* feature, std::vector<Item> items)
      : GOwnedFeatureComboWrapper(table, feature), items_(std::move(items)) {}

 protected:
  void AddItems() override;

 private:
  std::vector<Item> items_;
};
