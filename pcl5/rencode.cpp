#include "pcl5/rencode.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ZK_WIDE_PACKBITS 1
#else
#define ZK_WIDE_PACKBITS 0
#endif

// The encoders first turn a row into bit masks (a byte equal to the next
// one; a byte differing from the seed), sixteen bytes per compare, then walk
// the masks a word at a time: runs, literals and changed spans are found by
// counting zero bits instead of testing every byte.

namespace {

// Readable bytes past every row buffer: the masks are built a whole word
// (64 bytes and one more) at a time and the spans copied 16 bytes at a time.
constexpr uint32_t kSlack = 80;

uint32_t MaskWords(uint32_t n) { return n / 64 + 2; }

// Set bits of a word, counted in the word itself: without a population
// count instruction in the baseline the compiler would call a library
// routine for every word.
inline uint32_t Ones(uint64_t v) {
#if defined(__POPCNT__)
  return uint32_t(__builtin_popcountll(v));
#else
  v = v - ((v >> 1) & 0x5555555555555555ull);
  v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return uint32_t((v * 0x0101010101010101ull) >> 56);
#endif
}

inline uint64_t EqualMask64(const uint8_t* d) {
#if defined(__SSE2__)
  uint64_t m = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 16 * k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 16 * k + 1));
    m |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)))) << (16 * k);
  }
  return m;
#else
  uint64_t m = 0;
  for (uint32_t k = 0; k < 64; ++k) m |= uint64_t(d[k] == d[k + 1]) << k;
  return m;
#endif
}

inline uint64_t SameMask64(const uint8_t* a, const uint8_t* b) {
#if defined(__SSE2__)
  uint64_t m = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * k));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * k));
    m |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)))) << (16 * k);
  }
  return m;
#else
  uint64_t m = 0;
  for (uint32_t k = 0; k < 64; ++k) m |= uint64_t(a[k] == b[k]) << k;
  return m;
#endif
}

// Keeps the bits below count of the word at bit offset base.
inline uint64_t Below(uint64_t m, uint32_t base, uint32_t count) {
  if (base >= count) return 0;
  return count - base >= 64 ? m : m & ((uint64_t(1) << (count - base)) - 1);
}

// Bit i: d[i] == d[i + 1], for i < n - 1. Words past the end are 0; d is
// readable kSlack bytes past n.
void EqualNextMask(const uint8_t* d, uint32_t n, uint64_t* w) {
  const uint32_t used = (n + 63) / 64, words = MaskWords(n);
  for (uint32_t wi = 0; wi < used; ++wi) w[wi] = Below(EqualMask64(d + 64 * wi), 64 * wi, n - 1);
  for (uint32_t wi = used; wi < words; ++wi) w[wi] = 0;
}

// Bytes equal at the same position of a and b, over n; both readable
// kSlack bytes past n.
uint32_t CountSame(const uint8_t* a, const uint8_t* b, uint32_t n) {
  uint32_t count = 0;
  for (uint32_t base = 0; base < n; base += 64) {
    count += Ones(Below(SameMask64(a + base, b + base), base, n));
  }
  return count;
}

// The 64 bits from bit k of the 128 bits hi:lo.
inline uint64_t Span64(uint64_t lo, uint64_t hi, uint32_t k) {
#if defined(__SIZEOF_INT128__)
  // One double shift.
  return uint64_t((static_cast<unsigned __int128>(hi) << 64 | lo) >> (k & 63));
#else
  return k ? lo >> k | hi << (64 - k) : lo;
#endif
}

// The first clear bit at or after i, or n (bits past n are clear).
inline uint32_t NextClear(const uint64_t* w, uint32_t i, uint32_t n) {
  if (i >= n) return n;
  uint32_t wi = i >> 6;
  uint64_t m = ~w[wi] & (~uint64_t(0) << (i & 63));
  while (m == 0) m = ~w[++wi];
  return std::min(wi * 64 + uint32_t(__builtin_ctzll(m)), n);
}

uint32_t CountBits(const uint64_t* w, uint32_t bits) {
  uint32_t count = 0, wi = 0;
  for (; (wi + 1) * 64 <= bits; ++wi) count += Ones(w[wi]);
  if (bits % 64) count += Ones(w[wi] & ((uint64_t(1) << (bits % 64)) - 1));
  return count;
}

