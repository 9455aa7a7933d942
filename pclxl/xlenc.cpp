/*
 * Encodes PCL XL page descriptions into the buffer of an XLStream. A typical call writes a value
 * behind its type tag, then the attribute id that names it, and last the operator that consumes
 * the attributes before it. The byte writers put the low byte first unless big-endian is asked
 * for, and go through XLFlushStream when a piece does not fit. writePointer, bytesLeft and
 * totalWritten move together, and once errorCode is set the byte writers do nothing, so a caller
 * can issue many calls and check once. The nesting of sessions, pages and images is up to callers.
 */
#include "pclxl/xlenc.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

// ----------------------------------------------------------------- tables

struct Range {
  // Both ends are included, so a single number is a range with equal ends, such as {0x58, 0x58}.
  uint8_t first;
  uint8_t last;
};

// Builds a lookup table in which a defined number maps to itself and the rest stay 0. Zero can
// mark "undefined" because neither range list contains 0. For {0x41, 0x44}, entries 0x41 to 0x44
// hold their own index while 0x45 keeps 0.
template <size_t N>
constexpr std::array<uint8_t, 256> MakeTable(const Range (&ranges)[N]) {
  // The empty braces zero the array, which the undefined entries rely on.
  std::array<uint8_t, 256> table{};
  for (const Range& range : ranges) {
    // The counter is wider than uint8_t so that a range ending at 0xFF would still end the loop; a
    // uint8_t would wrap to 0 and never pass last.
    for (unsigned n = range.first; n <= range.last; ++n) table[n] = static_cast<uint8_t>(n);
  }
  return table;
}

// Operator numbers that XLWriteOperator lets through. Numbers in the gaps, such as 0x45 or 0x83,
// are refused.
constexpr Range kOperatorRanges[] = {
    {0x41, 0x44}, {0x46, 0x4C}, {0x4F, 0x56}, {0x58, 0x58}, {0x5B, 0x82}, {0x84, 0x86},
    {0x91, 0x99}, {0x9B, 0x9B}, {0x9D, 0xA3}, {0xA8, 0xAA}, {0xB0, 0xB6}, {0xB8, 0xB9},
    {0xBF, 0xBF}};
// Attribute ids that XLWriteAttributeId lets through; 0x2E and 0x55 to 0x60, for example, are gaps
// and refused.
constexpr Range kAttributeRanges[] = {
    {0x01, 0x2D}, {0x2F, 0x36}, {0x41, 0x54}, {0x61, 0x69}, {0x6B, 0x73}, {0x78, 0x78},
    {0x81, 0x82}, {0x86, 0x86}, {0x88, 0x8C}, {0x8F, 0x8F}, {0x91, 0xAD}, {0xAF, 0xB1}};


// ------------------------------------------------------------------ pieces

// Makes room for one piece of n bytes: a buffer with fewer left goes to the
// sink first. False when nothing may be written.
inline bool Room(XLStream* s, int32_t n) {
  // An error already recorded gives false, which is how the writers below turn into no-ops after a
  // failure.
  if (!s || s->errorCode != 0) return false;
  // A piece is not split over two buffers: with 1 byte left, a request for 2 flushes first and
  // leaves that last byte unused.
  if (s->bytesLeft < n) {
    XLFlushStream(s);
    // Tested again because the flush may set errorCode, and because a piece larger than the whole
    // buffer does not fit even afterwards.
    if (s->errorCode != 0 || s->bytesLeft < n) return false;
  }
  return true;
}

// Moves the position and both counters past n bytes just stored at writePointer. It checks
// nothing, so the caller must have made sure of the room through Room or its own test of
// bytesLeft.
inline void Advance(XLStream* s, int32_t n) {
  s->writePointer += n;
  s->bytesLeft -= n;
  s->totalWritten += n;
}

inline void Put8(XLStream* s, uint8_t v) {
  if (!Room(s, 1)) return;
  s->writePointer[0] = v;
  Advance(s, 1);
}

// Asks for both bytes as one piece, so a 16-bit value does not straddle a flush. 0x1234 goes out
// as 34 12.
inline void Put16(XLStream* s, uint16_t v) {
  if (!Room(s, 2)) return;
  s->writePointer[0] = static_cast<uint8_t>(v);
  s->writePointer[1] = static_cast<uint8_t>(v >> 8);
  Advance(s, 2);
}

// Shift 8 * i picks byte i counted from the low end, so 0x11223344 goes out as 44 33 22 11.
inline void Put32(XLStream* s, uint32_t v) {
  if (!Room(s, 4)) return;
  for (int i = 0; i < 4; ++i) s->writePointer[i] = static_cast<uint8_t>(v >> (8 * i));
  Advance(s, 4);
}

// Swaps the bytes and lets Put16 write them low byte first. For 0x1234 the two shifts combine to
// 0x123412, the cast cuts that to 0x3412, and the stream gets 12 34.
inline void Put16BE(XLStream* s, uint16_t v) { Put16(s, static_cast<uint16_t>(v >> 8 | v << 8)); }

// Reverses the four bytes before Put32 reverses them again: 0x11223344 becomes 0x44332211 and goes
// out as 11 22 33 44.
inline void Put32BE(XLStream* s, uint32_t v) {
  Put32(s, (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24));
}

// The fast path of a whole item: when it fits the buffer no piece would be
// handed over, so the bytes go in at once. False when it does not fit.
template <size_t N>
inline bool PutItem(XLStream* s, const uint8_t (&bytes)[N]) {
  // N comes from the braced list at the call, tag included, so {kXLUInt16, Lo(v), Hi(v)} asks for
  // 3 bytes. A null stream or a set error also gives false; the caller then falls through to the
  // piecewise writes, which refuse for the same reason.
  if (!s || s->errorCode != 0 || s->bytesLeft < static_cast<int32_t>(N)) return false;
  for (size_t i = 0; i < N; ++i) s->writePointer[i] = bytes[i];
  Advance(s, static_cast<int32_t>(N));
  return true;
}

// Lo and Hi cut a value into the bytes a PutItem list needs; bits above 15 are dropped.
inline uint8_t Lo(uint32_t v) { return static_cast<uint8_t>(v); }
inline uint8_t Hi(uint32_t v) { return static_cast<uint8_t>(v >> 8); }

// Records the code and counts the failure. The old code is overwritten without a look, so a caller
// that wants the first error to survive has to test errorCode beforehand, as BlockLength does.
inline void Fail(XLStream* s, int16_t code) {
  if (!s) return;
  s->errorCode = code;
  ++s->errorCount;
}

// Stores element i of a block at p, in width bytes.
template <class T, bool kBigEndian>
inline void StoreElement(uint8_t* p, T value) {
  constexpr int kWidth = sizeof(T);
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < kWidth; ++i) {
    // Big-endian starts at the top byte. For a 2-byte T the shifts are 8 and then 0, so 0x1234 is
    // stored as 12 34; little-endian shifts by 0 and then 8 and stores 34 12.
    const int shift = 8 * (kBigEndian ? kWidth - 1 - i : i);
    p[i] = static_cast<uint8_t>(v >> shift);
  }
}

// As many whole elements as fit, buffer after buffer. Width is the bytes
// an element takes in the stream (1 for the low bytes of 16-bit values).
template <int kWidth, class T>
void Piecewise(XLStream* s, const T* values, uint32_t count) {
  // Counts elements stored so far, across buffers. With count 0 the loop is skipped and values is
  // not read.
  uint32_t done = 0;
  while (done < count) {
    // Asking for one element is enough: once it fits, the division below gives at least 1 and the
    // loop makes progress. With 7 bytes left and a width of 2, three elements go in, and if more
    // remain the next round flushes with the odd byte unused.
    if (!Room(s, kWidth)) return;
    uint32_t fit = static_cast<uint32_t>(s->bytesLeft / kWidth);
    if (fit > count - done) fit = count - done;
    uint8_t* p = s->writePointer;
    for (uint32_t i = 0; i < fit; ++i, p += kWidth) {
      // Keeps the low byte of the value, so 0x1234 becomes 34. StoreElement cannot be used here,
      // as it writes sizeof(T) bytes, two for a 16-bit T, while p advances by one.
      if constexpr (kWidth == 1) {
        *p = static_cast<uint8_t>(values[done + i]);
      } else {
        StoreElement<T, false>(p, values[done + i]);
      }
    }
    Advance(s, static_cast<int32_t>(fit * kWidth));
    done += fit;
  }
}

// The block in one piece: it must fit an empty buffer.
template <class T, bool kBigEndian>
void Whole(XLStream* s, const T* values, uint32_t count) {
  if (!s || s->errorCode != 0) return;
  // Multiplied in 64 bits, since count * 4 could wrap in 32 bits and slip under the size test
  // below.
  const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(T);
  if (bytes == 0) return;
  // Flushing cannot help a block larger than the buffer, so this fails before any byte is handed
  // over. With a size of 100, 25 four-byte elements fit, while 26 need 104 bytes and give
  // kXLErrorOverflow.
  if (bytes > static_cast<uint64_t>(s->size)) {
    Fail(s, kXLErrorOverflow);
    return;
  }
  // One request covers the block, so unlike Piecewise it is not spread over two buffers.
  if (!Room(s, static_cast<int32_t>(bytes))) return;
  uint8_t* p = s->writePointer;
  for (uint32_t i = 0; i < count; ++i, p += sizeof(T)) StoreElement<T, kBigEndian>(p, values[i]);
  Advance(s, static_cast<int32_t>(bytes));
}

// Opens an array with its type tag, followed by the count as a tagged uint16 value of its own. The
// count is in elements, not bytes, and the caller must follow with exactly that many elements.
inline void ArrayHead(XLStream* s, uint8_t tag, uint16_t count) {
  Put8(s, tag);
  Put8(s, kXLUInt16);
  Put16(s, count);
}

// The byte length of count elements of width bytes; a length past 32 bits
// cannot be announced.
inline bool BlockLength(XLStream* s, uint32_t count, uint32_t width, uint32_t& length) {
  // The 64-bit product exposes the overflow: 0x3FFFFFFF elements of 4 bytes give 0xFFFFFFFC and
  // pass, one element more gives 0x100000000 and fails.
  const uint64_t bytes = static_cast<uint64_t>(count) * width;
  if (bytes > 0xFFFFFFFFu) {
    // An error that is already set keeps its code. On failure length is left as it was, so callers
    // must test the result before using it.
    if (s && s->errorCode == 0) Fail(s, kXLErrorOverflow);
    return false;
  }
  length = static_cast<uint32_t>(bytes);
  return true;
}

