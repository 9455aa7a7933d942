// Screen drawing: memory contexts and bitmaps, raster operations, flood
// fill, mapping modes, saved states, fonts; and the resource form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/uires.h"
#include "platform/ui/uiscript.h"
#include "platform/ui/wingdi.h"

namespace {
namespace uidraw_test {

// A memory context over a colour bitmap, cleaned up with it.
struct Canvas {
  explicit Canvas(int w = 16, int h = 16, bool mono = false) {
    HDC screen = GetDC(nullptr);
    dc = CreateCompatibleDC(screen);
    // The bitmap is made from the screen context, not from dc: a new memory context holds a
    // one-pixel monochrome bitmap, so a bitmap compatible with it would be monochrome too.
    bitmap = mono ? CreateBitmap(w, h, 1, 1, nullptr) : CreateCompatibleBitmap(screen, w, h);
    // The bitmap the context was created with is kept, because the destructor needs something to
    // select in place of ours.
    old = SelectObject(dc, bitmap);
    ReleaseDC(nullptr, screen);
  }
  ~Canvas() {
    // The order matters. A bitmap that is still selected cannot be deleted, so the first one goes
    // back in before DeleteObject, and the context goes last.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  // The default rectangle fits the default 16 by 16 canvas; tests with a larger canvas pass their
  // own. Right and bottom are exclusive, so {4, 4, 8, 8} paints pixels 4 to 7 on both axes.
  void Fill(COLORREF c, RECT r = {0, 0, 16, 16}) {
    HBRUSH b = CreateSolidBrush(c);
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old;
};

TEST(UiDrawing, BlockTransfersCombinePixelsByTheirOperation) {
  struct Case {
    // Operands that an operation does not read are left at 0. Expected values follow channel by
    // channel: for SRCINVERT red is 0xF0 ^ 0xFF = 0x0F, and for SRCAND red is 0xF0 & 0x3C = 0x30.
    DWORD rop;
    COLORREF dst, src, pattern, expected;
  } const cases[] = {
      {SRCCOPY, RGB(1, 2, 3), RGB(200, 100, 50), 0, RGB(200, 100, 50)},
      {SRCINVERT, RGB(0xF0, 0x0F, 0xFF), RGB(0xFF, 0xFF, 0x0F), 0, RGB(0x0F, 0xF0, 0xF0)},
      {SRCAND, RGB(0xF0, 0x0F, 0xFF), RGB(0x3C, 0x3C, 0x0F), 0, RGB(0x30, 0x0C, 0x0F)},
      {SRCPAINT, RGB(0xF0, 0x00, 0x01), RGB(0x0F, 0x10, 0x02), 0, RGB(0xFF, 0x10, 0x03)},
      {NOTSRCCOPY, 0, RGB(0xFF, 0x00, 0x80), 0, RGB(0x00, 0xFF, 0x7F)},
      {DSTINVERT, RGB(0xFF, 0x00, 0x80), 0, 0, RGB(0x00, 0xFF, 0x7F)},
      {PATCOPY, RGB(9, 9, 9), 0, RGB(10, 20, 30), RGB(10, 20, 30)},
      {PATINVERT, RGB(0xFF, 0x0F, 0x00), 0, RGB(0x0F, 0x0F, 0x0F), RGB(0xF0, 0x00, 0x0F)},
      {BLACKNESS, RGB(9, 9, 9), 0, 0, RGB(0, 0, 0)},
      {WHITENESS, RGB(9, 9, 9), 0, 0, RGB(255, 255, 255)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rop);
    Canvas dst, src;
    dst.Fill(c.dst);
    src.Fill(c.src);
    // The pattern operand is the brush selected into the destination, so it is set up for each
    // case, even for operations that ignore it.
    HBRUSH pattern = CreateSolidBrush(c.pattern);
    HGDIOBJ was = SelectObject(dst.dc, pattern);
    // A 4 by 4 block at (2, 2) covers pixels 2 to 5, so (5, 5) is the last one changed and (1, 1)
    // and (6, 6) are its nearest diagonal neighbours outside.
    EXPECT_TRUE(BitBlt(dst.dc, 2, 2, 4, 4, src.dc, 0, 0, c.rop));
    EXPECT_EQ(GetPixel(dst.dc, 2, 2), c.expected);
    EXPECT_EQ(GetPixel(dst.dc, 5, 5), c.expected);
    EXPECT_EQ(GetPixel(dst.dc, 6, 6), c.dst);  // outside the block
    EXPECT_EQ(GetPixel(dst.dc, 1, 1), c.dst);
    // The old brush goes back first, so that the pattern is no longer in use when it is deleted.
    SelectObject(dst.dc, was);
    DeleteObject(pattern);
  }
  Canvas a;
  EXPECT_FALSE(BitBlt(a.dc, 0, 0, 1, 1, a.dc, 0, 0, 0x00123456));  // an operation we do not know
  EXPECT_FALSE(PatBlt(a.dc, 0, 0, 1, 1, SRCCOPY));                 // needs a source
}

TEST(UiDrawing, MaskedDrawingWithAMonochromeMaskKeepsTheBackground) {
  // The picture-over-background sequence: the mask is made from the
  // picture's background colour, then XOR, AND, XOR.
  Canvas picture, mask(16, 16, true), screen;
  picture.Fill(RGB(128, 128, 0));
  picture.Fill(RGB(0, 0, 255), RECT{4, 4, 8, 8});
  // Copying colour to monochrome turns pixels equal to the source's background colour white and
  // the others black. Naming the picture's surround here gives a mask that is white around the
  // blue square and black on it.
  SetBkColor(picture.dc, RGB(128, 128, 0));
  BitBlt(mask.dc, 0, 0, 16, 16, picture.dc, 0, 0, SRCCOPY);
  EXPECT_EQ(GetPixel(mask.dc, 0, 0), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(mask.dc, 5, 5), RGB(0, 0, 0));
  screen.Fill(RGB(212, 208, 200));
  // Copying monochrome to colour goes the other way: white bits take the destination's background
  // colour and black bits its text colour. White and black are therefore needed for the AND to
  // keep or clear whole pixels.
  SetBkColor(screen.dc, RGB(255, 255, 255));
  SetTextColor(screen.dc, RGB(0, 0, 0));
  // Around the square the two XORs cancel: red goes 212 ^ 128 = 84, stays 84 under the white mask,
  // and 84 ^ 128 = 212 again. On the square the black mask clears the pixel to 0, and the last XOR
  // puts the picture's colour there.
  BitBlt(screen.dc, 0, 0, 16, 16, picture.dc, 0, 0, SRCINVERT);
  BitBlt(screen.dc, 0, 0, 16, 16, mask.dc, 0, 0, SRCAND);
  BitBlt(screen.dc, 0, 0, 16, 16, picture.dc, 0, 0, SRCINVERT);
  EXPECT_EQ(GetPixel(screen.dc, 0, 0), RGB(212, 208, 200));
  EXPECT_EQ(GetPixel(screen.dc, 5, 5), RGB(0, 0, 255));
}

TEST(UiDrawing, FloodFillStopsAtTheRegionItWasGiven) {
  Canvas c;
  c.Fill(RGB(255, 255, 255));
  // A black frame splits the canvas in an inside and an outside.
  HBRUSH black = CreateSolidBrush(0);
  // The frame is one pixel wide and lies inside the rectangle, on rows and columns 4 and 11. That
  // leaves 5 to 10 as the inside.
  RECT frame{4, 4, 12, 12};
  FrameRect(c.dc, &frame, black);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  SelectObject(c.dc, red);
  // A surface fill spreads over connected pixels of the named colour. It starts on white inside
  // the frame, so the black pixels hold it there and the white outside is untouched.
  EXPECT_TRUE(ExtFloodFill(c.dc, 6, 6, RGB(255, 255, 255), FLOODFILLSURFACE));
  EXPECT_EQ(GetPixel(c.dc, 6, 6), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 4, 4), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 1, 1), RGB(255, 255, 255));
  // Filling to a border colour crosses everything but that colour.
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  SelectObject(c.dc, blue);
  // This fill starts outside, goes round the frame to the far corner and cannot get past the
  // black, so the inside stays red.
  EXPECT_TRUE(ExtFloodFill(c.dc, 0, 0, RGB(0, 0, 0), FLOODFILLBORDER));
  EXPECT_EQ(GetPixel(c.dc, 15, 15), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(c.dc, 6, 6), RGB(255, 0, 0));
  // A start outside the region it names fills nothing.
  EXPECT_FALSE(ExtFloodFill(c.dc, 4, 4, RGB(255, 255, 255), FLOODFILLSURFACE));
  // The blue brush is still selected and has to be replaced before it is deleted. The red one was
  // already displaced when blue was selected.
  SelectObject(c.dc, GetStockObject(WHITE_BRUSH));
  DeleteObject(black);
  DeleteObject(red);
  DeleteObject(blue);
}

TEST(UiDrawing, ShapesFillWithTheBrushAndOutlineWithThePen) {
  Canvas c(20, 20);
  c.Fill(RGB(255, 255, 255), RECT{0, 0, 20, 20});
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 255));
  HBRUSH brush = CreateSolidBrush(RGB(0, 255, 0));
  HGDIOBJ oldPen = SelectObject(c.dc, pen), oldBrush = SelectObject(c.dc, brush);
  // The outline runs along rows and columns 2 and 9, as the right and bottom edges at 10 are
  // exclusive.
  ASSERT_TRUE(Rectangle(c.dc, 2, 2, 10, 10));
  EXPECT_EQ(GetPixel(c.dc, 2, 2), RGB(0, 0, 255));   // the outline's corner
  EXPECT_EQ(GetPixel(c.dc, 9, 9), RGB(0, 0, 255));   // right and bottom are inside
  EXPECT_EQ(GetPixel(c.dc, 10, 10), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(c.dc, 5, 5), RGB(0, 255, 0));
  const POINT triangle[] = {{12, 12}, {19, 12}, {12, 19}};
  // Without a pen the polygon has no outline, so the green pixel checked below can come only from
  // the brush. The long side lies on x + y = 31: (13, 13) adds up to 26 and is inside, (18, 18)
  // adds up to 36 and is outside.
  SelectObject(c.dc, GetStockObject(NULL_PEN));
  ASSERT_TRUE(Polygon(c.dc, triangle, 3));
  EXPECT_EQ(GetPixel(c.dc, 13, 13), RGB(0, 255, 0));
  EXPECT_EQ(GetPixel(c.dc, 18, 18), RGB(255, 255, 255));
  // A line leaves out its last pixel.
  SelectObject(c.dc, pen);
  MoveToEx(c.dc, 0, 0, nullptr);
  LineTo(c.dc, 5, 0);
  EXPECT_EQ(GetPixel(c.dc, 4, 0), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(c.dc, 5, 0), RGB(255, 255, 255));
  // Pen and brush are put back before the deletes, which are expected to succeed only because
  // nothing uses the objects any more.
  SelectObject(c.dc, oldPen);
  SelectObject(c.dc, oldBrush);
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_TRUE(DeleteObject(brush));
}

