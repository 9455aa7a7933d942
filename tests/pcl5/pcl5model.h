// The PCL 5 colour back end's configuration as the reference printer model
// holds it (zkmodel::BuildBackEndConfiguration), with the changes a test
// asks for; the media a job's media service hands out from the model's
// pool, and a custom size of the test's own; and the document and page
// states a job brings.
#pragma once

#include <cstdint>
#include <vector>

#include "model/refmodel.h"

class GConfiguration;
class GMedia;
class GState;

namespace zktest {

struct Pcl5ModelOptions {
  std::vector<uint32_t> deviceSettings = {1, 2};  // the model's
  bool deviceSettingsSet = true;
  bool formMap = true;
  bool mediaTypeList = true;
};

// Paper ids: two of the model's and a custom size of the test's own, with
// margins that differ on every side.
constexpr int16_t kLetter = zkmodel::kLetter;
constexpr int16_t kA4 = zkmodel::kA4;
constexpr int16_t kCustom = 0x4003;

// The back end's own configuration (key 198); the caller owns it.
GConfiguration* Pcl5Configuration(const Pcl5ModelOptions& options = {});

// A medium at 600 dpi in the orientation (degrees), as the job's media
// service gives it, key 259; device name when given.
GMedia* Pcl5Medium(int16_t paperId, int32_t orientation, const char* deviceName = nullptr);

struct Pcl5Page {
  int16_t paperId = kLetter;
  int16_t orientation = 0;
  int16_t duplex = 0;
  int16_t copies = 1;
  int16_t source = -1;  // none
  const char* deviceName = nullptr;
  bool medium = true;
};

// The resolution group holds the model's two-bit mode (325 = 2), which
// selects the model's 8 x 8 halftone cell.
GState* Pcl5DocumentState(int16_t duplex = 0, int16_t resolution = 600);
GState* Pcl5PageState(const Pcl5Page& page);

}  // namespace zktest
