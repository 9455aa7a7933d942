#include "pcl5/pcltmpl.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "pcl5/xlstream.h"
#include "rw/kmreal.h"

namespace {

// Exact in single precision.
constexpr float kPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                  1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

bool IsRegister(char c) { return c >= 'A' && c <= 'H'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// Truncation toward zero into 32 bits; values outside the range (and NaN)
// saturate rather than being undefined.
int32_t ToInteger(float value) { return RealTrunc(RealOf(value)); }

// Skips from p (just after "%i" or "%e") to what follows the mark that ends
// the skip: for an "%i" whose value is 0 its own "%e" (or, with no "%e", the
// group's "%E"); for "%e" the group's "%E". Nested "%i ... %E" groups and
// "%%" pairs are passed over; a skip with no mark ends at the NUL.
const char* Skip(const char* p, bool toElse) {
  int depth = 0;
  while (*p) {
    if (*p != '%') {
      ++p;
      continue;
    }
    const char c = p[1];
    if (c == '\0') return p + 1;
    if (c == '%') {
      p += 2;
      continue;
    }
    if (c == 'i') {
      ++depth;
    } else if (c == 'E') {
      if (depth == 0) return p + 2;
      --depth;
    } else if (c == 'e' && depth == 0 && toElse) {
      return p + 2;
    }
    p += 2;
  }
  return p;
}

// A format after an expression's closing '%': 's', or a capital letter and
// a width digit within the letter's range. Advances p past it.
bool IsFormat(const char*& p) {
  const char letter = *p;
  if (letter == 's') {
    ++p;
    return true;
  }
  if (letter < 'A' || letter > 'Z' || !IsDigit(p[1])) return false;
  const int width = p[1] - '0';
  if (letter == 'A' && width > 7) return false;
  if (letter != 'A' && letter != 'F' && letter != 'G' && width > 4) return false;
  p += 2;
  return true;
}

// Every '%' directive of the template is one the interpreter knows, with
// its closing '%' and a valid format: a template that fails this writes
// nothing rather than a command with a hole in it.
bool IsWellFormed(const char* p) {
  while (*p) {
    if (*p != '%') {
      ++p;
      continue;
    }
    const char k = p[1];
    if (k == '%' || k == '0' || k == 'e' || k == 'E') {
      p += 2;
      continue;
    }
    if (k == 'f' || k == 'i') {
      p += 2;
      while (*p && *p != '%') ++p;
    } else if (IsRegister(k)) {
      p += 2;
    } else if (IsDigit(k) && k != '0') {
      ++p;
      while (IsDigit(*p)) ++p;
    } else {
      return false;
    }
    if (*p != '%') return false;
    ++p;
    if (!IsFormat(p)) return false;
  }
  return true;
}

}  // namespace

void GPclTemplateInterpreter::Reset() {
  templ = nullptr;
  for (int32_t& r : registers) r = 0;
}

int32_t GPclTemplateInterpreter::RunToStream() {
  mode = 1;
  return Run();
}

int32_t GPclTemplateInterpreter::RunToBuffer(uint8_t* target) {
  mode = 0;
  buffer = target;
  return Run();
}

void GPclTemplateInterpreter::Emit(uint8_t byte) {
  if (mode == 1) {
    if (stream) XLPutByte(stream, byte);
  } else if (buffer) {
    buffer[byteCount] = byte;
  }
  ++byteCount;
}

void GPclTemplateInterpreter::EmitText(const char* text) {
  while (*text) Emit(static_cast<uint8_t>(*text++));
}

void GPclTemplateInterpreter::Push(float value) {
  if (stackDepth < kStackDepth) stack[stackDepth++] = value;
}

float GPclTemplateInterpreter::Pop() { return stackDepth > 0 ? stack[--stackDepth] : 0.0f; }

// The arithmetic in reals of the library (the engine's floating-point
// objects in kernel mode); the stack holds their single-precision patterns.
const char* GPclTemplateInterpreter::Evaluate(const char* p, float& value) {
  stackDepth = 0;
  const GReal zero = RealOf(0.0f);
  const GReal one = RealOf(1.0f);
  const auto push = [this](const GReal& x) { Push(RealAtRest(x)); };
  const auto pop = [this]() { return RealOf(Pop()); };
  while (*p && *p != '%') {
    const char c = *p;
    if (IsRegister(c)) {
      push(RealFromLong(registers[c - 'A']));
      ++p;
    } else if (IsDigit(c)) {
      // Digits and at most one point: the digits as an integer over ten to
      // the number of fraction digits, in single precision.
      // Digits past eighteen are dropped: no template comes near them.
      uint64_t digits = 0;
      int kept = 0;
      int scale = 0;
      bool point = false;
      while (IsDigit(*p) || (*p == '.' && !point)) {
        if (*p == '.') {
          point = true;
        } else if (kept < 18) {
          digits = digits * 10 + static_cast<uint64_t>(*p - '0');
          ++kept;
          if (point) ++scale;
        }
        ++p;
      }
      // Past 32 bits the integer enters as its nearest float's pattern.
      GReal number = digits <= INT32_MAX ? RealFromLong(static_cast<int32_t>(digits))
                                         : RealOf(std::bit_cast<float>(BitsOfUnsigned(digits)));
      for (; scale > 10; scale -= 10) number = RealDiv(number, RealOf(kPowersOfTen[10]));
      if (scale > 0) number = RealDiv(number, RealOf(kPowersOfTen[scale]));
      push(number);
    } else {
      switch (c) {
        case '+': {
          const GReal b = pop(), a = pop();
          push(RealAdd(a, b));
          break;
        }
        case '-': {
          const GReal b = pop(), a = pop();
          push(RealSub(a, b));
          break;
        }
        case '*': {
          const GReal b = pop(), a = pop();
          push(RealMul(a, b));
          break;
        }
        case '/': {
          const GReal b = pop(), a = pop();
          push(RealDiv(a, b));
          break;
        }
        case '<': {
          const GReal b = pop(), a = pop();
          push(RealLess(a, b) ? one : zero);
          break;
        }
        case '>': {
          const GReal b = pop(), a = pop();
          push(RealLess(b, a) ? one : zero);
          break;
        }
        case '=': {
          const GReal b = pop(), a = pop();
          push(RealEqual(a, b) ? one : zero);
          break;
        }
        case '!':
          push(RealEqual(pop(), zero) ? one : zero);
          break;
        case 'i':
          push(RealTruncate(pop()));
          break;
        default:
          break;  // separators
      }
      ++p;
    }
  }
  value = Pop();
  return p;
}

const char* GPclTemplateInterpreter::Format(const char* p, float value) {
  const char letter = *p;
  if (letter == '\0') return p;
  ++p;
  if (letter == 's') return p;
  const char widthChar = *p;
  if (widthChar == '\0') return p;
  ++p;
  const int width = widthChar - '0';
  char text[48];
  switch (letter) {
    case 'A': {
      if (width < 0 || width > 7) return p;
      std::snprintf(text, sizeof text, "%0*d", width, ToInteger(value));
      EmitText(text);
      return p;
    }
    case 'F': {
      // Read off the value's pattern: exact, and the same in both modes.
      const uint32_t bits = std::bit_cast<uint32_t>(value);
      const RealDecimal d = DecimalOf(bits);
      const int digits = d.finite ? d.tenThousandths : 0;
      const bool negative = d.finite && d.negative;
      if (!d.finite) {
        EmitText("0.");
      } else if (d.whole != UINT64_MAX) {
        std::snprintf(text, sizeof text, "%s%llu.", negative ? "-" : "", static_cast<unsigned long long>(d.whole));
        EmitText(text);
      } else {
        // Past 64 bits: mantissa times a power of two (below 2^128), its
        // decimal digits found with integers.
        const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFF) - 150;
        unsigned __int128 whole = static_cast<unsigned __int128>((bits & 0x7FFFFF) | 0x800000) << exponent;
        char digitsText[48];
        int at = sizeof digitsText;
        digitsText[--at] = '\0';
        digitsText[--at] = '.';
        do {
          digitsText[--at] = static_cast<char>('0' + static_cast<int>(whole % 10));
          whole /= 10;
        } while (whole != 0);
        if (negative) digitsText[--at] = '-';
        EmitText(digitsText + at);
      }
      std::snprintf(text, sizeof text, "%04d", digits);
      const int n = width < 0 ? 0 : (width > 4 ? 4 : width);
      for (int i = 0; i < n; ++i) Emit(static_cast<uint8_t>(text[i]));
      return p;
    }
    case 'G': {
      const GReal scaled =
          width >= 0 && width <= 30 ? RealMul(RealOf(value), RealFromLong(int32_t{1} << width)) : RealOf(value);
      const int64_t n = RealTrunc(scaled);
      uint64_t z = n >= 0 ? 2 * static_cast<uint64_t>(n) : 2 * static_cast<uint64_t>(-n) + 1;
      while (z >= 64) {
        Emit(static_cast<uint8_t>(z % 64 + 63));
        z /= 64;
      }
      Emit(static_cast<uint8_t>(z + 191));
      return p;
    }
    default: {
      if (letter < 'A' || letter > 'Z') return p;
      const int count = width == 0 ? 4 : width;
      if (count < 1 || count > 4) return p;
      const uint32_t bits = static_cast<uint32_t>(ToInteger(value));
      for (int i = 0; i < count; ++i) {
        const int shift = letter == 'I' ? 8 * (count - 1 - i) : 8 * i;
        Emit(static_cast<uint8_t>(bits >> shift));
      }
      return p;
    }
  }
}

