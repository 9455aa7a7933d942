// Keys of the job and page settings that several filters read.
#pragma once

#include <cstdint>

namespace zkfilter {

constexpr uint32_t kInstalledOptionsKey = 228;
constexpr uint32_t kDuplexKey = 253;
constexpr uint32_t kTrayKey = 258;
constexpr uint32_t kMediumKey = 259;
constexpr uint32_t kOrientationKey = 265;

}  // namespace zkfilter
