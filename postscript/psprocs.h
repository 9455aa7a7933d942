// The constant PostScript bodies the writer sends as resources: the two
// procedure sets (the page-drawing operators and the short-name utilities)
// and the error handler that prints a failed job's error page.
#pragma once

#include <cstdint>

struct GPSProcSet {
  const char* name;
  const char* version;
  const char* revision;
  const char* body;
  uint32_t length;
};

// Procedure set 0 or 1; null for any other index.
const GPSProcSet* PSProcSet(uint32_t index);

// The error-handler file resource (its name, version and revision are the
// writer's; body and length here).
struct GPSBody {
  const char* body;
  uint32_t length;
};
const GPSBody& PSErrorHandler();