TEST(UiDrawing, MappingSavedStatesAndClipping) {
  Canvas c(40, 20);
  c.Fill(RGB(255, 255, 255), RECT{0, 0, 40, 20});
  // Isotropic: the smaller scale serves both axes.
  int saved = SaveDC(c.dc);
  EXPECT_EQ(saved, 1);
  // The mode comes before the extents, since MM_TEXT has fixed extents and ignores attempts to set
  // them.
  SetMapMode(c.dc, MM_ISOTROPIC);
  SetWindowExtEx(c.dc, 100, 100, nullptr);
  // The axes would scale by 40/100 = 0.4 and 20/100 = 0.2. The smaller, 0.2, is used for both, so
  // logical (100, 100) becomes device (20, 20).
  SetViewportExtEx(c.dc, 40, 20, nullptr);
  POINT p{100, 100};
  LPtoDP(c.dc, &p, 1);
  EXPECT_EQ(p.x, 20);
  EXPECT_EQ(p.y, 20);
  IntersectClipRect(c.dc, 0, 0, 50, 50);  // logical: device 0..10
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  RECT all{0, 0, 100, 100};
  FillRect(c.dc, &all, red);
  // A level of -1 restores the most recently saved state, here the one from before the mapping
  // mode and the clip were set.
  EXPECT_TRUE(RestoreDC(c.dc, -1));
  EXPECT_EQ(GetMapMode(c.dc), MM_TEXT);
  EXPECT_EQ(GetPixel(c.dc, 9, 9), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(c.dc, 10, 10), RGB(255, 255, 255));  // clipped away
  // The clip went with the state.
  FillRect(c.dc, &all, red);
  EXPECT_EQ(GetPixel(c.dc, 30, 15), RGB(255, 0, 0));
  EXPECT_FALSE(RestoreDC(c.dc, 1));  // nothing left to restore
  DeleteObject(red);
}

