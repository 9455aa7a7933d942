// Text the host's services hand a loaded library: the library gives room
// and gets the text written into it, so that the string stays the
// library's, grown and freed by its own allocator (the kernel-mode library
// has one of its own). The services answer the length the whole text
// needs, or kNoText.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zkwin {

constexpr size_t kNoText = SIZE_MAX;

// Fills text through fill(out, room) -> length needed, growing the room
// until the text fits; false (and text empty) for kNoText.
template <typename Char, typename Fill>
bool FillText(std::basic_string<Char>& text, Fill fill) {
  size_t room = 256;
  for (;;) {
    text.resize(room);
    const size_t n = fill(text.data(), room);
    if (n == kNoText) {
      text.clear();
      return false;
    }
    if (n <= room) {
      text.resize(n);
      return true;
    }
    room = n;  // the text changed between the calls: try again
  }
}

}  // namespace zkwin
