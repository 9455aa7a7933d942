/*
 * Turns the bytes of a low-byte-first PCL XL stream into a list of operators with their attributes
 * and embedded data, then reads meaning out of that list. ReadXL runs one Reader over the bytes,
 * and ReadXLJob puts the UEL and PJL framing of a whole print job around it. ReadXLPaths and
 * ReadXLImages work on the operators alone and carry graphics state from one to the next (current
 * point, colour space, palette, seed row), so they need them in stream order. Faults are not
 * thrown: the first one is kept as text in the result, next to what was read before it.
 */
#include "support/xlreader.h"

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>

#include <jpeglib.h>

#include "harness/pcl5dec.h"

namespace zktest {

namespace {

// The length leaves out the literal's closing NUL, so that comparisons cover just the nine bytes
// that stand in a stream.
constexpr char kUEL[] = "\x1b%-12345X";
constexpr size_t kUELLength = sizeof kUEL - 1;

// Element size of the data types by their low nibble (ubyte .. real32).
int ElementSize(uint8_t tag) {
  // The groups of value tags start at multiples of eight (0xC0, 0xC8, 0xD0, 0xE0), so the low
  // three bits give the element type whatever the shape. For example 0xD3, a pair, masks to 3 and
  // has 2-byte elements.
  switch (tag & 0x07) {
    case 0:
      return 1;
    case 1:
    case 3:
      return 2;
    case 2:
    case 4:
    case 5:
      return 4;
    default:
      return 0;
  }
}

// A tokenizer with one position, run as Header (optional) and then Body. It points into the
// caller's string, which must outlive it, and writes results straight into the XLReading it was
// given. Values and attributes come before their operator in the stream, so they are held in
// members until the operator token arrives.
class Reader {
 public:
  Reader(const std::string& bytes, XLReading& out, bool structure)
      : data_(reinterpret_cast<const uint8_t*>(bytes.data())),
        size_(bytes.size()),
        out_(out),
        structure_(structure) {}

  // Reads the text line in front of the binary tokens and leaves pos_ just behind its line feed,
  // where Body starts. A line ") PCL XL;3;0;Comment test" gives major 3, minor 0 and the comment "
  // test", its leading space kept.
  void Header() {
    if (size_ == 0) return Fail("empty stream");
    out_.binding = static_cast<char>(data_[0]);
    if (out_.binding != ')') return Fail("not a low-byte-first binary stream");
    const void* lf = std::memchr(data_, '\n', size_);
    if (!lf) return Fail("header without a line feed");
    const size_t end = static_cast<size_t>(static_cast<const uint8_t*>(lf) - data_);
    out_.headerLine.assign(reinterpret_cast<const char*>(data_), end);
    pos_ = end + 1;
    // ") <name>;<major>;<minor>;<rest>"
    const std::string& line = out_.headerLine;
    // A semicolon that is not found hands npos on to the next search, so one test of c covers all
    // three.
    const size_t a = line.find(';');
    const size_t b = a == std::string::npos ? a : line.find(';', a + 1);
    const size_t c = b == std::string::npos ? b : line.find(';', b + 1);
    if (c == std::string::npos) return Fail("header without protocol class");
    if (line.substr(1, a - 1).find("PCL XL") == std::string::npos) return Fail("not a PCL XL header");
    if (!Decimal(line.substr(a + 1, b - a - 1), out_.major) ||
        !Decimal(line.substr(b + 1, c - b - 1), out_.minor)) {
      return Fail("bad protocol class");
    }
    const std::string rest = line.substr(c + 1);
    if (rest.rfind("Comment", 0) == 0) out_.comment = rest.substr(7);
  }

  // Walks the tokens until a UEL, the end of the bytes or the first fault. The order it enforces
  // is value, attribute id, repeated as needed, then the operator, then at most one data block for
  // that operator.
  void Body() {
    while (out_.Ok() && pos_ < size_) {
      // Looked for at token boundaries alone. Embedded data is skipped by its length, so the same
      // bytes inside an image do not end the stream.
      if (size_ - pos_ >= kUELLength && std::memcmp(data_ + pos_, kUEL, kUELLength) == 0) break;
      const size_t at = pos_;
      const uint8_t b = data_[pos_++];
      if (b == 0x00 || (b >= 0x09 && b <= 0x0D) || b == 0x20) continue;  // white space
      if ((b >= 0xC0 && b <= 0xC5) || (b >= 0xC8 && b <= 0xCD) || (b >= 0xD0 && b <= 0xD5) ||
          (b >= 0xE0 && b <= 0xE5)) {
        // A value has no meaning until an id follows it, so a second one in a row would silently
        // replace the first.
        if (pendingValue_) return Fail("two values without an attribute id", at);
        if (!Value(b, value_)) return;
        pendingValue_ = true;
      } else if (b == 0xF8 || b == 0xF9) {
        uint32_t id = 0;
        if (!Number(b == 0xF8 ? 1 : 2, id)) return;
        if (!pendingValue_) return Fail("attribute id without a value", at);
        attributes_.push_back({static_cast<uint8_t>(id), value_});
        pendingValue_ = false;
      } else if (b == 0xFA || b == 0xFB) {
        // 0xFA carries a 4-byte length and 0xFB a 1-byte one. The data belongs to the operator
        // before it, which is already stored by now and is therefore completed in place.
        uint32_t length = 0;
        if (!Number(b == 0xFA ? 4 : 1, length)) return;
        if (out_.operators.empty()) return Fail("embedded data before any operator", at);
        XLOperator& op = out_.operators.back();
        if (op.hasData) return Fail("second data block for one operator", at);
        if (pendingValue_ || !attributes_.empty()) return Fail("data after attributes", at);
        // Compared with the bytes left rather than by adding to pos_, so a huge length cannot wrap
        // around.
        if (length > size_ - pos_) return Fail("embedded data past the end", at);
        op.data.assign(data_ + pos_, data_ + pos_ + length);
        op.hasData = true;
        op.dataTag = b;
        pos_ += length;
        // Inside a page the operator was stored twice, in the whole list and in the page. The
        // page's copy was made before the data arrived and has to be brought up to date.
        if (inPage_) out_.pages.back().operators.back() = op;
      } else if (b >= 0x41 && b <= 0xBF) {
        if (pendingValue_) return Fail("value without attribute id before an operator", at);
        XLOperator op;
        op.code = b;
        op.offset = at;
        // The swap also empties attributes_, so the next operator starts without any.
        op.attributes.swap(attributes_);
        // Operator returns nothing and reports through Fail, which is why the loop condition asks
        // Ok() again on each round.
        Operator(op);
      } else {
        return Fail("byte that is no PCL XL token", at);
      }
    }
    if (out_.Ok() && (pendingValue_ || !attributes_.empty())) Fail("attributes without operator");
    // Offset of the closing UEL, or the size of the input when there is none. ReadXLJob goes on
    // reading from here.
    out_.end = pos_;
  }

