#include "support/xlreader.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <map>

namespace zktest {

namespace {

constexpr char kUEL[] = "\x1b%-12345X";
constexpr size_t kUELLength = sizeof kUEL - 1;

// Element size of the data types by their low nibble (ubyte .. real32).
int ElementSize(uint8_t tag) {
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

class Reader {
 public:
  Reader(const std::string& bytes, XLReading& out, bool structure)
      : data_(reinterpret_cast<const uint8_t*>(bytes.data())),
        size_(bytes.size()),
        out_(out),
        structure_(structure) {}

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

  void Body() {
    while (out_.Ok() && pos_ < size_) {
      if (size_ - pos_ >= kUELLength && std::memcmp(data_ + pos_, kUEL, kUELLength) == 0) break;
      const size_t at = pos_;
      const uint8_t b = data_[pos_++];
      if (b == 0x00 || (b >= 0x09 && b <= 0x0D) || b == 0x20) continue;  // white space
      if ((b >= 0xC0 && b <= 0xC5) || (b >= 0xC8 && b <= 0xCD) || (b >= 0xD0 && b <= 0xD5) ||
          (b >= 0xE0 && b <= 0xE5)) {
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
        uint32_t length = 0;
        if (!Number(b == 0xFA ? 4 : 1, length)) return;
        if (out_.operators.empty()) return Fail("embedded data before any operator", at);
        XLOperator& op = out_.operators.back();
        if (op.hasData) return Fail("second data block for one operator", at);
        if (pendingValue_ || !attributes_.empty()) return Fail("data after attributes", at);
        if (length > size_ - pos_) return Fail("embedded data past the end", at);
        op.data.assign(data_ + pos_, data_ + pos_ + length);
        op.hasData = true;
        op.dataTag = b;
        pos_ += length;
        if (inPage_) out_.pages.back().operators.back() = op;
      } else if (b >= 0x41 && b <= 0xBF) {
        if (pendingValue_) return Fail("value without attribute id before an operator", at);
        XLOperator op;
        op.code = b;
        op.offset = at;
        op.attributes.swap(attributes_);
        Operator(op);
      } else {
        return Fail("byte that is no PCL XL token", at);
      }
    }
    if (out_.Ok() && (pendingValue_ || !attributes_.empty())) Fail("attributes without operator");
    out_.end = pos_;
  }

 private:
  static bool Decimal(const std::string& text, int32_t& value) {
    if (text.empty() || text.size() > 6) return false;
    value = 0;
    for (const char c : text) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    return true;
  }

  void Fail(const char* what, size_t at = SIZE_MAX) {
    if (!out_.error.empty()) return;
    out_.error = what;
    out_.errorOffset = at == SIZE_MAX ? pos_ : at;
  }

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

  bool Value(uint8_t tag, XLValue& value) {
    value.tag = tag;
    value.numbers.clear();
    size_t count = 1;
    if (tag >= 0xC8 && tag <= 0xCD) {
      if (pos_ >= size_) return Fail("array without count"), false;
      const uint8_t countTag = data_[pos_++];
      uint32_t n = 0;
      if (countTag == 0xC0) {
        if (!Number(1, n)) return false;
      } else if (countTag == 0xC1) {
        if (!Number(2, n)) return false;
      } else {
        return Fail("array count of a wrong type"), false;
      }
      count = n;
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
        inPage_ = true;
        XLPage page;
        page.orientation = static_cast<int32_t>(op.Number(0x28));
        page.mediaSource = static_cast<int32_t>(op.Number(0x26));
        if (const XLAttribute* a = op.Find(0x25)) {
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
        out_.pages.back().copies = static_cast<int32_t>(op.Number(0x31));
        out_.pages.back().operators.push_back(op);
        inPage_ = false;
        out_.operators.push_back(op);
        return;
      case 0x46: {  // VendorUnique
        const auto code = static_cast<uint32_t>(op.Number(0x91, 0));
        if (inPage_) {
          out_.pages.back().vendorCodes.push_back(code);
        } else if (inSession_) {
          out_.sessions.back().vendorCodes.push_back(code);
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
  bool pendingValue_ = false;
  XLValue value_;
  std::vector<XLAttribute> attributes_;
  bool structure_;  // sessions and pages must nest
  bool inSession_ = false;
  bool inPage_ = false;
};

}  // namespace

std::string XLValue::Text() const {
  std::string text;
  for (const double n : numbers) text += static_cast<char>(static_cast<uint8_t>(n));
  return text;
}

const XLAttribute* XLOperator::Find(uint8_t id) const {
  for (const XLAttribute& a : attributes) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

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

XLReading ReadXL(const std::string& bytes, bool header) {
  XLReading out;
  Reader reader(bytes, out, header);
  if (header) reader.Header();
  if (out.Ok()) reader.Body();
  return out;
}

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
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pos = lf + 1;
      job.pjl.push_back(line);
      constexpr char kEnter[] = "@PJL ENTER LANGUAGE=";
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
  const std::string rest = bytes.substr(pos);
  job.xl = ReadXL(rest, true);
  if (!job.xl.Ok()) return job;
  pos += job.xl.end;
  if (!uel()) {
    job.error = "PCL XL stream not ended by UEL";
    return job;
  }
  lines(false);
  if (!job.error.empty()) return job;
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
      {0xBF, "PassThrough"}};
  const auto it = kNames.find(code);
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
  const size_t size = type == 0 ? 1 : type == 1 ? 1 : type == 3 ? 2 : 0;
  if (count < 0 || size == 0 || !op.hasData) {
    error = "point run without count, type or data at " + std::to_string(op.offset);
    return false;
  }
  const size_t n = static_cast<size_t>(count);
  if (op.data.size() != n * 2 * size) {
    error = "point run of " + std::to_string(n) + " with " + std::to_string(op.data.size()) +
            " bytes at " + std::to_string(op.offset);
    return false;
  }
  for (size_t i = 0; i < 2 * n; ++i) {
    if (size == 1) {
      out.push_back(type == 0 ? op.data[i] : static_cast<int8_t>(op.data[i]));
    } else {
      out.push_back(static_cast<int16_t>(op.data[2 * i] | (op.data[2 * i + 1] << 8)));
    }
  }
  return true;
}

}  // namespace

XLPathReading ReadXLPaths(const std::vector<XLOperator>& operators) {
  XLPathReading reading;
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
        x = startX;
        y = startY;
        break;
      case 0x6B: {
        const std::vector<double> p = pair(op, kAttrPoint);
        if (p.size() == 2) x = startX = p[0], y = startY = p[1];
        add("cursor", {x, y});
        break;
      }
      case 0x9B:    // LinePath
      case 0x9D: {  // LineRelPath
        const bool relative = op.code == 0x9D;
        std::vector<double> points;
        if (op.Find(kAttrEndPoint)) {
          points = pair(op, kAttrEndPoint);
        } else if (!RelativePoints(op, points, reading.error)) {
          return reading;
        }
        for (size_t i = 0; i + 1 < points.size(); i += 2) {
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
          x = segment[4];
          y = segment[5];
          add("bezier", segment);
        }
        break;
      }
      case 0xA1: add("rectangle", box(op)); break;
      case 0x99: add("ellipse", box(op)); break;
      case 0xA3: add("roundrectangle", join(box(op), pair(op, kAttrEllipseDimension))); break;
      case 0x91:
      case 0x97:
      case 0x9F: {
        const char* kind = op.code == 0x91 ? "arc" : op.code == 0x97 ? "chord" : "pie";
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

}  // namespace zktest