// ------------------------------------------------------------- attributes

inline void AUByte(XLStream* s, uint8_t id, uint8_t v) {
  // The value goes ahead of its id, as the PCL XL stream format requires; the helpers below keep
  // the same order. Should the value set an error, the id is not written either.
  XLWriteUByte(s, v);
  XLWriteAttributeId(s, id);
}
inline void AUInt16(XLStream* s, uint8_t id, uint16_t v) {
  XLWriteUInt16(s, v);
  XLWriteAttributeId(s, id);
}
inline void AUInt32(XLStream* s, uint8_t id, uint32_t v) {
  XLWriteUInt32(s, v);
  XLWriteAttributeId(s, id);
}
inline void ASInt16(XLStream* s, uint8_t id, int16_t v) {
  XLWriteSInt16(s, v);
  XLWriteAttributeId(s, id);
}
// v is the bit pattern of a 32-bit float, not an integer to convert; the same holds for the other
// real32 parameters in these calls.
inline void AReal32(XLStream* s, uint8_t id, uint32_t v) {
  XLWriteReal32(s, v);
  XLWriteAttributeId(s, id);
}
inline void AUInt16XY(XLStream* s, uint8_t id, uint16_t x, uint16_t y) {
  XLWriteUInt16XY(s, x, y);
  XLWriteAttributeId(s, id);
}
inline void AReal32XY(XLStream* s, uint8_t id, uint32_t x, uint32_t y) {
  XLWriteReal32XY(s, x, y);
  XLWriteAttributeId(s, id);
}
// n is the byte count, and v needs no terminator.
inline void ABytes(XLStream* s, uint8_t id, const uint8_t* v, uint16_t n) {
  XLWriteUByteArray(s, v, n);
  XLWriteAttributeId(s, id);
}

// Attribute ids.
enum : uint8_t {
  // These ids all lie inside kAttributeRanges. A new id must be covered there too, or
  // XLWriteAttributeId will refuse it with kXLErrorBadAttribute.
  kPaletteDepth = 0x02,
  kColorSpace = 0x03,
  kNullBrush = 0x04,
  kNullPen = 0x05,
  kPaletteData = 0x06,
  kPatternSelectID = 0x08,
  kGrayLevel = 0x09,
  kRGBColor = 0x0B,
  kNewDestinationSize = 0x0D,
  kPrimaryArray = 0x0E,
  kPrimaryDepth = 0x0F,
  kAllObjectTypes = 0x1D,
  kTextObjects = 0x1E,
  kVectorObjects = 0x1F,
  kRasterObjects = 0x20,
  kDeviceMatrix = 0x21,
  kDitherMatrixDataType = 0x22,
  kDitherOrigin = 0x23,
  kMediaSize = 0x25,
  kMediaSource = 0x26,
  kMediaType = 0x27,
  kOrientation = 0x28,
  kPageAngle = 0x29,
  kPageOrigin = 0x2A,
  kPageScale = 0x2B,
  kROP3 = 0x2C,
  kTxMode = 0x2D,
  kCustomMediaSize = 0x2F,
  kCustomMediaSizeUnits = 0x30,
  kPageCopies = 0x31,
  kDitherMatrixSize = 0x32,
  kDitherMatrixDepth = 0x33,
  kArcDirection = 0x41,
  kBoundingBox = 0x42,
  kDashOffset = 0x43,
  kEllipseDimension = 0x44,
  kEndPoint = 0x45,
  kFillMode = 0x46,
  kLineCapStyle = 0x47,
  kLineJoinStyle = 0x48,
  kMiterLength = 0x49,
  kLineDashStyle = 0x4A,
  kPenWidth = 0x4B,
  kPoint = 0x4C,
  kNumberOfPoints = 0x4D,
  kSolidLine = 0x4E,
  kStartPoint = 0x4F,
  kPointType = 0x50,
  kControlPoint1 = 0x51,
  kControlPoint2 = 0x52,
  kClipRegion = 0x53,
  kClipMode = 0x54,
  kColorDepth = 0x62,
  kBlockHeight = 0x63,
  kColorMapping = 0x64,
  kCompressMode = 0x65,
  kDestinationSize = 0x67,
  kPatternPersistence = 0x68,
  kPatternDefineID = 0x69,
  kSourceHeight = 0x6B,
  kSourceWidth = 0x6C,
  kStartLine = 0x6D,
  kPadBytesMultiple = 0x6E,
  kNumberOfScanLines = 0x73,
  kColorTreatment = 0x78,
  kCommentData = 0x81,
  kDataOrg = 0x82,
  kMeasure = 0x86,
  kSourceType = 0x88,
  kUnitsPerMeasure = 0x89,
  kQueryKey = 0x8A,
  kStreamName = 0x8B,
  kStreamDataLength = 0x8C,
  kErrorReport = 0x8F,
  kVUExtension = 0x91,
  kVUAttr1 = 0x93,
  kCharAngle = 0xA1,
  kCharCode = 0xA2,
  kCharDataSize = 0xA3,
  kCharScale = 0xA4,
  kCharShear = 0xA5,
  kCharSize = 0xA6,
  kFontHeaderLength = 0xA7,
  kFontName = 0xA8,
  kFontFormat = 0xA9,
  kSymbolSet = 0xAA,
  kTextData = 0xAB,
  kCharSubModeArray = 0xAC,
  kWritingMode = 0xAD,
  kXSpacingData = 0xAF,
  kYSpacingData = 0xB0,
  kCharBoldValue = 0xB1,
};

// Operators.
enum : uint8_t {
  // These numbers all lie inside kOperatorRanges, so XLWriteOperator does not refuse them; a new
  // constant has to be added to the ranges as well.
  kOpBeginSession = 0x41,
  kOpEndSession = 0x42,
  kOpBeginPage = 0x43,
  kOpEndPage = 0x44,
  kOpVendorUnique = 0x46,
  kOpComment = 0x47,
  kOpOpenDataSource = 0x48,
  kOpCloseDataSource = 0x49,
  kOpEchoComment = 0x4A,
  kOpQuery = 0x4B,
  kOpBeginFontHeader = 0x4F,
  kOpReadFontHeader = 0x50,
  kOpEndFontHeader = 0x51,
  kOpBeginChar = 0x52,
  kOpReadChar = 0x53,
  kOpEndChar = 0x54,
  kOpRemoveFont = 0x55,
  kOpSetCharAttributes = 0x56,
  kOpSetColorTreatment = 0x58,
  kOpBeginStream = 0x5B,
  kOpReadStream = 0x5C,
  kOpEndStream = 0x5D,
  kOpExecStream = 0x5E,
  kOpRemoveStream = 0x5F,
  kOpPopGS = 0x60,
  kOpPushGS = 0x61,
  kOpSetClipReplace = 0x62,
  kOpSetBrushSource = 0x63,
  kOpSetCharAngle = 0x64,
  kOpSetCharScale = 0x65,
  kOpSetCharShear = 0x66,
  kOpSetClipIntersect = 0x67,
  kOpSetClipRectangle = 0x68,
  kOpSetClipToPage = 0x69,
  kOpSetColorSpace = 0x6A,
  kOpSetCursor = 0x6B,
  kOpSetCursorRel = 0x6C,
  kOpSetHalftoneMethod = 0x6D,
  kOpSetFillMode = 0x6E,
  kOpSetFont = 0x6F,
  kOpSetLineDash = 0x70,
  kOpSetLineCap = 0x71,
  kOpSetLineJoin = 0x72,
  kOpSetMiterLimit = 0x73,
  kOpSetPageDefaultCTM = 0x74,
  kOpSetPageOrigin = 0x75,
  kOpSetPageRotation = 0x76,
  kOpSetPageScale = 0x77,
  kOpSetPaintTxMode = 0x78,
  kOpSetPenSource = 0x79,
  kOpSetPenWidth = 0x7A,
  kOpSetROP = 0x7B,
  kOpSetSourceTxMode = 0x7C,
  kOpSetCharBoldValue = 0x7D,
  kOpSetNeutralAxis = 0x7E,
  kOpSetClipMode = 0x7F,
  kOpSetPathToClip = 0x80,
  kOpSetCharSubMode = 0x81,
  kOpCloseSubPath = 0x84,
  kOpNewPath = 0x85,
  kOpPaintPath = 0x86,
  kOpArcPath = 0x91,
  kOpSetColorTrapping = 0x92,
  kOpBezierPath = 0x93,
  kOpSetAdaptiveHalftoning = 0x94,
  kOpBezierRelPath = 0x95,
  kOpChord = 0x96,
  kOpChordPath = 0x97,
  kOpEllipse = 0x98,
  kOpEllipsePath = 0x99,
  kOpLinePath = 0x9B,
  kOpLineRelPath = 0x9D,
  kOpPie = 0x9E,
  kOpPiePath = 0x9F,
  kOpRectangle = 0xA0,
  kOpRectanglePath = 0xA1,
  kOpRoundRectangle = 0xA2,
  kOpRoundRectanglePath = 0xA3,
  kOpText = 0xA8,
  kOpTextPath = 0xA9,
  kOpBeginImage = 0xB0,
  kOpReadImage = 0xB1,
  kOpEndImage = 0xB2,
  kOpBeginRastPattern = 0xB3,
  kOpReadRastPattern = 0xB4,
  kOpEndRastPattern = 0xB5,
  kOpBeginScan = 0xB6,
  kOpEndScan = 0xB8,
  kOpScanLineRel = 0xB9,
  kOpPassThrough = 0xBF,
};