 private:
  static bool Decimal(const std::string& text, int32_t& value) {
    // Six digits at most keep the result at or below 999999, so the sum below cannot overflow an
    // int32_t. An empty field is refused as well.
    if (text.empty() || text.size() > 6) return false;
    value = 0;
    for (const char c : text) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    return true;
  }

  // Keeps the first fault, since later ones are often just its consequences. Without an explicit
  // offset the current position is recorded. Being void, it can be used in a return statement of
  // the void methods.
  void Fail(const char* what, size_t at = SIZE_MAX) {
    if (!out_.error.empty()) return;
    out_.error = what;
    out_.errorOffset = at == SIZE_MAX ? pos_ : at;
  }

  // Reads an unsigned number with its low byte first and moves past it: the bytes 34 12 give
  // 0x1234. When too few bytes are left it fails and pos_ stays where it was.
  bool Number(int width, uint32_t& value) {
    if (size_ - pos_ < static_cast<size_t>(width)) {
      Fail("number cut short");
      return false;
    }
    value = 0;
    for (int i = 0; i < width; ++i) value |= static_cast<uint32_t>(data_[pos_ + i]) << (8 * i);
    pos_ += static_cast<size_t>(width);
    return true;
  }

  bool Element(uint8_t tag, double& out) {
    uint32_t raw = 0;
    if (!Number(ElementSize(tag), raw)) return false;
    // The raw bits are reinterpreted by type: 0xFFFE is 65534 as an unsigned 16-bit number but -2
    // under type 3, and type 5 takes the four bytes as an IEEE float. A double holds each of these
    // exactly.
    switch (tag & 0x07) {
      case 3:
        out = static_cast<int16_t>(raw);
        break;
      case 4:
        out = static_cast<int32_t>(raw);
        break;
      case 5:
        out = static_cast<double>(std::bit_cast<float>(raw));
        break;
      default:
        out = raw;
        break;
    }
    return true;
  }

  // Expects a tag that Body has already accepted, with pos_ just behind it. The tag's group sets
  // the number of elements: one for 0xC0 to 0xC5, a count from the stream for arrays, two for 0xD0
  // to 0xD5 and four for 0xE0 to 0xE5.
  bool Value(uint8_t tag, XLValue& value) {
    value.tag = tag;
    value.numbers.clear();
    size_t count = 1;
    if (tag >= 0xC8 && tag <= 0xCD) {
      if (pos_ >= size_) return Fail("array without count"), false;
      const uint8_t countTag = data_[pos_++];
      uint32_t n = 0;
      // An array's count is itself a tagged value, either a byte or a 16-bit number. The bytes C8
      // C0 03 therefore start an array of three single-byte elements.
      if (countTag == 0xC0) {
        if (!Number(1, n)) return false;
      } else if (countTag == 0xC1) {
        if (!Number(2, n)) return false;
      } else {
        return Fail("array count of a wrong type"), false;
      }
      count = n;
      // Checked before the resize, so a count larger than the stream reports an array fault rather
      // than a number cut short halfway through. A count of zero passes and leaves the numbers
      // empty.
      if (count * static_cast<size_t>(ElementSize(tag)) > size_ - pos_) {
        return Fail("array past the end"), false;
      }
    } else if (tag >= 0xD0) {
      count = tag >= 0xE0 ? 4 : 2;
    }
    value.numbers.resize(count);
    for (size_t i = 0; i < count; ++i) {
      if (!Element(tag, value.numbers[i])) return false;
    }
    return true;
  }

