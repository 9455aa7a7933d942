// The values driver extensions ask for by number: each value id picks one
// setting, looked up in a settings tree (the user-interface side) or in the
// state of the command being processed or the driver's current settings
// (while printing), and converted into the extension interface's codes.
#pragma once

#include <cstdint>

class MPersistentObject;
class RWCString;

// 0 written; 1 missing (attribute, manager or output); 3 unknown id; 4 the
// value exists only while printing. out is untouched unless 0.
uint16_t DispatchExtensionValue(uint32_t valueId, uint16_t* out, MPersistentObject* settings,
                                void* manager);

namespace zkext {
// The conversion tables; a value without an entry answers the table's own
// fallback.
uint16_t PaperCode(int32_t paperId);
uint16_t TrayCode(int32_t tray);
uint16_t MediaTypeCode(const RWCString& name);
}  // namespace zkext
