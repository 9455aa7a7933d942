// Plain text on pages: a UTF-8 text file set in one font of the engine,
// line under line, as many pages as it needs.
#pragma once

#include <string>
#include <vector>

#include "platform/engine/enghost.h"

namespace zkprint {

// One line of a page: its characters and where its baseline starts.
struct TextLine {
  std::u16string text;
  POINTL origin{0, 0};
};
using TextPage = std::vector<TextLine>;

// Lays the text out on pages of the host's printable area, half an inch in
// from its edges: lines end at
// line feeds (a carriage return before one is dropped) or where the next
// character would pass the right edge, tabs stop every eight widths of a
// space, a form feed starts a page, other control characters are left
// out. At least one page, empty for an empty text. False (with error set)
// for bytes that are not UTF-8 or a font that cannot be had.
bool LayOutText(zkeng::Host& host, const std::string& utf8, const zkeng::FontSpec& font,
                std::vector<TextPage>& pages, std::string& error);

// Draws one laid-out page on the host's open page.
bool DrawTextPage(zkeng::Host& host, const zkeng::FontSpec& font, const TextPage& page);

}  // namespace zkprint
