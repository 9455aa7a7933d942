// GLetterheadFilter: a duplex job on letterhead paper must keep each
// page on its own side and edge of the preprinted sheet. For such a job
// the filter asks for reverse order (document setting 710 becomes 1, which
// the reverse order filter reads) and turns every page by 180 degrees. It
// holds no pages and decides at every document start whether it acts.
//
// Stored form: the peripheral part and u32 version 1.
#pragma once

#include <cstdint>

#include "config/periph.h"
#include "persist/fields.h"

class GDriverServices;

class GLetterheadFilter : public GPeripheral {
  RW_DECLARE_COLLECTABLE(GLetterheadFilter)

 public:
  static constexpr RWClassID kClassId = 1114;
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kLetterheadAllowedKey = 308;
  static constexpr uint32_t kMediumKey = 259;
  static constexpr uint32_t kDuplexKey = 253;
  static constexpr uint32_t kKeepOffKey = 905;
  static constexpr uint32_t kReverseKey = 710;
  static constexpr uint32_t kOrientationKey = 265;

  GLetterheadFilter();
  GLetterheadFilter(const RWCString& name, GState* initialState, GConfiguration* configuration,
                    uint32_t key);
  GLetterheadFilter(const GLetterheadFilter& other) = default;
  ~GLetterheadFilter() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  void MergeState(GState*) override {}
  uint16_t ApplyPendingState(uint32_t) override { return 0; }
  uint32_t GetAlteredFeatures() override { return 0; }
  GCommandRef& HandleCommand(GCommandRef& command) override;

  // An orientation turned by 180 degrees; what is not a quarter stays.
  static int16_t TurnPage(int16_t degrees);
  // Whether the medium under key in holder has exactly the device name.
  static bool MediumNamed(const MPersistentObject* holder, uint32_t key, const char* name);
  GDriverServices* JobServices() const { return services_; }

 private:
  void StartDocument(GCommand* start);

  GDriverServices* services_ = nullptr;  // not owned
};
