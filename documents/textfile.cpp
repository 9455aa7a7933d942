#include "documents/textfile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <numeric>

#include <fribidi.h>
#include <hb.h>

#include "platform/win/codepage.h"

namespace zkdoc {

namespace {

// Bytes read from the input at a time.
constexpr size_t kChunk = 64 * 1024;
// Code units and left-out characters of one line at most: a line of
// characters without width (or of nothing shown) still ends, so that any
// input makes lines, and lines make pages, within the page limit.
constexpr size_t kMaxLineUnits = 1024;

bool IsSpace(char32_t c) { return c == u' ' || c == u'\t'; }

std::u16string Trimmed(std::u16string text) {
  while (!text.empty() && text.back() == u' ') text.pop_back();
  return text;
}

std::string TooManyPages(int maxPages) {
  return "the text needs more than " + std::to_string(maxPages) + " pages, the most zkprint prints";
}

}  // namespace

struct TextPager::Event {
  enum Kind { kLine, kFormFeed, kEnd } kind = kEnd;
  std::u16string text;  // empty: a blank line
  std::vector<double> advances;  // one a code unit of text
  bool paragraphEnd = true;  // false: the line wrapped
};

// HarfBuzz's view of one face the engine realised, over the same file.
struct TextPager::Shaper {
  std::shared_ptr<zkeng::Font> face;
  hb_blob_t* blob = nullptr;
  hb_face_t* hbFace = nullptr;
  hb_font_t* font = nullptr;
  double unitsPerEm = 1;
  ~Shaper() {
    hb_font_destroy(font);
    hb_face_destroy(hbFace);
    hb_blob_destroy(blob);
  }
};

TextPager::Shaper& TextPager::ShaperFor(const std::shared_ptr<zkeng::Font>& face) {
  for (const auto& s : shapers_) {
    if (s->face == face) return *s;
  }
  auto s = std::make_unique<Shaper>();
  s->face = face;
  ULONG size = 0;
  const uint8_t* bytes = face->FileBytes(&size);
  s->blob = hb_blob_create(reinterpret_cast<const char*>(bytes), size, HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  s->hbFace = hb_face_create(s->blob, static_cast<unsigned>(std::max(0, face->Location().index)));
  s->font = hb_font_create(s->hbFace);
  const unsigned upem = hb_face_get_upem(s->hbFace);
  s->unitsPerEm = upem > 0 ? upem : 1000;
  hb_font_set_scale(s->font, static_cast<int>(s->unitsPerEm), static_cast<int>(s->unitsPerEm));
  shapers_.push_back(std::move(s));
  return *shapers_.back();
}

namespace {

// Scripts whose characters are drawn one glyph each: a run of them needs
// no shaping unless it carries marks, and stays characters (read back from
// the job as text), put in reading order and mirrored where it reads right
// to left.
bool PlainScript(hb_script_t script) {
  switch (script) {
    case HB_SCRIPT_HEBREW:
    case HB_SCRIPT_COMMON:
    case HB_SCRIPT_INHERITED:
    case HB_SCRIPT_UNKNOWN:
    case HB_SCRIPT_LATIN:
    case HB_SCRIPT_GREEK:
    case HB_SCRIPT_CYRILLIC:
    case HB_SCRIPT_HAN:
    case HB_SCRIPT_HIRAGANA:
    case HB_SCRIPT_KATAKANA:
    case HB_SCRIPT_BOPOMOFO:
    case HB_SCRIPT_HANGUL:
      return true;
    default:
      return false;
  }
}

bool IsMark(hb_unicode_funcs_t* funcs, char32_t c) {
  const hb_unicode_general_category_t g = hb_unicode_general_category(funcs, c);
  return g == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK || g == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
         g == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK;
}

// The marks that steer the order and the byte-order mark: nothing to draw.
bool Steering(char32_t c) {
  return c == 0xFEFF || c == 0x200E || c == 0x200F || c == 0x061C || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

void AppendUtf16(std::u16string& s, char32_t c) {
  if (c >= 0x10000) {
    s.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
    s.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
  } else {
    s.push_back(static_cast<char16_t>(c));
  }
}

}  // namespace

void TextPager::SetExactEm(double em) {
  if (font_.emHeight > 0 && em > 0 && std::isfinite(em)) emScale_ = em / double(font_.emHeight);
}

TextPager::TextPager(zkeng::Host& host, const zkeng::FontSpec& font, Reader read, int maxPages)
    : host_(host), font_(font), read_(std::move(read)), maxPages_(maxPages) {
  std::fill(std::begin(asciiAdvance_), std::end(asciiAdvance_), -1.0);
}

TextPager::~TextPager() = default;

bool TextPager::Start(std::string& error) {
  started_ = true;
  std::shared_ptr<zkeng::Font> font = host_.RealiseFont(font_);
  if (!font) {
    error = host_.Failure();
    finished_ = true;
    return false;
  }
  const IFIMETRICS* ifi = font->Metrics();
  const double scale = ifi->fwdUnitsPerEm > 0 ? double(font_.emHeight) / ifi->fwdUnitsPerEm : 1.0;
  ascent_ = static_cast<LONG>(std::ceil(ifi->fwdWinAscender * scale));
  // Lines a fifth of the em apart, at least one pixel.
  pitch_ = std::max<LONG>(1, static_cast<LONG>(std::lround(font_.emHeight * 1.2)));
  // Half an inch of margin all round the printable area, as plain text has.
  const GDIINFO& gdi = host_.GdiInfo();
  marginX_ = static_cast<LONG>(gdi.ulLogPixelsX / 2);
  marginY_ = static_cast<LONG>(gdi.ulLogPixelsY / 2);
  width_ = double(std::max<int64_t>(1, int64_t{gdi.ulHorzRes} - 2 * int64_t{marginX_}));
  const int64_t height = std::max<int64_t>(1, int64_t{gdi.ulVertRes} - 2 * int64_t{marginY_});
  // A line fits while its descent stays above the bottom margin; a page
  // holds one line at least.
  linesPerPage_ = std::max<int64_t>(1, height / pitch_);
  space_ = std::max(1.0, Advance(u' '));
  buffer_.resize(kChunk);
  return true;
}

double TextPager::Advance(char32_t c) {
  if (c < 128 && asciiAdvance_[c] >= 0) return asciiAdvance_[c];
  if (c >= 128) {
    if (auto it = advanceOf_.find(c); it != advanceOf_.end()) return it->second;
  }
  // The glyph's advance along the line, in pixels (fractions kept), in the
  // face that draws it.
  double advance = 0.0;
  if (std::shared_ptr<zkeng::Font> font = host_.FontFor(font_, c)) {
    const GLYPHDATA* d = font->Glyph(font->GlyphOf(c), FO_GLYPHBITS);
    if (d) advance = static_cast<double>(d->ptqD.x) / 4294967296.0 * emScale_;
  }
  if (c < 128) {
    asciiAdvance_[c] = advance;
  } else {
    advanceOf_[c] = advance;
  }
  return advance;
}

bool TextPager::Arrange(const std::u16string& text, const std::vector<double>& advances,
                        std::vector<TextRun>& runs, double& wide) {
  runs.clear();
  wide = 0;
  // The line's characters with their advances (a surrogate pair is one).
  std::vector<FriBidiChar> chars;
  std::vector<double> advance;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    const double a = i < advances.size() ? advances[i] : 0.0;
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    chars.push_back(c);
    advance.push_back(a);
  }
  const auto n = static_cast<FriBidiStrIndex>(chars.size());
  hb_unicode_funcs_t* funcs = hb_unicode_funcs_get_default();
  std::vector<FriBidiCharType> types(chars.size());
  fribidi_get_bidi_types(chars.data(), n, types.data());
  bool plain = true;
  for (size_t i = 0; i < chars.size(); ++i) {
    plain = plain && !FRIBIDI_IS_RTL(types[i]) && !FRIBIDI_IS_EXPLICIT_OR_ISOLATE_OR_BN_OR_NSM(types[i]) &&
            PlainScript(hb_unicode_script(funcs, chars[i])) && !IsMark(funcs, chars[i]);
  }
  // A wrapped line keeps its paragraph's direction.
  FriBidiParType base = paragraphBase_ > 0   ? FriBidiParType(FRIBIDI_PAR_LTR)
                        : paragraphBase_ < 0 ? FriBidiParType(FRIBIDI_PAR_RTL)
                                             : fribidi_get_par_direction(types.data(), n);
  if (paragraphBase_ == 0 && base != FRIBIDI_PAR_ON) paragraphBase_ = FRIBIDI_IS_RTL(base) ? -1 : 1;
  std::vector<FriBidiLevel> levels(chars.size(), 0);
  std::vector<FriBidiStrIndex> map(chars.size());
  std::iota(map.begin(), map.end(), 0);
  if (!plain || FRIBIDI_IS_RTL(base)) {
    std::vector<FriBidiBracketType> brackets(chars.size());
    fribidi_get_bracket_types(chars.data(), n, types.data(), brackets.data());
    FriBidiParType resolved = base;
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &resolved, levels.data()) == 0 ||
        fribidi_reorder_line(0, types.data(), n, 0, resolved, levels.data(), nullptr, map.data()) == 0) {
      std::fill(levels.begin(), levels.end(), FriBidiLevel(0));
      std::iota(map.begin(), map.end(), 0);
    }
  }
  if (plain && !FRIBIDI_IS_RTL(base)) {
    // Simple left-to-right text: one run of its characters.
    TextRun run;
    run.codes = text;
    double x = 0;
    for (size_t i = 0; i < chars.size(); ++i) {
      run.at.push_back(POINTL{static_cast<LONG>(std::lround(x)), 0});
      x += advance[i];
    }
    wide = x;
    if (!run.codes.empty()) runs.push_back(std::move(run));
    return false;
  }
  std::vector<FriBidiStrIndex> visual(chars.size());
  for (size_t k = 0; k < map.size(); ++k) visual[static_cast<size_t>(map[k])] = static_cast<FriBidiStrIndex>(k);