// The coordinate types of the operator families.
template <class T>
struct Coord;
// Coord ties a C++ type to the writers for a pair and a box, so that one operator template serves
// several wire encodings. The primary template has no definition, so using a type without a
// specialisation fails to compile.
template <>
struct Coord<int16_t> {
  static void XY(XLStream* s, int16_t x, int16_t y) { XLWriteSInt16XY(s, x, y); }
  static void Box(XLStream* s, int16_t a, int16_t b, int16_t c, int16_t d) {
    XLWriteSInt16Box(s, a, b, c, d);
  }
};
template <>
struct Coord<uint16_t> {
  static void XY(XLStream* s, uint16_t x, uint16_t y) { XLWriteUInt16XY(s, x, y); }
  static void Box(XLStream* s, uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    XLWriteUInt16Box(s, a, b, c, d);
  }
};
template <>
struct Coord<int32_t> {
  static void XY(XLStream* s, int32_t x, int32_t y) { XLWriteSInt32XY(s, x, y); }
  static void Box(XLStream* s, int32_t a, int32_t b, int32_t c, int32_t d) {
    XLWriteSInt32Box(s, a, b, c, d);
  }
};
// uint32_t selects real32 here, not the uint32 encoding. Code that needs true uint32 pairs has to
// call XLWriteUInt32XY itself, as RoundRectU32 does.
template <>
struct Coord<uint32_t> {  // real32 bit patterns
  static void XY(XLStream* s, uint32_t x, uint32_t y) { XLWriteReal32XY(s, x, y); }
  static void Box(XLStream* s, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    XLWriteReal32Box(s, a, b, c, d);
  }
};

// One point as a complete operation. T selects the wire type through Coord, while attribute and op
// say what the point means, so cursor, page origin, character shear and single line segments can
// share it.
template <class T>
void PointOp(XLStream* s, uint8_t attribute, uint8_t op, T x, T y) {
  Coord<T>::XY(s, x, y);
  XLWriteAttributeId(s, attribute);
  XLWriteOperator(s, op);
}

// Leaves the operator to the caller, so that further attributes can still follow the box. The
// corners keep their parameter order: left, top, right, bottom.
template <class T>
void BoxAttr(XLStream* s, T l, T t, T r, T b) {
  Coord<T>::Box(s, l, t, r, b);
  XLWriteAttributeId(s, kBoundingBox);
}

// Shared by the chord and pie forms, which differ just in op. The arc path does not use it,
// because its direction attribute has to go in before the operator.
template <class T>
void ArcLike(XLStream* s, uint8_t op, T l, T t, T r, T b, T sx, T sy, T ex, T ey) {
  BoxAttr(s, l, t, r, b);
  Coord<T>::XY(s, sx, sy);
  XLWriteAttributeId(s, kStartPoint);
  Coord<T>::XY(s, ex, ey);
  XLWriteAttributeId(s, kEndPoint);
  XLWriteOperator(s, op);
}

template <class T>
void BoxOp(XLStream* s, uint8_t op, T l, T t, T r, T b) {
  BoxAttr(s, l, t, r, b);
  XLWriteOperator(s, op);
}

// Absolute and relative curves send the same three attributes; op alone tells the reader how to
// take the coordinates.
template <class T>
void Bezier(XLStream* s, uint8_t op, T x1, T y1, T x2, T y2, T ex, T ey) {
  Coord<T>::XY(s, x1, y1);
  XLWriteAttributeId(s, kControlPoint1);
  Coord<T>::XY(s, x2, y2);
  XLWriteAttributeId(s, kControlPoint2);
  Coord<T>::XY(s, ex, ey);
  XLWriteAttributeId(s, kEndPoint);
  XLWriteOperator(s, op);
}

// Announces how many points follow and in what type, but writes none of them. The caller sends the
// points after the operator as embedded data, and their number and type must match what was
// announced.
void PointsOp(XLStream* s, uint8_t op, uint16_t count, uint8_t pointType) {
  AUInt16(s, kNumberOfPoints, count);
  AUByte(s, kPointType, pointType);
  XLWriteOperator(s, op);
}

// A spacing array: the low bytes when every value fits a byte and bytes
// are allowed, else sint16 values.
void Spacing(XLStream* s, uint8_t id, const int16_t* values, uint16_t count, bool bytesAllowed) {
  // Starts from what the caller allows and stops at the first value outside 0 to 255. {10, 20}
  // goes out as two bytes, while {10, 300} becomes sint16 because of 300. With count 0 and bytes
  // allowed, an empty byte array is written.
  bool bytes = bytesAllowed;
  for (uint16_t i = 0; bytes && i < count; ++i) bytes = values[i] >= 0 && values[i] <= 255;
  if (bytes) {
    ArrayHead(s, kXLUByteArray, count);
    // Cutting each value to its low byte loses nothing, as the loop above has shown them all to be
    // within 0 to 255.
    Piecewise<1>(s, values, count);
  } else {
    XLWriteSInt16Array(s, values, count);
  }
  XLWriteAttributeId(s, id);
}

// Finishes a text operation whose characters have already been written. x and y may be null, which
// leaves out that attribute; a non-null array must hold count values, one for each character.
void TextSpacing(XLStream* s, uint8_t op, uint16_t count, const int16_t* x, const int16_t* y) {
  // True unless both arrays are given. With both present bytes are ruled out, so x and y go out
  // alike as sint16 even when their values are small.
  const bool single = !(x && y);
  if (x) Spacing(s, kXSpacingData, x, count, single);
  if (y) Spacing(s, kYSpacingData, y, count, single);
  XLWriteOperator(s, op);
}

// Serves operators that take a single one-byte attribute, well beyond brushes: line cap, fill
// mode, clip mode and raster operation go through it too.
void BrushLike(XLStream* s, uint8_t op, uint8_t attribute, uint8_t value) {
  AUByte(s, attribute, value);
  XLWriteOperator(s, op);
}

void SourceGrayR32(XLStream* s, uint8_t op, uint32_t gray) {
  AReal32(s, kGrayLevel, gray);
  XLWriteOperator(s, op);
}

// Sends the three components as one byte array of length 3 under a single attribute, not as three
// attributes.
void SourceRGB(XLStream* s, uint8_t op, uint8_t r, uint8_t g, uint8_t b) {
  const uint8_t rgb[3] = {r, g, b};
  ABytes(s, kRGBColor, rgb, 3);
  XLWriteOperator(s, op);
}

// The array goes through Whole, so its 12 bytes of components must fit the buffer in one piece.
void SourceRGBR32(XLStream* s, uint8_t op, uint32_t r, uint32_t g, uint32_t b) {
  const uint32_t rgb[3] = {r, g, b};
  XLWriteReal32Array(s, rgb, 3);
  XLWriteAttributeId(s, kRGBColor);
  XLWriteOperator(s, op);
}

// The id is signed on the wire; it has to match the one given when the pattern was defined, as in
// XLBeginRastPattern.
void SourcePattern(XLStream* s, uint8_t op, int16_t id) {
  ASInt16(s, kPatternSelectID, id);
  XLWriteOperator(s, op);
}

// Adds the size attribute and leaves the id and the operator to SourcePattern, which must come
// last because it closes the operation.
void SourcePatternSized(XLStream* s, uint8_t op, uint16_t w, uint16_t h, int16_t id) {
  AUInt16XY(s, kNewDestinationSize, w, h);
  SourcePattern(s, op, id);
}

// n is the length of values in bytes. Whether it agrees with depth is not checked.
void SourcePrimary(XLStream* s, uint8_t op, uint8_t depth, const uint8_t* values, uint16_t n) {
  AUByte(s, kPrimaryDepth, depth);
  ABytes(s, kPrimaryArray, values, n);
  XLWriteOperator(s, op);
}

// For operators whose single attribute is a byte array: font and stream names, but also comment
// text and query keys. The length is explicit, so the bytes need no terminator and may contain
// zeros.
void Named(XLStream* s, uint8_t op, uint8_t attribute, const uint8_t* name, uint16_t length) {
  ABytes(s, attribute, name, length);
  XLWriteOperator(s, op);
}

// Writes attributes without an operator, since its callers close with different operators and one
// of them first adds a dither origin.
void ObjectTypes(XLStream* s, uint8_t text, uint8_t vector, uint8_t raster) {
  AUByte(s, kTextObjects, text);
  AUByte(s, kVectorObjects, vector);
  AUByte(s, kRasterObjects, raster);
}

// size doubles as a switch: when it is not null the standard media size is written and width,
// height and units are ignored; when it is null those three describe a custom size. The operator
// is left to the caller, which may add type and source first.
void PageMedia(XLStream* s, uint8_t orientation, const uint8_t* size, uint16_t width,
               uint16_t height, uint8_t units) {
  AUByte(s, kOrientation, orientation);
  if (size) {
    AUByte(s, kMediaSize, *size);
  } else {
    AUInt16XY(s, kCustomMediaSize, width, height);
    AUByte(s, kCustomMediaSizeUnits, units);
  }
}

// The two attributes that images and raster patterns have in common; the dimensions follow in the
// caller, as their width differs between the forms.
void ImageHead(XLStream* s, uint8_t mapping, uint8_t depth) {
  AUByte(s, kColorMapping, mapping);
  AUByte(s, kColorDepth, depth);
}

}  // namespace

// Both tables are computed at compile time from constant ranges, so they are ready before code
// that runs during start-up.
const std::array<uint8_t, 256> kXLOperatorTable = MakeTable(kOperatorRanges);
const std::array<uint8_t, 256> kXLAttributeTable = MakeTable(kAttributeRanges);

// ------------------------------------------------------------ typed values

void XLWriteUByte(XLStream* s, uint8_t v) {
  // If both bytes fit they are stored together. Otherwise tag and value go as separate pieces and
  // a flush may fall between them; the order of bytes in the stream is the same either way.
  if (PutItem(s, {kXLUByte, v})) return;
  Put8(s, kXLUByte);
  Put8(s, v);
}
void XLWriteUInt16(XLStream* s, uint16_t v) {
  // With 2 bytes left this fails, the tag takes one of them, and Put16 then flushes because a
  // single byte remains.
  if (PutItem(s, {kXLUInt16, Lo(v), Hi(v)})) return;
  Put8(s, kXLUInt16);
  Put16(s, v);
}
void XLWriteUInt32(XLStream* s, uint32_t v) {
  // Goes straight to pieces: with 3 bytes left the tag ends one buffer and the four value bytes
  // open the next.
  Put8(s, kXLUInt32);
  Put32(s, v);
}
void XLWriteSInt16(XLStream* s, int16_t v) {
  // The unsigned copy carries the two's complement bits, so -2 becomes 0xFFFE and goes out as FE
  // FF behind the tag.
  const auto u = static_cast<uint16_t>(v);
  if (PutItem(s, {kXLSInt16, Lo(u), Hi(u)})) return;
  Put8(s, kXLSInt16);
  Put16(s, static_cast<uint16_t>(v));
}
void XLWriteSInt32(XLStream* s, int32_t v) {
  Put8(s, kXLSInt32);
  Put32(s, static_cast<uint32_t>(v));
}
// Takes the float as its bit pattern: 1.0 is passed as 0x3F800000 and leaves as 00 00 80 3F after
// the tag.
void XLWriteReal32(XLStream* s, uint32_t bits) {
  Put8(s, kXLReal32);
  Put32(s, bits);
}