TEST(UiDrawing, OversizedBitmapsAndStaleHandlesAreRefused) {
  HDC screen = GetDC(nullptr);
  // One negative side, two single sides that are too long, and one case where the sides are
  // shorter but the area is 400 million pixels.
  struct Size {
    int w, h;
  } const sizes[] = {{-1, 4}, {40000, 1}, {1, 40000}, {20000, 20000}};
  for (const auto& s : sizes) {
    // The last error is cleared before the call, so a value other than 0 afterwards must come from
    // this refusal.
    SetLastError(0);
    EXPECT_EQ(CreateCompatibleBitmap(screen, s.w, s.h), nullptr) << s.w << "x" << s.h;
    EXPECT_NE(GetLastError(), 0u);
  }
  HBRUSH b = CreateSolidBrush(0);
  ASSERT_TRUE(DeleteObject(b));
  SetLastError(0);
  EXPECT_FALSE(DeleteObject(b));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  RECT r{0, 0, 1, 1};
  EXPECT_EQ(FillRect(screen, &r, b), 0);
  // A deleted context gets each call's own failure value: null, CLR_INVALID and 0. The screen
  // context still answers 96, so the 0 belongs to the stale handle.
  HDC gone = CreateCompatibleDC(screen);
  DeleteDC(gone);
  EXPECT_EQ(SelectObject(gone, GetStockObject(BLACK_PEN)), nullptr);
  EXPECT_EQ(GetPixel(gone, 0, 0), CLR_INVALID);
  EXPECT_EQ(GetDeviceCaps(gone, LOGPIXELSY), 0);
  EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), 96);
  // A bitmap selected into a context is not deleted under it.
  Canvas c;
  EXPECT_FALSE(DeleteObject(c.bitmap));
  // Blocks and outlines far larger than the surface cost only the surface.
  Canvas src;
  src.Fill(RGB(1, 2, 3));
  // The far edge is -2000000000 + 2100000000 = 100000000, which still fits in 32 bits, so the
  // block spans the whole canvas.
  EXPECT_TRUE(BitBlt(c.dc, -2000000000, -2000000000, 2100000000, 2100000000, src.dc, 0, 0, SRCCOPY));
  EXPECT_TRUE(PatBlt(c.dc, 0, 0, 2000000000, 2000000000, WHITENESS));
  EXPECT_EQ(GetPixel(c.dc, 15, 15), RGB(255, 255, 255));
  // This rectangle is 4000000000 wide, more than a signed 32-bit number holds (2147483647), so its
  // width cannot be worked out as a plain LONG.
  RECT huge{-2000000000, -2000000000, 2000000000, 2000000000};
  EXPECT_TRUE(DrawFocusRect(c.dc, &huge));
  ReleaseDC(nullptr, screen);
}