int32_t GPclTemplateInterpreter::Run() {
  byteCount = 0;
  stackDepth = 0;
  const char* const start = templ;
  const char* p = templ;
  if (p && !IsWellFormed(p)) return 0;
  while (p && *p) {
    const char c = *p;
    if (c == '#') {
      // Two hexadecimal digits; a NUL ends the template wherever it stands.
      if (!p[1] || !p[2]) break;
      Emit(static_cast<uint8_t>(HexValue(p[1]) * 16 + HexValue(p[2])));
      p += 3;
      continue;
    }
    if (c != '%') {
      Emit(static_cast<uint8_t>(c));
      ++p;
      continue;
    }
    const char k = p[1];
    if (k == '\0') break;
    if (k == '%') {
      Emit('%');
      p += 2;
    } else if (k == '0') {
      Emit(0);
      p += 2;
    } else if (k == 'f' || k == 'i') {
      float value = 0.0f;
      p = Evaluate(p + 2, value);
      if (*p == '%') p = Format(p + 1, value);
      if (k == 'i' && ToInteger(value) == 0) p = Skip(p, true);
    } else if (k == 'e') {
      p = Skip(p + 2, false);
    } else if (k == 'E') {
      p += 2;
    } else if (IsRegister(k) || (IsDigit(k) && k != '0')) {
      // The direct form: one register or constant, then the format.
      int64_t number = 0;
      if (IsRegister(k)) {
        number = registers[k - 'A'];
        p += 2;
      } else {
        ++p;
        while (IsDigit(*p)) {
          if (number < 10000000000ll) number = number * 10 + (*p - '0');
          ++p;
        }
      }
      if (*p == '%') p = Format(p + 1, RealOfInteger(number));
    } else {
      Emit('%');
      ++p;
    }
  }
  templ = start;
  return byteCount;
}
