// A test-side reader of PCL XL (binary, low byte first), written from the
// language's public definition and not from our encoders: the stream
// header, every data type (scalars, arrays, xy pairs, boxes), attribute
// ids, operators and the embedded data blocks that follow them. It accounts
// for every byte; anything it cannot place is an error with its offset.
// ReadXLJob finds the session inside a PJL job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zktest {

struct XLValue {
  uint8_t tag = 0;              // data-type tag, 0xC0 ...
  std::vector<double> numbers;  // every element (xy: 2, box: 4), reals as read
  bool IsArray() const { return tag >= 0xC8 && tag <= 0xCD; }
  bool IsReal() const { return tag == 0xC5 || tag == 0xCD || tag == 0xD5 || tag == 0xE5; }
  double At(size_t i) const { return i < numbers.size() ? numbers[i] : -1e300; }
  // The elements as bytes (ubyte arrays: text).
  std::string Text() const;
};

struct XLAttribute {
  uint8_t id = 0;
  XLValue value;
};

struct XLOperator {
  uint8_t code = 0;
  std::vector<XLAttribute> attributes;  // in the order written
  std::vector<uint8_t> data;            // embedded data after it, if any
  bool hasData = false;
  uint8_t dataTag = 0;                  // 0xFA or 0xFB
  size_t offset = 0;                    // of the operator byte

  const XLAttribute* Find(uint8_t id) const;
  // The attribute's first number, or fallback when absent.
  double Number(uint8_t id, double fallback = -1) const;
  std::vector<uint8_t> AttributeIds() const;
};

// What one page set up and did.
struct XLPage {
  int32_t orientation = -1;
  int32_t mediaSource = -1;
  std::string mediaSize;          // MediaSize given as a name
  int32_t mediaSizeCode = -1;     // MediaSize given as an enumeration
  std::vector<double> customSize; // CustomMediaSize x, y
  int32_t customUnits = -1;
  std::string mediaType;
  int32_t copies = -1;            // PageCopies at EndPage, -1 without
  std::vector<uint32_t> vendorCodes;  // VendorUnique extension codes on the page
  std::vector<XLOperator> operators;  // BeginPage to EndPage, both included
};

struct XLSession {
  std::vector<double> unitsPerMeasure;
  int32_t measure = -1;
  int32_t errorReport = -1;
  std::vector<uint32_t> vendorCodes;  // VendorUnique codes outside pages
};

struct XLReading {
  char binding = 0;  // ')' little-endian binary
  std::string headerLine;  // without its line feed
  int32_t major = -1;
  int32_t minor = -1;
  std::string comment;
  std::vector<XLOperator> operators;
  std::vector<XLSession> sessions;
  std::vector<XLPage> pages;
  bool dataSourceOpen = false;
  int32_t openDataSources = 0;
  int32_t closeDataSources = 0;
  size_t end = 0;  // offset after the last byte read
  std::string error;
  size_t errorOffset = 0;
  // The first thing that reads here but that interpreters in the field
  // refuse (GhostPCL and most printers know the block compressions 0 to 3
  // only), empty when there is none.
  std::string refusal;
  size_t refusalOffset = 0;
  bool Ok() const { return error.empty(); }
  bool Printable() const { return Ok() && refusal.empty(); }
  // The operator codes in order.
  std::vector<uint8_t> Codes() const;
};

// Reads a PCL XL stream from its header on. With header false the bytes
// are a bare sequence of values, attributes and operators (encoder tests),
// and sessions and pages need not nest.
// Reading stops without error at a Universal Exit Language sequence.
XLReading ReadXL(const std::string& bytes, bool header = true);

struct XLJob {
  std::vector<std::string> pjl;  // every @PJL line, in order
  std::string language;          // from ENTER LANGUAGE
  XLReading xl;
  std::string error;
  bool Ok() const { return error.empty() && xl.Ok(); }
};

// A PJL job: UEL, PJL lines, ENTER LANGUAGE=PCLXL, the PCL XL stream, UEL,
// PJL trailer lines, UEL. Every byte must be placed. A job goes to a
// printer: what interpreters refuse (XLReading::refusal) is an error here.
XLJob ReadXLJob(const std::string& bytes);

std::string XLOperatorName(uint8_t code);

// One path operation in page coordinates: relative points made absolute
// from the cursor, each relative segment its own entry.
struct XLPathStep {
  std::string kind;             // "new", "cursor", "line", "bezier", "close", "paint",
                                // "rectangle", "ellipse", "roundrectangle", "arc",
                                // "chord", "pie"; the clips "clip" (the path replaces
                                // the clip), "clipintersect", "cliprectangle",
                                // "clippage", each with its region last
  std::vector<double> numbers;  // line: x, y; bezier: 3 points; shapes: box, then
                                // start and end (arc, chord, pie) or the corner
  bool operator==(const XLPathStep& other) const = default;
};

struct XLPathReading {
  std::vector<XLPathStep> steps;
  std::string error;  // a point run whose data does not match its count
  bool Ok() const { return error.empty(); }
};

// The path operations among the operators, in order; others are skipped.
XLPathReading ReadXLPaths(const std::vector<XLOperator>& operators);
std::string Describe(const XLPathStep& step);

// One image or raster pattern, its rows decoded from every block whatever
// the compression (none, run-length, JPEG, delta row, adaptive).
struct XLImage {
  bool pattern = false;
  int32_t patternId = 0;
  int32_t persistence = -1;
  double x = 0, y = 0;             // the cursor at its start
  int32_t colorSpace = -1;         // 1 grey, 2 RGB
  std::vector<uint8_t> palette;    // PaletteData in force, empty for direct
  int32_t mapping = -1;            // 0 direct, 1 indexed
  int32_t depthCode = -1;          // ColorDepth as written
  int32_t bitsPerPixel = 0;        // of a source pixel
  int32_t width = 0, height = 0;   // SourceWidth, SourceHeight
  int32_t destWidth = 0, destHeight = 0;
  std::vector<int32_t> modes;      // CompressMode of each block
  std::vector<int32_t> blockHeights;
  std::vector<std::vector<uint8_t>> rows;  // data bytes of each row, unpadded

  // The pixel's colour (0xRRGGBB) by the mapping, palette and space.
  uint32_t Pixel(int32_t column, int32_t row) const;
};

struct XLImageReading {
  std::vector<XLImage> images;     // in order, patterns included
  std::string error;               // a block that does not decode
  bool Ok() const { return error.empty(); }
};

XLImageReading ReadXLImages(const std::vector<XLOperator>& operators);

// The colour of pixel x of a row of the given depth: the palette entry of
// an index, the RGB or grey bytes of a direct pixel.
uint32_t XLPixel(const std::vector<uint8_t>& row, int32_t x, int32_t bits, int32_t colorSpace,
                 const std::vector<uint8_t>& palette);

}  // namespace zktest
