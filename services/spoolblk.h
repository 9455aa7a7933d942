// A spooler list or record read the two-call way: ask for the size, then
// fill a block of it. Another process may add a form or store the printer's
// default device mode between the two calls, so a fill that finds the
// block too small asks again, with room to spare.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/win/winerror.h"
#include "platform/win/wintypes.h"

namespace zksvc {

// The filled block, null when the spooler refuses (its last error kept);
// its size in bytes goes to size, when given. The block is aligned as new
// aligns, so the records it holds can be read in place.
// lastError gives the error of the last call (the engine keeps its own in
// kernel mode).
template <class Ask, class LastError>
std::unique_ptr<uint8_t[]> SpoolerBlock(Ask ask, DWORD* size, LastError lastError) {
  DWORD needed = 0;
  if (ask(nullptr, 0, &needed) || lastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) {
    return nullptr;
  }
  DWORD room = needed;
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto block = std::make_unique<uint8_t[]>(room);
    if (ask(block.get(), room, &needed)) {
      if (size) *size = room;
      return block;
    }
    if (lastError() != ERROR_INSUFFICIENT_BUFFER || needed <= room || needed > 0x7FFFFFFFu) return nullptr;
    room = needed + needed / 4;
  }
  return nullptr;
}

template <class Ask>
std::unique_ptr<uint8_t[]> SpoolerBlock(Ask ask, DWORD* size = nullptr) {
  return SpoolerBlock(ask, size, [] { return GetLastError(); });
}

}  // namespace zksvc