TEST(UiDrawing, FontsMeasureAndTurnAsAsked) {
  Canvas c(200, 200);
  c.Fill(RGB(255, 255, 255), RECT{0, 0, 200, 200});
  LOGFONTW lf{};
  // A negative height asks for the height of the characters rather than of the cell. The line is
  // therefore expected to be at least 20 high.
  lf.lfHeight = -20;
  std::u16string face = u"Arial";
  // The structure was zeroed, so the five letters copied here are still followed by a terminator.
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  HFONT upright = CreateFontIndirectW(&lf);
  // Escapement counts tenths of a degree, anticlockwise: 900 is a quarter turn.
  lf.lfEscapement = 900;
  HFONT turned = CreateFontIndirectW(&lf);
  SelectObject(c.dc, upright);
  SIZE one{}, two{};
  GetTextExtentPoint32W(c.dc, u"Wm", 2, &one);
  GetTextExtentPoint32W(c.dc, u"WmWm", 4, &two);
  EXPECT_EQ(two.cx, 2 * one.cx);
  EXPECT_GE(one.cy, 20);
  SetTextCharacterExtra(c.dc, 3);
  GetTextExtentPoint32W(c.dc, u"WmWm", 4, &two);
  // The extra spacing is added once per character, the last one included: 4 x 3 = 12. The earlier
  // width was measured without it.
  EXPECT_EQ(two.cx, 2 * one.cx + 12);
  SetTextCharacterExtra(c.dc, 0);
  // Text turned by 90 degrees runs upwards from its start.
  SelectObject(c.dc, turned);
  SetBkMode(c.dc, TRANSPARENT);
  TextOutW(c.dc, 100, 150, u"MMMMM", 5);
  // The text starts at (100, 150). Turned upwards it must leave ink above row 140 and none beyond
  // column 130, where five wide letters written level would reach.
  int inkAbove = 0, inkRight = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) {
      if (GetPixel(c.dc, x, y) == RGB(255, 255, 255)) continue;
      inkAbove += y < 140;
      inkRight += x > 130;
    }
  EXPECT_GT(inkAbove, 100);
  EXPECT_EQ(inkRight, 0);
  SelectObject(c.dc, GetStockObject(DEFAULT_GUI_FONT));
  DeleteObject(upright);
  DeleteObject(turned);
}

