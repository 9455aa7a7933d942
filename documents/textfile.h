// Plain text on pages: a UTF-8 text file set in one font of the engine
// (characters its face lacks in the faces the engine falls back on), line
// under line, read as a stream and laid out a page at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/engine/enghost.h"

namespace zkdoc {

// A stretch of a line drawn in one call: characters in the text's font
// (the engine takes the faces it lacks from its fallbacks), or glyphs that
// shaping chose in one face.
struct TextRun {
  std::u16string codes;  // characters, or glyph indices with glyphs
  bool glyphs = false;
  std::u16string family;  // the face of glyph indices; empty: the text's own
  // Where each character or glyph is drawn, from the line's origin (x to
  // the right, y down).
  std::vector<POINTL> at;
};

// One line of a page: its characters as typed, where its baseline starts
// and its runs from left to right.
struct TextLine {
  std::u16string text;
  POINTL origin{0, 0};
  std::vector<TextRun> runs;
};
using TextPage = std::vector<TextLine>;

// The most pages a text may take, as for --pages: a larger input is taken
// for a runaway one.
constexpr int kMaxTextPages = 9999;

// Lays text out on pages of the host's printable area, half an inch in from
// its edges. A line is set in the order it reads (right-to-left scripts
// right to left, shaped: Arabic joined, marks placed), and the lines of a
// paragraph whose first strong character is right to left end at the right
// margin. Lines end at line feeds (a carriage return is dropped) and
// wrap at spaces: the spaces at a wrap are dropped, and the next line
// starts at the margin with the word that did not fit; only a word longer
// than the line is broken, where it reaches the edge. Tabs stop every eight
// widths of a space, a form feed ends the page, other control characters
// are left out (a NUL byte ends the text as not text). Blank lines take
// their place like any line, on whichever page they fall; those at the end
// of the text or before a form feed make no page of their own. At least one
// page, empty for an empty text.
class TextPager {
 public:
  // Fills buffer with up to size bytes: the count, 0 at the end, -1 with
  // errno on failure.
  using Reader = std::function<long(char* buffer, size_t size)>;
  TextPager(zkeng::Host& host, const zkeng::FontSpec& font, Reader read, int maxPages = kMaxTextPages);
  ~TextPager();
  // The next page's lines: true with a page, false at the end of the text
  // (error empty) or when the text cannot be printed (error says why, with
  // the line and column of bytes that are not UTF-8).
  bool Next(TextPage& page, std::string& error);
  // The em the text is set in, in pixels with its fraction: the font's
  // whole-pixel em drawn at this em's advances, so that a line is as long
  // on paper at every resolution. Before the first Next.
  void SetExactEm(double em);
  int Pages() const { return pages_; }

 private:
  struct Event;
  bool Start(std::string& error);
  bool NextEvent(Event& event, std::string& error);
  // The next character of the input; false at the end or on failure.
  bool NextChar(char32_t& c, std::string& error);
  void Take(char32_t c);
  double Advance(char32_t c);
  // Ends the line being set; paragraph false for a line that wraps.
  void EndLine(bool paragraph = true);
  void Wrap();
  // Sets a line as it reads on paper: the Unicode bidirectional algorithm
  // (FriBidi) orders its runs, and HarfBuzz shapes those of scripts that
  // join or reorder (Arabic ...) and those with marks into the glyphs of
  // their face, joined and with their marks placed; runs of plain scripts
  // (Latin, Hebrew without points ...) stay characters, reversed and
  // mirrored where they read right to left. Its width into wide; true when
  // the paragraph's base direction (its first strong character's) is right
  // to left.
  bool Arrange(const std::u16string& text, const std::vector<double>& advances, std::vector<TextRun>& runs,
               double& wide);
  struct Shaper;
  Shaper& ShaperFor(const std::shared_ptr<zkeng::Font>& face);

  zkeng::Host& host_;
  zkeng::FontSpec font_;
  Reader read_;
  int maxPages_;
  bool started_ = false;
  bool finished_ = false;
  int pages_ = 0;
  // The page's geometry, in device pixels.
  LONG marginX_ = 0, marginY_ = 0, ascent_ = 0, pitch_ = 1;
  double width_ = 1, space_ = 1;
  int64_t linesPerPage_ = 1;
  // The input: bytes read and not yet decoded, where the next character is.
  std::vector<char> buffer_;
  size_t at_ = 0, end_ = 0;
  bool eof_ = false;
  uint64_t line_ = 1, column_ = 0;
  bool first_ = true;
  // The line being set: its code units, each unit's advance, its width,
  // where its last run of spaces starts and where the word after it starts
  // (0: none), characters left out of it.
  std::u16string text_;
  std::vector<double> advances_;
  double x_ = 0;
  size_t spaceStart_ = 0, wordStart_ = 0;
  bool wrapped_ = false;
  size_t dropped_ = 0;
  std::deque<std::unique_ptr<Event>> events_;
  // Blank lines not yet placed, and a line waiting for the next page.
  uint64_t blanks_ = 0;
  std::optional<std::u16string> held_;
  std::vector<double> heldAdvances_;
  bool heldEndsParagraph_ = true;
  // The base direction of the paragraph a wrapped line continues: 0 not
  // known yet, 1 left to right, -1 right to left.
  int paragraphBase_ = 0;
  std::vector<std::unique_ptr<Shaper>> shapers_;
  double emScale_ = 1.0;
  double asciiAdvance_[128];
  std::unordered_map<char32_t, double> advanceOf_;
};

// All of a text's pages at once, for tests: false (with error set) where
// TextPager fails.
bool LayOutText(zkeng::Host& host, const std::string& utf8, const zkeng::FontSpec& font,
                std::vector<TextPage>& pages, std::string& error, int maxPages = kMaxTextPages);

// Draws one laid-out page on the host's open page.
bool DrawTextPage(zkeng::Host& host, const zkeng::FontSpec& font, const TextPage& page);

// A file name as bytes, fit to show: valid UTF-8 as it is, any other byte
// and control characters as \xNN.
std::string ShownName(const std::string& bytes);

}  // namespace zkdoc
