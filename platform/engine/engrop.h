// Raster operations on pixel values: the three-operand operation (ROP3) of
// pattern P, source S and destination D, and the four-operand one (ROP4)
// that picks the foreground or background ROP3 by a mask bit. The code is
// the truth table itself: bit (P<<2 | S<<1 | D) of the code is the result
// for those operand bits, so one routine serves all 256 codes.
#pragma once

#include <cstdint>

namespace zkeng {

constexpr uint32_t Rop3(uint8_t rop, uint32_t p, uint32_t s, uint32_t d) {
  switch (rop) {  // the codes that fill the pages, at once
    case 0x00: return 0;
    case 0xFF: return ~uint32_t{0};
    case 0xCC: return s;
    case 0xF0: return p;
    case 0xAA: return d;
    case 0x88: return s & d;
    case 0xEE: return s | d;
    case 0x66: return s ^ d;
    case 0x5A: return p ^ d;
    default: break;
  }
  uint32_t r = 0;
  for (unsigned i = 0; i < 8; ++i) {
    if ((rop >> i) & 1) r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  }
  return r;
}

// A ROP4: the low byte where the mask bit is 1 (or without a mask), the
// high byte where it is 0.
constexpr uint32_t Rop4(uint32_t rop4, bool maskBit, uint32_t p, uint32_t s, uint32_t d) {
  return Rop3(static_cast<uint8_t>(maskBit ? rop4 : rop4 >> 8), p, s, d);
}

constexpr bool RopUsesSource(uint8_t rop) { return ((rop >> 2) ^ rop) & 0x33; }
constexpr bool RopUsesPattern(uint8_t rop) { return ((rop >> 4) ^ rop) & 0x0F; }
constexpr bool RopUsesDestination(uint8_t rop) { return ((rop >> 1) ^ rop) & 0x55; }

// The ROP3 of a binary raster operation (mix code 1-16); 0xF0 for others.
constexpr uint8_t MixToRop3(uint32_t mix) {
  constexpr uint8_t table[16] = {0x00, 0x05, 0x0A, 0x0F, 0x50, 0x55, 0x5A, 0x5F,
                                 0xA0, 0xA5, 0xAA, 0xAF, 0xF0, 0xF5, 0xFA, 0xFF};
  return mix >= 1 && mix <= 16 ? table[mix - 1] : 0xF0;
}

// The ROP4 of a mix: the foreground mix (low byte) as the low byte, the
// background mix (second byte) as the high one.
constexpr uint32_t MixToRop4(uint32_t mix) {
  return uint32_t{MixToRop3((mix >> 8) & 0xFF)} << 8 | MixToRop3(mix & 0xFF);
}

}  // namespace zkeng
