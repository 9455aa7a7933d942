#include "docevent.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace zkprint {

namespace {

constexpr ULONG kUserName = 0x303EB8EF;
constexpr ULONG kComputerName = 0x303EB8EC;
constexpr ULONG kApplication = 0x303EB8E9;
constexpr ULONG kWatermarkMode = 0x303EB8ED;
constexpr uint32_t kWatermarkMarker = 0xCFC14712;

std::vector<uint8_t> Terminated(const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

std::string UserName() {
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_name) return entry->pw_name;
  return "";
}

std::string ComputerName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

void PutDword(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The escape's input: the marker, on or off, the colour as a COLORREF.
void WatermarkMode(zkeng::Host& host, bool on, ULONG rgb) {
  std::vector<uint8_t> in;
  PutDword(in, kWatermarkMarker);
  PutDword(in, on ? 1 : 0);
  const uint32_t colorref = (rgb >> 16 & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF) << 16;
  PutDword(in, colorref);
  std::vector<uint8_t> out;
  // Private escapes answer 0 whatever they did.
  host.Escape(kWatermarkMode, in, out);
}

}  // namespace

void SendJobInformation(zkeng::Host& host) {
  std::vector<uint8_t> out;
  const struct {
    ULONG code;
    std::string text;
  } items[] = {{kUserName, UserName()}, {kComputerName, ComputerName()}, {kApplication, "zkprint"}};
  for (const auto& item : items) {
    if (item.text.empty()) continue;
    host.Escape(item.code, Terminated(item.text), out);
  }
}

bool DrawWatermark(zkeng::Host& host, const std::u16string& text, ULONG rgb) {
  if (text.empty()) return true;
  const double width = host.GdiInfo().ulHorzRes;
  const double height = host.GdiInfo().ulVertRes;
  if (width <= 0 || height <= 0) return false;
  // Along the diagonal from the lower left corner, about two thirds of it
  // long, and no taller than a fifth of the page.
  const double diagonal = std::hypot(width, height);
  const double angle = std::atan2(height, width);
  const double em = std::min(diagonal * 0.66 / (0.62 * static_cast<double>(text.size())), height / 5);
  zkeng::FontSpec font;
  font.family = u"DejaVu Sans";
  font.weight = 700;
  font.emHeight = static_cast<LONG>(std::max(8.0, em));
  font.escapement = static_cast<LONG>(std::lround(angle * 1800.0 / 3.14159265358979323846));
  // The baseline's start: back from the centre by half the text's length,
  // and down by a third of the em, across the baseline.
  const double half = 0.31 * static_cast<double>(text.size()) * font.emHeight;
  const double drop = font.emHeight / 3.0;
  const double cx = width / 2, cy = height / 2;
  const double c = std::cos(angle), s = std::sin(angle);
  const POINTL origin{static_cast<LONG>(std::lround(cx - half * c + drop * s)),
                      static_cast<LONG>(std::lround(cy + half * s + drop * c))};
  WatermarkMode(host, true, rgb);
  const bool drawn = host.TextOut(font, text, origin, zkeng::BrushSpec::Solid(rgb));
  WatermarkMode(host, false, rgb);
  return drawn;
}

}  // namespace zkprint
