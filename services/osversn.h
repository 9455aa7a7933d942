// GOSVersionInfo: on which system the framework runs — a platform code,
// the version (major << 16 | minor) and the build.
#pragma once

#include <cstdint>

class GOSVersionInfo {
 public:
  GOSVersionInfo() = default;
  GOSVersionInfo(uint32_t platform, uint32_t version, uint32_t build)
      : platform_(platform), version_(version), build_(build) {}

  // 1 when the record was filled from the system, 0 when not (unchanged).
  int32_t Query();
  // 1 when version, build and platform code are all equal.
  int32_t IsSameAs(const GOSVersionInfo& other) const;
  // The family of the platform code (1 to 6, 0 for the others).
  int32_t GetFamily() const;

  uint32_t GetPlatform() const { return platform_; }
  uint32_t GetVersion() const { return version_; }
  uint32_t GetBuild() const { return build_; }

  // The platform code of an NT-family system once its product options are
  // known: 10 for a product type other than "Winnt" (any case), else 13
  // with a product suite and 9 without.
  static uint32_t ProductCode(bool typeIsWinnt, bool hasSuite);
  // The platform code that the second, longer version query gives: 4 for
  // Win32s, 5 for the 9x family, 9 for NT 4 and 13 for NT 5; 0 for none.
  static uint32_t SecondQueryCode(uint32_t platformId, uint32_t major);

 private:
  uint32_t platform_ = 0;
  uint32_t version_ = 0;
  uint32_t build_ = 0;
};