// Copies count bytes in 16-byte steps when there is room to overrun the
// destination; the source is always readable kSlack bytes past the row.
inline void CopyBytes(uint8_t* o, const uint8_t* from, uint32_t count, const uint8_t* end) {
#if defined(__SSE2__)
  if (o + count + 16 <= end) {
    for (uint32_t k = 0; k < count; k += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + k),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k)));
    }
    return;
  }
#endif
  std::memcpy(o, from, count);
}

// PackBits over d[0, n) with its equal-next mask. A packet starts as a
// literal unless the next byte repeats it; a literal ends at 128 bytes or
// where three equal bytes begin (while it is still short enough to take two
// of them and meet the third); runs end at 128 or at a different byte.
// So packets turn only on the starts of repeated bytes: three or more equal
// bytes end the literal before them and become a run; two do so only at the
// start of a packet, and are otherwise part of the literal. The loop visits
// the starts of three equal bytes, and of two right after repeated bytes,
// straight from the mask, and writes the literal before each and its run in
// one step, the run's end found in the 64 bits of the mask from its start.
// Long runs, literals near 128 and a nearly full buffer leave the fast step
// for the packet-by-packet one.
class PackBitsWriter {
 public:
  PackBitsWriter(const uint8_t* d, uint32_t n, const uint64_t* eq, uint8_t* out, const uint8_t* end)
      : d_(d), n_(n), eq_(eq), o_(out), end_(end) {}

  uint32_t Encode(uint8_t* out) {
    Runs();
    // The hot loop keeps its state in locals: stores through the byte
    // pointer would otherwise make every member be read again.
    const uint8_t* const d = d_;
    const uint64_t* const eq = eq_;
    const uint8_t* const end = end_;
    // A fast step writes up to 35 bytes past its packets.
    const uint8_t* const safe = end - out >= 160 ? end - 160 : out;
    uint8_t* o = o_;
    uint32_t s = s_;
    const uint32_t used = (n_ + 63) / 64;
    uint64_t last = 0;  // the word before
    for (uint32_t wi = 0; wi < used; ++wi) {
      const uint64_t e = eq[wi], next = eq[wi + 1];
      // Bit k: bytes k and k + 1 are equal, k - 1 differs.
      const uint64_t repeats = e & ~(e << 1 | last >> 63);
      // Bit k: bytes k + 1 and k + 2 are equal; bytes k - 2 and k - 1.
      const uint64_t equalAfter = e >> 1 | next << 63, equalBefore = e << 2 | last >> 62;
      // Three or more equal bytes; two, where the two bytes before them are
      // equal (a run of two after a run, or two that stay in a literal).
      uint64_t starts = repeats & (equalAfter | equalBefore);
      last = e;
      while (starts) {
        const uint32_t k = uint32_t(__builtin_ctzll(starts));
        starts &= starts - 1;
        const uint32_t p = wi * 64 + k;
        if (p < s) [[unlikely]] continue;  // taken by a packet already
        const uint32_t literal = p - s;
        // The mask from the run's start on: its first clear bit is the
        // run's last byte (64 here: the run may be longer).
        const uint32_t length = uint32_t(__builtin_ctzll(~Span64(e, next, k) | uint64_t(1) << 63)) + 1;
        if ((literal > 125) | (length == 64) | (o >= safe)) [[unlikely]] {
          const Cursor c = Packets(o, s, p);
          o = c.o;
          s = c.s;
          continue;
        }
        // Two equal bytes inside a literal stay in it.
        if ((length == 2) & (literal != 0)) [[unlikely]] continue;
        // The literal's header is written whether or not it stands.
        o[0] = static_cast<uint8_t>(literal - 1);
        Copy16(o + 1, d + s);
        Copy16(o + 17, d + s + 16);
        if (literal > 32) [[unlikely]] CopyBytes(o + 33, d + s + 32, literal - 32, end);
        o += literal + uint32_t(literal != 0);
        o[0] = static_cast<uint8_t>(257 - length);
        o[1] = d[p];
        o += 2;
        s = p + length;
      }
    }
    o_ = o;
    s_ = s;
    while (s_ < n_) {
      Literal(std::min<uint32_t>(128, n_ - s_));
      Runs();
    }
    return static_cast<uint32_t>(o_ - out);
  }

 private:
  // Where the next packet goes and what it starts with. The fast loop
  // keeps both in registers; the rare steps below take and give them back
  // by value, out of line, so that they cost the loop nothing.
  struct Cursor {
    uint8_t* o;
    uint32_t s;
  };

