// A PCL XL back end inside a page of a job written to memory, for the
// drawing tests: Draw runs handlers and answers the operators they wrote.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pclxl/kestrel.h"
#include "support/memchan.h"
#include "support/xlreader.h"

namespace zktest {

struct XLPageOptions {
  bool color = false;
  int16_t resolution = 600;
  int16_t compression = -1;  // the raster compression setting; -1 none
  int16_t photo = -1;        // the photo setting; -1 none
  int16_t minor = 1;         // protocol 2.minor
  bool patternScaling = false;
  bool smoothing = false;
  // A side of the printer's one dither matrix, at the page's resolution
  // (0: the model's matrices).
  uint8_t ditherSide = 0;
};

struct XLTestPage {
  MemoryProvider provider;
  GKestrel* xl = new GKestrel;
  GCountedPtr hold{xl};

  explicit XLTestPage(bool color = false) : XLTestPage(XLPageOptions{color}) {}
  explicit XLTestPage(const XLPageOptions& options);
  uint16_t Send(GCommand* command);
  // The bytes written since the last Take.
  std::string Take();
  std::vector<XLOperator> Draw(const std::function<void(GKestrel&)>& draw);
  std::vector<XLPathStep> Paths(const std::function<void(GKestrel&)>& draw);
};

}  // namespace zktest