void XLWriteUByteArray(XLStream* s, const uint8_t* v, uint16_t n) {
  ArrayHead(s, kXLUByteArray, n);
  // An empty array is the head alone, and v is then not used, so it may be null.
  if (n > 0) XLWriteBytes(s, v, n);
}
// Writes the low byte of each 16-bit element under a byte-array tag. High bytes are dropped
// without a check, so the caller must know that the values fit.
void XLWriteUByteArrayFrom16(XLStream* s, const uint16_t* v, uint16_t n) {
  ArrayHead(s, kXLUByteArray, n);
  Piecewise<1>(s, v, n);
}
// The integer array writers go through Piecewise, so n is not bound by the buffer size: a long
// array is flushed out as it is written.
void XLWriteUInt16Array(XLStream* s, const uint16_t* v, uint16_t n) {
  ArrayHead(s, kXLUInt16Array, n);
  Piecewise<2>(s, v, n);
}
void XLWriteUInt32Array(XLStream* s, const uint32_t* v, uint16_t n) {
  ArrayHead(s, kXLUInt32Array, n);
  Piecewise<4>(s, v, n);
}
void XLWriteSInt16Array(XLStream* s, const int16_t* v, uint16_t n) {
  ArrayHead(s, kXLSInt16Array, n);
  // Reading int16_t through its unsigned counterpart is allowed by the aliasing rules and gives
  // the bits to store unchanged.
  Piecewise<2>(s, reinterpret_cast<const uint16_t*>(v), n);
}
void XLWriteSInt32Array(XLStream* s, const int32_t* v, uint16_t n) {
  ArrayHead(s, kXLSInt32Array, n);
  Piecewise<4>(s, reinterpret_cast<const uint32_t*>(v), n);
}
// Unlike the integer arrays, the elements go through Whole: n * 4 bytes must fit an empty buffer,
// or kXLErrorOverflow is set, by which time the array head is already in the stream.
void XLWriteReal32Array(XLStream* s, const uint32_t* bits, uint16_t n) {
  ArrayHead(s, kXLReal32Array, n);
  Whole<uint32_t, false>(s, bits, n);
}

void XLWriteUByteXY(XLStream* s, uint8_t x, uint8_t y) {
  Put8(s, kXLUByteXY);
  Put8(s, x);
  Put8(s, y);
}
void XLWriteUInt16XY(XLStream* s, uint16_t x, uint16_t y) {
  // The tag covers the pair as a unit, so this is 5 bytes: one tag and two values, x before y.
  if (PutItem(s, {kXLUInt16XY, Lo(x), Hi(x), Lo(y), Hi(y)})) return;
  Put8(s, kXLUInt16XY);
  Put16(s, x);
  Put16(s, y);
}
void XLWriteUInt32XY(XLStream* s, uint32_t x, uint32_t y) {
  Put8(s, kXLUInt32XY);
  Put32(s, x);
  Put32(s, y);
}
void XLWriteSInt16XY(XLStream* s, int16_t x, int16_t y) {
  const auto ux = static_cast<uint16_t>(x);
  const auto uy = static_cast<uint16_t>(y);
  if (PutItem(s, {kXLSInt16XY, Lo(ux), Hi(ux), Lo(uy), Hi(uy)})) return;
  Put8(s, kXLSInt16XY);
  Put16(s, static_cast<uint16_t>(x));
  Put16(s, static_cast<uint16_t>(y));
}
void XLWriteSInt32XY(XLStream* s, int32_t x, int32_t y) {
  Put8(s, kXLSInt32XY);
  Put32(s, static_cast<uint32_t>(x));
  Put32(s, static_cast<uint32_t>(y));
}
void XLWriteReal32XY(XLStream* s, uint32_t x, uint32_t y) {
  Put8(s, kXLReal32XY);
  Put32(s, x);
  Put32(s, y);
}

// A box is one tag and four values without further tags. Put separately, the values may be divided
// between buffers, but no single value is split.
void XLWriteUByteBox(XLStream* s, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  Put8(s, kXLUByteBox);
  for (const uint8_t v : {a, b, c, d}) Put8(s, v);
}
void XLWriteUInt16Box(XLStream* s, uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  Put8(s, kXLUInt16Box);
  for (const uint16_t v : {a, b, c, d}) Put16(s, v);
}
void XLWriteUInt32Box(XLStream* s, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  Put8(s, kXLUInt32Box);
  for (const uint32_t v : {a, b, c, d}) Put32(s, v);
}
void XLWriteSInt16Box(XLStream* s, int16_t a, int16_t b, int16_t c, int16_t d) {
  const auto ua = static_cast<uint16_t>(a), ub = static_cast<uint16_t>(b);
  const auto uc = static_cast<uint16_t>(c), ud = static_cast<uint16_t>(d);
  // The fast path needs 9 bytes, one tag and four 16-bit values. When fewer are left, the loop
  // below writes the same bytes one value at a time.
  if (PutItem(s, {kXLSInt16Box, Lo(ua), Hi(ua), Lo(ub), Hi(ub), Lo(uc), Hi(uc), Lo(ud), Hi(ud)})) {
    return;
  }
  Put8(s, kXLSInt16Box);
  for (const int16_t v : {a, b, c, d}) Put16(s, static_cast<uint16_t>(v));
}
void XLWriteSInt32Box(XLStream* s, int32_t a, int32_t b, int32_t c, int32_t d) {
  Put8(s, kXLSInt32Box);
  for (const int32_t v : {a, b, c, d}) Put32(s, static_cast<uint32_t>(v));
}
void XLWriteReal32Box(XLStream* s, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  Put8(s, kXLReal32Box);
  for (const uint32_t v : {a, b, c, d}) Put32(s, v);
}

// ------------------------------------------------- operators and attributes

void XLWriteOperator(XLStream* s, uint32_t number) {
  if (!s) return;
  // The number is reduced to its low 16 bits before the check, so 0x0141 is refused while 0x10041
  // is taken as 0x41.
  const auto n = static_cast<uint16_t>(number);
  // The test against 256 must come first, as it keeps the table index in range.
  if (n >= 256 || kXLOperatorTable[n] == 0) {
    // The operator is dropped, but attributes written ahead of it are already in the stream. An
    // error set earlier is replaced by this code.
    Fail(s, kXLErrorBadOperator);
    return;
  }
  // An operator is one bare byte without a type tag. It closes the attribute list, which is why it
  // comes last in the calls below.
  Put8(s, kXLOperatorTable[n]);
}

// Names the value written just before it, so it must follow that value directly. The number is cut
// and checked as in XLWriteOperator, and a bad one sets kXLErrorBadAttribute and writes nothing.
void XLWriteAttributeId(XLStream* s, uint32_t number) {
  if (!s) return;
  const auto n = static_cast<uint16_t>(number);
  if (n >= 256 || kXLAttributeTable[n] == 0) {
    Fail(s, kXLErrorBadAttribute);
    return;
  }
  // Two bytes: a tag saying that the id is a single byte, then the id.
  if (PutItem(s, {kXLAttrUByte, kXLAttributeTable[n]})) return;
  Put8(s, kXLAttrUByte);
  Put8(s, kXLAttributeTable[n]);
}

void XLWriteDataLength(XLStream* s, uint32_t length) {
  // Picks the short form when the length fits one byte: 255 takes 2 bytes in all, 256 takes 5 with
  // the 32-bit form.
  if (length < 256) {
    Put8(s, kXLDataLengthByte);
    Put8(s, static_cast<uint8_t>(length));
  } else {
    XLWriteDataLength32(s, length);
  }
}

// Keeps the four-byte form even for small lengths. The embedded data writers use it directly, so
// their headers have a fixed size of 5 bytes.
void XLWriteDataLength32(XLStream* s, uint32_t length) {
  Put8(s, kXLDataLength);
  Put32(s, length);
}

// ------------------------------------------------------------ embedded data

void XLWriteEmbeddedData(XLStream* s, const uint8_t* bytes, uint32_t count) {
  XLWriteDataLength32(s, count);
  // A count of 0 still announces a length of 0, and bytes is then left alone. After an error the
  // copy is skipped.
  if (count > 0 && s && s->errorCode == 0) XLWriteBytes(s, bytes, static_cast<int32_t>(count));
}

// Defines writers that announce a block and then send it. n counts elements while the announced
// length is in bytes, so 3 elements of width 4 announce 12. BlockLength runs first, so a block too
// long for 32 bits is refused before its header is written.
#define ZK_XL_EMBEDDED(NAME, T, WIDTH, BLOCK)      \
  void NAME(XLStream* s, const T* v, uint32_t n) { \
    uint32_t length = 0;                           \
    if (!BlockLength(s, n, WIDTH, length)) return; \
    XLWriteDataLength32(s, length);                \
    BLOCK(s, v, n);                                \
  }
// The BLOCK argument decides how long the data may be. The two little-endian integer forms spread
// over as many buffers as needed, while the BE and real32 forms must fit one buffer whole.
ZK_XL_EMBEDDED(XLWriteEmbeddedData16, uint16_t, 2, XLWriteUInt16Block)
ZK_XL_EMBEDDED(XLWriteEmbeddedData16BE, uint16_t, 2, XLWriteUInt16BlockBE)
ZK_XL_EMBEDDED(XLWriteEmbeddedData32, uint32_t, 4, XLWriteUInt32Block)
ZK_XL_EMBEDDED(XLWriteEmbeddedData32BE, uint32_t, 4, XLWriteUInt32BlockBE)
ZK_XL_EMBEDDED(XLWriteEmbeddedDataReal32, uint32_t, 4, XLWriteReal32Block)
ZK_XL_EMBEDDED(XLWriteEmbeddedDataReal32BE, uint32_t, 4, XLWriteReal32BlockBE)
#undef ZK_XL_EMBEDDED

// -------------------------------------------------------------------- raw

