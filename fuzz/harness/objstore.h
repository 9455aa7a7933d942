// Shared part of the object-reader fuzz bodies: the round trip every saved
// form goes through, and the harness's own persistable classes (pointers to
// other objects, owned and counted children, a class known by name, pointer
// lists), so that restored graphs are rich whatever else is registered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "harness/harness.h"

class RWCollectable;
class GPeripheral;

namespace zkfuzz {

// One saved form: restore from bytes, save to bytes.
class ObjectForm {
 public:
  virtual ~ObjectForm() = default;
  // Restores one object; false when the data was refused.
  virtual bool Restore(const std::string& bytes, RWCollectable*& object) = 0;
  virtual std::string Save(const RWCollectable* object) = 0;
  // Extra checks on a restored object (the file form checks stored sizes).
  virtual void Check(const RWCollectable*, const std::string&) {}
};

// Restores the input; when that succeeds, saves it, restores the saved form
// and saves again: both saved forms must be equal. A refused input must
// leave nothing behind. Traps on any violation.
ZkFuzzOutcome RoundTrip(ObjectForm& form, const uint8_t* data, size_t size);

// A new peripheral of the harness's registered peripheral class (the
// framework has no concrete peripheral of its own at this level).
GPeripheral* NewPeripheral();

}  // namespace zkfuzz
