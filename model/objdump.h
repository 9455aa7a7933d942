// Prints saved objects (a driver data file, a printer-data object, a
// spooled page) as an indented tree of class names, keys and values. The
// bytes are untrusted: a file that does not hold whole objects gets the
// failure and the offset where reading stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

class RWCollectable;

namespace zkmodel {

struct DumpResult {
  bool ok = false;
  uint32_t objects = 0;   // whole objects printed
  int64_t offset = 0;     // where reading stopped, for a failure
  std::string failure;    // empty when ok
};

// Reads one object after another (native binary stream form) from bytes
// and prints each.
DumpResult DumpSavedObjects(const void* bytes, size_t size, std::ostream& out);

// Prints one object tree.
void DumpObject(const RWCollectable* object, std::ostream& out);

}  // namespace zkmodel
