// The PCL XL encoders: golden bytes for every typed writer and operator
// encoder, the validity tables and their sticky errors, lengths, arrays
// across buffer hand-overs, spacing arrays, the stream header and the error
// texts. The test-side reader must parse everything the encoders write.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "harness/pcl5dec.h"
#include "pclxl/xlenc.h"
#include "support/xlreader.h"

namespace {
namespace xlenc_test {

using zktest::ReadXL;
using zktest::XLReading;

// Stands in for the printer's end of a stream: hand-overs are appended to one string and their
// lengths are kept beside it. The golden tests read only the string, while the buffering tests
// also need the lengths to see where the stream cut its output.
class Sink : public GStreamSink {
 public:
  void FlushBuffer(XLStream*, uint32_t, const uint8_t* buffer, int32_t length) override {
    // The append takes an explicit length because PCL XL is binary. Zero bytes are common in the
    // golden output, such as the high byte of a count, and must not end the text.
    bytes.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
    // The entries run in hand-over order and add up to the size of the collected bytes, so {5}
    // means that one flush of five bytes has happened so far.
    handOvers.push_back(length);
  }
  std::string bytes;
  std::vector<int32_t> handOvers;
};

// A stream into a string.
struct Out {
  // The size is the stream's buffer in bytes. The hand-over tests pass 8 or 16 so that a few
  // values fill it, while the others keep the library's default.
  explicit Out(int32_t size = kXLStreamSize) : stream(XLCreateStream(size, &sink, 0)) {}
  // The body runs before the members are destroyed, so the stream is freed while the sink it was
  // created with still exists.
  ~Out() { XLFreeStream(stream); }
  // A copy would free the same stream a second time, and its stream would still write into the
  // sink of the object it was copied from.
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;
  // Flushes first, because short output otherwise stays in the stream's buffer and the sink looks
  // empty. The result is everything since the stream was made, not only what is new. The flush can
  // add a hand-over, so tests that count hand-overs look at the sink before they call this.
  std::string Bytes() {
    XLFlushStream(stream);
    return sink.bytes;
  }
  // Must be declared before the stream: members are initialized in the order of declaration, and
  // the constructor passes this object's address to XLCreateStream.
  Sink sink;
  XLStream* stream;
};

// Turns bytes into upper-case pairs with one space between them, so a failed comparison prints
// readable hex. The bytes C1 34 give "C1 34", and no bytes give an empty text with no space at
// either end.
std::string Hex(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    // Room for a space, two digits and the closing NUL, which is the longest piece one byte makes.
    char two[4];
    // The cast to an unsigned byte keeps a char above 7F from being sign-extended where char is
    // signed: C0 would become FFFFFFC0 and be cut to fit the four-byte buffer.
    std::snprintf(two, sizeof two, "%s%02X", text.empty() ? "" : " ", static_cast<uint8_t>(c));
    text += two;
  }
  return text;
}

// One row of a golden table. The call is kept as a function and not run while the table is built,
// so the loop can give each row a fresh stream and an error in one row can't silence the next.
struct Golden {
  const char* name;
  std::function<void(XLStream*)> write;
  const char* hex;
};

// Most real32 writers take the number's bit pattern in a uint32, not a float. 1.0f is 3F800000,
// which goes out low byte first as 00 00 80 3F.
const uint32_t kOne = 0x3F800000u;  // 1.0f
const uint32_t kHalf = 0x3F000000u;  // 0.5f

// Pins the byte layout of the writers below the operator level. A scalar is a tag and its value,
// low byte first: 600 is 0258 and goes out as 58 02. An array is its type tag, the element count
// as a tagged uint16 and then the bare elements. The BE variants and the raw writers are the
// exceptions, and their rows show both orders side by side.
TEST(XLEncoders, TypedWritersWriteTheirGoldenBytes) {
  const Golden kCases[] = {
      {"ubyte", [](XLStream* s) { XLWriteUByte(s, 0xAB); }, "C0 AB"},
      {"uint16", [](XLStream* s) { XLWriteUInt16(s, 0x1234); }, "C1 34 12"},
      {"uint32", [](XLStream* s) { XLWriteUInt32(s, 0x12345678); }, "C2 78 56 34 12"},
      {"sint16", [](XLStream* s) { XLWriteSInt16(s, -2); }, "C3 FE FF"},
      {"sint32", [](XLStream* s) { XLWriteSInt32(s, -2); }, "C4 FE FF FF FF"},
      {"real32", [](XLStream* s) { XLWriteReal32(s, XLIdentity(1.0f)); }, "C5 00 00 80 3F"},
      {"ubyte_array",
       [](XLStream* s) {
         // Three elements give the count C1 03 00 between the array tag and the data. The count is
         // of elements, which for bytes is also the length.
         const uint8_t v[] = {1, 2, 3};
         XLWriteUByteArray(s, v, 3);
       },
       "C8 C1 03 00 01 02 03"},
      {"ubyte_array from 16",
       [](XLStream* s) {
         // Both values have a high byte that isn't zero, to show that it is dropped: 0141 becomes
         // 41 and FF42 becomes 42. The count stays at two elements.
         const uint16_t v[] = {0x0141, 0xFF42};
         XLWriteUByteArrayFrom16(s, v, 2);
       },
       "C8 C1 02 00 41 42"},
      {"uint16_array",
       [](XLStream* s) {
         // The four bytes are all different, so a swap within an element or between the two
         // elements would show.
         const uint16_t v[] = {0x0102, 0xA0B0};
         XLWriteUInt16Array(s, v, 2);
       },
       "C9 C1 02 00 02 01 B0 A0"},
      {"uint32_array",
       [](XLStream* s) {
         const uint32_t v[] = {0x01020304};
         XLWriteUInt32Array(s, v, 1);
       },
       "CA C1 01 00 04 03 02 01"},
      {"sint16_array",
       [](XLStream* s) {
         const int16_t v[] = {-1, 2};
         XLWriteSInt16Array(s, v, 2);
       },
       "CB C1 02 00 FF FF 02 00"},
      {"sint32_array",
       [](XLStream* s) {
         // -256 is FFFFFF00 in two's complement, so its low byte comes first as 00. A value such
         // as -1 would look the same in either byte order.
         const int32_t v[] = {-256};
         XLWriteSInt32Array(s, v, 1);
       },
       "CC C1 01 00 00 FF FF FF"},
      {"real32_array",
       [](XLStream* s) {
         const uint32_t v[] = {kOne, kHalf};
         XLWriteReal32Array(s, v, 2);
       },
       "CD C1 02 00 00 00 80 3F 00 00 00 3F"},
      {"empty array", [](XLStream* s) { XLWriteUByteArray(s, nullptr, 0); }, "C8 C1 00 00"},
      {"ubyte_xy", [](XLStream* s) { XLWriteUByteXY(s, 1, 2); }, "D0 01 02"},
      {"uint16_xy", [](XLStream* s) { XLWriteUInt16XY(s, 600, 300); }, "D1 58 02 2C 01"},
      {"uint32_xy", [](XLStream* s) { XLWriteUInt32XY(s, 1, 0x10000); },
       "D2 01 00 00 00 00 00 01 00"},
      {"sint16_xy", [](XLStream* s) { XLWriteSInt16XY(s, -1, 1); }, "D3 FF FF 01 00"},
      {"sint32_xy", [](XLStream* s) { XLWriteSInt32XY(s, -1, 1); },
       "D4 FF FF FF FF 01 00 00 00"},
      {"real32_xy", [](XLStream* s) { XLWriteReal32XY(s, kOne, kHalf); },
       "D5 00 00 80 3F 00 00 00 3F"},
      {"ubyte_box", [](XLStream* s) { XLWriteUByteBox(s, 1, 2, 3, 4); }, "E0 01 02 03 04"},
      {"uint16_box", [](XLStream* s) { XLWriteUInt16Box(s, 1, 2, 3, 0x0104); },
       "E1 01 00 02 00 03 00 04 01"},
      {"uint32_box", [](XLStream* s) { XLWriteUInt32Box(s, 1, 2, 3, 4); },
       "E2 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00"},
      {"sint16_box", [](XLStream* s) { XLWriteSInt16Box(s, -1, -2, 3, 4); },
       "E3 FF FF FE FF 03 00 04 00"},
      {"sint32_box", [](XLStream* s) { XLWriteSInt32Box(s, -1, 0, 1, 2); },
       "E4 FF FF FF FF 00 00 00 00 01 00 00 00 02 00 00 00"},
      {"real32_box", [](XLStream* s) { XLWriteReal32Box(s, kOne, 0, kHalf, 0); },
       "E5 00 00 80 3F 00 00 00 00 00 00 00 3F 00 00 00 00"},
      {"attribute id", [](XLStream* s) { XLWriteAttributeId(s, 0x28); }, "F8 28"},
      {"operator", [](XLStream* s) { XLWriteOperator(s, 0x41); }, "41"},
      {"length 255", [](XLStream* s) { XLWriteDataLength(s, 255); }, "FB FF"},
      {"length 256", [](XLStream* s) { XLWriteDataLength(s, 256); }, "FA 00 01 00 00"},
      {"length32 small", [](XLStream* s) { XLWriteDataLength32(s, 3); }, "FA 03 00 00 00"},
      {"embedded bytes",
       [](XLStream* s) {
         // Embedded data has a length in front but no type tag or element count. Here the length
         // takes the four-byte FA form even for two bytes, unlike XLWriteDataLength, which uses
         // the one-byte FB form up to 255.
         const uint8_t v[] = {9, 8};
         XLWriteEmbeddedData(s, v, 2);
       },
       "FA 02 00 00 00 09 08"},
      {"embedded 16 both orders",
       [](XLStream* s) {
         // The length counts bytes, not elements: one 16-bit value gives 02 00 00 00. The BE
         // variant turns round only the data, and its length stays low byte first.
         const uint16_t v[] = {0x0102};
         XLWriteEmbeddedData16(s, v, 1);
         XLWriteEmbeddedData16BE(s, v, 1);
       },
       "FA 02 00 00 00 02 01 FA 02 00 00 00 01 02"},
      {"embedded 32 both orders",
       [](XLStream* s) {
         // One element of four bytes gives a length of 4 in both calls. Only the four data bytes
         // are mirrored between them.
         const uint32_t v[] = {0x01020304};
         XLWriteEmbeddedData32(s, v, 1);
         XLWriteEmbeddedData32BE(s, v, 1);
       },
       "FA 04 00 00 00 04 03 02 01 FA 04 00 00 00 01 02 03 04"},
      {"embedded real32 both orders",
       [](XLStream* s) {
         const uint32_t v[] = {kOne};
         XLWriteEmbeddedDataReal32(s, v, 1);
         XLWriteEmbeddedDataReal32BE(s, v, 1);
       },
       "FA 04 00 00 00 00 00 80 3F FA 04 00 00 00 3F 80 00 00"},
      {"raw values",
       [](XLStream* s) {
         // These write values with neither tag nor length. They suit the inside of a data block
         // whose length is already out, since a reader would take the bare bytes for tags or
         // operators elsewhere.
         XLWriteRaw16(s, 0x0102);
         XLWriteRaw16BE(s, 0x0102);
         XLWriteRaw32(s, 0x01020304);
         XLWriteRaw32BE(s, 0x01020304);
         XLWriteRawReal32(s, kOne);
         XLWriteRawReal32BE(s, kOne);
       },
       "02 01 01 02 04 03 02 01 01 02 03 04 00 00 80 3F 3F 80 00 00"},
      {"raw blocks",
       [](XLStream* s) {
         // XLWriteBytesFrom16 keeps only the low bytes, so the row starts with 0B 0D, and the
         // block writers that follow then put out both bytes of the same two words.
         const uint16_t w[] = {0x0A0B, 0x0C0D};
         const uint32_t d[] = {0x01020304};
         XLWriteBytesFrom16(s, w, 2);
         XLWriteUInt16Block(s, w, 2);
         XLWriteUInt16BlockBE(s, w, 2);
         XLWriteUInt32Block(s, d, 1);
         XLWriteUInt32BlockBE(s, d, 1);
         // The address of a single constant serves as an array of one element, which is why the
         // count must be 1.
         XLWriteReal32Block(s, &kOne, 1);
         XLWriteReal32BlockBE(s, &kOne, 1);
       },
       "0B 0D 0B 0A 0D 0C 0A 0B 0C 0D 04 03 02 01 01 02 03 04 00 00 80 3F 3F 80 00 00"},
  };
  for (const Golden& c : kCases) {
    Out out;
    c.write(out.stream);
    EXPECT_EQ(Hex(out.Bytes()), c.hex) << c.name;
    // Checked after the bytes, so an error raised by the final flush would show up here as well.
    EXPECT_EQ(out.stream->errorCode, 0) << c.name;
  }
}

// Like Golden, with the operator's code stated apart from the bytes. It can't be taken from the
// last byte of the text, because data follows the operator in PassThrough: BF comes first and 41
// 62 last.
struct OperatorGolden {
  const char* name;
  std::function<void(XLStream*)> write;
  const char* hex;
  uint8_t op;
};

// Two plain bytes without a closing NUL, so the length always has to be passed with it. It stands
// for font names, comments, palettes and text alike, and rows with length 1 use just the 41.
const uint8_t kName[] = {'A', 'b'};

// An attribute is its value, then F8 and the attribute's number. The operator comes after its
// attributes, so XLBeginPage(s, 1, 2) gives C0 01 F8 28, C0 02 F8 25 and then 43. The rows pin the
// order and the number type of the attributes as well as their values. Each result is then parsed,
// which checks the test-side reader against the same bytes.
TEST(XLEncoders, OperatorEncodersWriteAttributesInOrderThenTheOperator) {
  const OperatorGolden kCases[] = {
      {"BeginSession", [](XLStream* s) { XLBeginSession(s, 600, 600, 0, 3); },
       "D1 58 02 58 02 F8 89 C0 00 F8 86 C0 03 F8 8F 41", 0x41},
      {"BeginSession two", [](XLStream* s) { XLBeginSessionNoReport(s, 300, 300, 0); },
       "D1 2C 01 2C 01 F8 89 C0 00 F8 86 41", 0x41},
      {"EndSession", [](XLStream* s) { XLEndSession(s); }, "42", 0x42},
      {"BeginPage", [](XLStream* s) { XLBeginPage(s, 1, 2); }, "C0 01 F8 28 C0 02 F8 25 43",
       0x43},
      {"BeginPage source", [](XLStream* s) { XLBeginPageSource(s, 0, 2, 4); },
       "C0 00 F8 28 C0 02 F8 25 C0 04 F8 26 43", 0x43},
      {"BeginPage type source", [](XLStream* s) { XLBeginPageTypeSource(s, 0, 2, kName, 2, 4); },
       "C0 00 F8 28 C0 02 F8 25 C8 C1 02 00 41 62 F8 27 C0 04 F8 26 43", 0x43},
      {"BeginPage custom", [](XLStream* s) { XLBeginPageCustom(s, 3, 85, 110, 0); },
       "C0 03 F8 28 D1 55 00 6E 00 F8 2F C0 00 F8 30 43", 0x43},
      {"BeginPage custom source", [](XLStream* s) { XLBeginPageCustomSource(s, 0, 1, 2, 1, 5); },
       "C0 00 F8 28 D1 01 00 02 00 F8 2F C0 01 F8 30 C0 05 F8 26 43", 0x43},
      {"BeginPage custom type source",
       [](XLStream* s) { XLBeginPageCustomTypeSource(s, 0, 1, 2, 1, kName, 2, 5); },
       "C0 00 F8 28 D1 01 00 02 00 F8 2F C0 01 F8 30 C8 C1 02 00 41 62 F8 27 C0 05 F8 26 43",
       0x43},
      {"EndPage", [](XLStream* s) { XLEndPage(s); }, "44", 0x44},
      {"EndPage copies", [](XLStream* s) { XLEndPageCopies(s, 2); }, "C1 02 00 F8 31 44", 0x44},
      {"VendorUnique", [](XLStream* s) { XLVendorUnique(s, 0x7A6B2002, 7); },
       "C2 02 20 6B 7A F8 91 C0 07 F8 93 46", 0x46},
      {"VendorUnique code", [](XLStream* s) { XLVendorUniqueCode(s, 0x7A6B2008); },
       "C2 08 20 6B 7A F8 91 46", 0x46},
      {"OpenDataSource", [](XLStream* s) { XLOpenDataSource(s, 0, 1); },
       "C0 00 F8 88 C0 01 F8 82 48", 0x48},
      {"OpenDataSource type", [](XLStream* s) { XLOpenDataSourceType(s, 0); }, "C0 00 F8 88 48",
       0x48},
      {"CloseDataSource", [](XLStream* s) { XLCloseDataSource(s); }, "49", 0x49},
      {"Comment", [](XLStream* s) { XLComment(s, kName, 2); }, "C8 C1 02 00 41 62 F8 81 47",
       0x47},
      {"EchoComment", [](XLStream* s) { XLEchoComment(s, kName, 1); }, "C8 C1 01 00 41 F8 81 4A",
       0x4A},
      {"Query", [](XLStream* s) { XLQuery(s, kName, 1); }, "C8 C1 01 00 41 F8 8A 4B", 0x4B},
      {"PassThrough", [](XLStream* s) { XLPassThrough(s, kName, 2); }, "BF FA 02 00 00 00 41 62",
       0xBF},
      {"BeginFontHeader", [](XLStream* s) { XLBeginFontHeader(s, kName, 2, 0); },
       "C8 C1 02 00 41 62 F8 A8 C0 00 F8 A9 4F", 0x4F},
      {"ReadFontHeader", [](XLStream* s) { XLReadFontHeader(s, 80); }, "C1 50 00 F8 A7 50", 0x50},
      {"EndFontHeader", [](XLStream* s) { XLEndFontHeader(s); }, "51", 0x51},
      {"BeginChar", [](XLStream* s) { XLBeginChar(s, kName, 2); }, "C8 C1 02 00 41 62 F8 A8 52",
       0x52},
      {"ReadChar", [](XLStream* s) { XLReadChar(s, 65, 300); },
       "C1 41 00 F8 A2 C2 2C 01 00 00 F8 A3 53", 0x53},
      {"EndChar", [](XLStream* s) { XLEndChar(s); }, "54", 0x54},
      {"RemoveFont", [](XLStream* s) { XLRemoveFont(s, kName, 1); }, "C8 C1 01 00 41 F8 A8 55",
       0x55},
      {"SetCharAttributes", [](XLStream* s) { XLSetCharAttributes(s, 1); }, "C0 01 F8 AD 56",
       0x56},
      {"SetFont", [](XLStream* s) { XLSetFont(s, kName, 2, kOne, 590); },
       "C8 C1 02 00 41 62 F8 A8 C5 00 00 80 3F F8 A6 C1 4E 02 F8 AA 6F", 0x6F},
      {"SetCharAngle", [](XLStream* s) { XLSetCharAngle(s, kOne); }, "C5 00 00 80 3F F8 A1 64",
       0x64},
      {"SetCharAngle sint16", [](XLStream* s) { XLSetCharAngleS16(s, -90); }, "C3 A6 FF F8 A1 64",
       0x64},
      {"SetCharScale", [](XLStream* s) { XLSetCharScale(s, kOne, kHalf); },
       "D5 00 00 80 3F 00 00 00 3F F8 A4 65", 0x65},
      {"SetCharShear", [](XLStream* s) { XLSetCharShear(s, kHalf, 0); },
       "D5 00 00 00 3F 00 00 00 00 F8 A5 66", 0x66},
      {"SetCharShear sint16", [](XLStream* s) { XLSetCharShearS16(s, 1, -1); },
       "D3 01 00 FF FF F8 A5 66", 0x66},
      {"SetCharBoldValue", [](XLStream* s) { XLSetCharBoldValue(s, kHalf); },
       "C5 00 00 00 3F F8 B1 7D", 0x7D},
      {"SetCharSubMode", [](XLStream* s) { XLSetCharSubMode(s, kName, 1); },
       "C8 C1 01 00 41 F8 AC 81", 0x81},
      {"BeginStream", [](XLStream* s) { XLBeginStream(s, kName, 1); }, "C8 C1 01 00 41 F8 8B 5B",
       0x5B},
      {"ReadStream", [](XLStream* s) { XLReadStream(s, 5); }, "C2 05 00 00 00 F8 8C 5C", 0x5C},
      {"EndStream", [](XLStream* s) { XLEndStream(s); }, "5D", 0x5D},
      {"ExecStream", [](XLStream* s) { XLExecStream(s, kName, 1); }, "C8 C1 01 00 41 F8 8B 5E",
       0x5E},
      {"RemoveStream", [](XLStream* s) { XLRemoveStream(s, kName, 1); },
       "C8 C1 01 00 41 F8 8B 5F", 0x5F},
      {"PopGS", [](XLStream* s) { XLPopGS(s); }, "60", 0x60},
      {"PushGS", [](XLStream* s) { XLPushGS(s); }, "61", 0x61},
      {"SetColorTreatment", [](XLStream* s) { XLSetColorTreatment(s, 2); }, "C0 02 F8 78 58",
       0x58},
      {"SetClipReplace", [](XLStream* s) { XLSetClipReplace(s, 1); }, "C0 01 F8 53 62", 0x62},
      {"SetClipIntersect", [](XLStream* s) { XLSetClipIntersect(s, 0); }, "C0 00 F8 53 67", 0x67},
      {"SetClipToPage", [](XLStream* s) { XLSetClipToPage(s); }, "69", 0x69},
      {"SetClipMode", [](XLStream* s) { XLSetClipMode(s, 0); }, "C0 00 F8 54 7F", 0x7F},
      {"SetPathToClip", [](XLStream* s) { XLSetPathToClip(s); }, "80", 0x80},
      {"SetColorSpace", [](XLStream* s) { XLSetColorSpace(s, 2); }, "C0 02 F8 03 6A", 0x6A},
      {"SetColorSpace palette", [](XLStream* s) { XLSetColorSpacePalette(s, 1, 8, kName, 2); },
       "C0 01 F8 03 C0 08 F8 02 C8 C1 02 00 41 62 F8 06 6A", 0x6A},
      {"SetBrushSource gray", [](XLStream* s) { XLSetBrushSourceGray(s, 128); }, "C0 80 F8 09 63",
       0x63},
      {"SetBrushSource gray real", [](XLStream* s) { XLSetBrushSourceGrayR32(s, kHalf); },
       "C5 00 00 00 3F F8 09 63", 0x63},
      {"SetBrushSource rgb", [](XLStream* s) { XLSetBrushSourceRGB(s, 1, 2, 3); },
       "C8 C1 03 00 01 02 03 F8 0B 63", 0x63},
      {"SetBrushSource rgb real", [](XLStream* s) { XLSetBrushSourceRGBR32(s, kOne, 0, kHalf); },
       "CD C1 03 00 00 00 80 3F 00 00 00 00 00 00 00 3F F8 0B 63", 0x63},
      {"SetBrushSource null", [](XLStream* s) { XLSetBrushSourceNull(s); }, "C0 00 F8 04 63",
       0x63},
      {"SetBrushSource pattern", [](XLStream* s) { XLSetBrushSourcePattern(s, 7); },
       "C3 07 00 F8 08 63", 0x63},
      {"SetBrushSource pattern sized",
       [](XLStream* s) { XLSetBrushSourcePatternSized(s, 16, 32, 7); },
       "D1 10 00 20 00 F8 0D C3 07 00 F8 08 63", 0x63},
      {"SetBrushSource primary", [](XLStream* s) { XLSetBrushSourcePrimary(s, 8, kName, 2); },
       "C0 08 F8 0F C8 C1 02 00 41 62 F8 0E 63", 0x63},
      {"SetPenSource gray", [](XLStream* s) { XLSetPenSourceGray(s, 0); }, "C0 00 F8 09 79", 0x79},
      {"SetPenSource gray real", [](XLStream* s) { XLSetPenSourceGrayR32(s, kOne); },
       "C5 00 00 80 3F F8 09 79", 0x79},
      {"SetPenSource rgb", [](XLStream* s) { XLSetPenSourceRGB(s, 4, 5, 6); },
       "C8 C1 03 00 04 05 06 F8 0B 79", 0x79},
      {"SetPenSource rgb real", [](XLStream* s) { XLSetPenSourceRGBR32(s, 0, 0, kOne); },
       "CD C1 03 00 00 00 00 00 00 00 00 00 00 00 80 3F F8 0B 79", 0x79},
      {"SetPenSource null", [](XLStream* s) { XLSetPenSourceNull(s); }, "C0 00 F8 05 79", 0x79},
      {"SetPenSource pattern", [](XLStream* s) { XLSetPenSourcePattern(s, -1); },
       "C3 FF FF F8 08 79", 0x79},
      {"SetPenSource pattern sized", [](XLStream* s) { XLSetPenSourcePatternSized(s, 1, 2, 3); },
       "D1 01 00 02 00 F8 0D C3 03 00 F8 08 79", 0x79},
      {"SetPenSource primary", [](XLStream* s) { XLSetPenSourcePrimary(s, 1, kName, 1); },
       "C0 01 F8 0F C8 C1 01 00 41 F8 0E 79", 0x79},
      {"SetHalftoneMethod dither", [](XLStream* s) { XLSetHalftoneMethodDither(s, 16, 8, 2, 0); },
       "D1 10 00 08 00 F8 32 C0 02 F8 33 C0 00 F8 22 6D", 0x6D},
      {"SetHalftoneMethod dither origin",
       [](XLStream* s) { XLSetHalftoneMethodDitherOrigin(s, 16, 8, 2, 0, 1, 2); },
       "D1 10 00 08 00 F8 32 C0 02 F8 33 C0 00 F8 22 D1 01 00 02 00 F8 23 6D", 0x6D},
      {"SetHalftoneMethod device", [](XLStream* s) { XLSetHalftoneMethodDevice(s, 1); },
       "C0 01 F8 21 6D", 0x6D},
      {"SetHalftoneMethod objects", [](XLStream* s) { XLSetHalftoneMethodObjects(s, 1, 2, 3); },
       "C0 01 F8 1E C0 02 F8 1F C0 03 F8 20 6D", 0x6D},
      {"SetHalftoneMethod objects origin",
       [](XLStream* s) { XLSetHalftoneMethodObjectsOrigin(s, 1, 2, 3, 4, 5); },
       "C0 01 F8 1E C0 02 F8 1F C0 03 F8 20 D1 04 00 05 00 F8 23 6D", 0x6D},
      {"SetFillMode", [](XLStream* s) { XLSetFillMode(s, 1); }, "C0 01 F8 46 6E", 0x6E},
      {"SetLineDash",
       [](XLStream* s) {
         // The dash lengths become one uint16 array attribute: two entries give the count 02 00,
         // followed by 03 00 and 04 00.
         const uint16_t d[] = {3, 4};
         XLSetLineDash(s, d, 2);
       },
       "C9 C1 02 00 03 00 04 00 F8 4A 70", 0x70},
      {"SetLineDash offset",
       [](XLStream* s) {
         // The offset goes out as an attribute of its own after the array. With one dash and an
         // offset of 2, the count is 1 and the 2 appears only behind it.
         const uint16_t d[] = {3};
         XLSetLineDashOffset(s, d, 1, 2);
       },
       "C9 C1 01 00 03 00 F8 4A C1 02 00 F8 43 70", 0x70},
      {"SetLineDash solid", [](XLStream* s) { XLSetLineSolid(s, 0); }, "C0 00 F8 4E 70", 0x70},
      {"SetLineCap", [](XLStream* s) { XLSetLineCap(s, 1); }, "C0 01 F8 47 71", 0x71},
      {"SetLineJoin", [](XLStream* s) { XLSetLineJoin(s, 2); }, "C0 02 F8 48 72", 0x72},
      {"SetMiterLimit", [](XLStream* s) { XLSetMiterLimit(s, 10); }, "C1 0A 00 F8 49 73", 0x73},
      {"SetMiterLimit real", [](XLStream* s) { XLSetMiterLimitR32(s, kOne); },
       "C5 00 00 80 3F F8 49 73", 0x73},
      {"SetPageDefaultCTM", [](XLStream* s) { XLSetPageDefaultCTM(s); }, "74", 0x74},
      {"SetPageRotation", [](XLStream* s) { XLSetPageRotation(s, 90); }, "C3 5A 00 F8 29 76",
       0x76},
      {"SetPageRotation real", [](XLStream* s) { XLSetPageRotationR32(s, kOne); },
       "C5 00 00 80 3F F8 29 76", 0x76},
      {"SetPageScale", [](XLStream* s) { XLSetPageScale(s, kOne, kHalf); },
       "D5 00 00 80 3F 00 00 00 3F F8 2B 77", 0x77},
      {"SetPaintTxMode", [](XLStream* s) { XLSetPaintTxMode(s, 1); }, "C0 01 F8 2D 78", 0x78},
      {"SetSourceTxMode", [](XLStream* s) { XLSetSourceTxMode(s, 0); }, "C0 00 F8 2D 7C", 0x7C},
      {"SetPenWidth", [](XLStream* s) { XLSetPenWidth(s, 3); }, "C1 03 00 F8 4B 7A", 0x7A},
      {"SetPenWidth real", [](XLStream* s) { XLSetPenWidthR32(s, kHalf); },
       "C5 00 00 00 3F F8 4B 7A", 0x7A},
      {"SetROP", [](XLStream* s) { XLSetROP(s, 252); }, "C0 FC F8 2C 7B", 0x7B},
      {"SetNeutralAxis", [](XLStream* s) { XLSetNeutralAxis(s, 1, 0, 1); },
       "C0 01 F8 1E C0 00 F8 1F C0 01 F8 20 7E", 0x7E},
      {"SetNeutralAxis text", [](XLStream* s) { XLSetNeutralAxisText(s, 1); }, "C0 01 F8 1E 7E",
       0x7E},
      {"SetNeutralAxis vector", [](XLStream* s) { XLSetNeutralAxisVector(s, 1); },
       "C0 01 F8 1F 7E", 0x7E},
      {"SetNeutralAxis raster", [](XLStream* s) { XLSetNeutralAxisRaster(s, 1); },
       "C0 01 F8 20 7E", 0x7E},
      {"SetNeutralAxis all", [](XLStream* s) { XLSetNeutralAxisAll(s, 2); }, "C0 02 F8 1D 7E",
       0x7E},
      {"SetColorTrapping", [](XLStream* s) { XLSetColorTrapping(s, 1); }, "C0 01 F8 1D 92", 0x92},
      {"SetAdaptiveHalftoning", [](XLStream* s) { XLSetAdaptiveHalftoning(s, 1, 1, 0); },
       "C0 01 F8 1E C0 01 F8 1F C0 00 F8 20 94", 0x94},
      {"CloseSubPath", [](XLStream* s) { XLCloseSubPath(s); }, "84", 0x84},
      {"NewPath", [](XLStream* s) { XLNewPath(s); }, "85", 0x85},
      {"PaintPath", [](XLStream* s) { XLPaintPath(s); }, "86", 0x86},
      {"BezierPath points", [](XLStream* s) { XLBezierPathPoints(s, 3, 0); },
       "C1 03 00 F8 4D C0 00 F8 50 93", 0x93},
      {"BezierRelPath points", [](XLStream* s) { XLBezierRelPathPoints(s, 3, 1); },
       "C1 03 00 F8 4D C0 01 F8 50 95", 0x95},
      {"LinePath points", [](XLStream* s) { XLLinePathPoints(s, 2, 0); },
       "C1 02 00 F8 4D C0 00 F8 50 9B", 0x9B},
      {"LineRelPath points", [](XLStream* s) { XLLineRelPathPoints(s, 2, 1); },
       "C1 02 00 F8 4D C0 01 F8 50 9D", 0x9D},
      {"SetCursor sint16", [](XLStream* s) { XLSetCursorS16(s, 1, -1); }, "D3 01 00 FF FF F8 4C 6B",
       0x6B},
      {"SetCursor uint16", [](XLStream* s) { XLSetCursorU16(s, 1, 2); }, "D1 01 00 02 00 F8 4C 6B",
       0x6B},
      {"SetCursor sint32", [](XLStream* s) { XLSetCursorS32(s, -1, 2); },
       "D4 FF FF FF FF 02 00 00 00 F8 4C 6B", 0x6B},
      {"SetCursor real32", [](XLStream* s) { XLSetCursorR32(s, kOne, kHalf); },
       "D5 00 00 80 3F 00 00 00 3F F8 4C 6B", 0x6B},
      {"SetCursorRel", [](XLStream* s) { XLSetCursorRelS16(s, 2, 3); }, "D3 02 00 03 00 F8 4C 6C",
       0x6C},
      {"SetPageOrigin", [](XLStream* s) { XLSetPageOriginS16(s, 50, 60); },
       "D3 32 00 3C 00 F8 2A 75", 0x75},
      {"SetClipRectangle", [](XLStream* s) { XLSetClipRectangleS16(s, 1, 2, 3, 4, 1); },
       "E3 01 00 02 00 03 00 04 00 F8 42 C0 01 F8 53 68", 0x68},
      {"SetClipRectangle uint16", [](XLStream* s) { XLSetClipRectangleU16(s, 1, 2, 3, 4, 0); },
       "E1 01 00 02 00 03 00 04 00 F8 42 C0 00 F8 53 68", 0x68},
      {"ArcPath", [](XLStream* s) { XLArcPathS16(s, 0, 0, 10, 10, 10, 5, 5, 0, 1); },
       "E3 00 00 00 00 0A 00 0A 00 F8 42 D3 0A 00 05 00 F8 4F D3 05 00 00 00 F8 45 C0 01 F8 41 91",
       0x91},
      {"Chord", [](XLStream* s) { XLChordS16(s, 0, 0, 10, 10, 10, 5, 5, 0); },
       "E3 00 00 00 00 0A 00 0A 00 F8 42 D3 0A 00 05 00 F8 4F D3 05 00 00 00 F8 45 96", 0x96},
      {"ChordPath", [](XLStream* s) { XLChordPathS16(s, 0, 0, 1, 1, 1, 0, 0, 1); },
       "E3 00 00 00 00 01 00 01 00 F8 42 D3 01 00 00 00 F8 4F D3 00 00 01 00 F8 45 97", 0x97},
      {"Pie", [](XLStream* s) { XLPieS16(s, 0, 0, 1, 1, 1, 0, 0, 1); },
       "E3 00 00 00 00 01 00 01 00 F8 42 D3 01 00 00 00 F8 4F D3 00 00 01 00 F8 45 9E", 0x9E},
      {"PiePath sint32", [](XLStream* s) { XLPiePathS32(s, 0, 0, 1, 1, 1, 0, 0, 1); },
       "E4 00 00 00 00 00 00 00 00 01 00 00 00 01 00 00 00 F8 42 D4 01 00 00 00 00 00 00 00 F8 "
       "4F D4 00 00 00 00 01 00 00 00 F8 45 9F",
       0x9F},
      {"Ellipse", [](XLStream* s) { XLEllipseS16(s, 1, 2, 3, 4); },
       "E3 01 00 02 00 03 00 04 00 F8 42 98", 0x98},
      {"EllipsePath", [](XLStream* s) { XLEllipsePathU16(s, 1, 2, 3, 4); },
       "E1 01 00 02 00 03 00 04 00 F8 42 99", 0x99},
      {"Rectangle", [](XLStream* s) { XLRectangleS16(s, 10, 20, 30, 40); },
       "E3 0A 00 14 00 1E 00 28 00 F8 42 A0", 0xA0},
      {"RectanglePath real32", [](XLStream* s) { XLRectanglePathR32(s, 0, 0, kOne, kOne); },
       "E5 00 00 00 00 00 00 00 00 00 00 80 3F 00 00 80 3F F8 42 A1", 0xA1},
      {"BezierPath", [](XLStream* s) { XLBezierPathS16(s, 1, 2, 3, 4, 5, 6); },
       "D3 01 00 02 00 F8 51 D3 03 00 04 00 F8 52 D3 05 00 06 00 F8 45 93", 0x93},
      {"BezierRelPath", [](XLStream* s) { XLBezierRelPathS16(s, 1, 2, 3, 4, 5, 6); },
       "D3 01 00 02 00 F8 51 D3 03 00 04 00 F8 52 D3 05 00 06 00 F8 45 95", 0x95},
      {"LinePath", [](XLStream* s) { XLLinePathS16(s, 7, 8); }, "D3 07 00 08 00 F8 45 9B", 0x9B},
      {"LineRelPath", [](XLStream* s) { XLLineRelPathS16(s, -7, 8); }, "D3 F9 FF 08 00 F8 45 9D",
       0x9D},
      {"RoundRectangle sint16", [](XLStream* s) { XLRoundRectangleS16(s, 0, 0, 9, 9, 2, 3); },
       "E3 00 00 00 00 09 00 09 00 F8 42 D1 02 00 03 00 F8 44 A2", 0xA2},
      {"RoundRectangle uint16", [](XLStream* s) { XLRoundRectangleU16(s, 0, 0, 9, 9, 2, 3); },
       "E1 00 00 00 00 09 00 09 00 F8 42 D1 02 00 03 00 F8 44 A2", 0xA2},
      {"RoundRectangle sint32", [](XLStream* s) { XLRoundRectangleS32(s, 0, 0, 9, 9, 2, 3); },
       "E4 00 00 00 00 00 00 00 00 09 00 00 00 09 00 00 00 F8 42 D2 02 00 00 00 03 00 00 00 F8 "
       "44 A2",
       0xA2},
      {"RoundRectanglePath sint32",
       [](XLStream* s) { XLRoundRectanglePathS32(s, 0, 0, 9, 9, 2, 3); },
       "E4 00 00 00 00 00 00 00 00 09 00 00 00 09 00 00 00 F8 42 D4 02 00 00 00 03 00 00 00 F8 "
       "44 A3",
       0xA3},
      {"RoundRectanglePath real32",
       [](XLStream* s) { XLRoundRectanglePathR32(s, 0, 0, kOne, kOne, kHalf, kHalf); },
       "E5 00 00 00 00 00 00 00 00 00 00 80 3F 00 00 80 3F F8 42 D5 00 00 00 3F 00 00 00 3F F8 "
       "44 A3",
       0xA3},
      {"Text", [](XLStream* s) { XLText(s, kName, 2, nullptr, nullptr); },
       "C8 C1 02 00 41 62 F8 AB A8", 0xA8},
      {"Text16", [](XLStream* s) {
         // A 16-bit character goes out low byte first like other uint16 values, so 3042 becomes 42
         // 30.
         const uint16_t t[] = {0x3042};
         XLText16(s, t, 1, nullptr, nullptr);
       },
       "C9 C1 01 00 42 30 F8 AB A8", 0xA8},
      {"TextPath", [](XLStream* s) { XLTextPath(s, kName, 1, nullptr, nullptr); },
       "C8 C1 01 00 41 F8 AB A9", 0xA9},
      {"TextPath16", [](XLStream* s) {
         // 65 would fit in a byte but still takes two, 41 00. The text's type follows the function
         // that was called, not the size of the characters.
         const uint16_t t[] = {65};
         XLTextPath16(s, t, 1, nullptr, nullptr);
       },
       "C9 C1 01 00 41 00 F8 AB A9", 0xA9},
      {"BeginImage", [](XLStream* s) { XLBeginImage(s, 0, 3, 100, 50, 200, 100); },
       "C0 00 F8 64 C0 03 F8 62 C1 64 00 F8 6C C1 32 00 F8 6B D1 C8 00 64 00 F8 67 B0", 0xB0},
      {"BeginImage uint32", [](XLStream* s) { XLBeginImage32(s, 1, 0, 1, 2, 3, 4); },
       "C0 01 F8 64 C0 00 F8 62 C2 01 00 00 00 F8 6C C2 02 00 00 00 F8 6B D1 03 00 04 00 F8 67 "
       "B0",
       0xB0},
      {"ReadImage", [](XLStream* s) { XLReadImage(s, 0, 8, 1); },
       "C1 00 00 F8 6D C1 08 00 F8 63 C0 01 F8 65 B1", 0xB1},
      {"ReadImage uint32", [](XLStream* s) { XLReadImage32(s, 1, 2, 0); },
       "C2 01 00 00 00 F8 6D C2 02 00 00 00 F8 63 C0 00 F8 65 B1", 0xB1},
      {"ReadImage uint32 padded", [](XLStream* s) { XLReadImage32Pad(s, 1, 2, 0, 1); },
       "C2 01 00 00 00 F8 6D C2 02 00 00 00 F8 63 C0 00 F8 65 C0 01 F8 6E B1", 0xB1},
      {"EndImage", [](XLStream* s) { XLEndImage(s); }, "B2", 0xB2},
      {"BeginRastPattern", [](XLStream* s) { XLBeginRastPattern(s, 0, 0, 8, 8, 16, 16, 3, 1); },
       "C0 00 F8 64 C0 00 F8 62 C1 08 00 F8 6C C1 08 00 F8 6B D1 10 00 10 00 F8 67 C3 03 00 F8 "
       "69 C0 01 F8 68 B3",
       0xB3},
      {"BeginRastPattern uint32",
       [](XLStream* s) { XLBeginRastPattern32(s, 0, 0, 8, 8, 16, 16, 3); },
       "C0 00 F8 64 C0 00 F8 62 C2 08 00 00 00 F8 6C C2 08 00 00 00 F8 6B D2 10 00 00 00 10 00 "
       "00 00 F8 67 C3 03 00 F8 69 B3",
       0xB3},
      {"ReadRastPattern", [](XLStream* s) { XLReadRastPattern(s, 0, 8, 0); },
       "C1 00 00 F8 6D C1 08 00 F8 63 C0 00 F8 65 B4", 0xB4},
      {"ReadRastPattern uint32", [](XLStream* s) { XLReadRastPattern32(s, 0, 8, 0); },
       "C2 00 00 00 00 F8 6D C2 08 00 00 00 F8 63 C0 00 F8 65 B4", 0xB4},
      {"EndRastPattern", [](XLStream* s) { XLEndRastPattern(s); }, "B5", 0xB5},
      {"BeginScan", [](XLStream* s) { XLBeginScan(s); }, "B6", 0xB6},
      {"EndScan", [](XLStream* s) { XLEndScan(s); }, "B8", 0xB8},
      {"ScanLineRel", [](XLStream* s) { XLScanLineRel(s); }, "B9", 0xB9},
      {"ScanLineRel count", [](XLStream* s) { XLScanLineRelCount(s, 4); }, "C1 04 00 F8 73 B9",
       0xB9},
  };
  for (const OperatorGolden& c : kCases) {
    Out out;
    c.write(out.stream);
    const std::string bytes = out.Bytes();
    // Expectations that let the loop go on, so one run lists all the rows with wrong bytes.
    EXPECT_EQ(Hex(bytes), c.hex) << c.name;
    // The reader sees exactly one operator, the right one.
    const XLReading reading = ReadXL(bytes, false);
    // The second argument of ReadXL was false because these bytes have no stream header and no
    // session around them. With the header, a lone operator such as EndPage would be refused for
    // its nesting.
    EXPECT_TRUE(reading.Ok()) << c.name << ": " << reading.error << " at " << reading.errorOffset;
    // This one must stop the test: the next line reads the first operator, which doesn't exist
    // when the list is empty.
    ASSERT_EQ(reading.operators.size(), 1u) << c.name;
    EXPECT_EQ(reading.operators[0].code, c.op) << c.name;
  }
}

// Both tables are indexed by number and hold the number itself where it is defined and 0 where it
// isn't. An entry shifted by one place is therefore caught by comparing it with its own index.
TEST(XLEncoders, TheTablesHoldExactlyTheDefinedNumbers) {
  int operators = 0;
  for (int n = 0; n < 256; ++n) {
    if (kXLOperatorTable[n] != 0) {
      ++operators;
      EXPECT_EQ(kXLOperatorTable[n], n);
    }
  }
  // The total catches a number defined by mistake or left out anywhere in the table, which the
  // samples below could miss. Adding an operator to the library means changing this count too.
  EXPECT_EQ(operators, 93);
  // Many of the samples lie at the edges of gaps: 82 and 84 are defined while 83, in the list
  // after this one, is not.
  for (const int n : {0x41, 0x44, 0x46, 0x58, 0x5B, 0x82, 0x84, 0x86, 0x9B, 0xA3, 0xB9, 0xBF}) {
    EXPECT_EQ(kXLOperatorTable[n], n) << n;
  }
  for (const int n : {0x00, 0x40, 0x45, 0x4D, 0x57, 0x59, 0x83, 0x87, 0x9A, 0x9C, 0xB7, 0xBE}) {
    EXPECT_EQ(kXLOperatorTable[n], 0) << n;
  }
  // The attribute table is checked by samples alone, without a total. 2D and 2F are here and 2E,
  // between them, is among the undefined ones below.
  for (const int n : {0x01, 0x2D, 0x2F, 0x36, 0x41, 0x54, 0x78, 0x8F, 0x91, 0xAD, 0xAF, 0xB1}) {
    EXPECT_EQ(kXLAttributeTable[n], n) << n;
  }
  for (const int n : {0x00, 0x2E, 0x37, 0x60, 0x6A, 0x74, 0x83, 0x90, 0xAE, 0xB2, 0xFF}) {
    EXPECT_EQ(kXLAttributeTable[n], 0) << n;
  }
}

// After a bad number the stream keeps its error and drops what comes later, so a caller can write
// a whole job and look at the error once at the end. The output ends just before the bad number
// and never holds half of an attribute.
TEST(XLEncoders, UndefinedNumbersSetAStickyErrorAndCount) {
  struct Case {
    const char* name;
    std::function<void(XLStream*)> bad;
    int16_t code;
  };
  // The last attribute case passes 128 hex, whose low byte 28 is a defined attribute. It would
  // slip through if the number were cut to a byte before the table is asked.
  const Case kCases[] = {
      {"operator 0x45", [](XLStream* s) { XLWriteOperator(s, 0x45); }, kXLErrorBadOperator},
      {"operator 0x83", [](XLStream* s) { XLWriteOperator(s, 0x83); }, kXLErrorBadOperator},
      {"operator 256", [](XLStream* s) { XLWriteOperator(s, 256); }, kXLErrorBadOperator},
      {"attribute 0x00", [](XLStream* s) { XLWriteAttributeId(s, 0x00); }, kXLErrorBadAttribute},
      {"attribute 0x2E", [](XLStream* s) { XLWriteAttributeId(s, 0x2E); }, kXLErrorBadAttribute},
      {"attribute 0x60", [](XLStream* s) { XLWriteAttributeId(s, 0x60); }, kXLErrorBadAttribute},
      {"attribute 0x6A", [](XLStream* s) { XLWriteAttributeId(s, 0x6A); }, kXLErrorBadAttribute},
      {"attribute 256", [](XLStream* s) { XLWriteAttributeId(s, 0x128); }, kXLErrorBadAttribute},
  };
  for (const Case& c : kCases) {
    Out out;
    // A good value goes out before the bad one, so the test can show that earlier output survives
    // the error.
    XLWriteUByte(out.stream, 1);
    c.bad(out.stream);
    EXPECT_EQ(out.stream->errorCode, c.code) << c.name;
    // The count goes up by one for a bad call. It is checked before the later calls so that they
    // can't hide a wrong start.
    EXPECT_EQ(out.stream->errorCount, 1) << c.name;
    // Silence from now on, for every kind of writer.
    XLWriteUInt32(out.stream, 5);
    // These numbers are defined, so their silence can only come from the error that is already
    // set.
    XLWriteAttributeId(out.stream, 0x28);
    XLWriteOperator(out.stream, 0x41);
    const uint16_t array[] = {1, 2};
    XLWriteUInt16Array(out.stream, array, 2);
    XLWriteDataLength(out.stream, 300);
    XLWriteStreamHeader(out.stream, 2, 0, "", 0);
    XLBeginSession(out.stream, 600, 600, 0, 3);
    // Flushing still works after the error and delivers what was written before it. For the
    // attribute cases it also shows that no F8 tag went out ahead of the refused number.
    EXPECT_EQ(Hex(out.Bytes()), "C0 01") << c.name;
    // A second bad number counts again.
    c.bad(out.stream);
    // Exactly 2 means that the good calls in between were dropped without being counted. The count
    // is of bad numbers, not of calls made on a failed stream.
    EXPECT_EQ(out.stream->errorCount, 2) << c.name;
    EXPECT_EQ(out.stream->errorCode, c.code) << c.name;
  }
}

// A tag and its value may land in different hand-overs, but the bytes of one value stay together.
// The tests read the sink directly at first, because Bytes would flush and hide where the cut was
// made.
TEST(XLEncoders, ANumberIsNeverSplitAcrossHandOvers) {
  // Eight bytes of buffer, four used: the uint32's tag still fits, its
  // value does not.
  Out out(8);
  const uint8_t four[] = {1, 2, 3, 4};
  XLWriteBytes(out.stream, four, 4);
  XLWriteUInt32(out.stream, 0xA1B2C3D4);
  // Four raw bytes and the tag C2 make five, leaving three bytes free. The value needs four, so
  // the five go out and the value starts an empty buffer.
  ASSERT_EQ(out.sink.handOvers, std::vector<int32_t>({5}));
  EXPECT_EQ(Hex(out.sink.bytes), "01 02 03 04 C2");
  // The eight-byte buffer now holds the four bytes of the value, which leaves four.
  EXPECT_EQ(out.stream->bytesLeft, 4);
  EXPECT_EQ(Hex(out.Bytes()), "01 02 03 04 C2 D4 C3 B2 A1");
  // The total runs on across hand-overs and isn't reset by a flush: 4 raw bytes, 1 tag and 4 value
  // bytes.
  EXPECT_EQ(out.stream->totalWritten, 9);
}

// An array longer than the buffer is split between elements, never inside one. The test checks the
// place of the first cut and then parses the joined bytes to show that nothing was lost, doubled
// or moved at the seam.
TEST(XLEncoders, LongArraysGoOutInWholeElementsAcrossHandOvers) {
  std::vector<uint16_t> values(5000);
  // The values run from 1 to 34994, so they all differ, fit in 16 bits and use both bytes. A lost
  // or swapped element can't pass for its neighbour.
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint16_t>(i * 7 + 1);
  Out out;
  XLWriteByte(out.stream, 9);  // the array's elements start at an odd offset
  XLWriteUInt16Array(out.stream, values.data(), 5000);
  const std::string bytes = out.Bytes();
  ASSERT_GE(out.sink.handOvers.size(), 2u);
  // 1 + 4 header bytes, then as many whole elements as fit in 8187 bytes:
  // one byte of the buffer stays unused.
  EXPECT_EQ(out.sink.handOvers[0], 8191);
  // The lone byte, the array's tag and count, and 5000 elements of two bytes: the unused byte at
  // the end of the first buffer adds nothing to the output.
  ASSERT_EQ(bytes.size(), 1u + 4u + 10000u);
  // The reader needs a whole operator, so the odd first byte is cut off and an attribute number
  // and the SetLineDash operator are put behind the array. Without them the value would be left
  // over and refused.
  const XLReading reading = ReadXL(bytes.substr(1) + "\xF8\x4A\x70", false);
  ASSERT_TRUE(reading.Ok()) << reading.error;
  ASSERT_EQ(reading.operators.size(), 1u);
  const auto& numbers = reading.operators[0].attributes[0].value.numbers;
  ASSERT_EQ(numbers.size(), 5000u);
  // Stops at the first wrong element. After a bad seam all later ones could differ, and thousands
  // of failures would bury the place where it began.
  for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(numbers[i], values[i]) << i;
}

// Some writers need the whole block in the buffer at once and don't split it, unlike the uint16
// array of 5000 elements. For them the limit is the buffer's full size, not the space that is free
// at the moment.
TEST(XLEncoders, WholeBlocksLargerThanTheBufferAreRefused) {
  Out out(16);
  std::vector<uint32_t> values(5, 0x01020304);  // 20 bytes
  // The 20 bytes can never fit in a buffer of 16, even an empty one. The call sets the overflow
  // error once and writes no part of the block.
  XLWriteReal32Block(out.stream, values.data(), 5);
  EXPECT_EQ(out.stream->errorCode, kXLErrorOverflow);
  EXPECT_EQ(out.stream->errorCount, 1);
  EXPECT_EQ(out.Bytes(), "");

  // The same for the big-endian blocks and the real32 array.
  Out be(16);
  std::vector<uint16_t> shorts(9, 1);
  // Nine elements of two bytes are 18 bytes, two more than the buffer holds, so this is refused
  // although the count is below 16. The size is measured in bytes.
  XLWriteUInt16BlockBE(be.stream, shorts.data(), 9);
  EXPECT_EQ(be.stream->errorCode, kXLErrorOverflow);
  Out array(16);
  XLWriteReal32Array(array.stream, values.data(), 5);
  EXPECT_EQ(array.stream->errorCode, kXLErrorOverflow);
  // The array's tag and count are out before its elements are refused, so a failed real32 array
  // leaves a header without data. A caller must check the error and can't use the bytes up to that
  // point as a complete stream.
  EXPECT_EQ(Hex(array.Bytes()), "CD C1 05 00");

  // A block that fits an empty buffer is handed on whole.
  Out fits(16);
  XLWriteUByte(fits.stream, 1);
  // The block is exactly 16 bytes, but two are taken by the ubyte before it. Those two are handed
  // over and the block then fills the empty buffer.
  XLWriteUInt32BlockBE(fits.stream, values.data(), 4);
  EXPECT_EQ(fits.stream->errorCode, 0);
  // Read before Bytes, whose flush adds the block as a second hand-over. Together they make the 18
  // bytes checked next.
  EXPECT_EQ(fits.sink.handOvers, std::vector<int32_t>({2}));
  EXPECT_EQ(fits.Bytes().size(), 18u);
}

// Spacing is optional and goes out after the text, x as attribute AF and y as B0. The number type
// is chosen for a whole array: a single value outside 0 to 255 turns all of them into sint16. With
// both arrays present both are sint16, even when the values are small.
TEST(XLEncoders, SpacingArraysTakeBytesOnlyWhenEveryValueFits) {
  // The expected text leaves out the part that is the same in all the cases, the three characters
  // and their attribute AB. It ends with the operator A8.
  struct Case {
    const char* name;
    std::vector<int16_t> x;
    std::vector<int16_t> y;
    const char* spacing;  // what follows the text attribute
  };
  // 255 is the largest value that keeps the byte form, and 256 and -1 are the nearest ones on
  // either side that force sint16. In {10, 256, 1} the 10 then takes two bytes as well, 0A 00.
  const Case kCases[] = {
      {"none", {}, {}, "A8"},
      {"x bytes", {10, 200, 255}, {}, "C8 C1 03 00 0A C8 FF F8 AF A8"},
      {"x with 256", {10, 256, 1}, {}, "CB C1 03 00 0A 00 00 01 01 00 F8 AF A8"},
      {"x with -1", {10, -1, 1}, {}, "CB C1 03 00 0A 00 FF FF 01 00 F8 AF A8"},
      {"y bytes", {}, {0, 1, 2}, "C8 C1 03 00 00 01 02 F8 B0 A8"},
      {"both", {1, 2, 3}, {4, 5, 6},
       "CB C1 03 00 01 00 02 00 03 00 F8 AF CB C1 03 00 04 00 05 00 06 00 F8 B0 A8"},
  };
  // Three characters, to match the three entries in each spacing array. The call passes only one
  // count for the text and both arrays.
  const uint8_t text[] = {'a', 'b', 'c'};
  for (const Case& c : kCases) {
    Out out;
    // An absent array must be passed as null. The data pointer of an empty vector isn't sure to be
    // null, so it is tested with empty() and not passed on.
    XLText(out.stream, text, 3, c.x.empty() ? nullptr : c.x.data(),
           c.y.empty() ? nullptr : c.y.data());
    EXPECT_EQ(Hex(out.Bytes()), std::string("C8 C1 03 00 61 62 63 F8 AB ") + c.spacing) << c.name;
  }
}

TEST(XLEncoders, StreamHeaderNamesProtocolAndComment) {
  {
    Out out;
    XLWriteStreamHeader(out.stream, 3, 0, "abc", 3);
    const std::string bytes = out.Bytes();
    EXPECT_EQ(bytes, ") ZK-PCL XL;3;0;Commentabc\n");
    // 23 bytes up to the end of "Comment", three of the caller's text and the line feed.
    EXPECT_EQ(bytes.size(), 27u);
    // Read with the header this time, which is the default. The reader hands back the text after
    // the word "Comment", so what comes out is what was passed in.
    const XLReading reading = ReadXL(bytes);
    EXPECT_TRUE(reading.Ok()) << reading.error;
    EXPECT_EQ(reading.major, 3);
    EXPECT_EQ(reading.minor, 0);
    EXPECT_EQ(reading.comment, "abc");
  }
  {
    Out out;
    // The length of 0 wins over the text: nothing of "ignored" is written, and the header still
    // ends with its line feed.
    XLWriteStreamHeader(out.stream, 2, 1, "ignored", 0);
    EXPECT_EQ(out.Bytes(), ") ZK-PCL XL;2;1;Comment\n");
  }
  {
    // Exactly the length given: bytes after it (a NUL included) stay out.
    Out out;
    XLWriteStreamHeader(out.stream, 2, 0, "x\0y", 3);
    // The expected string needs its length spelled out too, since a string made from the literal
    // alone would end at the NUL after 24 bytes.
    EXPECT_EQ(out.Bytes(), std::string(") ZK-PCL XL;2;0;Commentx\0y\n", 27));
  }
}

// The texts are compared word for word. -3 is the code for an undefined error number, and a code
// outside the known range, on either side, gets the same text: -8 and 7 show this.
TEST(XLEncoders, ErrorTextsAndStringLength) {
  const std::pair<int16_t, const char*> kTexts[] = {
      {0, "XL Library: No Errors Detected"},
      {-1, "XL Library: Initialization Failed"},
      {-2, "XL Library: Operator Number Undefined"},
      {-3, "XL Library: Number of Error Reported is Undefined"},
      {-4, "XL Library: Out of Memory"},
      {-5, "XL Library: A Stream Buffer Size of Zero Was Requested"},
      {-6, "XL Library: Stream Output Buffer Overflowed"},
      {-7, "XL Library: Attempt to Flush Output Buffer Failed"},
      {-8, "XL Library: Number of Error Reported is Undefined"},
      {7, "XL Library: Number of Error Reported is Undefined"},
  };
  // EXPECT_STREQ compares the characters. EXPECT_EQ would compare two pointers, which says nothing
  // about the words.
  for (const auto& [code, text] : kTexts) EXPECT_STREQ(XLErrorText(code), text) << code;
  EXPECT_EQ(XLStringLength("PCLXL"), 5);
  EXPECT_EQ(XLStringLength(""), 0);
  // Null counts as empty and isn't read, so a caller may pass a missing string without checking it
  // first.
  EXPECT_EQ(XLStringLength(nullptr), 0);
}

// Puts a small job together in the order the reader insists on: header, session, page, drawing,
// then the ends in reverse. It checks that values given to separate encoders come back in the
// right session and page.
TEST(XLEncoders, ASessionOfEncodersReadsBackWhole) {
  Out out;
  XLStream* s = out.stream;
  XLWriteStreamHeader(s, 2, 0, "", 0);
  XLBeginSession(s, 600, 600, 0, 3);
  // The data source is opened inside the session and before the page, and closed after the page
  // has ended.
  XLOpenDataSource(s, 0, 1);
  XLBeginPageSource(s, 1, 2, 3);
  XLNewPath(s);
  XLRectanglePathS16(s, 0, 0, 100, 100);
  XLPaintPath(s);
  const uint8_t bytes[] = {1, 2, 3};
  XLPassThrough(s, bytes, 3);
  XLEndPageCopies(s, 2);
  XLCloseDataSource(s);
  XLEndSession(s);
  const XLReading reading = ReadXL(out.Bytes());
  ASSERT_TRUE(reading.Ok()) << reading.error << " at " << reading.errorOffset;
  ASSERT_EQ(reading.sessions.size(), 1u);
  // Both units come back as one pair, because the encoder writes them as a single uint16_xy value.
  EXPECT_EQ(reading.sessions[0].unitsPerMeasure, (std::vector<double>{600, 600}));
  EXPECT_EQ(reading.sessions[0].errorReport, 3);
  ASSERT_EQ(reading.pages.size(), 1u);
  EXPECT_EQ(reading.pages[0].orientation, 1);
  EXPECT_EQ(reading.pages[0].mediaSizeCode, 2);
  EXPECT_EQ(reading.pages[0].mediaSource, 3);
  // The copies are written with EndPage and not BeginPage, so the reader has to carry them back to
  // the page that was still open.
  EXPECT_EQ(reading.pages[0].copies, 2);
  // Operator 6 counting from 0: session, data source, page, new path, rectangle path and paint
  // come before the pass-through. Adding a call above shifts this index.
  EXPECT_EQ(reading.operators[6].data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(reading.Codes(), (std::vector<uint8_t>{0x41, 0x48, 0x43, 0x85, 0xA1, 0x86, 0xBF,
                                                   0x44, 0x49, 0x42}));
}

// Guards the guard: the encoder tests mean little if the reader accepts anything. First come
// malformed pieces without a header, then well-formed operators in an order that isn't allowed.
TEST(XLEncoders, TheReaderRefusesWhatItCannotPlace) {
  // The lengths are explicit because several of these hold zero bytes. The array case announces
  // nine elements and has one, and the case of data past the end announces five bytes and also has
  // one.
  const std::pair<const char*, std::string> kCases[] = {
      {"value without attribute", std::string("\xC0\x01\xC0\x02\x41", 5)},
      {"attribute without value", std::string("\xF8\x28\x41", 3)},
      {"cut number", std::string("\xC1\x01", 2)},
      {"array past the end", std::string("\xC8\xC1\x09\x00\x01", 5)},
      {"data before operator", std::string("\xFB\x01\x00", 3)},
      {"data past the end", std::string("\x41\xFB\x05\x00", 4)},
      {"unknown byte", std::string("\x3F", 1)},
      {"attributes left over", std::string("\xC0\x01\xF8\x28", 4)},
  };
  for (const auto& [name, bytes] : kCases) {
    EXPECT_FALSE(ReadXL(bytes, false).Ok()) << name;
  }
  // With a header, sessions and pages must nest.
  const std::string header = ") ZK-PCL XL;2;0;Comment\n";
  // In order: a page inside a page, a page without a session, the end of a page that never began,
  // a session inside a session, and a session that ends with its page open.
  for (const char* body : {"\x41\x43\x43", "\x43", "\x41\x44", "\x41\x41", "\x41\x43\x42"}) {
    EXPECT_FALSE(ReadXL(header + body).Ok()) << zktest::XLOperatorName(static_cast<uint8_t>(body[1]));
  }
  // The same operators nested properly are accepted, so the refusals above come from the order.
  // The operators have no attributes here, so this reading doesn't depend on them.
  EXPECT_TRUE(ReadXL(header + "\x41\x43\x44\x42").Ok());
  // The first character of the header names the byte order of the stream. The reader takes only
  // ")", low byte first, which is what the encoders write.
  EXPECT_FALSE(ReadXL("( ZK-PCL XL;2;0;Comment\n").Ok());
}

// Adaptive blocks (mode 5) decode, but GhostPCL and most printers stop at
// them: a job that holds one is no job for a printer.
TEST(XLEncoders, TheReaderFlagsBlockCompressionsInterpretersRefuse) {
  const std::string header = ") ZK-PCL XL;2;1;Comment\n";
  // Builds one block read with its data. The operator sits 14 bytes in: two uint16 attributes of
  // five bytes each, then the mode as a ubyte attribute of four. The refusal offset further down
  // relies on this layout.
  const auto block = [](uint8_t op, uint8_t mode) {
    // Stops just after the tag C0, so that the mode can be added as its value. The length of 11
    // keeps the zero bytes in the literal.
    std::string b("\xC1\x00\x00\xF8\x6D\xC1\x01\x00\xF8\x63\xC0", 11);
    b += static_cast<char>(mode);
    b += "\xF8\x65";
    b += static_cast<char>(op);
    // One zero byte of data, the same for all modes. The reader's answer therefore depends on the
    // mode and not on what the block contains.
    return b + std::string("\xFB\x01\x00", 3);
  };
  struct Case {
    uint8_t op;
    uint8_t mode;
    bool printable;
  };
  // Covers both operators that read blocks, B1 for images and B4 for patterns. Mode 3 passes and
  // mode 5 fails for each, so the rule doesn't hang on the operator.
  const Case kCases[] = {{0xB1, 0, true}, {0xB1, 1, true}, {0xB1, 2, true}, {0xB1, 3, true},
                         {0xB1, 5, false}, {0xB4, 5, false}, {0xB4, 3, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << zktest::XLOperatorName(c.op) << " mode " << int(c.mode));
    const std::string body = std::string("\x41\x43", 2) + block(c.op, c.mode) + "\x44\x42";
    const XLReading reading = ReadXL(header + body);
    // A refused block is still well-formed. Ok speaks of the structure and Printable of what an
    // interpreter takes, and both have to be asked for a stream read this way.
    ASSERT_TRUE(reading.Ok()) << reading.error;
    EXPECT_EQ(reading.Printable(), c.printable) << reading.refusal;
    if (!c.printable) {
      // The 2 stands for the session and page operators that open the body. The offset counts from
      // the start of the header, not of the body.
      EXPECT_EQ(reading.refusalOffset, header.size() + 2 + 14);  // the operator byte
    }
    const std::string uel = "\x1b%-12345X";
    // Wraps the stream as a printer receives it, with the exit sequence and a PJL line that picks
    // the language in front and two exit sequences behind.
    const zktest::XLJob job =
        zktest::ReadXLJob(uel + "@PJL ENTER LANGUAGE=PCLXL\r\n" + header + body + uel + uel);
    // For a whole job the two answers are joined: Ok is false for a refused block too, so tests
    // that check only this can't let one through.
    EXPECT_EQ(job.Ok(), c.printable) << job.error << job.xl.error;
  }
}

// ------------------------------------------------ scan lines, run lengths

TEST(XLScanLines, WholeLinesAndBatchesWriteTheirGoldenBytes) {
  // The points of a line come as pairs of 16-bit values, and the count passed with them is of
  // pairs. This is two pairs, {0, 10} and {10, 5}, and the array below is one.
  const uint16_t small[] = {0, 10, 10, 5};
  const uint16_t wide[] = {0, 300};
  // A line's record is the two numbers in reverse order, the pair count, a byte for the pair size
  // and the pairs. Two byte pairs take 2+2+2+1+4 = 11 bytes, and so does one 16-bit pair. With the
  // 03 in front the length is 12, or 0C. A batch writes the 03 once, so two lines make 23, or 17
  // hex.
  const Golden kCases[] = {
      {"a line of byte values", [&](XLStream* s) { XLScanLineRel(s, 5, 10, small, 2); },
       "B9 FA 0C 00 00 00 03 0A 00 05 00 02 00 00 00 0A 0A 05"},
      {"a value of 300 makes 16-bit pairs", [&](XLStream* s) { XLScanLineRel(s, 5, 10, wide, 1); },
       "B9 FA 0C 00 00 00 03 0A 00 05 00 01 00 02 00 00 2C 01"},
      {"two lines batched, then a flush of nothing",
       [&](XLStream* s) {
         // The caller owns the batch's memory and gives its size in words. It must be initialized
         // before the first line is added and flushed at the end, or the gathered lines never
         // reach the stream.
         uint16_t batch[64];
         XLScanBatchInit(batch, 64);
         XLScanBatchAdd(s, 5, 10, small, 2, batch);
         XLScanBatchAdd(s, 6, 12, wide, 1, batch);
         XLScanBatchFlush(s, batch);
         // A flush empties the batch, so this second one adds neither BeginScan nor EndScan.
         // Callers can flush at the end without keeping track of whether anything is waiting.
         XLScanBatchFlush(s, batch);
       },
       "B6 C1 02 00 F8 73 B9 FA 17 00 00 00 03 "
       "0A 00 05 00 02 00 00 00 0A 0A 05 "
       "0C 00 06 00 01 00 02 00 00 2C 01 B8"},
      {"one line batched has no line count",
       [&](XLStream* s) {
         uint16_t batch[64];
         XLScanBatchInit(batch, 64);
         XLScanBatchAdd(s, 6, 12, wide, 1, batch);
         XLScanBatchFlush(s, batch);
       },
       "B6 B9 FA 0C 00 00 00 03 0C 00 06 00 01 00 02 00 00 2C 01 B8"},
      {"a batch of fewer than 10 words gathers nothing",
       [&](XLStream* s) {
         // With no room to gather, the line goes straight out with its own BeginScan and EndScan.
         // The flush that follows has nothing left to write.
         uint16_t batch[9];
         XLScanBatchInit(batch, 9);
         XLScanBatchAdd(s, 5, 10, small, 2, batch);
         XLScanBatchFlush(s, batch);
       },
       "B6 B9 FA 0C 00 00 00 03 0A 00 05 00 02 00 00 00 0A 0A 05 B8"},
  };
  for (const Golden& c : kCases) {
    Out out;
    c.write(out.stream);
    EXPECT_EQ(Hex(out.Bytes()), c.hex) << c.name;
  }
}

// Uses the same two lines with three capacities around the point where they fit. The batch may
// change how they are grouped but not lose one or change their order, so the operators, the line
// counts and the data size are all checked.
TEST(XLScanLines, ABatchFlushesBeforeALineThatDoesNotFit) {
  const uint16_t two[] = {0, 10, 10, 5};
  const uint16_t one[] = {0, 300};
  // The counts are kept as doubles because the reader returns numbers that way, with -1 for an
  // attribute that isn't there.
  struct Case {
    const char* name;
    uint16_t capacity;
    std::vector<uint8_t> codes;
    std::vector<double> lines;  // NumberOfScanLines of each ScanLineRel, -1 none
  };
  const Case kCases[] = {
      // 13 words after the first line: the second flushes it and waits.
      {"flushed in between", 14, {0xB6, 0xB9, 0xB8, 0xB6, 0xB9, 0xB8}, {-1, -1}},
      // Neither line fits at all: each goes out alone.
      {"too small for any line", 12, {0xB6, 0xB9, 0xB8, 0xB6, 0xB9, 0xB8}, {-1, -1}},
      {"both in one", 19, {0xB6, 0xB9, 0xB8}, {2}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Out out;
    std::vector<uint16_t> batch(c.capacity);
    // The capacity must match the memory behind the pointer, since a bare pointer can't tell the
    // batch how long it is.
    XLScanBatchInit(batch.data(), c.capacity);
    // Adding needs the stream as well as the batch, because a line that doesn't fit makes the call
    // write at once.
    XLScanBatchAdd(out.stream, 5, 10, two, 2, batch.data());
    XLScanBatchAdd(out.stream, 6, 12, one, 1, batch.data());
    XLScanBatchFlush(out.stream, batch.data());
    const XLReading reading = ReadXL(out.Bytes(), false);
    ASSERT_TRUE(reading.Ok()) << reading.error;
    EXPECT_EQ(reading.Codes(), c.codes);
    std::vector<double> lines;
    size_t data = 0;
    for (const zktest::XLOperator& op : reading.operators) {
      // BeginScan and EndScan carry neither line counts nor data and would only add entries of -1
      // to the list.
      if (op.code != 0xB9) continue;
      lines.push_back(op.Number(0x73));
      // Each ScanLineRel starts its data with one byte of its own before the records of 11 bytes.
      // Apart, the lines take 12 + 12 = 24, and together 1 + 11 + 11 = 23.
      data += op.data.size();
    }
    EXPECT_EQ(lines, c.lines);
    // The same two records whichever way they were gathered.
    EXPECT_EQ(data, c.lines.size() == 1 ? 23u : 24u);
  }
}

// Checks that the size worked out beforehand, the number of bytes reported and the bytes that
// really arrive agree, and that unpacking gives the input back. The input is filled up with zeros
// to a multiple of four, so the unpacked data can be up to three bytes longer than what went in.
TEST(XLRunLength, SizesAndGroupsDecodeAsPackBits) {
  std::vector<uint8_t> distinct(200);
  for (size_t i = 0; i < distinct.size(); ++i) distinct[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> mixed;
  // Three 9s in a row, then four changing bytes, over and over. This makes the encoder switch
  // between runs and literals many times.
  for (int i = 0; i < 300; ++i) mixed.push_back(static_cast<uint8_t>(i % 7 < 3 ? 9 : i * 13));
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    // The expected packed size. A 0 for data that isn't empty means that the size isn't pinned,
    // and only the agreement and the round trip are checked.
    uint32_t size;
  };
  // A run costs two bytes and a literal one more than its length. Five equal bytes are a run plus
  // a run of three zeros, 2 + 2 = 4. The 130 equal bytes need two runs and two zeros of padding, 6
  // in all. The 200 different bytes need no padding: 128 + 74 = 202.
  const Case kCases[] = {
      {"five equal bytes, padded by three", {7, 7, 7, 7, 7}, 4},
      {"four different bytes", {1, 2, 3, 4}, 5},
      {"a literal before a pair", {1, 2, 3, 4, 4}, 8},
      {"one byte", {9}, 4},
      {"nothing", {}, 0},
      {"130 equal bytes: runs of 127 and 3", std::vector<uint8_t>(130, 7), 6},
      {"200 different bytes: literals of 127 and 73", distinct, 202},
      {"runs and literals", mixed, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A start value that can't be a right answer here. The empty input must set the size to 0, and
    // a call that left it alone would show.
    uint32_t size = 12345;
    XLRleSize(c.data.data(), static_cast<uint32_t>(c.data.size()), &size);
    if (c.size != 0 || c.data.empty()) {
      EXPECT_EQ(size, c.size);
    }
    Out out;
    uint32_t written = 12345;
    // A limit of 0 means no limit, so the whole input is packed.
    XLRleEncode(out.stream, 0, c.data.data(), static_cast<uint32_t>(c.data.size()), &written);
    const std::string bytes = out.Bytes();
    EXPECT_EQ(written, size);
    EXPECT_EQ(bytes.size(), size);
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(zktest::DecodePackBits(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), decoded));
    std::vector<uint8_t> padded = c.data;
    // Rounds the size up to the next multiple of four: 5 becomes 8, 130 becomes 132, and 0 and 200
    // stay as they are. The new bytes are zeros, like the encoder's padding.
    padded.resize((padded.size() + 3) / 4 * 4, 0);
    EXPECT_EQ(decoded, padded);
  }
  Out golden;
  const uint8_t five[] = {1, 2, 3, 4, 4};
  uint32_t result = 0;
  XLRleEncode(golden.stream, 0, five, 5, &result);
  // 02 announces three literal bytes, 01 02 03. FF is -1 and repeats the 04 twice, and FE is -2
  // and repeats 00 three times as padding. The first 4 belongs to the run and not to the literal.
  EXPECT_EQ(Hex(golden.Bytes()), "02 01 02 03 FF 04 FE 00");
}

// Lets a caller try run lengths and give up once they don't pay off. The output has to stay below
// the limit: 8 bytes pass with a limit of 9 and fail with 8. A result of 0 reports the failure.
TEST(XLRunLength, ALimitStopsTheEncoding) {
  const uint8_t five[] = {1, 2, 3, 4, 4};
  struct Case {
    uint32_t limit;
    uint32_t result;
  };
  // Groups of 4, 2 and the pad of 2: 8 bytes in all.
  for (const Case& c : {Case{0, 8}, Case{9, 8}, Case{8, 0}, Case{5, 0}, Case{4, 0}}) {
    SCOPED_TRACE(c.limit);
    Out out;
    // Not 0, so that a call which stops without setting the result can't pass for one that
    // reported its failure.
    uint32_t result = 12345;
    XLRleEncode(out.stream, c.limit, five, 5, &result);
    EXPECT_EQ(result, c.result);
    // Groups written before the stop may already be in the stream, so a result of 0 doesn't
    // promise that nothing went out. What is promised is that the bytes stay below the limit, or
    // at the full 8 without one.
    EXPECT_LT(out.Bytes().size(), c.limit == 0 ? 9u : c.limit);
  }
}

}  // namespace xlenc_test
}  // namespace
