// The PCL XL encoders: plain functions that append the little-endian binary
// binding of PCL XL to an XLStream (pcl5/xlstream.h). One writer per data
// type, the operator and attribute writers checked against the tables of
// defined numbers, embedded data, untagged (raw) values and blocks, the
// stream header, and one encoder per operator and coordinate type.
//
// Errors are sticky: once the stream's error code is set, every writer
// returns without writing. Nothing is allocated while writing. A real32 is
// handed through the library as its IEEE bit pattern (XLIdentity).
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "pcl5/xlstream.h"

// Error codes the encoders set (the stream core sets -4, -5 and -8).
constexpr int16_t kXLErrorBadOperator = -2;
constexpr int16_t kXLErrorBadAttribute = -3;
// A whole-block writer handed a block larger than the buffer.
constexpr int16_t kXLErrorOverflow = -6;

// Data-type tags.
enum : uint8_t {
  kXLUByte = 0xC0,
  kXLUInt16 = 0xC1,
  kXLUInt32 = 0xC2,
  kXLSInt16 = 0xC3,
  kXLSInt32 = 0xC4,
  kXLReal32 = 0xC5,
  kXLUByteArray = 0xC8,
  kXLUInt16Array = 0xC9,
  kXLUInt32Array = 0xCA,
  kXLSInt16Array = 0xCB,
  kXLSInt32Array = 0xCC,
  kXLReal32Array = 0xCD,
  kXLUByteXY = 0xD0,
  kXLUInt16XY = 0xD1,
  kXLUInt32XY = 0xD2,
  kXLSInt16XY = 0xD3,
  kXLSInt32XY = 0xD4,
  kXLReal32XY = 0xD5,
  kXLUByteBox = 0xE0,
  kXLUInt16Box = 0xE1,
  kXLUInt32Box = 0xE2,
  kXLSInt16Box = 0xE3,
  kXLSInt32Box = 0xE4,
  kXLReal32Box = 0xE5,
  kXLAttrUByte = 0xF8,
  kXLDataLength = 0xFA,
  kXLDataLengthByte = 0xFB,
};

inline uint32_t XLIdentity(float value) { return std::bit_cast<uint32_t>(value); }

// The tables of defined numbers: 0 for an undefined number, else the number.
extern const std::array<uint8_t, 256> kXLOperatorTable;
extern const std::array<uint8_t, 256> kXLAttributeTable;

