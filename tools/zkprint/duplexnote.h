// What zkprint tells the user of a manually duplexed job.
#pragma once

#include <string>
#include <vector>

#include <cstdint>

#include "platform/win/wintypes.h"

namespace zkprint {

// Names the pages of a pass in the order the printer sends them: "pages 8,
// 6, 4, 2", "a blank page, then pages 6, 4, 2", or for a long pass "the
// even pages from 200 down to 2". positions are 1-based; a position past
// count is the blank page that evens out an odd document.
std::string PassPages(const std::vector<uint32_t>& positions, uint32_t count);

// The instruction for a job of pages pages on the printer: which pages the
// first pass carries, when to turn the stack and which pages follow.
std::string ManualDuplexInstruction(HANDLE printer, uint32_t pages);

}  // namespace zkprint
