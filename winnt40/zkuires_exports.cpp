// ZKUIRES, the user-interface resource module that configuration feature
// 401 names: the dialog templates of the pages and dialogs of the page set,
// the strings the user-interface library loads, and a version resource
// whose translation names the module's code page. Its resource form is
// written by the window system of the program that loads it.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/ui/uires.h"
#include "platform/ui/wingdi.h"
#include "winnt40/zkuirescolor.h"
#include "winnt40/zkuireseffects.h"
#include "winnt40/zkuirespaper.h"
#include "winnt40/zkuiresrules.h"

namespace {

struct StringEntry {
  uint16_t id;
  const char16_t* text;
};

constexpr StringEntry kStrings[] = {
    {5100, u"Incompatible Options"},
    {10120, u"Custom Size"},
    {11015, u"Version "},
    {11016, u"4.14.6190.12"},
    {11032, u"Off"},
    {11033, u"Letter (Left Binding)"},
    {11034, u"11x17 (Left Binding)"},
    {11035, u"A4 (Left Binding)"},
    {11036, u"A3 (Left Binding)"},
    {11037, u"Letter (Right Binding)"},
    {11038, u"11x17 (Right Binding)"},
    {11039, u"A4 (Right Binding)"},
    {11040, u"A3 (Right Binding)"},
    {11047, u"Right, then Down"},
    {11048, u"Down, then Right"},
    {11049, u"Left, then Down"},
    {11050, u"Down, then Left"},
    {11051, u"4"},
    {11056, u"Quick Sets"},
    {11057, u"Please type a name for the new Quick Set:"},
    {12001, u"Invalid DEVMODE structure"},
    {12002, u"Invalid resolution"},
    {12003, u"Paper size not supported on the device"},
    {12004, u"Mismatch: User selected a tray that has not been installed."},
    {12005, u"Mismatch: User selected duplexing when duplex unit not installed."},
    {12006, u"Mismatch: User selected collation when Printer Based Collation not enabled."},
    {11901, u"Feature Tip"},
    {13551, u"Text"},
    {13552, u"Graphics"},
    {13553, u"Photos"},
    {13620, u"v1.0"},
    {14000, u"(base)"},
    {14001, u"96 MB"},
    {14002, u"160 MB"},
};

// ------------------------------------------------------------ dialogs

// The dry-time tip (13700) says what tip 5305 says.
constexpr const char16_t* kDryTimeTip =
    u"Provides same print quality as the Normal mode but with longer dry time. This ensures the ink dries "
    u"completely before stacking the next page. Recommended mode if you are not attending to the print job.";

// How a control looks. A tip button is a small owner-drawn button at the
// right edge of the row of the control before it.
enum class Kind { kLabel, kButton, kOwnerButton, kCheck, kRadio, kCombo, kEditCombo, kList, kEdit, kSpin, kGroup,
                  kPicture, kTip, kRow, kScroll, kOwnerCombo, kKeyList };

struct Control {
  WORD id;
  Kind kind;
  const char16_t* text;
  uint8_t span;  // half columns: 1 or 2
  uint8_t rows;  // height in rows
};

constexpr WORD kNoId = 0xFFFF;
constexpr SHORT kWidth = 262, kRow = 14, kMargin = 6, kTipSize = 12;
constexpr SHORT kColumn = (kWidth - 3 * kMargin - kTipSize) / 2;

Control C(WORD id, Kind kind, const char16_t* text = u"", uint8_t span = 1, uint8_t rows = 1) {
  return {id, kind, text, span, rows};
}
Control L(const char16_t* text, WORD id = kNoId) { return C(id, Kind::kLabel, text); }
Control Tip(WORD id) { return C(id, Kind::kTip, u"", 0); }
Control Row() { return C(0, Kind::kRow, u"", 0, 0); }
Control Ok() { return C(IDOK, Kind::kButton, u"OK"); }
Control Cancel() { return C(IDCANCEL, Kind::kButton, u"Cancel"); }
Control Help() { return C(9, Kind::kButton, u"&Help"); }

zkui::DialogItemTemplate Item(const Control& c, SHORT x, SHORT y, SHORT cx, SHORT cy) {
  zkui::DialogItemTemplate item;
  item.id = c.id;
  item.text = c.text;
  item.x = x;
  item.y = y;
  item.cx = cx;
  item.cy = cy;
  item.style = WS_CHILD | WS_VISIBLE;
  switch (c.kind) {
    case Kind::kLabel: item.className = u"Static"; break;
    case Kind::kPicture: item.className = u"Static"; item.style |= SS_OWNERDRAW; break;
    case Kind::kButton: item.className = u"Button"; item.style |= WS_TABSTOP | BS_PUSHBUTTON; break;
    case Kind::kOwnerButton:
    case Kind::kTip: item.className = u"Button"; item.style |= WS_TABSTOP | BS_OWNERDRAW; break;
    case Kind::kCheck: item.className = u"Button"; item.style |= WS_TABSTOP | BS_AUTOCHECKBOX; break;
    case Kind::kRadio: item.className = u"Button"; item.style |= WS_TABSTOP | BS_AUTORADIOBUTTON; break;
    case Kind::kGroup: item.className = u"Button"; item.style |= BS_GROUPBOX; break;
    case Kind::kCombo:
    case Kind::kEditCombo:
      item.className = u"ComboBox";
      item.style |= WS_TABSTOP | WS_VSCROLL | CBS_HASSTRINGS |
                    (c.kind == Kind::kEditCombo ? CBS_DROPDOWN : CBS_DROPDOWNLIST);
      item.cy = static_cast<SHORT>(cy + 6 * kRow);  // with its list dropped
      break;
    case Kind::kOwnerCombo:
      item.className = u"ComboBox";
      item.style |= WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS;
      item.cy = static_cast<SHORT>(cy + 6 * kRow);
      break;
    case Kind::kList: item.className = u"ListBox"; item.style |= WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY; break;
    // A list whose arrow keys its dialog handles.
    case Kind::kKeyList:
      item.className = u"ListBox";
      item.style |= WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_WANTKEYBOARDINPUT;
      break;
    case Kind::kScroll: item.className = u"ScrollBar"; item.style |= WS_TABSTOP | SBS_HORZ; break;
    case Kind::kEdit: item.className = u"Edit"; item.style |= WS_TABSTOP | ES_AUTOHSCROLL; break;
    case Kind::kSpin: item.className = u"msctls_updown32"; break;
    case Kind::kRow: break;
  }
  // Automatic radio buttons clear the others of their group only: every
  // control but a radio button or a tip button beside one starts a group.
  if (c.kind != Kind::kRadio && c.kind != Kind::kTip) item.style |= WS_GROUP;
  return item;
}

// Lays the controls out in two columns, row by row, in the order given
// (which is also the tab order).
zkui::DialogTemplate LayOut(const char16_t* title, bool page, const std::vector<Control>& controls) {
  zkui::DialogTemplate dialog;
  dialog.title = title;
  dialog.style = page ? WS_CHILD | DS_CONTROL : WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  dialog.cx = kWidth;
  SHORT y = kMargin, lastY = kMargin, rowHeight = 1;
  int column = 0;
  const auto newRow = [&] {
    if (column == 0) return;
    y = static_cast<SHORT>(y + rowHeight * kRow);
    column = 0;
    rowHeight = 1;
  };
  for (const Control& c : controls) {
    if (c.kind == Kind::kRow) {
      newRow();
    } else if (c.kind == Kind::kTip) {
      dialog.items.push_back(Item(c, static_cast<SHORT>(kWidth - kMargin - kTipSize), lastY, kTipSize, kTipSize));
    } else {
      if (c.span == 2 || column + c.span > 2) newRow();
      const SHORT x = static_cast<SHORT>(kMargin + column * (kColumn + kMargin));
      const SHORT cx = c.span == 2 ? static_cast<SHORT>(2 * kColumn + kMargin) : kColumn;
      dialog.items.push_back(Item(c, x, y, cx, static_cast<SHORT>(c.rows * kRow - 2)));
      lastY = y;
      rowHeight = std::max<SHORT>(rowHeight, c.rows);
      column += c.span;
      if (column >= 2) newRow();
    }
  }
  newRow();
  dialog.cy = static_cast<SHORT>(y + kMargin);
  return dialog;
}

using Controls = std::vector<Control>;

// What every document page ends with: the About button, the page preview,
// the Quick Sets with their button and tip.
Controls WithTail(Controls page) {
  using K = Kind;
  for (const Control& c : {Row(), C(11525, K::kOwnerButton, u"About"), C(1070, K::kOwnerButton, u"", 1, 5), Row(),
                           L(u"&Quick Sets"), Row(), C(1011, K::kEditCombo), C(1012, K::kButton, u"Save"), Tip(1013)}) {
    page.push_back(c);
  }
  return page;
}

void AddDialogs(zkui::ResourceWriter& w) {
  using K = Kind;
  const auto page = [&w](WORD id, const char16_t* title, const Controls& controls) {
    w.AddDialog(id, LayOut(title, true, controls));
  };
  const auto dialog = [&w](WORD id, const char16_t* title, const Controls& controls) {
    w.AddDialog(id, LayOut(title, false, controls));
  };

  page(2000, u"Paper", WithTail({
      C(2010, K::kOwnerButton, u"", 2), C(2011, K::kGroup, u"", 2, 1), C(2012, K::kLabel, u"", 2),
      C(2022, K::kCheck, u"Use &Different Paper for First Page"), C(2023, K::kLabel, u""), Tip(2068),
      C(2060, K::kGroup, u"Back Cover", 2),
      C(2056, K::kRadio, u"&No back cover"), C(2057, K::kRadio, u"Use the first page source"), Tip(2067),
      C(2058, K::kRadio, u"Use an alternate source:"), C(2059, K::kCombo),
      L(u"Size is:", 2013), C(2015, K::kCombo), Tip(2024),
      C(2014, K::kLabel, u""), C(2016, K::kButton, u"Custom..."),
      L(u"&Type is:", 2017), C(2018, K::kCombo),
      L(u"&Source is:", 2019), C(2020, K::kCombo), Tip(13705),
      C(2062, K::kCheck, u"Emulate Tonerline margins"), C(2063, K::kCheck, u"Symmetrical margins"),
      Tip(2065), Row(), Tip(2066), Row(), Tip(2064), Row(), Tip(2025), Row(), Tip(2026),
      C(3037, K::kCheck, u"Speed Optimized"), Row(),
      C(3031, K::kRadio, u"Best"), C(3036, K::kRadio, u"Normal"), C(3032, K::kRadio, u"Fast"),
      C(3034, K::kButton, u"Details..."),
  }));
  dialog(9000, u"Print Quality Details", {
      C(9020, K::kGroup, u"Rendering Mode", 2),
      C(9021, K::kRadio, u"Automatic"), C(9022, K::kRadio, u"Send Graphics as Vector"),
      C(9023, K::kRadio, u"Send Graphics as Raster"), C(9024, K::kRadio, u"Send Page as Raster"),
      C(6044, K::kCheck, u"Print all Text as Black"), C(9015, K::kCheck, u"Scale Patterns (WYSIWYG)"),
      C(3021, K::kCheck, u"Send TrueType as Bitmaps"), Tip(3023), Row(),
      Ok(), Cancel(), Help(),
  });
  dialog(8000, u"Custom Paper Size", {
      L(u"&Name", 2049), C(2050, K::kCombo), C(2051, K::kButton, u"Save"), C(8, K::kButton, u"Close"),
      C(2055, K::kGroup, u"&Size", 2),
      L(u"Width:", 2053), C(11411, K::kEdit), C(11412, K::kSpin), C(11430, K::kLabel, u"in."),
      C(11432, K::kLabel, u"mm."), Row(),
      L(u"Height:", 2054), C(11421, K::kEdit), C(11422, K::kSpin), C(11431, K::kLabel, u"in."),
      C(11433, K::kLabel, u"mm."), Row(),
      C(2052, K::kCheck, u"&Use Millimeters"), Row(), Ok(), Cancel(), Help(),
  });
  page(3000, u"Finishing", WithTail({
      C(kNoId, K::kGroup, u"&Document Options", 2),
      C(3015, K::kEdit), C(3016, K::kSpin), C(3017, K::kLabel, u"Pages per &Sheet"), Tip(3018), Row(),
      C(3019, K::kCheck, u"Print Page Borders", 2),
      C(3040, K::kLabel, u"Page Order:"), C(3041, K::kCombo),
  }));
  page(6000, u"Effects", WithTail({
      C(6019, K::kPicture, u"", 2, 2),
      C(6021, K::kEdit), C(6022, K::kLabel, u"% of Normal Size"), Tip(6025),
      C(6023, K::kScroll, u"", 2),
      C(6024, K::kCheck, u"&Print Document On:"), C(6033, K::kCombo), Tip(6026),
      C(6034, K::kCheck, u"Scale to Fit"), Row(),
      L(u"&Watermarks"), C(6011, K::kCombo), Tip(6014),
      C(6012, K::kCheck, u"First Page Only"), C(6013, K::kButton, u"Edit..."),
  }));
  dialog(5000, u"Watermark Details", {
      C(5002, K::kKeyList, u"", 2, 4), C(5003, K::kButton, u"New"), C(5004, K::kButton, u"Delete"), Tip(5020),
      L(u"&Text:"), C(5006, K::kEdit),
      L(u"&Font:"), C(5012, K::kCombo), L(u"&Color:"), C(5027, K::kOwnerCombo),
      L(u"S&hading:"), C(5014, K::kCombo), L(u"St&yle:"), C(5019, K::kCombo),
      L(u"&Size:"), C(5016, K::kEdit), C(5017, K::kSpin), Row(),
      C(5008, K::kRadio, u"&Diagonal"), C(5009, K::kRadio, u"&Horizontal"),
      C(5021, K::kRadio, u"&Angle"), C(5022, K::kEdit), C(5028, K::kSpin), Row(),
      C(1070, K::kOwnerButton, u"", 2, 5), Ok(), Cancel(), Help(),
  });
  page(13000, u"Color", WithTail({
      C(13002, K::kRadio, u"&Automatic"), C(13003, K::kRadio, u"Manual"), C(13001, K::kPicture, u"", 1, 3),
      C(13004, K::kButton, u"&Options..."), Row(),
      C(13116, K::kCheck, u"Print In Grayscale"), Tip(13118),
  }));
  dialog(13501, u"Manual Color Options", {
      L(u"&Text:"), C(13506, K::kCombo), L(u"&Graphics:"), C(13511, K::kCombo), L(u"&Photographs:"),
      C(13516, K::kCombo), C(13523, K::kLabel, u"", 2), Ok(), Cancel(), Help(),
  });
  page(1000, u"Basics", WithTail({
      L(u"Copies", 1023), C(1021, K::kEdit), C(1022, K::kSpin), C(1024, K::kLabel, u"Copy"), Row(),
      C(1025, K::kCheck, u"Ordered Printing"), Row(),
      C(1031, K::kRadio, u"Portrait"), C(1032, K::kRadio, u"Landscape"), C(1033, K::kCheck, u"Rotated"),
      C(1050, K::kButton, u"A&bout..."),
  }));
  page(12000, u"NT Forms", {
      L(u"&Trays:"), C(12003, K::kList, u"", 1, 4), L(u"&Forms:"), C(12006, K::kCombo),
      C(12008, K::kLabel, u"", 2), C(12009, K::kButton, u"Clear All"), C(11525, K::kOwnerButton, u"About"),
  });
  page(7000, u"Configure", {
      C(7067, K::kCheck, u"Allow Scaling from Large Paper", 2), C(2021, K::kPicture, u"", 2, 5),
      C(11525, K::kOwnerButton, u"About"), Row(), L(u"Printer &Memory:"), C(14008, K::kCombo),
  });
  dialog(13700, u"Printing Tips", {
      C(13701, K::kLabel, kDryTimeTip, 2, 3), C(11530, K::kCheck, u"Don't show this message again.", 2), Ok(),
  });
  dialog(11535, u"Printing Tips", {
      C(11536, K::kLabel, u"", 2, 3), C(11530, K::kCheck, u"Don't show this message again.", 2), Ok(),
  });
  dialog(11520, u"About This Driver", {
      C(11527, K::kPicture, u"", 1, 3), C(11521, K::kLabel, u""), Row(), C(11526, K::kLabel, u"", 2),
      C(11523, K::kLabel, u"", 2), C(11524, K::kLabel, u"", 2), C(11522, K::kList, u"", 2, 5), Ok(),
  });
  dialog(11511, u"Quick Sets", {
      C(11513, K::kLabel, u"", 2), C(11514, K::kEdit, u"", 2), Ok(), Cancel(),
  });
  dialog(7400, u"Print on Both Sides Instructions", {
      C(2070, K::kPicture, u"", 1, 5), C(2071, K::kPicture, u"", 1, 5), C(2072, K::kPicture, u"", 1, 5), Row(),
      C(IDOK, K::kButton, u"Continue"),
  });
}

// ------------------------------------------------------------ bitmaps

// Pictures drawn from a few filled shapes (0x00RRGGBB); a picture with a
// mask id also gets its mask: the shapes black on white.
struct Shape {
  bool oval;
  int left, top, right, bottom;
  uint32_t colour;
};

struct Picture {
  WORD id;
  WORD maskId;  // 0: none
  int width, height;
  uint32_t background;
  std::vector<Shape> shapes;
};

constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0, kGrey = 0x808080, kLight = 0xC8C8C8, kBlue = 0x2060C0,
                   kYellow = 0xF0D020, kDark = 0x404040;

std::vector<uint8_t> Png(int width, int height, uint32_t background, const std::vector<Shape>& shapes,
                         bool mask) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width * height), mask ? kWhite : background);
  for (const Shape& s : shapes) {
    for (int y = std::max(s.top, 0); y < std::min(s.bottom, height); ++y) {
      for (int x = std::max(s.left, 0); x < std::min(s.right, width); ++x) {
        if (s.oval) {
          // Inside the ellipse through the rectangle's edges, by centres of pixels.
          const double rx = (s.right - s.left) / 2.0, ry = (s.bottom - s.top) / 2.0;
          const double dx = (x + 0.5 - s.left - rx) / rx, dy = (y + 0.5 - s.top - ry) / ry;
          if (dx * dx + dy * dy > 1.0) continue;
        }
        pixels[static_cast<size_t>(y * width + x)] = mask ? kBlack : s.colour;
      }
    }
  }
  HBITMAP bitmap = CreateBitmap(width, height, 1, 32, pixels.data());
  std::vector<uint8_t> png = bitmap ? zkui::PngOfBitmap(bitmap) : std::vector<uint8_t>();
  if (bitmap) DeleteObject(bitmap);
  return png;
}