// ------------------------------------------------------------ typed values
void XLWriteUByte(XLStream* s, uint8_t value);
void XLWriteUInt16(XLStream* s, uint16_t value);
void XLWriteUInt32(XLStream* s, uint32_t value);
void XLWriteSInt16(XLStream* s, int16_t value);
void XLWriteSInt32(XLStream* s, int32_t value);
void XLWriteReal32(XLStream* s, uint32_t bits);
void XLWriteUByteArray(XLStream* s, const uint8_t* values, uint16_t count);
void XLWriteUByteArrayFrom16(XLStream* s, const uint16_t* values, uint16_t count);
void XLWriteUInt16Array(XLStream* s, const uint16_t* values, uint16_t count);
void XLWriteUInt32Array(XLStream* s, const uint32_t* values, uint16_t count);
void XLWriteSInt16Array(XLStream* s, const int16_t* values, uint16_t count);
void XLWriteSInt32Array(XLStream* s, const int32_t* values, uint16_t count);
void XLWriteReal32Array(XLStream* s, const uint32_t* bits, uint16_t count);
void XLWriteUByteXY(XLStream* s, uint8_t x, uint8_t y);
void XLWriteUInt16XY(XLStream* s, uint16_t x, uint16_t y);
void XLWriteUInt32XY(XLStream* s, uint32_t x, uint32_t y);
void XLWriteSInt16XY(XLStream* s, int16_t x, int16_t y);
void XLWriteSInt32XY(XLStream* s, int32_t x, int32_t y);
void XLWriteReal32XY(XLStream* s, uint32_t x, uint32_t y);
void XLWriteUByteBox(XLStream* s, uint8_t a, uint8_t b, uint8_t c, uint8_t d);
void XLWriteUInt16Box(XLStream* s, uint16_t a, uint16_t b, uint16_t c, uint16_t d);
void XLWriteUInt32Box(XLStream* s, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
void XLWriteSInt16Box(XLStream* s, int16_t a, int16_t b, int16_t c, int16_t d);
void XLWriteSInt32Box(XLStream* s, int32_t a, int32_t b, int32_t c, int32_t d);
void XLWriteReal32Box(XLStream* s, uint32_t a, uint32_t b, uint32_t c, uint32_t d);

// Checks the number (as 16 bits) against the operator table: an undefined
// one sets -2 and counts, even on a stream that already holds an error.
void XLWriteOperator(XLStream* s, uint32_t number);
// The same for attribute ids with -3; a defined one writes 0xF8 and the id.
void XLWriteAttributeId(XLStream* s, uint32_t number);
// Below 256 the short form 0xFB and one byte, else 0xFA and four bytes.
void XLWriteDataLength(XLStream* s, uint32_t length);
void XLWriteDataLength32(XLStream* s, uint32_t length);

// Embedded data: the long length in bytes, then the block.
void XLWriteEmbeddedData(XLStream* s, const uint8_t* bytes, uint32_t count);
void XLWriteEmbeddedData16(XLStream* s, const uint16_t* values, uint32_t count);
void XLWriteEmbeddedData16BE(XLStream* s, const uint16_t* values, uint32_t count);
void XLWriteEmbeddedData32(XLStream* s, const uint32_t* values, uint32_t count);
void XLWriteEmbeddedData32BE(XLStream* s, const uint32_t* values, uint32_t count);
void XLWriteEmbeddedDataReal32(XLStream* s, const uint32_t* bits, uint32_t count);
void XLWriteEmbeddedDataReal32BE(XLStream* s, const uint32_t* bits, uint32_t count);

// Raw values: no tag, no length.
void XLWriteRaw16(XLStream* s, uint16_t value);
void XLWriteRaw16BE(XLStream* s, uint16_t value);
void XLWriteRaw32(XLStream* s, uint32_t value);
void XLWriteRaw32BE(XLStream* s, uint32_t value);
void XLWriteRawReal32(XLStream* s, uint32_t bits);
void XLWriteRawReal32BE(XLStream* s, uint32_t bits);
// Raw blocks. Piecewise (as many whole elements at a time as fit): bytes
// (XLCopyBytes), the low bytes of 16-bit values, 16- and 32-bit values.
void XLWriteBytesFrom16(XLStream* s, const uint16_t* values, uint32_t count);
void XLWriteUInt16Block(XLStream* s, const uint16_t* values, uint32_t count);
void XLWriteUInt32Block(XLStream* s, const uint32_t* values, uint32_t count);
// Whole: the block goes into the buffer in one piece, so it may not be
// larger than the buffer (error -6, nothing written).
void XLWriteUInt16BlockBE(XLStream* s, const uint16_t* values, uint32_t count);
void XLWriteUInt32BlockBE(XLStream* s, const uint32_t* values, uint32_t count);
void XLWriteReal32Block(XLStream* s, const uint32_t* bits, uint32_t count);
void XLWriteReal32BlockBE(XLStream* s, const uint32_t* bits, uint32_t count);

// ") ZK-PCL XL;<major>;<minor>;Comment<comment>\n".
void XLWriteStreamHeader(XLStream* s, int16_t major, int16_t minor, const char* comment,
                         uint32_t length);
const char* XLErrorText(int16_t code);
// The length of a NUL-terminated text as a 16-bit count.
uint16_t XLStringLength(const char* text);

// ---------------------------------------------------------- operator encoders
// Each writes its attributes (value, then id) in the fixed order and then
// the operator. Coordinate operators come in four forms, by the suffix:
// S16 (int16_t), U16 (uint16_t), S32 (int32_t), R32 (real32 bits).
#define ZK_XL_COORD_FORMS(DECLARE) \
  DECLARE(S16, int16_t)            \
  DECLARE(U16, uint16_t)           \
  DECLARE(S32, int32_t)            \
  DECLARE(R32, uint32_t)

// Session, page and data source.
void XLBeginSession(XLStream* s, uint16_t xUnits, uint16_t yUnits, uint8_t measure,
                    uint8_t errorReport);
void XLBeginSessionNoReport(XLStream* s, uint16_t xUnits, uint16_t yUnits, uint8_t measure);
void XLEndSession(XLStream* s);
// BeginPage: Orientation, then MediaSize or CustomMediaSize and its units,
// then optionally MediaType, then optionally MediaSource.
void XLBeginPage(XLStream* s, uint8_t orientation, uint8_t size);
void XLBeginPageSource(XLStream* s, uint8_t orientation, uint8_t size, uint8_t source);
void XLBeginPageTypeSource(XLStream* s, uint8_t orientation, uint8_t size, const uint8_t* type,
                           uint16_t typeLength, uint8_t source);
void XLBeginPageCustom(XLStream* s, uint8_t orientation, uint16_t width, uint16_t height,
                       uint8_t units);
void XLBeginPageCustomSource(XLStream* s, uint8_t orientation, uint16_t width, uint16_t height,
                             uint8_t units, uint8_t source);
void XLBeginPageCustomTypeSource(XLStream* s, uint8_t orientation, uint16_t width,
                                 uint16_t height, uint8_t units, const uint8_t* type,
                                 uint16_t typeLength, uint8_t source);
void XLEndPage(XLStream* s);
void XLEndPageCopies(XLStream* s, uint16_t copies);
void XLVendorUnique(XLStream* s, uint32_t code, uint8_t value);
void XLVendorUniqueCode(XLStream* s, uint32_t code);
void XLOpenDataSource(XLStream* s, uint8_t sourceType, uint8_t dataOrg);
void XLOpenDataSourceType(XLStream* s, uint8_t sourceType);
void XLCloseDataSource(XLStream* s);
void XLComment(XLStream* s, const uint8_t* text, uint16_t length);
void XLEchoComment(XLStream* s, const uint8_t* text, uint16_t length);
void XLQuery(XLStream* s, const uint8_t* query, uint16_t length);
void XLPassThrough(XLStream* s, const uint8_t* bytes, uint32_t length);

// Fonts.
void XLBeginFontHeader(XLStream* s, const uint8_t* name, uint16_t length, uint8_t format);
void XLReadFontHeader(XLStream* s, uint16_t headerLength);
void XLEndFontHeader(XLStream* s);
void XLBeginChar(XLStream* s, const uint8_t* name, uint16_t length);
void XLReadChar(XLStream* s, uint16_t charCode, uint32_t dataSize);
void XLEndChar(XLStream* s);
void XLRemoveFont(XLStream* s, const uint8_t* name, uint16_t length);
void XLSetCharAttributes(XLStream* s, uint8_t writingMode);
void XLSetFont(XLStream* s, const uint8_t* name, uint16_t length, uint32_t charSize,
               uint16_t symbolSet);
void XLSetCharAngle(XLStream* s, uint32_t angle);
void XLSetCharAngleS16(XLStream* s, int16_t angle);
void XLSetCharScale(XLStream* s, uint32_t x, uint32_t y);
void XLSetCharShear(XLStream* s, uint32_t x, uint32_t y);
void XLSetCharShearS16(XLStream* s, int16_t x, int16_t y);
void XLSetCharBoldValue(XLStream* s, uint32_t value);
void XLSetCharSubMode(XLStream* s, const uint8_t* modes, uint16_t count);
// Text and TextPath: 8-bit or 16-bit codes; spacing arrays of count values
// each, or null. A single spacing array goes out as ubyte_array when every
// value lies in 0..255, else as sint16_array; both together as sint16_array.
void XLText(XLStream* s, const uint8_t* text, uint16_t count, const int16_t* xSpacing,
            const int16_t* ySpacing);
void XLText16(XLStream* s, const uint16_t* text, uint16_t count, const int16_t* xSpacing,
              const int16_t* ySpacing);
void XLTextPath(XLStream* s, const uint8_t* text, uint16_t count, const int16_t* xSpacing,
                const int16_t* ySpacing);
void XLTextPath16(XLStream* s, const uint16_t* text, uint16_t count, const int16_t* xSpacing,
                  const int16_t* ySpacing);

// Streams.
void XLBeginStream(XLStream* s, const uint8_t* name, uint16_t length);
void XLReadStream(XLStream* s, uint32_t dataLength);
void XLEndStream(XLStream* s);
void XLExecStream(XLStream* s, const uint8_t* name, uint16_t length);
void XLRemoveStream(XLStream* s, const uint8_t* name, uint16_t length);

// Graphics state.
void XLPopGS(XLStream* s);
void XLPushGS(XLStream* s);
void XLSetColorTreatment(XLStream* s, uint8_t treatment);
void XLSetClipReplace(XLStream* s, uint8_t region);
void XLSetClipIntersect(XLStream* s, uint8_t region);
void XLSetClipToPage(XLStream* s);
void XLSetClipMode(XLStream* s, uint8_t mode);
void XLSetPathToClip(XLStream* s);
void XLSetColorSpace(XLStream* s, uint8_t space);
void XLSetColorSpacePalette(XLStream* s, uint8_t space, uint8_t depth, const uint8_t* palette,
                            uint16_t length);
// SetBrushSource and SetPenSource forms.
void XLSetBrushSourceGray(XLStream* s, uint8_t gray);
void XLSetBrushSourceGrayR32(XLStream* s, uint32_t gray);
void XLSetBrushSourceRGB(XLStream* s, uint8_t red, uint8_t green, uint8_t blue);
void XLSetBrushSourceRGBR32(XLStream* s, uint32_t red, uint32_t green, uint32_t blue);
void XLSetBrushSourceNull(XLStream* s);
void XLSetBrushSourcePattern(XLStream* s, int16_t id);
void XLSetBrushSourcePatternSized(XLStream* s, uint16_t width, uint16_t height, int16_t id);
void XLSetBrushSourcePrimary(XLStream* s, uint8_t depth, const uint8_t* values, uint16_t count);
void XLSetPenSourceGray(XLStream* s, uint8_t gray);
void XLSetPenSourceGrayR32(XLStream* s, uint32_t gray);
void XLSetPenSourceRGB(XLStream* s, uint8_t red, uint8_t green, uint8_t blue);
void XLSetPenSourceRGBR32(XLStream* s, uint32_t red, uint32_t green, uint32_t blue);
void XLSetPenSourceNull(XLStream* s);
void XLSetPenSourcePattern(XLStream* s, int16_t id);
void XLSetPenSourcePatternSized(XLStream* s, uint16_t width, uint16_t height, int16_t id);
void XLSetPenSourcePrimary(XLStream* s, uint8_t depth, const uint8_t* values, uint16_t count);
void XLSetHalftoneMethodDither(XLStream* s, uint16_t width, uint16_t height, uint8_t depth,
                               uint8_t dataType);
void XLSetHalftoneMethodDitherOrigin(XLStream* s, uint16_t width, uint16_t height, uint8_t depth,
                                     uint8_t dataType, uint16_t x, uint16_t y);
void XLSetHalftoneMethodDevice(XLStream* s, uint8_t matrix);
void XLSetHalftoneMethodObjects(XLStream* s, uint8_t text, uint8_t vector, uint8_t raster);
void XLSetHalftoneMethodObjectsOrigin(XLStream* s, uint8_t text, uint8_t vector, uint8_t raster,
                                      uint16_t x, uint16_t y);
void XLSetFillMode(XLStream* s, uint8_t mode);
void XLSetLineDash(XLStream* s, const uint16_t* dashes, uint16_t count);
void XLSetLineDashOffset(XLStream* s, const uint16_t* dashes, uint16_t count, uint16_t offset);
void XLSetLineSolid(XLStream* s, uint8_t solid);
void XLSetLineCap(XLStream* s, uint8_t cap);
void XLSetLineJoin(XLStream* s, uint8_t join);
void XLSetMiterLimit(XLStream* s, uint16_t limit);
void XLSetMiterLimitR32(XLStream* s, uint32_t limit);
void XLSetPageDefaultCTM(XLStream* s);
void XLSetPageRotation(XLStream* s, int16_t angle);
void XLSetPageRotationR32(XLStream* s, uint32_t angle);
void XLSetPageScale(XLStream* s, uint32_t x, uint32_t y);
void XLSetPaintTxMode(XLStream* s, uint8_t mode);
void XLSetSourceTxMode(XLStream* s, uint8_t mode);
void XLSetPenWidth(XLStream* s, uint16_t width);
void XLSetPenWidthR32(XLStream* s, uint32_t width);
void XLSetROP(XLStream* s, uint8_t rop);
void XLSetNeutralAxis(XLStream* s, uint8_t text, uint8_t vector, uint8_t raster);
void XLSetNeutralAxisText(XLStream* s, uint8_t value);
void XLSetNeutralAxisVector(XLStream* s, uint8_t value);
void XLSetNeutralAxisRaster(XLStream* s, uint8_t value);
void XLSetNeutralAxisAll(XLStream* s, uint8_t value);
void XLSetColorTrapping(XLStream* s, uint8_t value);
void XLSetAdaptiveHalftoning(XLStream* s, uint8_t text, uint8_t vector, uint8_t raster);

// Paths.
void XLCloseSubPath(XLStream* s);
void XLNewPath(XLStream* s);
void XLPaintPath(XLStream* s);
void XLBezierPathPoints(XLStream* s, uint16_t count, uint8_t pointType);
void XLBezierRelPathPoints(XLStream* s, uint16_t count, uint8_t pointType);
void XLLinePathPoints(XLStream* s, uint16_t count, uint8_t pointType);
void XLLineRelPathPoints(XLStream* s, uint16_t count, uint8_t pointType);

#define ZK_XL_DECLARE_COORD(SUFFIX, T)                                                          \
  void XLSetCursor##SUFFIX(XLStream* s, T x, T y);                                              \
  void XLSetCursorRel##SUFFIX(XLStream* s, T x, T y);                                           \
  void XLSetPageOrigin##SUFFIX(XLStream* s, T x, T y);                                          \
  void XLSetClipRectangle##SUFFIX(XLStream* s, T left, T top, T right, T bottom,                \
                                  uint8_t region);                                              \
  void XLArcPath##SUFFIX(XLStream* s, T left, T top, T right, T bottom, T startX, T startY,     \
                         T endX, T endY, uint8_t direction);                                    \
  void XLChord##SUFFIX(XLStream* s, T left, T top, T right, T bottom, T startX, T startY,       \
                       T endX, T endY);                                                         \
  void XLChordPath##SUFFIX(XLStream* s, T left, T top, T right, T bottom, T startX, T startY,   \
                           T endX, T endY);                                                     \
  void XLPie##SUFFIX(XLStream* s, T left, T top, T right, T bottom, T startX, T startY, T endX, \
                     T endY);                                                                   \
  void XLPiePath##SUFFIX(XLStream* s, T left, T top, T right, T bottom, T startX, T startY,     \
                         T endX, T endY);                                                       \
  void XLEllipse##SUFFIX(XLStream* s, T left, T top, T right, T bottom);                        \
  void XLEllipsePath##SUFFIX(XLStream* s, T left, T top, T right, T bottom);                    \
  void XLRectangle##SUFFIX(XLStream* s, T left, T top, T right, T bottom);                      \
  void XLRectanglePath##SUFFIX(XLStream* s, T left, T top, T right, T bottom);                  \
  void XLBezierPath##SUFFIX(XLStream* s, T x1, T y1, T x2, T y2, T endX, T endY);               \
  void XLBezierRelPath##SUFFIX(XLStream* s, T x1, T y1, T x2, T y2, T endX, T endY);            \
  void XLLinePath##SUFFIX(XLStream* s, T endX, T endY);                                         \
  void XLLineRelPath##SUFFIX(XLStream* s, T endX, T endY);