void XLWriteRaw16(XLStream* s, uint16_t v) { Put16(s, v); }
// The raw writers add no type tag. They suit the inside of embedded data whose length has already
// been announced, where a tag would shift the bytes that follow.
void XLWriteRaw16BE(XLStream* s, uint16_t v) { Put16BE(s, v); }
void XLWriteRaw32(XLStream* s, uint32_t v) { Put32(s, v); }
void XLWriteRaw32BE(XLStream* s, uint32_t v) { Put32BE(s, v); }
void XLWriteRawReal32(XLStream* s, uint32_t bits) { Put32(s, bits); }
void XLWriteRawReal32BE(XLStream* s, uint32_t bits) { Put32BE(s, bits); }

// Sends one byte for each 16-bit element, so n elements take n bytes, not 2 * n.
void XLWriteBytesFrom16(XLStream* s, const uint16_t* v, uint32_t n) { Piecewise<1>(s, v, n); }
void XLWriteUInt16Block(XLStream* s, const uint16_t* v, uint32_t n) { Piecewise<2>(s, v, n); }
void XLWriteUInt32Block(XLStream* s, const uint32_t* v, uint32_t n) { Piecewise<4>(s, v, n); }
// Bound by the buffer size through Whole, unlike the little-endian block above: n * 2 bytes must
// fit at once.
void XLWriteUInt16BlockBE(XLStream* s, const uint16_t* v, uint32_t n) {
  Whole<uint16_t, true>(s, v, n);
}
void XLWriteUInt32BlockBE(XLStream* s, const uint32_t* v, uint32_t n) {
  Whole<uint32_t, true>(s, v, n);
}
// Limited to one buffer as well, although its byte order matches that of XLWriteUInt32Block.
void XLWriteReal32Block(XLStream* s, const uint32_t* v, uint32_t n) {
  Whole<uint32_t, false>(s, v, n);
}
void XLWriteReal32BlockBE(XLStream* s, const uint32_t* v, uint32_t n) {
  Whole<uint32_t, true>(s, v, n);
}

// ------------------------------------------------------ header and texts

void XLWriteStreamHeader(XLStream* s, int16_t major, int16_t minor, const char* comment,
                         uint32_t length) {
  // Large enough for the extremes: with -32768 twice the text has 33 characters plus the
  // terminator, so it is not cut and n is the real length.
  char text[48];
  const int n = std::snprintf(text, sizeof text, ") ZK-PCL XL;%d;%d;Comment", major, minor);
  if (n > 0) XLWriteBytes(s, reinterpret_cast<const uint8_t*>(text), n);
  // The caller's text is appended directly after the word Comment, so a separator has to be part
  // of it. A null comment or a length of 0 leaves the fixed text alone.
  if (comment && length > 0 && s && s->errorCode == 0) {
    XLWriteBytes(s, reinterpret_cast<const uint8_t*>(comment), static_cast<int32_t>(length));
  }
  // The newline ends the header line, and is written with or without a comment, since the binary
  // stream starts right behind it.
  Put8(s, 0x0A);
}

// Returns string literals, so the pointer stays valid and must not be freed. A code without a case
// gets the default text instead of null.
const char* XLErrorText(int16_t code) {
  switch (code) {
    case 0:
      return "XL Library: No Errors Detected";
    case -1:
      return "XL Library: Initialization Failed";
    case -2:
      return "XL Library: Operator Number Undefined";
    case -4:
      return "XL Library: Out of Memory";
    case -5:
      return "XL Library: A Stream Buffer Size of Zero Was Requested";
    case -6:
      return "XL Library: Stream Output Buffer Overflowed";
    case -7:
      return "XL Library: Attempt to Flush Output Buffer Failed";
    default:
      return "XL Library: Number of Error Reported is Undefined";
  }
}

// Gives the uint16_t count the name and text calls expect, and 0 for null. The result is the
// length modulo 65536, so texts have to stay below that size.
uint16_t XLStringLength(const char* text) {
  if (!text) return 0;
  return static_cast<uint16_t>(std::strlen(text));
}

// ------------------------------------------------ session, page, data source

void XLBeginSessionNoReport(XLStream* s, uint16_t x, uint16_t y, uint8_t measure) {
  // Sends no error report attribute, which leaves that choice to the reader of the stream;
  // XLBeginSession sends one.
  AUInt16XY(s, kUnitsPerMeasure, x, y);
  AUByte(s, kMeasure, measure);
  XLWriteOperator(s, kOpBeginSession);
}
void XLBeginSession(XLStream* s, uint16_t x, uint16_t y, uint8_t measure, uint8_t errorReport) {
  AUInt16XY(s, kUnitsPerMeasure, x, y);
  AUByte(s, kMeasure, measure);
  AUByte(s, kErrorReport, errorReport);
  XLWriteOperator(s, kOpBeginSession);
}
void XLEndSession(XLStream* s) { XLWriteOperator(s, kOpEndSession); }

void XLBeginPage(XLStream* s, uint8_t orientation, uint8_t size) {
  // The address of the parameter is enough, as PageMedia reads it before returning. Being non-null
  // it selects the standard size, so the three zeros are not used.
  PageMedia(s, orientation, &size, 0, 0, 0);
  XLWriteOperator(s, kOpBeginPage);
}
void XLBeginPageSource(XLStream* s, uint8_t orientation, uint8_t size, uint8_t source) {
  PageMedia(s, orientation, &size, 0, 0, 0);
  AUByte(s, kMediaSource, source);
  XLWriteOperator(s, kOpBeginPage);
}
void XLBeginPageTypeSource(XLStream* s, uint8_t orientation, uint8_t size, const uint8_t* type,
                           uint16_t typeLength, uint8_t source) {
  PageMedia(s, orientation, &size, 0, 0, 0);
  // Type and source must go in before the operator, so they sit between PageMedia and the
  // operator.
  ABytes(s, kMediaType, type, typeLength);
  AUByte(s, kMediaSource, source);
  XLWriteOperator(s, kOpBeginPage);
}
void XLBeginPageCustom(XLStream* s, uint8_t orientation, uint16_t w, uint16_t h, uint8_t units) {
  // The null pointer makes PageMedia write the custom width and height as one uint16 pair,
  // followed by their units.
  PageMedia(s, orientation, nullptr, w, h, units);
  XLWriteOperator(s, kOpBeginPage);
}
void XLBeginPageCustomSource(XLStream* s, uint8_t orientation, uint16_t w, uint16_t h,
                             uint8_t units, uint8_t source) {
  PageMedia(s, orientation, nullptr, w, h, units);
  AUByte(s, kMediaSource, source);
  XLWriteOperator(s, kOpBeginPage);
}
void XLBeginPageCustomTypeSource(XLStream* s, uint8_t orientation, uint16_t w, uint16_t h,
                                 uint8_t units, const uint8_t* type, uint16_t typeLength,
                                 uint8_t source) {
  PageMedia(s, orientation, nullptr, w, h, units);
  ABytes(s, kMediaType, type, typeLength);
  AUByte(s, kMediaSource, source);
  XLWriteOperator(s, kOpBeginPage);
}
void XLEndPage(XLStream* s) { XLWriteOperator(s, kOpEndPage); }
void XLEndPageCopies(XLStream* s, uint16_t copies) {
  // Uses the same operator as XLEndPage; the copy count is an optional attribute placed ahead of
  // it.
  AUInt16(s, kPageCopies, copies);
  XLWriteOperator(s, kOpEndPage);
}

void XLVendorUnique(XLStream* s, uint32_t code, uint8_t value) {
  AUInt32(s, kVUExtension, code);
  AUByte(s, kVUAttr1, value);
  XLWriteOperator(s, kOpVendorUnique);
}
void XLVendorUniqueCode(XLStream* s, uint32_t code) {
  AUInt32(s, kVUExtension, code);
  XLWriteOperator(s, kOpVendorUnique);
}

// Names the source type and the byte order of its data. The order given here should agree with the
// little- or big-endian writers used for the data afterwards.
void XLOpenDataSource(XLStream* s, uint8_t type, uint8_t org) {
  AUByte(s, kSourceType, type);
  AUByte(s, kDataOrg, org);
  XLWriteOperator(s, kOpOpenDataSource);
}
void XLOpenDataSourceType(XLStream* s, uint8_t type) {
  AUByte(s, kSourceType, type);
  XLWriteOperator(s, kOpOpenDataSource);
}
void XLCloseDataSource(XLStream* s) { XLWriteOperator(s, kOpCloseDataSource); }

void XLComment(XLStream* s, const uint8_t* t, uint16_t n) { Named(s, kOpComment, kCommentData, t, n); }
void XLEchoComment(XLStream* s, const uint8_t* t, uint16_t n) {
  Named(s, kOpEchoComment, kCommentData, t, n);
}
void XLQuery(XLStream* s, const uint8_t* q, uint16_t n) { Named(s, kOpQuery, kQueryKey, q, n); }
void XLPassThrough(XLStream* s, const uint8_t* bytes, uint32_t length) {
  // The operator goes first here and the data after it: embedded data belongs to the operator
  // ahead of it, unlike attributes, which come before theirs.
  XLWriteOperator(s, kOpPassThrough);
  XLWriteEmbeddedData(s, bytes, length);
}

// ------------------------------------------------------------------ fonts