  // Packet by packet up to the repeated bytes at p and over them.
  [[gnu::noinline]] Cursor Packets(uint8_t* o, uint32_t s, uint32_t p) {
    o_ = o;
    s_ = s;
    Segment(p, NextClear(eq_, p, n_) - p + 1);
    return {o_, s_};
  }

  // Packets that start on a repeated byte are runs.
  void Runs() {
    while (s_ < n_ && ((eq_[s_ >> 6] >> (s_ & 63)) & 1)) {
      const uint64_t rest = ~eq_[s_ >> 6] >> (s_ & 63);
      const uint32_t c = rest ? uint32_t(__builtin_ctzll(rest)) : 64;
      uint32_t length = (c < 64 - (s_ & 63) ? s_ + c : NextClear(eq_, s_, n_)) - s_ + 1;
      const uint8_t value = d_[s_];
      while (length >= 2) {
        const uint32_t k = std::min<uint32_t>(length, 128);
        o_[0] = static_cast<uint8_t>(257 - k);
        o_[1] = value;
        o_ += 2;
        s_ += k;
        length -= k;
      }
    }
  }

  // Repeated bytes at p, length bytes, where the literal may reach 128
  // first or the run may be longer than one packet.
  void Segment(uint32_t p, uint32_t length) {
    while (s_ < p && p - s_ > 125) {
      Literal(128);
      Runs();
    }
    if (s_ > p) return;
    if (s_ < p) {
      if (length < 3) return;  // two equal bytes inside a literal stay in it
      Literal(p - s_);
    }
    Runs();
  }

  static void Copy16(uint8_t* o, const uint8_t* from) {
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
#else
    std::memcpy(o, from, 16);
#endif
  }

  void Literal(uint32_t count) {
    *o_++ = static_cast<uint8_t>(count - 1);
    CopyBytes(o_, d_ + s_, count, end_);
    o_ += count;
    s_ += count;
  }

  const uint8_t* d_;
  uint32_t n_;
  const uint64_t* eq_;
  uint8_t* o_;
  const uint8_t* end_;
  uint32_t s_ = 0;
};

#if ZK_WIDE_PACKBITS
// The same packets 64 bytes a step with AVX-512 (byte compress and expand,
// byte permutes) where the processor has it. Each step starts a window on
// a packet's first byte, classifies its bytes from the equal-next mask,
// and writes every packet that ends inside it with a few vector stores:
// within 62 bytes no literal or run meets its limits of 125 and 128, so
// the packets follow from the masks alone. Packets as long as a window,
// or longer, go one at a time.
#define ZK_WIDE_TARGET \
  __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

// The first limit bytes from p, zeros past them: the loads never reach
// beyond the row's slack.
ZK_WIDE_TARGET inline __m512i WideLoad(const uint8_t* p, uint32_t limit) {
  return _mm512_maskz_loadu_epi8(_bzhi_u64(~uint64_t(0), std::min<uint32_t>(limit, 64)), p);
}

// Bit i: byte i equals byte i + 1, for i + 1 < limit.
ZK_WIDE_TARGET inline uint64_t WideEqualNext(const uint8_t* p, uint32_t limit) {
  const __m512i a = _mm512_loadu_si512(p), b = _mm512_loadu_si512(p + 1);
  return _bzhi_u64(_mm512_cmpeq_epi8_mask(a, b), std::min<uint32_t>(limit, 65) - 1);
}

// The row's equal-next mask, one compare for 64 bytes.
ZK_WIDE_TARGET void WideEqualNextMask(const uint8_t* d, uint32_t n, uint64_t* w) {
  const uint32_t used = (n + 63) / 64, words = MaskWords(n);
  for (uint32_t wi = 0; wi < used; ++wi) w[wi] = WideEqualNext(d + 64 * wi, n - 64 * wi);
  for (uint32_t wi = used; wi < words; ++wi) w[wi] = 0;
}