// Rows of a canvas that hold ink.
std::vector<bool> InkedRows(const Canvas& c, int width, int height) {
  std::vector<bool> rows(static_cast<size_t>(height), false);
  // A row is left as soon as one pixel differs from white, so the canvas must have been filled
  // with white first.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width && !rows[static_cast<size_t>(y)]; ++x)
      rows[static_cast<size_t>(y)] = GetPixel(c.dc, x, y) != RGB(255, 255, 255);
  return rows;
}

// Counts the rows where ink begins: no, yes, yes, no, yes gives 2. Two lines of text count as two
// only if an empty row lies between them.
int Bands(const std::vector<bool>& rows) {
  int bands = 0;
  for (size_t y = 0; y < rows.size(); ++y) bands += rows[y] && (y == 0 || !rows[y - 1]);
  return bands;
}

// Text wraps at word breaks within the width and at line ends; one line
// stays one line; the measured rectangle holds every line.
TEST(UiDrawing, TextBreaksBetweenWordsAndAtLineEnds) {
  const std::u16string words = u"one two three four five six seven";
  HDC screen = GetDC(nullptr);
  SelectObject(screen, GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW tm{};
  GetTextMetricsW(screen, &tm);
  // As wide as the first four words: the other three make the second line.
  SIZE four{};
  GetTextExtentPoint32W(screen, u"one two three four", 18, &four);
  ReleaseDC(nullptr, screen);
  // Two pixels of slack keep the fourth word on the first line. Five line heights leave room for
  // more lines than the cases expect, so a surplus line would show up in the count.
  const int width = static_cast<int>(four.cx) + 2, height = static_cast<int>(tm.tmHeight) * 5;
  struct Case {
    const char* what;
    std::u16string text;
    UINT format;
    // The long word is wider than the canvas: it is not split but takes a line to itself, with "a"
    // before it and "b" after it, which makes 3.
    int lines;
  } cases[] = {
      {"wrapped", words, DT_LEFT | DT_WORDBREAK, 2},
      {"one line", words, DT_LEFT | DT_SINGLELINE, 1},
      {"line ends", u"one\r\ntwo\nthree", DT_LEFT, 3},
      {"a long word alone", u"a " + std::u16string(40, u'W') + u" b", DT_LEFT | DT_WORDBREAK, 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Canvas c(width, height);
    c.Fill(RGB(255, 255, 255), RECT{0, 0, width, height});
    SelectObject(c.dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(c.dc, TRANSPARENT);
    RECT r{0, 0, width, height};
    const int drawn = DrawTextW(c.dc, k.text.c_str(), static_cast<int>(k.text.size()), &r, k.format);
    EXPECT_EQ(drawn, static_cast<int>(tm.tmHeight) * k.lines);
    EXPECT_EQ(Bands(InkedRows(c, width, height)), k.lines);
    // With DT_CALCRECT nothing is drawn. The width given is the limit for wrapping, and the
    // bottom, starting at 0, is moved down to the height of the text.
    RECT measured{0, 0, width, 0};
    DrawTextW(c.dc, k.text.c_str(), static_cast<int>(k.text.size()), &measured, k.format | DT_CALCRECT);
    EXPECT_EQ(measured.bottom, static_cast<LONG>(tm.tmHeight) * k.lines);
  }
}

int CollectFamily(const LOGFONTW* lf, const TEXTMETRICW*, DWORD type, LPARAM out) {
  auto* names = reinterpret_cast<std::vector<std::u16string>*>(out);
  names->emplace_back(lf->lfFaceName);
  // A result of 0 stops the enumeration, and the enumeration returns the last result. The 1
  // expected by the test thus means that no family of another type was met.
  return type == TRUETYPE_FONTTYPE;
}

TEST(UiDrawing, TheScreenOffersTrueTypeFamiliesIncludingAJapaneseOne) {
  HDC screen = GetDC(nullptr);
  std::vector<std::u16string> names;
  EXPECT_EQ(EnumFontFamiliesW(screen, nullptr, CollectFamily, reinterpret_cast<LPARAM>(&names)), 1);
  EXPECT_NE(std::find(names.begin(), names.end(), u"DejaVu Sans"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), u"IPAGothic"), names.end());
  names.clear();
  // The name is asked for in lower case and comes back in the font's own spelling. The list was
  // cleared first, so this must be the sole entry.
  EnumFontFamiliesW(screen, u"dejavu serif", CollectFamily, reinterpret_cast<LPARAM>(&names));
  EXPECT_EQ(names, std::vector<std::u16string>{u"DejaVu Serif"});
  // Japanese text draws with the Japanese face: its glyphs leave ink.
  Canvas c(80, 40);
  c.Fill(RGB(255, 255, 255), RECT{0, 0, 80, 40});
  LOGFONTW lf{};
  lf.lfHeight = -24;
  // No face name is given, so the character set is what leads to a font with Japanese glyphs.
  lf.lfCharSet = SHIFTJIS_CHARSET;
  HFONT jp = CreateFontIndirectW(&lf);
  SelectObject(c.dc, jp);
  TextOutW(c.dc, 2, 2, u"\u65E5\u672C", 2);
  int ink = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 80; ++x) ink += GetPixel(c.dc, x, y) != RGB(255, 255, 255);
  EXPECT_GT(ink, 50);
  SelectObject(c.dc, GetStockObject(DEFAULT_GUI_FONT));
  DeleteObject(jp);
  ReleaseDC(nullptr, screen);
}

// ---- the resource form -----------------------------------------------------------------

HINSTANCE const kModule = reinterpret_cast<HINSTANCE>(0x7A000020);

TEST(UiResources, WrittenResourcesReadBackThroughTheWindowsCalls) {
  zkui::ResourceWriter w;
  w.AddString(5, u"Version ");
  w.AddString(6, u"");
  w.AddCursor(11270, 32649);
  zkui::DialogTemplate d;
  d.title = u"About This Driver";
  // The position and size are all different (1, 2, 3, 4), so a mix-up with the last of them would
  // show when cy is read back as 4.
  d.items.push_back(zkui::DialogItemTemplate{0x50010000, 0, 1, 2, 3, 4, 11521, u"Static", u"x"});
  w.AddDialog(11520, d);
  zkui::RegisterResources(kModule, w.Bytes());
  WCHAR buf[16];
  EXPECT_EQ(LoadStringW(kModule, 5, buf, 16), 8);
  EXPECT_EQ(std::u16string(buf), u"Version ");
  // Four units hold three letters and the terminator; the count returned leaves the terminator
  // out.
  EXPECT_EQ(LoadStringW(kModule, 5, buf, 4), 3);  // cut to the buffer
  EXPECT_EQ(std::u16string(buf), u"Ver");
  // Size 0: a pointer to the text itself.
  const WCHAR* direct = nullptr;
  // For size 0 the buffer argument is really the address of a pointer, hence the cast. The text is
  // read with the returned length of 8, not up to a terminator.
  EXPECT_EQ(LoadStringW(kModule, 5, reinterpret_cast<LPWSTR>(&direct), 0), 8);
  EXPECT_EQ(std::u16string(direct, 8), u"Version ");
  SetLastError(0);
  // A missing string and an empty one both return 0. The last error tells the missing one apart,
  // and the buffer is still made an empty string.
  EXPECT_EQ(LoadStringW(kModule, 7, buf, 16), 0);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(LoadStringW(kModule, 6, buf, 16), 0);  // present and empty
  zkui::DialogTemplate back;
  ASSERT_TRUE(zkui::LoadDialogTemplate(kModule, MAKEINTRESOURCEW(11520), &back));
  EXPECT_EQ(back.title, u"About This Driver");
  ASSERT_EQ(back.items.size(), 1u);
  EXPECT_EQ(back.items[0].id, 11521);
  EXPECT_EQ(back.items[0].cy, 4);
  EXPECT_NE(LoadCursorW(kModule, MAKEINTRESOURCEW(11270)), nullptr);
  EXPECT_EQ(LoadCursorW(kModule, MAKEINTRESOURCEW(11271)), nullptr);
  EXPECT_EQ(LoadBitmapW(kModule, MAKEINTRESOURCEW(2200)), nullptr);
  // A handle nobody loaded has no resources, and is never followed.
  EXPECT_EQ(LoadStringW(reinterpret_cast<HINSTANCE>(0x7A0000F0), 5, buf, 16), 0);
  // The registration outlives the writer and the test body, so it is taken back by hand.
  zkui::UnregisterResources(kModule);
}

TEST(UiResources, MalformedFormsAreRefusedWithTheirReason) {
  zkui::ResourceWriter w;
  w.AddString(1, u"abc");
  std::vector<uint8_t> good = w.Bytes();
  // Works on a fresh copy for each case and overwrites in place without growing it, so the patch
  // has to fit within the good form.
  auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<ptrdiff_t>(at));
    return b;
  };
  // Numbers in the form have their low byte first: {2, 0} reads as 2, and {0xFF, 0xFF, 0xFF, 0x7F}
  // as 2147483647. The count and lengths must be checked against the bytes present before they are
  // used.
  struct Case {
    std::vector<uint8_t> bytes;
    std::string reason;
  } const cases[] = {
      {{}, "not a resource form"},
      {patched(0, {'Z', 'K', 'R', 'X'}), "not a resource form"},
      {patched(4, {2, 0}), "resource form of version 2"},
      {patched(8, {0xFF, 0xFF, 0xFF, 0x7F}), "resource count 2147483647 beyond the bytes"},
      {patched(16, {0xFF, 0, 0, 0}), "resource 0 runs past the end"},
      {std::vector<uint8_t>(good.begin(), good.end() - 1), "resource 0 runs past the end"},
  };
  for (const auto& c : cases) {
    zkui::ResourceSet set;
    std::string reason;
    EXPECT_FALSE(set.Parse(c.bytes, &reason));
    EXPECT_EQ(reason, c.reason);
    // A refused form leaves the set empty, even where the head was readable.
    EXPECT_TRUE(set.Find(zkui::kStringResource, 1).empty());
  }
  zkui::ResourceSet set;
  std::string reason;
  // The unpatched bytes parse, which shows that the refusals above come from the patches.
  ASSERT_TRUE(set.Parse(good, &reason));
  // A string whose count runs past its entry.
  std::u16string text;
  // The count says 9 characters, but only the one 'a' follows it.
  EXPECT_FALSE(zkui::ParseString(std::vector<uint8_t>{9, 0, 'a', 0}, &text, &reason));
  zkui::DialogTemplate d;
  EXPECT_FALSE(zkui::ParseDialog(std::vector<uint8_t>(30, 0xFF), &d, &reason));
}

}  // namespace uidraw_test
}  // namespace
