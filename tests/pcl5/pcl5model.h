// The configuration the PCL 5 colour back end reads, built from the
// framework's classes the way the reference printer model holds it: the
// device-settings set 136 in capability group 112, the form map with each
// paper's selection template, the source map, the media pool with the
// custom-size reference, a dither matrix; and the media, document and page
// states a job brings.
#pragma once

#include <cstdint>
#include <vector>

class GConfiguration;
class GMedia;
class GState;

namespace zktest {

struct Pcl5ModelOptions {
  std::vector<uint32_t> deviceSettings = {1, 2};  // the defaults
  bool deviceSettingsSet = true;
  bool formMap = true;
  bool mediaTypeList = false;
};

// Paper ids of the model.
constexpr int16_t kLetter = 1;
constexpr int16_t kA4 = 9;
constexpr int16_t kCustom = 0x4003;
constexpr int16_t kCustomReference = 17384;

// The back end's own configuration (key 198); the caller owns it.
GConfiguration* Pcl5Configuration(const Pcl5ModelOptions& options = {});

// A medium at 600 dpi in the orientation (degrees), as the job's media
// service gives it; device name when given.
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

GState* Pcl5DocumentState(int16_t duplex = 0, int16_t resolution = 600);
GState* Pcl5PageState(const Pcl5Page& page);

}  // namespace zktest