  // Each character's face and script: marks and common characters (spaces,
  // digits, punctuation) stay with the run before them where they can.
  std::vector<std::shared_ptr<zkeng::Font>> faces(chars.size());
  std::vector<hb_script_t> scripts(chars.size(), HB_SCRIPT_COMMON);
  for (size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    hb_script_t script = hb_unicode_script(funcs, c);
    const bool common = script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED || script == HB_SCRIPT_UNKNOWN;
    if (common && i > 0) script = scripts[i - 1];
    scripts[i] = script;
    if (common && i > 0 && faces[i - 1] && faces[i - 1]->GlyphOf(c) != 0) {
      faces[i] = faces[i - 1];
    } else {
      faces[i] = host_.FontFor(font_, c);
    }
  }
  for (size_t i = chars.size(); i-- > 1;) {
    if (scripts[i - 1] == HB_SCRIPT_COMMON || scripts[i - 1] == HB_SCRIPT_INHERITED ||
        scripts[i - 1] == HB_SCRIPT_UNKNOWN) {
      scripts[i - 1] = scripts[i];
    }
  }
  // A character no face has goes as it is, so that the engine draws and
  // counts its missing glyph.
  std::vector<bool> has(chars.size());
  for (size_t i = 0; i < chars.size(); ++i) has[i] = faces[i] && faces[i]->GlyphOf(chars[i]) != 0;

