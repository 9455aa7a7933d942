// zkprint --capabilities: what the printer's driver answers to the
// device-capability queries, asked as an application asks them.
#pragma once

#include <ostream>
#include <string>

namespace zkprint {

// One line per capability, "DC_NAME: answer", for the printer named;
// false when the driver answers none of them.
bool ListCapabilities(const std::u16string& printer, std::ostream& out);

}  // namespace zkprint