// The packets that start at w and end within its 64 bytes, e the equal-next
// mask from w and avail the bytes left in the row; answers the bytes they
// cover (0 when the first packet is 63 bytes or longer). Writes up to 128
// bytes at o.
ZK_WIDE_TARGET inline uint32_t WideWindow(const uint8_t* w, uint64_t e, uint32_t avail,
                                          uint8_t*& o) {
  // Equal bytes in groups: their first bytes, and all their bytes (a chain
  // of groups, each right after the other, makes one stretch of bits).
  const uint64_t group = e & ~(e << 1), covered = e | e << 1;
  // Runs: three or more equal bytes, and at a packet's start two; two
  // more right after a run stay a run, so a run carries through the rest
  // of its chain. The sum clears each stretch from its first trigger up.
  const uint64_t triples = group & e >> 1, trigger = triples | (group & 1);
  const uint64_t inRun = (covered & ~(covered + trigger)) | trigger;
  const uint64_t runs = group & inRun, literal = ~inRun;
  const uint64_t starts = runs | (literal & ~(literal << 1));
  uint32_t cut = avail;
  if (avail > 64) {
    // The window ends where a packet starts, the last before bit 63 (which
    // still depends on the bytes past the window); three equal bytes always
    // start one, and are found in fewer steps on the way to the next window.
    const uint64_t inside = 0x7FFFFFFFFFFFFFFEull;
    if (triples & inside) {
      cut = 63 - uint32_t(__builtin_clzll(triples & inside));
    } else if (starts & inside) {
      cut = 63 - uint32_t(__builtin_clzll(starts & inside));
    } else {
      return 0;
    }
  }
  const uint64_t heads = _bzhi_u64(starts, cut), kept = _bzhi_u64(literal | runs, cut);
  // Each packet's start and the next one's (the cut after the last), its
  // length and kind: literal headers are length - 1, run headers
  // 257 - length.
  const __m512i iota = _mm512_set_epi64(0x3F3E3D3C3B3A3938, 0x3736353433323130, 0x2F2E2D2C2B2A2928,
                                        0x2726252423222120, 0x1F1E1D1C1B1A1918, 0x1716151413121110,
                                        0x0F0E0D0C0B0A0908, 0x0706050403020100);
  const __m512i one = _mm512_set1_epi8(1);
  const __m512i first = _mm512_mask_compress_epi8(_mm512_set1_epi8(char(cut)), heads, iota);
  const __m512i after = _mm512_maskz_permutexvar_epi8(~uint64_t(0), _mm512_add_epi8(iota, one), first);
  const __m512i lengthLess1 = _mm512_sub_epi8(_mm512_sub_epi8(after, first), one);
  const __m512i header = _mm512_mask_sub_epi8(lengthLess1, _pext_u64(runs, heads),
                                              _mm512_setzero_si512(), lengthLess1);
  const __m512i data = _mm512_loadu_si512(w);
  // The bytes sent, each byte's header (at a packet's first byte) before
  // its data, as bits: 32 bytes to a word of 64.
  const uint64_t evens = 0x5555555555555555ull, odds = 0xAAAAAAAAAAAAAAAAull;
  const uint64_t low = _pdep_u64(heads, evens) | _pdep_u64(kept, odds);
  const uint64_t high = _pdep_u64(heads >> 32, evens) | _pdep_u64(kept >> 32, odds);
  const uint32_t lowCount = uint32_t(_mm_popcnt_u64(low)), highCount = uint32_t(_mm_popcnt_u64(high));
  if (lowCount + highCount <= 64) {
    // One vector: the headers' places among the bytes sent, the data bytes
    // in the others.
    const uint64_t places = _pext_u64(evens, low) | _pext_u64(evens, high) << (lowCount & 63);
    const __m512i sent = _mm512_mask_expand_epi8(_mm512_maskz_expand_epi8(places, header), ~places,
                                                 _mm512_maskz_compress_epi8(kept, data));
    _mm512_storeu_si512(o, sent);
    o += lowCount + highCount;
    return cut;
  }
  // Headers at their packets' first bytes, then each byte's header and
  // data interleaved, 32 bytes to a half, and the bytes sent picked out.
  const __m512i headers = _mm512_maskz_expand_epi8(heads, header);
  const __m512i pickLow = _mm512_set_epi64(
      0x5F1F5E1E5D1D5C1C, 0x5B1B5A1A59195818, 0x5717561655155414, 0x5313521251115010,
      0x4F0F4E0E4D0D4C0C, 0x4B0B4A0A49094808, 0x4707460645054404, 0x4303420241014000);
  const __m512i pickHigh = _mm512_add_epi8(pickLow, _mm512_set1_epi8(32));
  _mm512_storeu_si512(
      o, _mm512_maskz_compress_epi8(low, _mm512_permutex2var_epi8(headers, pickLow, data)));
  o += lowCount;
  _mm512_storeu_si512(
      o, _mm512_maskz_compress_epi8(high, _mm512_permutex2var_epi8(headers, pickHigh, data)));
  o += highCount;
  return cut;
}