  // Runs of one level, face and script; shaped where the script needs it
  // or marks are to be placed.
  struct Item {
    size_t from, to;
    bool shaped;
  };
  std::vector<Item> items;
  for (size_t i = 0; i < chars.size();) {
    if (Steering(chars[i])) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool marks = IsMark(funcs, chars[i]);
    while (j < chars.size() && !Steering(chars[j]) && levels[j] == levels[i] && has[j] == has[i] &&
           faces[j] == faces[i] && scripts[j] == scripts[i]) {
      marks = marks || IsMark(funcs, chars[j]);
      ++j;
    }
    items.push_back(Item{i, j, has[i] && (marks || !PlainScript(scripts[i]))});
    i = j;
  }
  auto leftmost = [&](const Item& it) { return std::min(visual[it.from], visual[it.to - 1]); };
  std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) { return leftmost(a) < leftmost(b); });

  double x = 0;
  for (const Item& it : items) {
    TextRun run;
    const bool rtl = (levels[it.from] & 1) != 0;
    if (!it.shaped) {
      for (size_t k = 0; k < it.to - it.from; ++k) {
        const size_t i = rtl ? it.to - 1 - k : it.from + k;
        FriBidiChar c = chars[i];
        FriBidiChar mirrored = c;
        if (rtl && fribidi_get_mirror_char(c, &mirrored)) c = mirrored;
        AppendUtf16(run.codes, c);
        run.at.push_back(POINTL{static_cast<LONG>(std::lround(x)), 0});
        x += advance[i];
      }
    } else {
      Shaper& shaper = ShaperFor(faces[it.from]);
      hb_buffer_t* buffer = hb_buffer_create();
      // The whole line is the context, so that letters join across a run's
      // ends as they read.
      hb_buffer_add_utf32(buffer, chars.data(), static_cast<int>(chars.size()), static_cast<unsigned>(it.from),
                          static_cast<int>(it.to - it.from));
      hb_buffer_set_direction(buffer, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
      hb_buffer_set_script(buffer, scripts[it.from]);
      hb_buffer_guess_segment_properties(buffer);
      hb_shape(shaper.font, buffer, nullptr, 0);
      unsigned count = 0;
      const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
      const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, nullptr);
      // Font units to pixels at the em the text is set in.
      const double scale = double(font_.emHeight) * emScale_ * double(font_.widthScale) / shaper.unitsPerEm;
      for (unsigned g = 0; g < count; ++g) {
        run.codes.push_back(static_cast<char16_t>(std::min<uint32_t>(info[g].codepoint, 0xFFFF)));
        run.at.push_back(POINTL{static_cast<LONG>(std::lround(x + pos[g].x_offset * scale)),
                                static_cast<LONG>(-std::lround(pos[g].y_offset * scale))});
        x += pos[g].x_advance * scale;
      }
      hb_buffer_destroy(buffer);
      run.glyphs = true;
      run.family = faces[it.from]->Spec().family;
    }
    if (!run.codes.empty()) runs.push_back(std::move(run));
  }
  wide = x;
  return FRIBIDI_IS_RTL(base);
}

