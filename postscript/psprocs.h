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

#include <string>
#include <vector>

// The font procedure sets, sent once a document each before the first
// font of their kind.
const std::string& PSType3Procedures();
const std::string& PSType1Procedures();
const std::string& PSType42Procedures();
// Entry 0 to 5 of the encoding mappings, as written into the mappings
// array; the glyph names of entries 0 to 4.
const std::string& PSEncodingMapping(uint32_t entry);
std::vector<std::string> PSEncodingNames(uint32_t entry);