// The one packet at d[s], of n; answers its length. Writes up to 129
// bytes at o.
ZK_WIDE_TARGET inline uint32_t WidePacket(const uint8_t* d, uint32_t s, uint32_t n, uint8_t*& o) {
  const uint32_t avail = n - s, most = std::min<uint32_t>(avail, 128);
  const uint8_t* w = d + s;
  if (avail >= 2 && w[0] == w[1]) {
    const __m512i value = _mm512_set1_epi8(char(w[0]));
    uint32_t length = most;
    for (uint32_t k = 0; k < most; k += 64) {
      const uint64_t differ = _mm512_cmpneq_epi8_mask(WideLoad(w + k, avail - k), value) |
                              ~_bzhi_u64(~uint64_t(0), std::min<uint32_t>(avail - k, 64));
      if (differ) {
        length = std::min(length, k + uint32_t(__builtin_ctzll(differ)));
        break;
      }
    }
    o[0] = uint8_t(257 - length);
    o[1] = w[0];
    o += 2;
    return length;
  }
  // A literal ends at 128, or where three equal bytes begin while it is
  // short enough to meet the third.
  const uint64_t e0 = WideEqualNext(w, avail);
  const uint64_t e1 = avail > 64 ? WideEqualNext(w + 64, avail - 64) : 0;
  const uint64_t g0 = e0 & ~(e0 << 1) & (e0 >> 1 | e1 << 63);
  const uint64_t g1 = e1 & ~(e1 << 1 | e0 >> 63) & (e1 >> 1) & ((uint64_t(1) << 62) - 1);
  uint32_t length = most;
  if (g0) {
    length = uint32_t(__builtin_ctzll(g0));
  } else if (g1) {
    length = std::min(length, 64 + uint32_t(__builtin_ctzll(g1)));
  }
  o[0] = uint8_t(length - 1);
  _mm512_storeu_si512(o + 1, WideLoad(w, avail));
  if (length > 64) _mm512_storeu_si512(o + 65, WideLoad(w + 64, avail - 64));
  o += length + 1;
  return length;
}

ZK_WIDE_TARGET uint32_t PackBitsWide(const uint8_t* d, uint32_t n, const uint64_t* eq, uint8_t* out,
                                     const uint8_t* end) {
  uint8_t* o = out;
  uint32_t s = 0;
  // The window's mask is cut from the row's: a shift rather than a load
  // and a compare on the way from one window to the next.
  const auto mask = [eq](uint32_t at) { return Span64(eq[at >> 6], eq[(at >> 6) + 1], at); };
  // Steps write past their packets: near the end of the buffer they go
  // through a scratch one.
  while (s < n && end - o >= 160) {
    uint32_t step = WideWindow(d + s, mask(s), n - s, o);
    if (step == 0) step = WidePacket(d, s, n, o);
    s += step;
  }
  alignas(64) uint8_t scratch[192];
  while (s < n) {
    uint8_t* t = scratch;
    uint32_t step = WideWindow(d + s, mask(s), n - s, t);
    if (step == 0) step = WidePacket(d, s, n, t);
    s += step;
    std::memcpy(o, scratch, size_t(t - scratch));
    o += t - scratch;
  }
  return uint32_t(o - out);
}
#endif

std::atomic<bool> g_widePackBits{true};

bool UseWidePackBits() {
#if ZK_WIDE_PACKBITS
  // Asked once; the processor's features are read first in case this runs
  // before the program's constructors have.
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt");
  }();
  return supported && g_widePackBits.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

// The row's equal-next mask and its PackBits, with the wide encoder when in
// use (wide tells, from UseWidePackBits).
void RowEqualNextMask(const uint8_t* d, uint32_t n, uint64_t* w, bool wide) {
#if ZK_WIDE_PACKBITS
  if (wide) return WideEqualNextMask(d, n, w);
#endif
  (void)wide;
  EqualNextMask(d, n, w);
}

uint32_t PackBitsMasked(const uint8_t* d, uint32_t n, const uint64_t* eq, uint8_t* out,
                        const uint8_t* end, bool wide) {
#if ZK_WIDE_PACKBITS
  if (wide) return PackBitsWide(d, n, eq, out, end);
#endif
  return PackBitsWriter(d, n, eq, out, end).Encode(out);
}