bool TextPager::NextChar(char32_t& c, std::string& error) {
  for (;;) {
    // Four bytes at hand, or the end of the input.
    while (end_ - at_ < 4 && !eof_) {
      std::memmove(buffer_.data(), buffer_.data() + at_, end_ - at_);
      end_ -= at_;
      at_ = 0;
      const long got = read_(buffer_.data() + end_, buffer_.size() - end_);
      if (got < 0) {
        error = std::string("cannot read the text: ") + std::strerror(errno);
        return false;
      }
      if (got == 0) eof_ = true;
      end_ += static_cast<size_t>(got);
    }
    if (at_ == end_) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + at_);
    const size_t left = end_ - at_;
    size_t n = 1;
    char32_t value = p[0];
    char32_t least = 0;
    if (p[0] >= 0xF0 && p[0] <= 0xF4) {
      n = 4, value = p[0] & 0x07, least = 0x10000;
    } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
      n = 3, value = p[0] & 0x0F, least = 0x800;
    } else if (p[0] >= 0xC2 && p[0] <= 0xDF) {
      n = 2, value = p[0] & 0x1F, least = 0x80;
    } else if (p[0] >= 0x80) {
      n = 0;
    }
    for (size_t k = 1; k < n; ++k) {
      if (k >= left || (p[k] & 0xC0) != 0x80) {
        n = 0;
        break;
      }
      value = value << 6 | (p[k] & 0x3F);
    }
    if (n == 0 || value < least || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) {
      error = "the text is not UTF-8 at line " + std::to_string(line_) + ", column " + std::to_string(column_ + 1);
      return false;
    }
    at_ += n;
    const bool first = first_;
    first_ = false;
    if (first && value == 0xFEFF) continue;  // a byte-order mark
    if (value == u'\n') {
      ++line_;
      column_ = 0;
    } else {
      ++column_;
    }
    c = value;
    return true;
  }
}