void XLBeginFontHeader(XLStream* s, const uint8_t* name, uint16_t n, uint8_t format) {
  // Starts a font definition. XLReadFontHeader calls with their data follow, and XLEndFontHeader
  // closes it.
  ABytes(s, kFontName, name, n);
  AUByte(s, kFontFormat, format);
  XLWriteOperator(s, kOpBeginFontHeader);
}
void XLReadFontHeader(XLStream* s, uint16_t length) {
  // Announces the size of a piece of font header without writing it; the caller sends that many
  // bytes next as embedded data. One call can cover at most 65535 bytes.
  AUInt16(s, kFontHeaderLength, length);
  XLWriteOperator(s, kOpReadFontHeader);
}
void XLEndFontHeader(XLStream* s) { XLWriteOperator(s, kOpEndFontHeader); }
void XLBeginChar(XLStream* s, const uint8_t* name, uint16_t n) {
  Named(s, kOpBeginChar, kFontName, name, n);
}
void XLReadChar(XLStream* s, uint16_t code, uint32_t size) {
  // The size is 32 bits wide, unlike the font header length. The glyph data itself is sent by the
  // caller after this operator.
  AUInt16(s, kCharCode, code);
  AUInt32(s, kCharDataSize, size);
  XLWriteOperator(s, kOpReadChar);
}
void XLEndChar(XLStream* s) { XLWriteOperator(s, kOpEndChar); }
void XLRemoveFont(XLStream* s, const uint8_t* name, uint16_t n) {
  Named(s, kOpRemoveFont, kFontName, name, n);
}
void XLSetCharAttributes(XLStream* s, uint8_t mode) {
  BrushLike(s, kOpSetCharAttributes, kWritingMode, mode);
}
// size is a real32 bit pattern, so 12.0 has to be passed as 0x41400000; the integer 12 would be
// read as a tiny fraction.
void XLSetFont(XLStream* s, const uint8_t* name, uint16_t n, uint32_t size, uint16_t symbolSet) {
  ABytes(s, kFontName, name, n);
  AReal32(s, kCharSize, size);
  AUInt16(s, kSymbolSet, symbolSet);
  XLWriteOperator(s, kOpSetFont);
}
void XLSetCharAngle(XLStream* s, uint32_t angle) {
  AReal32(s, kCharAngle, angle);
  XLWriteOperator(s, kOpSetCharAngle);
}
// Same attribute and operator as XLSetCharAngle. The type tag in front of the value is what tells
// the reader that this one is an integer.
void XLSetCharAngleS16(XLStream* s, int16_t angle) {
  ASInt16(s, kCharAngle, angle);
  XLWriteOperator(s, kOpSetCharAngle);
}
void XLSetCharScale(XLStream* s, uint32_t x, uint32_t y) {
  AReal32XY(s, kCharScale, x, y);
  XLWriteOperator(s, kOpSetCharScale);
}
void XLSetCharShear(XLStream* s, uint32_t x, uint32_t y) {
  AReal32XY(s, kCharShear, x, y);
  XLWriteOperator(s, kOpSetCharShear);
}
void XLSetCharShearS16(XLStream* s, int16_t x, int16_t y) {
  PointOp<int16_t>(s, kCharShear, kOpSetCharShear, x, y);
}
void XLSetCharBoldValue(XLStream* s, uint32_t value) {
  AReal32(s, kCharBoldValue, value);
  XLWriteOperator(s, kOpSetCharBoldValue);
}
void XLSetCharSubMode(XLStream* s, const uint8_t* modes, uint16_t n) {
  Named(s, kOpSetCharSubMode, kCharSubModeArray, modes, n);
}

// n counts characters and also sizes both spacing arrays, so x and y, where given, must hold n
// values each.
void XLText(XLStream* s, const uint8_t* t, uint16_t n, const int16_t* x, const int16_t* y) {
  ABytes(s, kTextData, t, n);
  TextSpacing(s, kOpText, n, x, y);
}
void XLText16(XLStream* s, const uint16_t* t, uint16_t n, const int16_t* x, const int16_t* y) {
  // There is no attribute helper for uint16 arrays, so value and id are written in two steps. n
  // counts 16-bit characters, not bytes.
  XLWriteUInt16Array(s, t, n);
  XLWriteAttributeId(s, kTextData);
  TextSpacing(s, kOpText, n, x, y);
}
// Differs from XLText in the operator alone: the characters are added to the current path instead
// of being painted.
void XLTextPath(XLStream* s, const uint8_t* t, uint16_t n, const int16_t* x, const int16_t* y) {
  ABytes(s, kTextData, t, n);
  TextSpacing(s, kOpTextPath, n, x, y);
}
void XLTextPath16(XLStream* s, const uint16_t* t, uint16_t n, const int16_t* x,
                  const int16_t* y) {
  XLWriteUInt16Array(s, t, n);
  XLWriteAttributeId(s, kTextData);
  TextSpacing(s, kOpTextPath, n, x, y);
}

// ---------------------------------------------------------------- streams

void XLBeginStream(XLStream* s, const uint8_t* name, uint16_t n) {
  // Opens a stored stream under this name. XLExecStream and XLRemoveStream refer to it by the same
  // bytes.
  Named(s, kOpBeginStream, kStreamName, name, n);
}
// Announces length bytes of stream content; the caller has to send them as embedded data after the
// operator.
void XLReadStream(XLStream* s, uint32_t length) {
  AUInt32(s, kStreamDataLength, length);
  XLWriteOperator(s, kOpReadStream);
}
void XLEndStream(XLStream* s) { XLWriteOperator(s, kOpEndStream); }
void XLExecStream(XLStream* s, const uint8_t* name, uint16_t n) {
  Named(s, kOpExecStream, kStreamName, name, n);
}
void XLRemoveStream(XLStream* s, const uint8_t* name, uint16_t n) {
  Named(s, kOpRemoveStream, kStreamName, name, n);
}

// --------------------------------------------------------- graphics state

void XLPopGS(XLStream* s) { XLWriteOperator(s, kOpPopGS); }
// Saves the graphics state for a later XLPopGS. Nothing here counts the depth, so the caller has
// to keep the two balanced.
void XLPushGS(XLStream* s) { XLWriteOperator(s, kOpPushGS); }
void XLSetColorTreatment(XLStream* s, uint8_t v) {
  BrushLike(s, kOpSetColorTreatment, kColorTreatment, v);
}
void XLSetClipReplace(XLStream* s, uint8_t v) { BrushLike(s, kOpSetClipReplace, kClipRegion, v); }
void XLSetClipIntersect(XLStream* s, uint8_t v) {
  BrushLike(s, kOpSetClipIntersect, kClipRegion, v);
}
void XLSetClipToPage(XLStream* s) { XLWriteOperator(s, kOpSetClipToPage); }
void XLSetClipMode(XLStream* s, uint8_t v) { BrushLike(s, kOpSetClipMode, kClipMode, v); }
void XLSetPathToClip(XLStream* s) { XLWriteOperator(s, kOpSetPathToClip); }
void XLSetColorSpace(XLStream* s, uint8_t v) { BrushLike(s, kOpSetColorSpace, kColorSpace, v); }
void XLSetColorSpacePalette(XLStream* s, uint8_t space, uint8_t depth, const uint8_t* palette,
                            uint16_t n) {
  AUByte(s, kColorSpace, space);
  AUByte(s, kPaletteDepth, depth);
  // Named writes the palette as the last attribute and then the operator. n is the palette size in
  // bytes and must suit space and depth, which is not checked.
  Named(s, kOpSetColorSpace, kPaletteData, palette, n);
}

void XLSetBrushSourceGray(XLStream* s, uint8_t g) { BrushLike(s, kOpSetBrushSource, kGrayLevel, g); }
void XLSetBrushSourceGrayR32(XLStream* s, uint32_t g) { SourceGrayR32(s, kOpSetBrushSource, g); }
void XLSetBrushSourceRGB(XLStream* s, uint8_t r, uint8_t g, uint8_t b) {
  SourceRGB(s, kOpSetBrushSource, r, g, b);
}
void XLSetBrushSourceRGBR32(XLStream* s, uint32_t r, uint32_t g, uint32_t b) {
  SourceRGBR32(s, kOpSetBrushSource, r, g, b);
}
// The attribute itself says that there is no brush; the 0 is just the value it has to carry.
void XLSetBrushSourceNull(XLStream* s) { BrushLike(s, kOpSetBrushSource, kNullBrush, 0); }
void XLSetBrushSourcePattern(XLStream* s, int16_t id) { SourcePattern(s, kOpSetBrushSource, id); }
void XLSetBrushSourcePatternSized(XLStream* s, uint16_t w, uint16_t h, int16_t id) {
  SourcePatternSized(s, kOpSetBrushSource, w, h, id);
}
void XLSetBrushSourcePrimary(XLStream* s, uint8_t depth, const uint8_t* v, uint16_t n) {
  SourcePrimary(s, kOpSetBrushSource, depth, v, n);
}
void XLSetPenSourceGray(XLStream* s, uint8_t g) { BrushLike(s, kOpSetPenSource, kGrayLevel, g); }
void XLSetPenSourceGrayR32(XLStream* s, uint32_t g) { SourceGrayR32(s, kOpSetPenSource, g); }
void XLSetPenSourceRGB(XLStream* s, uint8_t r, uint8_t g, uint8_t b) {
  SourceRGB(s, kOpSetPenSource, r, g, b);
}
void XLSetPenSourceRGBR32(XLStream* s, uint32_t r, uint32_t g, uint32_t b) {
  SourceRGBR32(s, kOpSetPenSource, r, g, b);
}
// Works as for the brush, but with kNullPen: pen and brush have separate attributes for "none",
// though they share the colour attributes.
void XLSetPenSourceNull(XLStream* s) { BrushLike(s, kOpSetPenSource, kNullPen, 0); }
void XLSetPenSourcePattern(XLStream* s, int16_t id) { SourcePattern(s, kOpSetPenSource, id); }
void XLSetPenSourcePatternSized(XLStream* s, uint16_t w, uint16_t h, int16_t id) {
  SourcePatternSized(s, kOpSetPenSource, w, h, id);
}
void XLSetPenSourcePrimary(XLStream* s, uint8_t depth, const uint8_t* v, uint16_t n) {
  SourcePrimary(s, kOpSetPenSource, depth, v, n);
}