ZK_XL_COORD_FORMS(ZK_XL_DECLARE_COORD)
#undef ZK_XL_DECLARE_COORD

// RoundRectangle and its path: the ellipse dimension's type follows the
// box's (uint16_xy for the 16-bit boxes, real32_xy for the real32 box; for
// the sint32 box uint32_xy, or sint32_xy for the path).
void XLRoundRectangleS16(XLStream* s, int16_t l, int16_t t, int16_t r, int16_t b, uint16_t w,
                         uint16_t h);
void XLRoundRectangleU16(XLStream* s, uint16_t l, uint16_t t, uint16_t r, uint16_t b, uint16_t w,
                         uint16_t h);
void XLRoundRectangleS32(XLStream* s, int32_t l, int32_t t, int32_t r, int32_t b, uint32_t w,
                         uint32_t h);
void XLRoundRectangleR32(XLStream* s, uint32_t l, uint32_t t, uint32_t r, uint32_t b, uint32_t w,
                         uint32_t h);
void XLRoundRectanglePathS16(XLStream* s, int16_t l, int16_t t, int16_t r, int16_t b, uint16_t w,
                             uint16_t h);
void XLRoundRectanglePathU16(XLStream* s, uint16_t l, uint16_t t, uint16_t r, uint16_t b,
                             uint16_t w, uint16_t h);