Shape Box(int l, int t, int r, int b, uint32_t c) { return {false, l, t, r, b, c}; }
Shape Oval(int l, int t, int r, int b, uint32_t c) { return {true, l, t, r, b, c}; }

// A sheet of paper with lines of text, at x.
std::vector<Shape> Sheet(int x, int y, uint32_t ink) {
  std::vector<Shape> s{Box(x, y, x + 24, y + 32, kDark), Box(x + 1, y + 1, x + 23, y + 31, kWhite)};
  for (int line = 0; line < 5; ++line) s.push_back(Box(x + 4, y + 5 + line * 5, x + 20, y + 7 + line * 5, ink));
  return s;
}

std::vector<Shape> Join(std::vector<Shape> a, const std::vector<Shape>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void AddBitmaps(zkui::ResourceWriter& w) {
  const std::vector<Shape> tip{Oval(0, 0, 12, 12, kYellow), Box(5, 2, 7, 7, kDark), Box(5, 8, 7, 10, kDark)};
  const std::vector<Shape> tipDown{Oval(0, 0, 12, 12, 0xC0A010), Box(5, 3, 7, 8, kDark), Box(5, 9, 7, 11, kDark)};
  const std::vector<Shape> printer{Box(8, 20, 88, 52, kLight), Box(8, 20, 88, 22, kGrey), Box(20, 6, 76, 20, kWhite),
                                   Box(20, 6, 76, 7, kGrey), Box(16, 40, 80, 44, kDark), Box(74, 26, 82, 30, 0x30A030)};
  const Picture pictures[] = {
      // The About button's icon and the About box's picture.
      {11251, 11252, 16, 16, kWhite, {Oval(0, 0, 16, 16, kBlue), Box(7, 3, 9, 5, kWhite), Box(7, 6, 9, 13, kWhite)}},
      {11255, 11256, 32, 32, kWhite, {Box(2, 10, 30, 26, kLight), Box(7, 2, 25, 10, kWhite), Box(6, 20, 26, 22, kDark)}},
      // The colour page's picture.
      {13113, 13114, 48, 32, kWhite,
       {Oval(2, 2, 26, 26, 0xE03030), Oval(22, 2, 46, 26, 0x30A030), Oval(12, 8, 36, 30, 0x3050E0)}},
      // The printer and its optional unit.
      {2200, 0, 96, 64, kWhite, printer},
      {2204, 0, 96, 64, kWhite, {Box(8, 52, 88, 62, kLight), Box(8, 52, 88, 53, kGrey), Box(40, 56, 56, 58, kDark)}},
      // The steps of two-sided printing by hand.
      {2210, 0, 64, 40, kWhite, Join(Sheet(4, 4, kGrey), Sheet(36, 4, kGrey))},
      {2211, 0, 64, 40, kWhite, Join(Sheet(4, 4, kBlue), Sheet(36, 4, kBlue))},
      {2212, 0, 64, 40, kWhite, Join(Sheet(20, 4, kGrey), {Box(4, 18, 16, 22, kDark), Box(48, 18, 60, 22, kDark)})},
      {2213, 0, 64, 40, kWhite, Join(Sheet(20, 4, kBlue), {Box(6, 34, 58, 38, kDark)})},
      // The Effects page's resizing picture: a large page and a small one.
      {11253, 11254, 40, 32, kWhite,
       Join(Sheet(2, 0, kGrey), {Box(30, 14, 38, 26, kDark), Box(31, 15, 37, 25, kWhite)})},
      // The preview's marks: reverse order, two-sided, booklet folds.
      {11260, 0, 16, 16, kWhite, {Box(2, 2, 14, 14, kGrey), Box(4, 4, 12, 12, kWhite)}},
      {11261, 0, 16, 16, kWhite, {Box(2, 6, 14, 10, kBlue)}},
      {11262, 0, 16, 16, kWhite, {Box(7, 1, 9, 15, kGrey)}},
      {11263, 0, 16, 16, kWhite, {Box(1, 7, 15, 9, kGrey)}},
      // The mask of 11262 and 11263: black where they show.
      {11264, 0, 16, 16, kWhite, {Box(7, 1, 9, 15, kBlack), Box(1, 7, 15, 9, kBlack)}},
      // The tip buttons, up and pressed, in both styles.
      {11280, 0, 12, 12, kWhite, tip},
      {11281, 0, 12, 12, kWhite, tipDown},
      {11282, 0, 12, 12, kWhite, tip},
      {11283, 0, 12, 12, kWhite, tipDown},
  };
  for (const Picture& p : pictures) {
    w.AddBitmapPng(p.id, Png(p.width, p.height, p.background, p.shapes, false));
    if (p.maskId != 0) w.AddBitmapPng(p.maskId, Png(p.width, p.height, p.background, p.shapes, true));
  }
  // The cursor over the page preview.
  w.AddCursor(11270, 32649);
}

std::vector<uint8_t> Build() {
  zkui::ResourceWriter writer;
  for (const StringEntry& s : kStrings) writer.AddString(s.id, s.text);
  AddDialogs(writer);
  AddBitmaps(writer);
  zkres::AddPaperStrings(writer);
  zkres::AddColorStrings(writer);
  zkres::AddEffectsStrings(writer);
  zkres::AddRuleStrings(writer);
  zkui::VersionResource version;
  version.fileVersionMS = version.productVersionMS = 0x00010000;
  version.translations = {{0x0409, 1252}};  // the module's language and code page
  writer.AddVersion(version);
  return writer.Bytes();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const unsigned char* ZkResources(unsigned int* size) {
  static const std::vector<uint8_t> resources = Build();
  *size = static_cast<unsigned int>(resources.size());
  return resources.data();
}