void XLSetHalftoneMethodDither(XLStream* s, uint16_t w, uint16_t h, uint8_t depth, uint8_t type) {
  // The attributes describe the matrix, but its cells are not written here; they follow the
  // operator as embedded data from the caller.
  AUInt16XY(s, kDitherMatrixSize, w, h);
  AUByte(s, kDitherMatrixDepth, depth);
  AUByte(s, kDitherMatrixDataType, type);
  XLWriteOperator(s, kOpSetHalftoneMethod);
}
void XLSetHalftoneMethodDitherOrigin(XLStream* s, uint16_t w, uint16_t h, uint8_t depth,
                                     uint8_t type, uint16_t x, uint16_t y) {
  AUInt16XY(s, kDitherMatrixSize, w, h);
  AUByte(s, kDitherMatrixDepth, depth);
  AUByte(s, kDitherMatrixDataType, type);
  AUInt16XY(s, kDitherOrigin, x, y);
  XLWriteOperator(s, kOpSetHalftoneMethod);
}
void XLSetHalftoneMethodDevice(XLStream* s, uint8_t matrix) {
  BrushLike(s, kOpSetHalftoneMethod, kDeviceMatrix, matrix);
}
// The three values apply to text, vector and raster objects in that order, and choose the halftone
// per kind of object instead of by a matrix.
void XLSetHalftoneMethodObjects(XLStream* s, uint8_t t, uint8_t v, uint8_t r) {
  ObjectTypes(s, t, v, r);
  XLWriteOperator(s, kOpSetHalftoneMethod);
}
void XLSetHalftoneMethodObjectsOrigin(XLStream* s, uint8_t t, uint8_t v, uint8_t r, uint16_t x,
                                      uint16_t y) {
  ObjectTypes(s, t, v, r);
  AUInt16XY(s, kDitherOrigin, x, y);
  XLWriteOperator(s, kOpSetHalftoneMethod);
}
void XLSetFillMode(XLStream* s, uint8_t v) { BrushLike(s, kOpSetFillMode, kFillMode, v); }
// n counts the entries of the dash pattern, which go out as one uint16 array. Without an offset
// attribute the starting point in the pattern is left to the reader's default.
void XLSetLineDash(XLStream* s, const uint16_t* d, uint16_t n) {
  XLWriteUInt16Array(s, d, n);
  XLWriteAttributeId(s, kLineDashStyle);
  XLWriteOperator(s, kOpSetLineDash);
}
void XLSetLineDashOffset(XLStream* s, const uint16_t* d, uint16_t n, uint16_t offset) {
  XLWriteUInt16Array(s, d, n);
  XLWriteAttributeId(s, kLineDashStyle);
  AUInt16(s, kDashOffset, offset);
  XLWriteOperator(s, kOpSetLineDash);
}
// Goes through the dash operator with a different attribute, so a solid line replaces a dash
// pattern set earlier and the other way round.
void XLSetLineSolid(XLStream* s, uint8_t v) { BrushLike(s, kOpSetLineDash, kSolidLine, v); }
void XLSetLineCap(XLStream* s, uint8_t v) { BrushLike(s, kOpSetLineCap, kLineCapStyle, v); }
void XLSetLineJoin(XLStream* s, uint8_t v) { BrushLike(s, kOpSetLineJoin, kLineJoinStyle, v); }
void XLSetMiterLimit(XLStream* s, uint16_t v) {
  AUInt16(s, kMiterLength, v);
  XLWriteOperator(s, kOpSetMiterLimit);
}
// v holds float bits. The attribute is the same as in the uint16 form, and the type tag tells them
// apart.
void XLSetMiterLimitR32(XLStream* s, uint32_t v) {
  AReal32(s, kMiterLength, v);
  XLWriteOperator(s, kOpSetMiterLimit);
}
void XLSetPageDefaultCTM(XLStream* s) { XLWriteOperator(s, kOpSetPageDefaultCTM); }
// The angle is signed, so turns in both directions can be expressed.
void XLSetPageRotation(XLStream* s, int16_t a) {
  ASInt16(s, kPageAngle, a);
  XLWriteOperator(s, kOpSetPageRotation);
}
void XLSetPageRotationR32(XLStream* s, uint32_t a) {
  AReal32(s, kPageAngle, a);
  XLWriteOperator(s, kOpSetPageRotation);
}
void XLSetPageScale(XLStream* s, uint32_t x, uint32_t y) {
  AReal32XY(s, kPageScale, x, y);
  XLWriteOperator(s, kOpSetPageScale);
}
void XLSetPaintTxMode(XLStream* s, uint8_t v) { BrushLike(s, kOpSetPaintTxMode, kTxMode, v); }
void XLSetSourceTxMode(XLStream* s, uint8_t v) { BrushLike(s, kOpSetSourceTxMode, kTxMode, v); }
void XLSetPenWidth(XLStream* s, uint16_t w) {
  AUInt16(s, kPenWidth, w);
  XLWriteOperator(s, kOpSetPenWidth);
}
void XLSetPenWidthR32(XLStream* s, uint32_t w) {
  AReal32(s, kPenWidth, w);
  XLWriteOperator(s, kOpSetPenWidth);
}
void XLSetROP(XLStream* s, uint8_t v) { BrushLike(s, kOpSetROP, kROP3, v); }
// Sets the three object kinds in one operation. The forms below reach the same operator with a
// single attribute, for one kind or for all of them at once.
void XLSetNeutralAxis(XLStream* s, uint8_t t, uint8_t v, uint8_t r) {
  ObjectTypes(s, t, v, r);
  XLWriteOperator(s, kOpSetNeutralAxis);
}
void XLSetNeutralAxisText(XLStream* s, uint8_t v) {
  BrushLike(s, kOpSetNeutralAxis, kTextObjects, v);
}
void XLSetNeutralAxisVector(XLStream* s, uint8_t v) {
  BrushLike(s, kOpSetNeutralAxis, kVectorObjects, v);
}
void XLSetNeutralAxisRaster(XLStream* s, uint8_t v) {
  BrushLike(s, kOpSetNeutralAxis, kRasterObjects, v);
}
void XLSetNeutralAxisAll(XLStream* s, uint8_t v) {
  BrushLike(s, kOpSetNeutralAxis, kAllObjectTypes, v);
}
void XLSetColorTrapping(XLStream* s, uint8_t v) {
  BrushLike(s, kOpSetColorTrapping, kAllObjectTypes, v);
}
void XLSetAdaptiveHalftoning(XLStream* s, uint8_t t, uint8_t v, uint8_t r) {
  ObjectTypes(s, t, v, r);
  XLWriteOperator(s, kOpSetAdaptiveHalftoning);
}

// ------------------------------------------------------------------ paths

void XLCloseSubPath(XLStream* s) { XLWriteOperator(s, kOpCloseSubPath); }
void XLNewPath(XLStream* s) { XLWriteOperator(s, kOpNewPath); }
void XLPaintPath(XLStream* s) { XLWriteOperator(s, kOpPaintPath); }
// Same operator as the single-curve form, but with a count and a type in place of the control
// points. For curves the points come in threes, so n is normally a multiple of 3.
void XLBezierPathPoints(XLStream* s, uint16_t n, uint8_t t) { PointsOp(s, kOpBezierPath, n, t); }
void XLBezierRelPathPoints(XLStream* s, uint16_t n, uint8_t t) {
  PointsOp(s, kOpBezierRelPath, n, t);
}
void XLLinePathPoints(XLStream* s, uint16_t n, uint8_t t) { PointsOp(s, kOpLinePath, n, t); }
void XLLineRelPathPoints(XLStream* s, uint16_t n, uint8_t t) { PointsOp(s, kOpLineRelPath, n, t); }

// Body of the operations that exist once for each coordinate type. SUFFIX completes the function
// name and T selects the encoding through Coord. The arc path and clip rectangle are written out
// in steps because an extra one-byte attribute has to go between the coordinates and the operator.
#define ZK_XL_DEFINE_COORD(SUFFIX, T)                                                         \
  void XLSetCursor##SUFFIX(XLStream* s, T x, T y) { PointOp<T>(s, kPoint, kOpSetCursor, x, y); } \
  void XLSetCursorRel##SUFFIX(XLStream* s, T x, T y) {                                        \
    PointOp<T>(s, kPoint, kOpSetCursorRel, x, y);                                             \
  }                                                                                           \
  void XLSetPageOrigin##SUFFIX(XLStream* s, T x, T y) {                                       \
    PointOp<T>(s, kPageOrigin, kOpSetPageOrigin, x, y);                                       \
  }                                                                                           \
  void XLSetClipRectangle##SUFFIX(XLStream* s, T l, T t, T r, T b, uint8_t region) {          \
    BoxAttr<T>(s, l, t, r, b);                                                                \
    AUByte(s, kClipRegion, region);                                                           \
    XLWriteOperator(s, kOpSetClipRectangle);                                                  \
  }                                                                                           \
  void XLArcPath##SUFFIX(XLStream* s, T l, T t, T r, T b, T sx, T sy, T ex, T ey,             \
                         uint8_t direction) {                                                 \
    BoxAttr<T>(s, l, t, r, b);                                                                \
    Coord<T>::XY(s, sx, sy);                                                                  \
    XLWriteAttributeId(s, kStartPoint);                                                       \
    Coord<T>::XY(s, ex, ey);                                                                  \
    XLWriteAttributeId(s, kEndPoint);                                                         \
    AUByte(s, kArcDirection, direction);                                                      \
    XLWriteOperator(s, kOpArcPath);                                                           \
  }                                                                                           \
  void XLChord##SUFFIX(XLStream* s, T l, T t, T r, T b, T sx, T sy, T ex, T ey) {             \
    ArcLike<T>(s, kOpChord, l, t, r, b, sx, sy, ex, ey);                                      \
  }                                                                                           \
  void XLChordPath##SUFFIX(XLStream* s, T l, T t, T r, T b, T sx, T sy, T ex, T ey) {         \
    ArcLike<T>(s, kOpChordPath, l, t, r, b, sx, sy, ex, ey);                                  \
  }                                                                                           \
  void XLPie##SUFFIX(XLStream* s, T l, T t, T r, T b, T sx, T sy, T ex, T ey) {               \
    ArcLike<T>(s, kOpPie, l, t, r, b, sx, sy, ex, ey);                                        \
  }                                                                                           \
  void XLPiePath##SUFFIX(XLStream* s, T l, T t, T r, T b, T sx, T sy, T ex, T ey) {           \
    ArcLike<T>(s, kOpPiePath, l, t, r, b, sx, sy, ex, ey);                                    \
  }                                                                                           \
  void XLEllipse##SUFFIX(XLStream* s, T l, T t, T r, T b) { BoxOp<T>(s, kOpEllipse, l, t, r, b); } \
  void XLEllipsePath##SUFFIX(XLStream* s, T l, T t, T r, T b) {                               \
    BoxOp<T>(s, kOpEllipsePath, l, t, r, b);                                                  \
  }                                                                                           \
  void XLRectangle##SUFFIX(XLStream* s, T l, T t, T r, T b) {                                 \
    BoxOp<T>(s, kOpRectangle, l, t, r, b);                                                    \
  }                                                                                           \
  void XLRectanglePath##SUFFIX(XLStream* s, T l, T t, T r, T b) {                             \
    BoxOp<T>(s, kOpRectanglePath, l, t, r, b);                                                \
  }                                                                                           \
  void XLBezierPath##SUFFIX(XLStream* s, T x1, T y1, T x2, T y2, T ex, T ey) {                \
    Bezier<T>(s, kOpBezierPath, x1, y1, x2, y2, ex, ey);                                      \
  }                                                                                           \
  void XLBezierRelPath##SUFFIX(XLStream* s, T x1, T y1, T x2, T y2, T ex, T ey) {             \
    Bezier<T>(s, kOpBezierRelPath, x1, y1, x2, y2, ex, ey);                                   \
  }                                                                                           \
  void XLLinePath##SUFFIX(XLStream* s, T x, T y) { PointOp<T>(s, kEndPoint, kOpLinePath, x, y); } \
  void XLLineRelPath##SUFFIX(XLStream* s, T x, T y) {                                         \
    PointOp<T>(s, kEndPoint, kOpLineRelPath, x, y);                                           \
  }