void XLRoundRectanglePathS32(XLStream* s, int32_t l, int32_t t, int32_t r, int32_t b, int32_t w,
                             int32_t h);
void XLRoundRectanglePathR32(XLStream* s, uint32_t l, uint32_t t, uint32_t r, uint32_t b,
                             uint32_t w, uint32_t h);

// Images and raster patterns.
void XLBeginImage(XLStream* s, uint8_t mapping, uint8_t depth, uint16_t width, uint16_t height,
                  uint16_t destWidth, uint16_t destHeight);
void XLBeginImage32(XLStream* s, uint8_t mapping, uint8_t depth, uint32_t width,
                    uint32_t height, uint16_t destWidth, uint16_t destHeight);
void XLReadImage(XLStream* s, uint16_t startLine, uint16_t blockHeight, uint8_t compression);
void XLReadImage32(XLStream* s, uint32_t startLine, uint32_t blockHeight, uint8_t compression);
void XLReadImage32Pad(XLStream* s, uint32_t startLine, uint32_t blockHeight, uint8_t compression,
                      uint8_t padMultiple);
void XLEndImage(XLStream* s);
void XLBeginRastPattern(XLStream* s, uint8_t mapping, uint8_t depth, uint16_t width,
                        uint16_t height, uint16_t destWidth, uint16_t destHeight, int16_t id,
                        uint8_t persistence);
