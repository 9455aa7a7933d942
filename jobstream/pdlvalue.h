// The settings a back end reads from its states and configuration: 16-bit
// value attributes found by key, and association lists keyed by a value
// (tray to media source, paper id to size).
#pragma once

#include <cstdint>
#include <functional>

class GValueAttribute;
class RWCString;
class MPersistentObject;

namespace zkpdl {

// The value attribute with the key below tree, or null (also for another
// kind of object under that key).
const GValueAttribute* ValueAttribute(const MPersistentObject* tree, uint32_t key);
// Its value into value; false, value untouched, without one.
bool Value(const MPersistentObject* tree, uint32_t key, int16_t& value);
int16_t ValueOr(const MPersistentObject* tree, uint32_t key, int16_t fallback);
bool IsOne(const MPersistentObject* tree, uint32_t key);
// A page's orientation in degrees as the printers count it: 90 is 1, 180
// is 2, 270 is 3, anything else 0 (portrait).
uint8_t OrientationCode(int16_t degrees);
// The value object an association list holds for a 16-bit key; null
// without the list, for another kind of list, or without an entry.
const MPersistentObject* Lookup(const MPersistentObject* list, int16_t value);
// Calls write for each non-empty string attribute directly below the
// composite under key in tree (the raw strings a document sends as they are).
void ForEachString(MPersistentObject* tree, uint32_t key, const std::function<void(const RWCString&)>& write);

}  // namespace zkpdl
