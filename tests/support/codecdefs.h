// Driver services as the settings codec's source of defaults: a real
// services object whose model is a printer node holding the given printer
// configuration, and whose default settings are deep copies of a given
// tree. Counts the trees it hands out.
//
// Also the codec's round trip through memory in the native binary form.
#pragma once

#include <cstdint>
#include <string>

#include "persist/countptr.h"
#include "services/drvsrvcs.h"

class GConfigurationStreamCodec;

namespace zktest {

class StandInDefaults : public GDriverServices {
 public:
  // Takes both trees over (either may be null).
  StandInDefaults(MPersistentObject* settings, GConfiguration* printerConfiguration);
  ~StandInDefaults() override;

  MPersistentObject* CreateDefaultSettings() override;
  GDriverServices* GetRenderDevice() override { return nullptr; }
  GDriverServices* GetUIDriver() override { return this; }
  void OnPark() override {}
  GPrinterIdentity* GetIdentity() override { return nullptr; }

  MPersistentObject* Settings() const { return settings_.Get(); }
  int CreateCount() const { return creates_; }

 private:
  GCountedPtr settings_;
  int creates_ = 0;
};

// Keys of the typical job configuration below.
enum TypicalKey : uint32_t {
  kSmallValueKey = 101,    // value 1
  kLargeValueKey = 102,    // value 300
  kNegativeValueKey = 103, // value -1
  kTextKey = 104,          // "Letter"
  kRangeKey = 105,         // 1..99 step 1, 50
  kChoiceKey = 106,        // options 201, 202, 203 (values 1, 2, 3)
  kDisplayKey = 107,       // string id 9001, "Best", "zkres"
  kResolutionKey = 249,    // state: 323 = 600, 324 = 600
  kCustomSizesKey = 276,   // group: size 277 (letter in 0.01 inch)
  kFontParentKey = 378,    // group: value 391 = 0
  kFormTrayKey = 510,      // database: tray 1 holds form 1, media 11101
  kClosedKey = 63,         // group: value 64 = 5
  kAnyTextKey = 701,       // group: text 702 "a"
  kDeviceKey = 365,        // printer-data groups, each a state with one value
  kDocumentKey = 366,
  kPrinterKey = 368,
  kPaperKey = 283,
  kHuewiseKey = 295,       // rows 15, 21, 31 and 40, 50, 62
  kHuewiseEnhancedKey = 296,  // 1, 2, 3, 4, 5, 6, A 7, B 8
  kSetKey = 375,           // in the printer configuration: values 377 = 4, 379 = 7
};

// A job configuration (key 360) holding a child of every kind the codec
// knows, each key above once, and a printer configuration with the
// template settings set 375.
StandInDefaults* MakeTypicalDefaults();

// Writes tree in the native binary form into a block of room bytes; the
// codec's answer, and the bytes written in out.
int32_t CodecWrite(MPersistentObject* tree, uint16_t mode, std::string& out, size_t room = 4096);
// Reads bytes (native binary form) with codec; the tree, owned by the caller.
MPersistentObject* CodecRead(GConfigurationStreamCodec& codec, const std::string& bytes,
                             GCodecDefaults* services, uint16_t mode);

}  // namespace zktest