void XLBeginRastPattern32(XLStream* s, uint8_t mapping, uint8_t depth, uint32_t width,
                          uint32_t height, uint32_t destWidth, uint32_t destHeight, int16_t id);
void XLReadRastPattern(XLStream* s, uint16_t startLine, uint16_t blockHeight,
                       uint8_t compression);
void XLReadRastPattern32(XLStream* s, uint32_t startLine, uint32_t blockHeight,
                         uint8_t compression);
void XLEndRastPattern(XLStream* s);
void XLBeginScan(XLStream* s);
void XLEndScan(XLStream* s);
void XLScanLineRel(XLStream* s);
void XLScanLineRelCount(XLStream* s, uint16_t lines);
// ScanLineRel with the head of its data: the data length for pairs of
// 16-bit values, the byte 3, x, y, the pair count and pair type 2. The
// caller writes the pairs (gap, length) as raw 16-bit values.
void XLScanLineRelHeader(XLStream* s, int16_t y, int16_t x, uint16_t pairs);
// A whole ScanLineRel from 2 x pairs values (gap, length, ...): one byte a
// value when every value is below 256, 16 bits each otherwise.
void XLScanLineRel(XLStream* s, int16_t y, int16_t x, const uint16_t* values, uint16_t pairs);

// Scan lines gathered in a caller's array of 16-bit words (capacity, write
// index, read index, data bytes, line count, then one record a line: x, y,
// pairs, pair type, values) and written as one ScanLineRel between
// BeginScan and EndScan. A capacity below 10 words gathers nothing.
void XLScanBatchInit(uint16_t* batch, uint16_t capacity);
// Adds a line; a line the array cannot hold even after a flush goes out on
// its own.
void XLScanBatchAdd(XLStream* s, int16_t y, int16_t x, const uint16_t* values, uint16_t pairs,
                    uint16_t* batch);
void XLScanBatchFlush(XLStream* s, uint16_t* batch);

// Run-length groups of at most 127 bytes (a run: 1 - n and the byte; a
// literal stretch: n - 1 and the bytes), padded with zeros to a multiple
// of four bytes. XLRleSize answers the encoded size; XLRleEncode writes the
// groups and answers their size, or 0 once the size reaches limit (0: no
// limit), where it stops.
void XLRleSize(const uint8_t* data, uint32_t length, uint32_t* result);
void XLRleEncode(XLStream* s, uint32_t limit, const uint8_t* data, uint32_t length, uint32_t* result);