// Delta-row commands for row[0, n) against seed, which becomes the row.
// Each 64 bytes are compared at once; a block with no change costs one
// test, and the changed spans are found from the bits where a span starts
// and ends. row and seed hold kSlack bytes past n.
uint32_t DeltaRowEncode(const uint8_t* row, uint8_t* seed, uint32_t n, uint8_t* out, const uint8_t* end) {
  uint8_t* o = out;
  uint32_t last = 0, first = 0;
  bool open = false;  // a span runs on from the block before
  uint64_t carry = 0;
  const uint32_t words = (n + 63) / 64;
  uint64_t next = words ? Below(~SameMask64(row, seed), 0, n) : 0;
  for (uint32_t wi = 0; wi < words; ++wi) {
    const uint64_t w = next;
    // The seed changes below only inside spans of this block and the first
    // bytes of the next one, which are compared here before that.
    next = wi + 1 < words ? Below(~SameMask64(row + 64 * (wi + 1), seed + 64 * (wi + 1)), 64 * (wi + 1), n) : 0;
    if (w == 0) {
      carry = 0;
      continue;
    }
    uint64_t starts = w & ~(w << 1 | carry);
    uint64_t ends = w & ~(w >> 1 | next << 63);
    carry = w >> 63;
    const uint32_t base = wi * 64;
    while (ends) {
      if (!open) {
        first = base + uint32_t(__builtin_ctzll(starts));
        starts &= starts - 1;
      }
      open = false;
      const uint32_t stop = base + uint32_t(__builtin_ctzll(ends)) + 1;
      ends &= ends - 1;
      uint32_t p = first;
      do {
        const uint32_t count = std::min<uint32_t>(8, stop - p);
        uint32_t offset = p - last;
        const uint8_t command = static_cast<uint8_t>((count - 1) << 5);
        if (offset <= 30) {
          *o++ = static_cast<uint8_t>(command | offset);
        } else {
          *o++ = static_cast<uint8_t>(command | 31);
          for (offset -= 31; offset >= 255; offset -= 255) *o++ = 255;
          *o++ = static_cast<uint8_t>(offset);
        }
        // Eight bytes go to the seed whatever the count: past the span they
        // are equal to it already, or the next span's new bytes.
        std::memcpy(seed + p, row + p, 8);
        if (o + 8 <= end) {
          std::memcpy(o, row + p, 8);
        } else {
          std::memcpy(o, row + p, count);
        }
        o += count;
        p += count;
        last = p;
      } while (p < stop);
    }
    if (starts) {
      first = base + uint32_t(__builtin_ctzll(starts));
      open = true;
    }
  }
  return static_cast<uint32_t>(o - out);
}

uint32_t RowSize(uint64_t bits, int32_t width) {
  if (width <= 0) return 0;
  const uint64_t n = (bits * uint64_t(width) + 7) / 8;
  return n > (1u << 30) ? 0 : static_cast<uint32_t>(n);
}

}  // namespace

// ------------------------------------------------------------------- base

GRasterEncoder::GRasterEncoder(uint16_t padMultiple, bool invert) : pad_(padMultiple), invert_(invert) {}

GRasterEncoder::~GRasterEncoder() = default;

bool GRasterEncoder::Prepare() {
  if (upstream_ == nullptr) return false;
  dataBytes_ = RowSize(upstream_->BitsPerPixel(), upstream_->Bounds().Width());
  if (dataBytes_ == 0) return false;
  padBytes_ = pad_ > 1 && dataBytes_ % pad_ ? pad_ - dataBytes_ % pad_ : 0;
  input_.assign(std::max(upstream_->RowBytes(), dataBytes_ + padBytes_) + kSlack, 0);
  fetched_ = repeated_ = false;
  ready_ = true;
  return true;
}

bool GRasterEncoder::NextRow(uint32_t capacity, GRasterRowInfo& info, uint32_t& result) {
  info = GRasterRowInfo{};
  result = kRowRead;
  if (!ready_) return false;
  if (capacity < RowBytes()) {
    result = kRowNeedsBuffer;
    return false;
  }
  result = FetchRow(info);
  return result == kRowRead && info.length != 0;
}

uint32_t GRasterEncoder::FetchRow(GRasterRowInfo& info) {
  // A row the same as the last one is already in input_, inverted and
  // padded as it was.
  repeated_ = fetched_ && upstream_ && upstream_->SkipRepeatedRow(info);
  if (repeated_) return kRowRead;
  fetched_ = false;
  const uint32_t r = ReadUpstream(input_, info);
  if (r != kRowRead || info.length == 0) return r;
  if (info.length < dataBytes_) {
    const uint32_t got = info.length;
    info.length = 0;
    return GRefuseShortRow(got, dataBytes_);
  }
  fetched_ = true;
  uint8_t* d = input_.data();
  if (invert_) {
    for (uint32_t i = 0; i < dataBytes_; ++i) d[i] = static_cast<uint8_t>(~d[i]);
  }
  if (padBytes_) std::memset(d + dataBytes_, 0, padBytes_);
  return kRowRead;
}