  // Takes a finished operator, updates the session and page state, and files it in the whole list
  // and, inside a page, in that page's list too. Nesting faults are raised only with structure_
  // set; without it a fragment may start in the middle of a page. An operator that breaks the
  // nesting is not stored.
  void Operator(XLOperator& op) {
    switch (op.code) {
      case 0x41: {  // BeginSession
        if (structure_ && inSession_) return Fail("session inside a session", op.offset);
        inSession_ = true;
        XLSession session;
        if (const XLAttribute* a = op.Find(0x89)) session.unitsPerMeasure = a->value.numbers;
        session.measure = static_cast<int32_t>(op.Number(0x86));
        session.errorReport = static_cast<int32_t>(op.Number(0x8F));
        out_.sessions.push_back(session);
        break;
      }
      case 0x42:  // EndSession
        if (structure_ && !inSession_) return Fail("EndSession outside a session", op.offset);
        if (structure_ && inPage_) return Fail("EndSession inside a page", op.offset);
        inSession_ = false;
        break;
      case 0x43: {  // BeginPage
        if (structure_ && !inSession_) return Fail("BeginPage outside a session", op.offset);
        if (structure_ && inPage_) return Fail("BeginPage inside a page", op.offset);
        // Set before the shared code at the end of the method, so BeginPage itself becomes the
        // first operator of its page.
        inPage_ = true;
        XLPage page;
        page.orientation = static_cast<int32_t>(op.Number(0x28));
        page.mediaSource = static_cast<int32_t>(op.Number(0x26));
        if (const XLAttribute* a = op.Find(0x25)) {
          // The media size comes either as a name in an array or as a single enumeration number,
          // and each form has its own field.
          if (a->value.IsArray()) {
            page.mediaSize = a->value.Text();
          } else {
            page.mediaSizeCode = static_cast<int32_t>(a->value.At(0));
          }
        }
        if (const XLAttribute* a = op.Find(0x2F)) page.customSize = a->value.numbers;
        page.customUnits = static_cast<int32_t>(op.Number(0x30));
        if (const XLAttribute* a = op.Find(0x27)) page.mediaType = a->value.Text();
        out_.pages.push_back(page);
        break;
      }
      case 0x44:  // EndPage
        if (!inPage_) {
          if (structure_) return Fail("EndPage outside a page", op.offset);
          break;
        }
        // The number of copies is an attribute of EndPage, not of BeginPage, so it can be filled
        // in only now.
        out_.pages.back().copies = static_cast<int32_t>(op.Number(0x31));
        // EndPage must go into its page before inPage_ is cleared, as the shared code at the end
        // would then miss it. That is why this case stores the operator itself and returns.
        out_.pages.back().operators.push_back(op);
        inPage_ = false;
        out_.operators.push_back(op);
        return;
      case 0x46: {  // VendorUnique
        const auto code = static_cast<uint32_t>(op.Number(0x91, 0));
        // The page is asked first because a page normally lies within a session. A code sent
        // outside both is still found in the operator list, but in neither vendorCodes.
        if (inPage_) {
          out_.pages.back().vendorCodes.push_back(code);
        } else if (inSession_) {
          out_.sessions.back().vendorCodes.push_back(code);
        }
        break;
      }
      case 0xB1:    // ReadImage
      case 0xB4: {  // ReadRastPattern
        const double mode = op.Number(0x65, 0);
        // A refusal is not an error: reading goes on, and only the first is kept. ReadXL's caller
        // can still hand the operators to ReadXLImages, which decodes mode 5, while ReadXLJob
        // turns the refusal into the job's error. A missing CompressMode counts as 0.
        if ((mode < 0 || mode > 3) && out_.refusal.empty()) {
          out_.refusal = XLOperatorName(op.code) + " in CompressMode " +
                         std::to_string(static_cast<int64_t>(mode)) +
                         ", which interpreters in the field do not read";
          out_.refusalOffset = op.offset;
        }
        break;
      }
      case 0x48:
        ++out_.openDataSources;
        out_.dataSourceOpen = true;
        break;
      case 0x49:
        ++out_.closeDataSources;
        out_.dataSourceOpen = false;
        break;
      default:
        break;
    }
    if (inPage_) out_.pages.back().operators.push_back(op);
    out_.operators.push_back(op);
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  XLReading& out_;
  // True between a value and its attribute id. value_ means something only while this is set.
  bool pendingValue_ = false;
  XLValue value_;
  // Attributes gathered for the operator still to come, in the order sent.
  std::vector<XLAttribute> attributes_;
  bool structure_;  // sessions and pages must nest
  bool inSession_ = false;
  bool inPage_ = false;
};

}  // namespace

std::string XLValue::Text() const {
  std::string text;
  // Each number becomes one char by its byte value, so an array of 65 and 52 reads as "A4".
  for (const double n : numbers) text += static_cast<char>(static_cast<uint8_t>(n));
  return text;
}

// Returns the first attribute with the id, or null. The pointer leads into this operator's own
// list and must not be kept beyond it.
const XLAttribute* XLOperator::Find(uint8_t id) const {
  for (const XLAttribute& a : attributes) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

// The first number of an attribute, so for a pair or an array just its first element. The fallback
// stands in both for a missing attribute and for an empty array.
double XLOperator::Number(uint8_t id, double fallback) const {
  const XLAttribute* a = Find(id);
  return a && !a->value.numbers.empty() ? a->value.numbers[0] : fallback;
}

std::vector<uint8_t> XLOperator::AttributeIds() const {
  std::vector<uint8_t> ids;
  for (const XLAttribute& a : attributes) ids.push_back(a.id);
  return ids;
}

std::vector<uint8_t> XLReading::Codes() const {
  std::vector<uint8_t> codes;
  for (const XLOperator& op : operators) codes.push_back(op.code);
  return codes;
}

// The flag does two things: it asks for the header line and it turns on the nesting checks. With
// false the bytes may be a bare run of operators. Offsets in the result count from the start of
// the given bytes.
XLReading ReadXL(const std::string& bytes, bool header) {
  XLReading out;
  Reader reader(bytes, out, header);
  if (header) reader.Header();
  if (out.Ok()) reader.Body();
  return out;
}

// Expects UEL, PJL lines up to ENTER LANGUAGE, the PCL XL stream, UEL, more PJL lines, and a last
// UEL at the very end. pos moves through these parts in turn, and the first one that does not fit
// ends the reading.
XLJob ReadXLJob(const std::string& bytes) {
  XLJob job;
  size_t pos = 0;
  const auto uel = [&bytes, &pos] {
    if (bytes.compare(pos, kUELLength, kUEL) != 0) return false;
    pos += kUELLength;
    return true;
  };
  // PJL lines up to (and with) the one that enters a language, or up to
  // the next UEL.
  const auto lines = [&](bool header) {
    while (pos < bytes.size() && bytes.compare(pos, 4, "@PJL") == 0) {
      const size_t lf = bytes.find('\n', pos);
      if (lf == std::string::npos) {
        job.error = "PJL line without a line end";
        return;
      }
      std::string line = bytes.substr(pos, lf - pos);
      // PJL lines may end in CR LF or in LF alone; both are stored without their line end.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pos = lf + 1;
      job.pjl.push_back(line);
      constexpr char kEnter[] = "@PJL ENTER LANGUAGE=";
      // Stopping here matters in the header: what follows is the binary stream, not another PJL
      // line. The trailer is read with false and runs on to the first bytes that are not "@PJL".
      if (header && line.rfind(kEnter, 0) == 0) {
        job.language = line.substr(sizeof kEnter - 1);
        return;
      }
    }
  };
  if (!uel()) {
    job.error = "job does not start with UEL";
    return job;
  }
  lines(true);
  if (!job.error.empty()) return job;
  if (job.language.empty()) {
    job.error = "no ENTER LANGUAGE line";
    return job;
  }
  // The stream is read as a string of its own, so offsets in job.xl, and the one in a refusal's
  // text, count from the stream's first byte and not from the job's.
  const std::string rest = bytes.substr(pos);
  job.xl = ReadXL(rest, true);
  // A fault in the stream stays in job.xl with its offset; job.error is not filled in for it.
  if (!job.xl.Ok()) return job;
  if (!job.xl.refusal.empty()) {
    job.error = job.xl.refusal + " at " + std::to_string(job.xl.refusalOffset);
    return job;
  }
  pos += job.xl.end;
  if (!uel()) {
    job.error = "PCL XL stream not ended by UEL";
    return job;
  }
  lines(false);
  if (!job.error.empty()) return job;
  // The first test moves pos past the last UEL, so the second one must come after it.
  if (!uel() || pos != bytes.size()) job.error = "bytes after the PJL trailer";
  return job;
}

std::string XLOperatorName(uint8_t code) {
  static const std::map<uint8_t, const char*> kNames = {
      {0x41, "BeginSession"},     {0x42, "EndSession"},     {0x43, "BeginPage"},
      {0x44, "EndPage"},          {0x46, "VendorUnique"},   {0x47, "Comment"},
      {0x48, "OpenDataSource"},   {0x49, "CloseDataSource"}, {0x58, "SetColorTreatment"},
      {0x6D, "SetHalftoneMethod"}, {0x74, "SetPageDefaultCTM"}, {0x75, "SetPageOrigin"},
      {0x76, "SetPageRotation"},  {0x77, "SetPageScale"},   {0x7E, "SetNeutralAxis"},
      {0x7F, "SetClipMode"},      {0x92, "SetColorTrapping"}, {0x94, "SetAdaptiveHalftoning"},
      {0xB1, "ReadImage"},        {0xB4, "ReadRastPattern"}, {0xBF, "PassThrough"}};
  const auto it = kNames.find(code);
  // Codes outside the table come back as hexadecimal text, such as "0x6B", so a message can still
  // name them.
  if (it != kNames.end()) return it->second;
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", code);
  return text;
}

namespace {

// Attribute ids and operators of paths, from the language's definition.
constexpr uint8_t kAttrBoundingBox = 0x42;
constexpr uint8_t kAttrEllipseDimension = 0x44;
constexpr uint8_t kAttrEndPoint = 0x45;
constexpr uint8_t kAttrPoint = 0x4C;
constexpr uint8_t kAttrNumberOfPoints = 0x4D;
constexpr uint8_t kAttrStartPoint = 0x4F;
constexpr uint8_t kAttrPointType = 0x50;
constexpr uint8_t kAttrControlPoint1 = 0x51;
constexpr uint8_t kAttrControlPoint2 = 0x52;

// The signed relative points of an operator's embedded data.
bool RelativePoints(const XLOperator& op, std::vector<double>& out, std::string& error) {
  const double count = op.Number(kAttrNumberOfPoints, -1);
  const double type = op.Number(kAttrPointType, -1);
  // Bytes per coordinate: types 0 and 1 take one, unsigned and signed, and type 3 takes two. Zero
  // marks a type that is not read here and is refused below.
  const size_t size = type == 0 ? 1 : type == 1 ? 1 : type == 3 ? 2 : 0;
  if (count < 0 || size == 0 || !op.hasData) {
    error = "point run without count, type or data at " + std::to_string(op.offset);
    return false;
  }
  const size_t n = static_cast<size_t>(count);
  // The data has to match the count exactly. Three points of type 3 need 3 * 2 * 2 = 12 bytes.
  if (op.data.size() != n * 2 * size) {
    error = "point run of " + std::to_string(n) + " with " + std::to_string(op.data.size()) +
            " bytes at " + std::to_string(op.offset);
    return false;
  }
  for (size_t i = 0; i < 2 * n; ++i) {
    if (size == 1) {
      out.push_back(type == 0 ? op.data[i] : static_cast<int8_t>(op.data[i]));
    } else {
      // Low byte first, then the sign: FE FF becomes 0xFFFE and so -2.
      out.push_back(static_cast<int16_t>(op.data[2 * i] | (op.data[2 * i + 1] << 8)));
    }
  }
  return true;
}

}  // namespace

// Replays the path operators into steps with absolute coordinates, so relative and absolute forms
// of the same path compare equal. After a cursor at 100, 100, the relative points 10, 0 and 0, 5
// give lines to 110, 100 and 110, 105. A bad point run ends the reading and leaves the steps
// before it in the result.
XLPathReading ReadXLPaths(const std::vector<XLOperator>& operators) {
  XLPathReading reading;
  // The current point, and the point where the subpath began. Of the operators handled here,
  // cursor, line, Bezier and close steps change the current point; the closed shapes and clips do
  // not.
  double x = 0, y = 0, startX = 0, startY = 0;
  const auto add = [&](const char* kind, std::vector<double> numbers) {
    reading.steps.push_back({kind, std::move(numbers)});
  };
  const auto box = [](const XLOperator& op) {
    const XLAttribute* a = op.Find(kAttrBoundingBox);
    return a ? a->value.numbers : std::vector<double>{};
  };
  const auto pair = [](const XLOperator& op, uint8_t id) {
    const XLAttribute* a = op.Find(id);
    return a ? a->value.numbers : std::vector<double>{};
  };
  const auto join = [](std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  for (const XLOperator& op : operators) {
    switch (op.code) {
      case 0x85: add("new", {}); break;
      case 0x86: add("paint", {}); break;
      case 0x84:
        add("close", {});
        // Closing returns to the start of the subpath, so relative points that follow are counted
        // from there.
        x = startX;
        y = startY;
        break;
      case 0x6B: {
        const std::vector<double> p = pair(op, kAttrPoint);
        // The comma keeps both assignments under the one condition. Without a usable point the
        // position stays as it was and is reported again.
        if (p.size() == 2) x = startX = p[0], y = startY = p[1];
        add("cursor", {x, y});
        break;
      }
      case 0x9B:    // LinePath
      case 0x9D: {  // LineRelPath
        const bool relative = op.code == 0x9D;
        std::vector<double> points;
        // An EndPoint attribute means a single line with nothing embedded; without it the points
        // come from the operator's data. Both forms end up in the same list.
        if (op.Find(kAttrEndPoint)) {
          points = pair(op, kAttrEndPoint);
        } else if (!RelativePoints(op, points, reading.error)) {
          return reading;
        }
        for (size_t i = 0; i + 1 < points.size(); i += 2) {
          // Each relative point counts from the one before it, so x and y have to move on within
          // the loop.
          x = relative ? x + points[i] : points[i];
          y = relative ? y + points[i + 1] : points[i + 1];
          add("line", {x, y});
        }
        break;
      }
      case 0x93:    // BezierPath
      case 0x95: {  // BezierRelPath
        const bool relative = op.code == 0x95;
        std::vector<double> points;
        if (op.Find(kAttrEndPoint)) {
          // Joined as first control point, second control point and end point, the order the
          // embedded form uses too.
          points = join(join(pair(op, kAttrControlPoint1), pair(op, kAttrControlPoint2)),
                        pair(op, kAttrEndPoint));
        } else if (!RelativePoints(op, points, reading.error)) {
          return reading;
        }
        // Each segment's three points from the segment's start.
        for (size_t i = 0; i + 5 < points.size(); i += 6) {
          std::vector<double> segment;
          for (size_t k = 0; k < 6; k += 2) {
            segment.push_back(relative ? x + points[i + k] : points[i + k]);
            segment.push_back(relative ? y + points[i + k + 1] : points[i + k + 1]);
          }
          // Moved on only after all three points are done, as they share one origin. From 10, 10
          // the offsets 1, 0, 2, 0 and 3, 0 give 11, 10, 12, 10 and 13, 10, and the next segment
          // starts at the last of these.
          x = segment[4];
          y = segment[5];
          add("bezier", segment);
        }
        break;
      }
      // The clip steps carry attribute 0x53 as their last number, or -1 when the operator has
      // none.
      case 0x62: add("clip", {op.Number(0x53, -1)}); break;
      case 0x67: add("clipintersect", {op.Number(0x53, -1)}); break;
      case 0x68: add("cliprectangle", join(box(op), {op.Number(0x53, -1)})); break;
      case 0x69: add("clippage", {}); break;
      case 0xA1: add("rectangle", box(op)); break;
      case 0x99: add("ellipse", box(op)); break;
      case 0xA3: add("roundrectangle", join(box(op), pair(op, kAttrEllipseDimension))); break;
      case 0x91:
      case 0x97:
      case 0x9F: {
        const char* kind = op.code == 0x91 ? "arc" : op.code == 0x97 ? "chord" : "pie";
        // The box comes first, then the start and end points. An arc gets attribute 0x41 as one
        // more number, which chords and pies do not have.
        std::vector<double> numbers =
            join(join(box(op), pair(op, kAttrStartPoint)), pair(op, kAttrEndPoint));
        if (op.code == 0x91) numbers.push_back(op.Number(0x41, -1));
        add(kind, numbers);
        break;
      }
      default: break;
    }
  }
  return reading;
}

std::string Describe(const XLPathStep& step) {
  std::string text = step.kind;
  for (const double n : step.numbers) text += " " + std::to_string(static_cast<long long>(n));
  return text;
}

namespace {

// Attribute ids and operators of images, from the language's definition.
constexpr uint8_t kAttrPaletteDepth = 0x02;
constexpr uint8_t kAttrColorSpace = 0x03;
constexpr uint8_t kAttrPaletteData = 0x06;
constexpr uint8_t kAttrColorDepth = 0x62;
constexpr uint8_t kAttrBlockHeight = 0x63;
constexpr uint8_t kAttrColorMapping = 0x64;
constexpr uint8_t kAttrCompressMode = 0x65;
constexpr uint8_t kAttrDestinationSize = 0x67;
constexpr uint8_t kAttrPatternPersistence = 0x68;
constexpr uint8_t kAttrPatternDefineID = 0x69;
constexpr uint8_t kAttrSourceHeight = 0x6B;
constexpr uint8_t kAttrSourceWidth = 0x6C;
constexpr uint8_t kAttrStartLine = 0x6D;
constexpr uint8_t kAttrPadBytesMultiple = 0x6E;

// libjpeg knows only the pub part. It must stay the first member, because the error handler casts
// the pointer to it back to the whole struct.
struct JpegErrors {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default handler ends the process. The
// jump goes back to the setjmp in DecodeJpeg, which then returns false.
void JpegErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }

// The image's rows from a whole JPEG stream; false when libjpeg refuses it.
bool DecodeJpeg(const std::vector<uint8_t>& data, int32_t& width, int32_t& height, int32_t& components,
                std::vector<std::vector<uint8_t>>& rows) {
  jpeg_decompress_struct info;
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = JpegErrorExit;
  // Reached a second time, with a value other than zero, when libjpeg reports a fatal error. It
  // must be set before the first call that can fail.
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  // The output sizes are final only once decompression has started. Each row then holds width *
  // components bytes without padding.
  width = static_cast<int32_t>(info.output_width);
  height = static_cast<int32_t>(info.output_height);
  components = info.output_components;
  while (info.output_scanline < info.output_height) {
    std::vector<uint8_t> row(size_t(width) * size_t(components));
    JSAMPROW at = row.data();
    jpeg_read_scanlines(&info, &at, 1);
    rows.push_back(std::move(row));
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

// Bits per pixel from the depth code: 0, 1 and 2 stand for 1, 4 and 8 bits per component. Direct
// pixels in colour space 2 have three components, so code 2 gives 24; with a palette the same code
// gives an index of 8 bits. An unknown code gives 0, which ReadXLImages reports.
int32_t BitsOf(int32_t depthCode, int32_t mapping, int32_t colorSpace) {
  const int32_t component = depthCode == 0 ? 1 : depthCode == 1 ? 4 : depthCode == 2 ? 8 : 0;
  return mapping == 0 && colorSpace == 2 ? 3 * component : component;
}

}  // namespace

// Returns the colour as 0xRRGGBB, or 0xFFFFFFFF when there is no pixel or no way to colour it. The
// two cannot be confused, as a colour leaves the top byte zero. x must not be negative.
uint32_t XLPixel(const std::vector<uint8_t>& row, int32_t x, int32_t bits, int32_t colorSpace,
                 const std::vector<uint8_t>& palette) {
  const auto grey = [](uint32_t g) { return g << 16 | g << 8 | g; };
  if (bits == 24) {
    const size_t at = 3 * size_t(x);
    if (at + 2 >= row.size()) return 0xFFFFFFFF;
    return uint32_t(row[at]) << 16 | uint32_t(row[at + 1]) << 8 | row[at + 2];
  }
  const size_t bit = size_t(x) * size_t(bits);
  if (bits <= 0 || bit / 8 >= row.size()) return 0xFFFFFFFF;
  // The leftmost pixel sits in the highest bits of a byte. With 4 bits and x = 3, the pixel starts
  // at bit 12, in byte 1, and the shift is 8 - 4 - 4 = 0, so it is the low half of that byte.
  const uint32_t value = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
  // Without a palette only 8-bit values are taken as grey levels; smaller depths get no colour.
  if (palette.empty()) return bits == 8 ? grey(value) : 0xFFFFFFFF;
  if (colorSpace == 2) {
    // Palette entries of colour space 2 are three bytes long, so index 5 begins at byte 15. For
    // other spaces an entry is one grey byte.
    const size_t at = 3 * size_t(value);
    if (at + 2 >= palette.size()) return 0xFFFFFFFF;
    return uint32_t(palette[at]) << 16 | uint32_t(palette[at + 1]) << 8 | palette[at + 2];
  }
  return value < palette.size() ? grey(palette[value]) : 0xFFFFFFFF;
}

uint32_t XLImage::Pixel(int32_t column, int32_t row) const {
  // The column is held against the width and not against the row's bytes, since the last byte can
  // have spare bits: ten 1-bit pixels fill two bytes and leave six bits over.
  if (row < 0 || size_t(row) >= rows.size() || column < 0 || column >= width) return 0xFFFFFFFF;
  return XLPixel(rows[size_t(row)], column, bitsPerPixel, colorSpace, mapping == 1 ? palette : std::vector<uint8_t>{});
}

// Rebuilds each image and raster pattern from its begin, read and end operators, using the colour
// space, palette and cursor in force when it begins. Unlike ReadXLPaths it does not stop at a
// fault: the first one is kept and the walk goes on, so images in the result can be incomplete
// when error is set.
XLImageReading ReadXLImages(const std::vector<XLOperator>& operators) {
  XLImageReading reading;
  int32_t space = -1;
  std::vector<uint8_t> palette;
  double x = 0, y = 0;
  bool open = false;
  XLImage image;
  std::vector<uint8_t> seed;  // the last row, padded; delta rows and adaptive build on it
  size_t dataBytes = 0, paddedBytes = 0;
  const auto fail = [&](const std::string& why, const XLOperator& op) {
    if (reading.error.empty()) reading.error = why + " at " + std::to_string(op.offset);
  };
  // Takes a row with its padding and cuts it to the bytes that hold pixels. The row is passed by
  // value, so handing in seed leaves the seed itself whole for the next row.
  const auto addRow = [&](std::vector<uint8_t> row) {
    row.resize(dataBytes, 0);
    image.rows.push_back(std::move(row));
  };
  for (const XLOperator& op : operators) {
    switch (op.code) {
      case 0x6A: {  // SetColorSpace
        space = static_cast<int32_t>(op.Number(kAttrColorSpace, -1));
        // A new colour space drops the old palette even when it brings none of its own.
        palette.clear();
        if (const XLAttribute* a = op.Find(kAttrPaletteData)) {
          if (op.Number(kAttrPaletteDepth, -1) != 2) fail("palette of another depth than 8 bits", op);
          for (const double v : a->value.numbers) palette.push_back(static_cast<uint8_t>(v));
        }
        break;
      }
      case 0x6B: {  // SetCursor
        const XLAttribute* a = op.Find(kAttrPoint);
        if (a && a->value.numbers.size() == 2) x = a->value.numbers[0], y = a->value.numbers[1];
        break;
      }
      case 0xB0:    // BeginImage
      case 0xB3: {  // BeginRastPattern
        if (open) fail("image begun inside an image", op);
        open = true;
        image = XLImage();
        image.pattern = op.code == 0xB3;
        image.patternId = static_cast<int32_t>(op.Number(kAttrPatternDefineID, 0));
        image.persistence = static_cast<int32_t>(op.Number(kAttrPatternPersistence, -1));
        image.x = x;
        image.y = y;
        image.colorSpace = space;
        image.mapping = static_cast<int32_t>(op.Number(kAttrColorMapping, -1));
        // Copied at the start, so a later SetColorSpace cannot change an image already begun.
        image.palette = image.mapping == 1 ? palette : std::vector<uint8_t>{};
        image.depthCode = static_cast<int32_t>(op.Number(kAttrColorDepth, -1));
        image.bitsPerPixel = BitsOf(image.depthCode, image.mapping, space);
        image.width = static_cast<int32_t>(op.Number(kAttrSourceWidth, 0));
        image.height = static_cast<int32_t>(op.Number(kAttrSourceHeight, 0));
        if (const XLAttribute* a = op.Find(kAttrDestinationSize); a && a->value.numbers.size() == 2) {
          image.destWidth = static_cast<int32_t>(a->value.numbers[0]);
          image.destHeight = static_cast<int32_t>(a->value.numbers[1]);
        }
        if (image.bitsPerPixel == 0) fail("image of an unknown depth", op);
        // A palette needs one entry for each possible index, with three bytes an entry in colour
        // space 2 and one otherwise. At 4 bits that is 3 << 4 = 48 bytes of colour or 16 of grey.
        if (image.mapping == 1 && image.palette.size() !=
                                      (image.colorSpace == 2 ? 3u : 1u) << image.bitsPerPixel) {
          fail("indexed image without a palette of its depth", op);
        }
        // Pixel bits are rounded up to whole bytes and then to a multiple of four, the row size in
        // uncompressed and run-length blocks. A width of 10 at 1 bit gives 2 bytes padded to 4; a
        // width of 5 at 24 bits gives 15 padded to 16.
        dataBytes = (size_t(image.bitsPerPixel) * size_t(image.width) + 7) / 8;
        paddedBytes = (dataBytes + 3) / 4 * 4;
        // Starts each image from a zero row, so its first delta row does not depend on the image
        // before.
        seed.assign(paddedBytes, 0);
        break;
      }
      case 0xB1:    // ReadImage
      case 0xB4: {  // ReadRastPattern
        // The read operator must match the begin operator: ReadImage for an image, ReadRastPattern
        // for a pattern.
        if (!open || (op.code == 0xB4) != image.pattern) {
          fail("image data outside its image", op);
          break;
        }
        const int32_t start = static_cast<int32_t>(op.Number(kAttrStartLine, -1));
        const int32_t lines = static_cast<int32_t>(op.Number(kAttrBlockHeight, -1));
        const int32_t mode = static_cast<int32_t>(op.Number(kAttrCompressMode, 0));
        // The row sizes worked out at the start assume padding to four bytes, so another multiple
        // would make them wrong.
        if (op.Find(kAttrPadBytesMultiple)) fail("pad multiple other than the default", op);
        // Blocks have to follow one another without gaps or overlap: after two blocks of 16 lines
        // the next must start at 32.
        if (start != static_cast<int32_t>(image.rows.size())) fail("block that does not start at the next line", op);
        if (lines <= 0 || start + lines > image.height) fail("block past the image's height", op);
        image.modes.push_back(mode);
        image.blockHeights.push_back(lines);
        const std::vector<uint8_t>& d = op.data;
        const size_t before = image.rows.size();
        switch (mode) {
          case 0:
            // The exact size is needed before the loop, which cuts rows out by iterator and does
            // not check the end itself.
            if (d.size() != size_t(lines) * paddedBytes) {
              fail("uncompressed block of another size than its rows", op);
              break;
            }
            for (int32_t r = 0; r < lines; ++r) {
              addRow(std::vector<uint8_t>(d.begin() + r * std::ptrdiff_t(paddedBytes),
                                          d.begin() + (r + 1) * std::ptrdiff_t(paddedBytes)));
            }
            break;
          case 1: {
            std::vector<uint8_t> bytes;
            // The block is unpacked as a whole and then cut into padded rows, so a run may cross
            // from one row into the next.
            if (!DecodePackBits(d.data(), d.size(), bytes) || bytes.size() != size_t(lines) * paddedBytes) {
              fail("run-length block that does not unpack to its rows", op);
              break;
            }
            for (int32_t r = 0; r < lines; ++r) {
              addRow(std::vector<uint8_t>(bytes.begin() + r * std::ptrdiff_t(paddedBytes),
                                          bytes.begin() + (r + 1) * std::ptrdiff_t(paddedBytes)));
            }
            break;
          }
          case 2: {
            int32_t w = 0, h = 0, components = 0;
            std::vector<std::vector<uint8_t>> rows;
            // Each block is a complete JPEG stream of its own, so its height is compared with the
            // block's lines and not with the image's. Three components match 24 bits per pixel and
            // one matches 8.
            if (!DecodeJpeg(d, w, h, components, rows) || w != image.width || h != lines ||
                components * 8 != image.bitsPerPixel) {
              fail("JPEG block that is not the image", op);
              break;
            }
            for (auto& row : rows) addRow(std::move(row));
            break;
          }
          case 3: {
            size_t at = 0;
            // Each row is a 2-byte length, low byte first, and that many bytes of changes against
            // the row before. DecodeDeltaRow applies them to seed, which then is the new row. The
            // size checks keep at within the data, so the subtractions cannot wrap.
            for (int32_t r = 0; r < lines; ++r) {
              if (d.size() - at < 2) {
                fail("delta row block cut short", op);
                break;
              }
              const size_t length = d[at] | size_t(d[at + 1]) << 8;
              at += 2;
              if (d.size() - at < length || !DecodeDeltaRow(d.data() + at, length, seed)) {
                fail("bad delta row", op);
                break;
              }
              at += length;
              addRow(seed);
            }
            // A break in the loop leaves only the loop, so this also runs after a bad row; fail
            // then keeps the earlier message.
            if (at != d.size()) fail("delta row block with bytes beyond its rows", op);
            break;
          }
          case 5: {
            std::vector<std::vector<uint8_t>> rows;
            // The decoder sets the number of rows itself, so it has to be compared with the block
            // height before they are added.
            if (!DecodeAdaptive(d.data(), d.size(), seed, rows) || rows.size() != size_t(lines)) {
              fail("adaptive block that does not decode to its rows", op);
              break;
            }
            for (auto& row : rows) addRow(std::move(row));
            break;
          }
          default:
            fail("unknown compression", op);
        }
        // Skipped once an error stands, as a failed block may well have added too few rows and has
        // been reported already.
        if (reading.error.empty() && image.rows.size() != before + size_t(lines)) {
          fail("block of another number of rows than its height", op);
        }
        break;
      }
      case 0xB2:    // EndImage
      case 0xB5: {  // EndRastPattern
        if (!open || (op.code == 0xB5) != image.pattern) {
          fail("image ended outside its image", op);
          break;
        }
        // An image that ends early is reported but still added, with the rows it has, so height
        // can be larger than the number of rows.
        if (static_cast<int32_t>(image.rows.size()) != image.height) fail("image ended before its last row", op);
        reading.images.push_back(image);
        open = false;
        break;
      }
      default:
        break;
    }
  }
  return reading;
}

}  // namespace zktest