void TextPager::EndLine(bool paragraph) {
  auto e = std::make_unique<Event>();
  e->kind = Event::kLine;
  e->paragraphEnd = paragraph;
  e->text = Trimmed(std::move(text_));
  e->advances = std::move(advances_);
  e->advances.resize(std::min(e->advances.size(), e->text.size()));
  events_.push_back(std::move(e));
  text_.clear();
  advances_.clear();
  x_ = 0;
  spaceStart_ = wordStart_ = 0;
  dropped_ = 0;
  wrapped_ = false;
}

// The line is full: it ends before its last run of spaces, and the word
// after them starts the next line; a line with no such place ends where it
// is, breaking its word.
void TextPager::Wrap() {
  if (spaceStart_ > 0 && wordStart_ > spaceStart_ && wordStart_ <= text_.size()) {
    std::u16string carried = text_.substr(wordStart_);
    std::vector<double> advances(advances_.begin() + static_cast<std::ptrdiff_t>(wordStart_), advances_.end());
    text_.resize(spaceStart_);
    EndLine(false);
    text_ = std::move(carried);
    advances_ = std::move(advances);
    for (double a : advances_) x_ += a;
  } else {
    EndLine(false);
  }
}

void TextPager::Take(char32_t c) {
  if (c == u'\n') {
    EndLine();
    return;
  }
  if (c == u'\f') {
    if (!text_.empty()) EndLine();
    auto e = std::make_unique<Event>();
    e->kind = Event::kFormFeed;
    events_.push_back(std::move(e));
    text_.clear();
    advances_.clear();
    x_ = 0;
    spaceStart_ = wordStart_ = dropped_ = 0;
    wrapped_ = false;
    return;
  }
  if (IsSpace(c)) {
    // The spaces of a tab reach the next stop of eight spaces.
    const double to = c == u'\t' ? (std::floor(x_ / (space_ * 8) + 1e-9) + 1) * space_ * 8 : x_ + space_;
    if (wrapped_) {
      ++dropped_;  // a wrapped line starts at the margin
    } else if (to > width_ + 1e-6) {
      // Spaces reaching the edge end the line, and are not carried.
      EndLine(false);
      wrapped_ = true;
    } else {
      if (text_.empty() || text_.back() != u' ') spaceStart_ = text_.size();
      do {
        text_ += u' ';
        advances_.push_back(space_);
        x_ += space_;
      } while (x_ + space_ <= to + 0.001);
      wordStart_ = text_.size();
    }
  } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
    ++dropped_;  // control characters are left out
  } else {
    const double a = Advance(c);
    wrapped_ = false;
    if (x_ + a > width_ && !text_.empty()) Wrap();
    if (x_ + a > width_ && !text_.empty()) EndLine(false);
    if (c > 0xFFFF) {
      text_ += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      text_ += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      advances_.push_back(a);
      advances_.push_back(0.0);
    } else {
      text_ += static_cast<char16_t>(c);
      advances_.push_back(a);
    }
    x_ += a;
  }
  if (text_.size() + dropped_ >= kMaxLineUnits) {
    const bool wrapped = wrapped_;
    EndLine(false);
    wrapped_ = wrapped;
  }
}

bool TextPager::NextEvent(Event& event, std::string& error) {
  while (events_.empty()) {
    char32_t c = 0;
    if (!NextChar(c, error)) {
      if (!error.empty()) return false;
      if (!text_.empty()) EndLine();
      events_.push_back(std::make_unique<Event>());  // the end
      break;
    }
    if (c == 0) {
      error = "a NUL byte at line " + std::to_string(line_) + ", column " + std::to_string(column_) +
              ": this is not a text file";
      return false;
    }
    Take(c);
  }
  event = std::move(*events_.front());
  events_.pop_front();
  return true;
}

