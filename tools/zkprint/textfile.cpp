/*
 * Breaks a text into positioned lines in one pass, then draws a finished page line by line. Layout
 * measures with the realised font and stores baseline origins, so drawing needs the same font
 * specification and page geometry.
 */
#include "textfile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/win/codepage.h"

namespace zkprint {

namespace {

// A glyph's advance along the line, in pixels (fractions kept).
double Advance(zkeng::Font& font, char32_t c) {
  // The advance is 32.32 fixed point, hence the division by 2^32. A glyph without data counts as
  // zero wide.
  const GLYPHDATA* d = font.Glyph(font.GlyphOf(c), FO_GLYPHBITS);
  return d ? static_cast<double>(d->ptqD.x) / 4294967296.0 : 0.0;
}

}  // namespace

bool LayOutText(zkeng::Host& host, const std::string& utf8, const zkeng::FontSpec& spec,
                std::vector<TextPage>& pages, std::string& error) {
  pages.assign(1, TextPage{});
  const std::u16string text = zkwin::Utf8ToUtf16(utf8);
  if (text.empty() && !utf8.empty()) {
    error = "the text is not UTF-8";
    return false;
  }
  std::shared_ptr<zkeng::Font> font = host.RealiseFont(spec);
  if (!font) {
    error = host.Failure();
    return false;
  }
  const IFIMETRICS* ifi = font->Metrics();
  const double scale = ifi->fwdUnitsPerEm > 0 ? double(spec.emHeight) / ifi->fwdUnitsPerEm : 1.0;
  const LONG ascent = static_cast<LONG>(std::ceil(ifi->fwdWinAscender * scale));
  // Lines a fifth of the em apart, at least one pixel.
  const LONG pitch = std::max<LONG>(1, static_cast<LONG>(std::lround(spec.emHeight * 1.2)));
  // Half an inch of margin all round the printable area, as plain text has.
  const LONG marginX = static_cast<LONG>(host.GdiInfo().ulLogPixelsX / 2);
  const LONG marginY = static_cast<LONG>(host.GdiInfo().ulLogPixelsY / 2);
  const LONG width = std::max<LONG>(1, static_cast<LONG>(host.GdiInfo().ulHorzRes) - 2 * marginX);
  const LONG height = std::max<LONG>(1, static_cast<LONG>(host.GdiInfo().ulVertRes) - 2 * marginY);
  // At least one pixel, so the tab width is never zero as a divisor and the tab loop moves on.
  const double space = std::max(1.0, Advance(*font, u' '));
  const double tab = space * 8;

  LONG y = ascent;
  TextLine line;
  double x = 0;
  auto newPage = [&] {
    pages.emplace_back();
    y = ascent;
  };
  auto endLine = [&] {
    // The baseline needs pitch less ascent below it. With height 1000, pitch 120 and ascent 91,
    // eight lines fit. An empty page takes its line regardless.
    if (y + (pitch - ascent) > height && !pages.back().empty()) newPage();
    line.origin = POINTL{marginX, marginY + y};
    // A blank line is not stored, but y still moves down.
    if (!line.text.empty()) pages.back().push_back(line);
    line.text.clear();
    x = 0;
    y += pitch;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;
    if (c == u'\n') {
      endLine();
      continue;
    }
    if (c == u'\f') {
      endLine();
      newPage();
      continue;
    }
    if (c == u'\t') {
      // With spaces 10 wide, a tab at x 20 adds six spaces to reach 80. The small tolerance
      // absorbs rounding in the summed widths.
      const double to = (std::floor(x / tab) + 1) * tab;
      while (x + space <= to + 0.001) {
        line.text += u' ';
        x += space;
      }
      continue;
    }
    if (c < 0x20 || c == 0x7F) continue;
    std::u16string unit(1, text[i]);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
      unit += text[++i];
      // Joins a surrogate pair, which then stays on one line: D83D DE00 becomes 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (unit[1] - 0xDC00);
    }
    const double advance = Advance(*font, c);
    // Lines break between any two characters; one wider than the line still gets a place.
    if (x + advance > width && !line.text.empty()) endLine();
    line.text += unit;
    x += advance;
  }
  if (!line.text.empty()) endLine();
  // A form feed at the very end leaves no blank page behind.
  if (pages.size() > 1 && pages.back().empty()) pages.pop_back();
  return true;
}

bool DrawTextPage(zkeng::Host& host, const zkeng::FontSpec& font, const TextPage& page) {
  for (const TextLine& line : page) {
    if (!host.TextOut(font, line.text, line.origin, zkeng::BrushSpec::Solid(0))) return false;
  }
  return true;
}

}  // namespace zkprint