// Expands the definitions above for the listed pairs of suffix and type. A type added to that list
// needs a Coord specialisation too.
ZK_XL_COORD_FORMS(ZK_XL_DEFINE_COORD)
#undef ZK_XL_DEFINE_COORD

namespace {

// D is separate from T because the corner size may have another encoding than the box:
// XLRoundRectangleS16 takes a signed box with an unsigned corner size.
template <class T, class D>
void RoundRect(XLStream* s, uint8_t op, T l, T t, T r, T b, D w, D h) {
  BoxAttr<T>(s, l, t, r, b);
  Coord<D>::XY(s, w, h);
  XLWriteAttributeId(s, kEllipseDimension);
  XLWriteOperator(s, op);
}

// uint32_xy for the sint32 RoundRectangle.
void RoundRectU32(XLStream* s, int32_t l, int32_t t, int32_t r, int32_t b, uint32_t w,
                  uint32_t h) {
  BoxAttr<int32_t>(s, l, t, r, b);
  // Called directly because Coord<uint32_t> would tag the pair as real32, and the integers would
  // then be read as float bits.
  XLWriteUInt32XY(s, w, h);
  XLWriteAttributeId(s, kEllipseDimension);
  XLWriteOperator(s, kOpRoundRectangle);
}

}  // namespace

void XLRoundRectangleS16(XLStream* s, int16_t l, int16_t t, int16_t r, int16_t b, uint16_t w,
                         uint16_t h) {
  RoundRect<int16_t, uint16_t>(s, kOpRoundRectangle, l, t, r, b, w, h);
}
void XLRoundRectangleU16(XLStream* s, uint16_t l, uint16_t t, uint16_t r, uint16_t b, uint16_t w,
                         uint16_t h) {
  RoundRect<uint16_t, uint16_t>(s, kOpRoundRectangle, l, t, r, b, w, h);
}
void XLRoundRectangleS32(XLStream* s, int32_t l, int32_t t, int32_t r, int32_t b, uint32_t w,
                         uint32_t h) {
  // Cannot go through RoundRect with uint32_t sizes, for the reason given at RoundRectU32. The
  // path form below takes int32_t sizes and so can use the template.
  RoundRectU32(s, l, t, r, b, w, h);
}
void XLRoundRectangleR32(XLStream* s, uint32_t l, uint32_t t, uint32_t r, uint32_t b, uint32_t w,
                         uint32_t h) {
  RoundRect<uint32_t, uint32_t>(s, kOpRoundRectangle, l, t, r, b, w, h);
}
void XLRoundRectanglePathS16(XLStream* s, int16_t l, int16_t t, int16_t r, int16_t b, uint16_t w,
                             uint16_t h) {
  RoundRect<int16_t, uint16_t>(s, kOpRoundRectanglePath, l, t, r, b, w, h);
}
void XLRoundRectanglePathU16(XLStream* s, uint16_t l, uint16_t t, uint16_t r, uint16_t b,
                             uint16_t w, uint16_t h) {
  RoundRect<uint16_t, uint16_t>(s, kOpRoundRectanglePath, l, t, r, b, w, h);
}
void XLRoundRectanglePathS32(XLStream* s, int32_t l, int32_t t, int32_t r, int32_t b, int32_t w,
                             int32_t h) {
  RoundRect<int32_t, int32_t>(s, kOpRoundRectanglePath, l, t, r, b, w, h);
}
void XLRoundRectanglePathR32(XLStream* s, uint32_t l, uint32_t t, uint32_t r, uint32_t b,
                             uint32_t w, uint32_t h) {
  RoundRect<uint32_t, uint32_t>(s, kOpRoundRectanglePath, l, t, r, b, w, h);
}

// ------------------------------------------------------------------ images

void XLBeginImage(XLStream* s, uint8_t mapping, uint8_t depth, uint16_t w, uint16_t h,
                  uint16_t dw, uint16_t dh) {
  // Opens an image without any pixels. XLReadImage calls with their data follow, then XLEndImage.
  // w and h count source pixels, while dw and dh give the size on the page.
  ImageHead(s, mapping, depth);
  AUInt16(s, kSourceWidth, w);
  AUInt16(s, kSourceHeight, h);
  AUInt16XY(s, kDestinationSize, dw, dh);
  XLWriteOperator(s, kOpBeginImage);
}
void XLBeginImage32(XLStream* s, uint8_t mapping, uint8_t depth, uint32_t w, uint32_t h,
                    uint16_t dw, uint16_t dh) {
  ImageHead(s, mapping, depth);
  // The 32-bit form widens the source size just past the uint16 limit; the destination stays a
  // uint16 pair.
  AUInt32(s, kSourceWidth, w);
  AUInt32(s, kSourceHeight, h);
  AUInt16XY(s, kDestinationSize, dw, dh);
  XLWriteOperator(s, kOpBeginImage);
}
void XLReadImage(XLStream* s, uint16_t start, uint16_t height, uint8_t compression) {
  // Describes one block of rows: the first line, the number of lines and the compression. The row
  // data has to follow as embedded data, and start should continue where the last block ended.
  AUInt16(s, kStartLine, start);
  AUInt16(s, kBlockHeight, height);
  AUByte(s, kCompressMode, compression);
  XLWriteOperator(s, kOpReadImage);
}
void XLReadImage32(XLStream* s, uint32_t start, uint32_t height, uint8_t compression) {
  AUInt32(s, kStartLine, start);
  AUInt32(s, kBlockHeight, height);
  AUByte(s, kCompressMode, compression);
  XLWriteOperator(s, kOpReadImage);
}
void XLReadImage32Pad(XLStream* s, uint32_t start, uint32_t height, uint8_t compression,
                      uint8_t pad) {
  AUInt32(s, kStartLine, start);
  AUInt32(s, kBlockHeight, height);
  AUByte(s, kCompressMode, compression);
  // Tells the reader to what multiple of bytes the rows are padded. The rows are not padded here,
  // so the data sent afterwards must already have that layout.
  AUByte(s, kPadBytesMultiple, pad);
  XLWriteOperator(s, kOpReadImage);
}
void XLEndImage(XLStream* s) { XLWriteOperator(s, kOpEndImage); }
void XLBeginRastPattern(XLStream* s, uint8_t mapping, uint8_t depth, uint16_t w, uint16_t h,
                        uint16_t dw, uint16_t dh, int16_t id, uint8_t persistence) {
  ImageHead(s, mapping, depth);
  AUInt16(s, kSourceWidth, w);
  AUInt16(s, kSourceHeight, h);
  AUInt16XY(s, kDestinationSize, dw, dh);
  // The id is what the pattern calls for brush and pen refer to later, so it must be the same
  // int16 value there.
  ASInt16(s, kPatternDefineID, id);
  AUByte(s, kPatternPersistence, persistence);
  XLWriteOperator(s, kOpBeginRastPattern);
}
void XLBeginRastPattern32(XLStream* s, uint8_t mapping, uint8_t depth, uint32_t w, uint32_t h,
                          uint32_t dw, uint32_t dh, int16_t id) {
  ImageHead(s, mapping, depth);
  AUInt32(s, kSourceWidth, w);
  AUInt32(s, kSourceHeight, h);
  // Written out by hand because the pair is true uint32, which neither Coord nor the uint16 helper
  // provides.
  XLWriteUInt32XY(s, dw, dh);
  XLWriteAttributeId(s, kDestinationSize);
  ASInt16(s, kPatternDefineID, id);
  XLWriteOperator(s, kOpBeginRastPattern);
}
// The pattern counterpart of XLReadImage with the same three attributes; it belongs between the
// begin and end calls of a raster pattern.
void XLReadRastPattern(XLStream* s, uint16_t start, uint16_t height, uint8_t compression) {
  AUInt16(s, kStartLine, start);
  AUInt16(s, kBlockHeight, height);
  AUByte(s, kCompressMode, compression);
  XLWriteOperator(s, kOpReadRastPattern);
}
void XLReadRastPattern32(XLStream* s, uint32_t start, uint32_t height, uint8_t compression) {
  AUInt32(s, kStartLine, start);
  AUInt32(s, kBlockHeight, height);
  AUByte(s, kCompressMode, compression);
  XLWriteOperator(s, kOpReadRastPattern);
}
void XLEndRastPattern(XLStream* s) { XLWriteOperator(s, kOpEndRastPattern); }
// Opens a scan block, to be filled with scan line operators and closed by XLEndScan.
void XLBeginScan(XLStream* s) { XLWriteOperator(s, kOpBeginScan); }
void XLEndScan(XLStream* s) { XLWriteOperator(s, kOpEndScan); }
// Writes the bare operator, so the caller has to send the scan line data. XLScanLineRelHeader also
// starts that data.
void XLScanLineRel(XLStream* s) { XLWriteOperator(s, kOpScanLineRel); }
void XLScanLineRelHeader(XLStream* s, int16_t y, int16_t x, uint16_t pairs) {
  XLWriteOperator(s, kOpScanLineRel);
  // The 8 fixed bytes are those written below, 1 + 2 + 2 + 2 + 1, and each pair adds 4. Three
  // pairs announce 8 + 12 = 20 bytes, of which the caller still has to send the last 12.
  XLWriteDataLength32(s, 8 + 4 * uint32_t(pairs));
  const uint8_t three = 3;
  const uint8_t sixteenBit = 2;
  XLWriteBytes(s, &three, 1);
  // From here on the fields are raw, without tags, because they are inside the announced data. x
  // goes out before y, although y comes first in the parameter list.
  XLWriteRaw16(s, static_cast<uint16_t>(x));
  XLWriteRaw16(s, static_cast<uint16_t>(y));
  XLWriteRaw16(s, pairs);
  XLWriteBytes(s, &sixteenBit, 1);
}
// Adds the number of scan lines the data will describe; that data is again up to the caller.
void XLScanLineRelCount(XLStream* s, uint16_t lines) {
  AUInt16(s, kNumberOfScanLines, lines);
  XLWriteOperator(s, kOpScanLineRel);
}