bool TextPager::Next(TextPage& page, std::string& error) {
  page.clear();
  error.clear();
  if (!started_ && !Start(error)) return false;
  if (finished_) return false;
  int64_t slot = 0;
  for (;;) {
    if (held_) {
      // Blank lines before a line take their places first, on this page
      // and the next ones.
      const uint64_t room = static_cast<uint64_t>(linesPerPage_ - slot);
      const uint64_t blank = std::min(blanks_, room);
      blanks_ -= blank;
      slot += static_cast<int64_t>(blank);
      if (slot >= linesPerPage_) break;
      const int64_t y = int64_t{marginY_} + ascent_ + slot * int64_t{pitch_};
      TextLine line;
      line.text = std::move(*held_);
      held_.reset();
      double wide = 0;
      const bool rightToLeft = Arrange(line.text, heldAdvances_, line.runs, wide);
      if (heldEndsParagraph_) paragraphBase_ = 0;
      LONG x = marginX_;
      // A right-to-left paragraph ends at the right margin.
      if (rightToLeft) x += static_cast<LONG>(std::max<long>(0, std::lround(width_ - wide)));
      line.origin = POINTL{x, static_cast<LONG>(y)};
      page.push_back(std::move(line));
      ++slot;
      continue;
    }
    Event e;
    if (!NextEvent(e, error)) {
      finished_ = true;
      page.clear();
      return false;
    }
    if (e.kind == Event::kLine) {
      if (!e.text.empty()) {
        held_ = std::move(e.text);
        heldAdvances_ = std::move(e.advances);
        heldEndsParagraph_ = e.paragraphEnd;
      } else if (++blanks_ > static_cast<uint64_t>(linesPerPage_) * static_cast<uint64_t>(maxPages_)) {
        // Blank lines alone beyond every page there may be: a runaway input.
        error = TooManyPages(maxPages_);
        finished_ = true;
        page.clear();
        return false;
      }
      continue;
    }
    // Blank lines before a form feed or the end make no page.
    blanks_ = 0;
    if (e.kind == Event::kEnd) {
      finished_ = true;
      // A form feed at the very end leaves no blank page behind.
      if (slot == 0 && pages_ > 0) return false;
    }
    break;
  }
  if (pages_ >= maxPages_) {
    error = TooManyPages(maxPages_);
    finished_ = true;
    page.clear();
    return false;
  }
  ++pages_;
  return true;
}

bool LayOutText(zkeng::Host& host, const std::string& utf8, const zkeng::FontSpec& font,
                std::vector<TextPage>& pages, std::string& error, int maxPages) {
  pages.clear();
  size_t at = 0;
  TextPager pager(host, font, [&](char* buffer, size_t size) {
    const size_t n = std::min(size, utf8.size() - at);
    std::memcpy(buffer, utf8.data() + at, n);
    at += n;
    return static_cast<long>(n);
  }, maxPages);
  TextPage page;
  while (pager.Next(page, error)) pages.push_back(std::move(page));
  return error.empty();
}

bool DrawTextPage(zkeng::Host& host, const zkeng::FontSpec& font, const TextPage& page) {
  for (const TextLine& line : page) {
    for (const TextRun& run : line.runs) {
      zkeng::Host::TextOptions options;
      options.glyphIndices = run.glyphs;
      for (const POINTL& p : run.at) options.positions.push_back(POINTL{line.origin.x + p.x, line.origin.y + p.y});
      zkeng::FontSpec face = font;
      if (!run.family.empty()) face.family = run.family;
      if (!host.TextOut(face, run.codes, line.origin, zkeng::BrushSpec::Solid(0), options)) return false;
    }
  }
  return true;
}

std::string ShownName(const std::string& bytes) {
  std::string shown;
  auto escape = [&](unsigned char b) {
    static const char kHex[] = "0123456789abcdef";
    shown += "\\x";
    shown += kHex[b >> 4];
    shown += kHex[b & 15];
  };
  for (size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    size_t n = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
    if (n > 1 && i + n <= bytes.size()) {
      char32_t v = b & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
      for (size_t k = 1; k < n && n; ++k) {
        const auto t = static_cast<unsigned char>(bytes[i + k]);
        if ((t & 0xC0) != 0x80) {
          n = 0;
          break;
        }
        v = v << 6 | (t & 0x3F);
      }
      const char32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
      if (n && (v < least || v > 0x10FFFF || (v >= 0xD800 && v < 0xE000))) n = 0;
    } else if (n > 1) {
      n = 0;
    }
    if (n == 0 || (n == 1 && (b < 0x20 || b == 0x7F))) {
      escape(b);
      ++i;
    } else {
      shown.append(bytes, i, n);
      i += n;
    }
  }
  return shown;
}

}  // namespace zkdoc