// --------------------------------------------------------------- PackBits

GPackBitsCompressor::GPackBitsCompressor(uint16_t padMultiple, bool invert)
    : GRasterEncoder(padMultiple, invert) {}

uint32_t GPackBitsCompressor::MaxEncodedSize(uint32_t n) {
  // A literal shorter than 128 is followed by a run of three or more, which
  // saves the byte its header costs; only the last may go unpaid.
  return n + n / 128 + 1;
}

bool GPackBitsCompressor::Prepare() {
  ready_ = false;
  if (!GRasterEncoder::Prepare()) return false;
  const uint32_t b = dataBytes_;
  rowBytes_ = std::max(b + (b + 126) / 127 + (padBytes_ ? 2 : 0), MaxEncodedSize(b + padBytes_));
  mask_.assign(MaskWords(b + padBytes_), 0);
  kept_.assign(rowBytes_, 0);
  keptLength_ = 0;
  return true;
}

uint32_t GPackBitsCompressor::ReadRow(uint8_t* buffer, uint32_t capacity, GRasterRowInfo& info) {
  uint32_t r;
  if (!NextRow(capacity, info, r)) return r;
  // A run of equal rows (blank ones above all) is encoded once: its first
  // repeat keeps the bytes for the others.
  if (!repeated_) {
    keptLength_ = 0;
  } else if (keptLength_ != 0) {
    std::memcpy(buffer, kept_.data(), keptLength_);
    info.length = keptLength_;
    return kRowRead;
  }
  const uint32_t n = dataBytes_ + padBytes_;
  const bool wide = UseWidePackBits();
  RowEqualNextMask(input_.data(), n, mask_.data(), wide);
  info.length = PackBitsMasked(input_.data(), n, mask_.data(), buffer, buffer + capacity, wide);
  if (repeated_) {
    std::memcpy(kept_.data(), buffer, info.length);
    keptLength_ = info.length;
  }
  return kRowRead;
}

// -------------------------------------------------------------- delta row

GDeltaRowCompressor::GDeltaRowCompressor(uint16_t padMultiple, bool invert, bool lengthPrefix)
    : GRasterEncoder(padMultiple, invert), prefix_(lengthPrefix) {}

uint32_t GDeltaRowCompressor::MaxEncodedSize(uint32_t n) { return n + (n + 7) / 8; }

bool GDeltaRowCompressor::Prepare() {
  ready_ = false;
  if (!GRasterEncoder::Prepare()) return false;
  rowBytes_ = MaxEncodedSize(dataBytes_) + (prefix_ ? 2 : 0);
  // The prefix holds 16 bits.
  if (prefix_ && rowBytes_ - 2 > 0xFFFF) {
    ready_ = false;
    return false;
  }
  seed_.assign(dataBytes_ + kSlack, 0);
  seedIsRow_ = false;
  return true;
}

void GDeltaRowCompressor::ResetSeed() {
  std::fill(seed_.begin(), seed_.end(), 0);
  seedIsRow_ = false;
}

uint32_t GDeltaRowCompressor::ReadRow(uint8_t* buffer, uint32_t capacity, GRasterRowInfo& info) {
  uint32_t r;
  if (!NextRow(capacity, info, r)) return r;
  const uint32_t n = dataBytes_;
  const uint8_t* row = input_.data();
  uint8_t* out = buffer + (prefix_ ? 2 : 0);
  // A row the same as the seed changes nothing.
  const uint32_t length = repeated_ && seedIsRow_ ? 0 : DeltaRowEncode(row, seed_.data(), n, out, buffer + capacity);
  seedIsRow_ = true;
  if (prefix_) {
    buffer[0] = static_cast<uint8_t>(length);
    buffer[1] = static_cast<uint8_t>(length >> 8);
  }
  info.length = length + (prefix_ ? 2 : 0);
  return kRowRead;
}

// --------------------------------------------------------------- adaptive

GAdaptiveCompressor::GAdaptiveCompressor(uint16_t padMultiple, bool invert)
    : GRasterEncoder(padMultiple, invert), packBits_(padMultiple, invert), deltaRow_(padMultiple, invert) {}

GAdaptiveCompressor::~GAdaptiveCompressor() = default;

bool GAdaptiveCompressor::Prepare() {
  ready_ = false;
  packBits_.SetUpstream(upstream_);
  deltaRow_.SetUpstream(upstream_);
  if (!packBits_.Prepare() || !deltaRow_.Prepare() || !GRasterEncoder::Prepare()) {
    ready_ = false;
    return false;
  }
  const uint32_t b = dataBytes_, n = b + padBytes_;
  const uint32_t d = (b + 126) / 127 + (padBytes_ ? 2 : 0);
  // Method byte and length, the longest of the three encodings, and room
  // for a duplicate-row entry.
  const uint32_t longest = std::max({n, GPackBitsCompressor::MaxEncodedSize(n),
                                     GDeltaRowCompressor::MaxEncodedSize(b)});
  rowBytes_ = std::max(std::max(d, (b + 7) / 8) + b + 6, longest + 6);
  // Each row's length is 16 bits.
  if (longest > 0xFFFF) {
    ready_ = false;
    return false;
  }
  threshold_ = b / 3;
  equalMask_.assign(MaskWords(n), 0);
  seedValid_ = false;
  return true;
}

void GAdaptiveCompressor::ResetSeed() {
  deltaRow_.ResetSeed();
  seedValid_ = false;
}

uint32_t GAdaptiveCompressor::ReadRow(uint8_t* buffer, uint32_t capacity, GRasterRowInfo& info) {
  uint32_t r;
  if (!NextRow(capacity, info, r)) return r;
  const uint32_t b = dataBytes_, n = b + padBytes_;
  const uint8_t* row = input_.data();
  uint8_t* seed = deltaRow_.Seed().data();
  if (repeated_ && seedValid_ && info.emissions == 1) {
    // The seed is the last row: it is all the same bytes, which delta row
    // sends as nothing.
    buffer[0] = 3;
    buffer[1] = buffer[2] = 0;
    info.length = 3;
    return kRowRead;
  }
  const bool wide = UseWidePackBits();
  RowEqualNextMask(row, n, equalMask_.data(), wide);
  const uint32_t repeats = b > 1 ? CountBits(equalMask_.data(), b - 1) : 0;
  uint32_t same = 0;
  if (seedValid_) {
    same = CountSame(row, seed, b);
  }
  seedValid_ = true;
  uint8_t* out = buffer + 3;
  uint8_t method;
  uint32_t length;
  if (repeats < threshold_ && same < threshold_) {
    method = 0;
    std::memcpy(out, row, n);
    length = n;
  } else if (same < repeats) {
    method = 2;
    length = PackBitsMasked(row, n, equalMask_.data(), out, buffer + capacity, wide);
  } else {
    method = 3;
    length = DeltaRowEncode(row, seed, b, out, buffer + capacity);
  }
  if (method != 3) std::memcpy(seed, row, b);
  buffer[0] = method;
  buffer[1] = static_cast<uint8_t>(length >> 8);
  buffer[2] = static_cast<uint8_t>(length);
  length += 3;
  if (info.emissions > 1 && info.rowsPerEmission == 1) {
    buffer[length++] = 5;
    buffer[length++] = 0;
    buffer[length++] = static_cast<uint8_t>(info.emissions - 1);
    info.rowsPerEmission = info.emissions;
    info.emissions = 1;
  }
  info.length = length;
  return kRowRead;
}

// ------------------------------------------------------------- unencoded

GUncompressedEncoder::GUncompressedEncoder(uint16_t padMultiple, bool invert)
    : GRasterEncoder(padMultiple, invert) {}

bool GUncompressedEncoder::Prepare() {
  ready_ = false;
  if (!GRasterEncoder::Prepare()) return false;
  rowBytes_ = std::max<uint32_t>(upstream_->RowBytes() + pad_, dataBytes_ + padBytes_);
  return true;
}

uint32_t GUncompressedEncoder::ReadRow(uint8_t* buffer, uint32_t capacity, GRasterRowInfo& info) {
  uint32_t r;
  if (!NextRow(capacity, info, r)) return r;
  info.length = dataBytes_ + padBytes_;
  std::memcpy(buffer, input_.data(), info.length);
  return kRowRead;
}

bool GPackBitsCompressor::AllowWideEncoder(bool allow) {
  g_widePackBits.store(allow, std::memory_order_relaxed);
  return UseWidePackBits();
}
