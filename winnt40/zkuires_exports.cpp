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

// Builds a complete resource module in memory and hands out its bytes through one C function,
// ZkResources. On the first call Build feeds a ResourceWriter with strings, dialogs, bitmaps, a
// cursor and a version record, then takes the finished bytes, which are kept for later calls.
// Dialogs start as compact Control rows, which Item turns into window classes and styles and
// Template gathers into a dialog. Bitmaps start as lists of filled shapes, which Png paints and
// encodes. Row order matters in both: it sets tab order and radio groups in dialogs, and what
// covers what in pictures.
struct StringEntry {
  uint16_t id;
  const char16_t* text;
};

// The id ties a text to its user, not the row's position; the rows are not in id order (11051
// stands before 11041). The paper, colour, effects and rule strings go into the same writer, so a
// new id must be free in those tables too.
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
    {11041, u"None"},
    {11042, u"Long"},
    {11043, u"Short"},
    {11044, u"Left"},
    {11045, u"Right"},
    {11046, u"On"},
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

// The manual-feed tip (11535): how the printer takes paper by hand.
constexpr const char16_t* kManualFeedTip =
    u"Load one sheet at a time in the manual feed slot, face up and top edge first.";

// How a control looks.
enum class Kind { kLabel, kButton, kOwnerButton, kCheck, kRadio, kCombo, kEditCombo, kList, kEdit, kSpin, kGroup,
                  // kTip gives the same owner-drawn button as kOwnerButton. It is a kind of its
                  // own because Item lets a tip stand inside a radio group without ending it.
                  kPicture, kTip, kScroll, kOwnerCombo, kKeyList };

// A control and its rectangle in dialog units. The order of a dialog's
// controls is its tab order: a label stands just before the control it
// names.
struct Control {
  // Needs to be unique only within its dialog; controls that no code looks up can share kNoId.
  WORD id;
  Kind kind;
  const char16_t* text;
  // For the combo kinds cy is the height of the closed box; Item adds the room for the list.
  SHORT x, y, cx, cy;
};

// The same value as the usual IDC_STATIC, -1, cut to a WORD.
constexpr WORD kNoId = 0xFFFF;
constexpr SHORT kTipSize = 12, kButtonHeight = 14, kComboHeight = 12, kLineHeight = 8, kBoxHeight = 10;

// The general form, which the helpers below call with the text or height that their kind implies.
// Rows use it directly when a kind has no helper or needs an unusual size.
Control C(WORD id, Kind kind, const char16_t* text, SHORT x, SHORT y, SHORT cx, SHORT cy) {
  return {id, kind, text, x, y, cx, cy};
}
// The id comes last here, unlike in the other helpers, so that a label nobody addresses can leave
// it out and get kNoId.
Control L(const char16_t* text, SHORT x, SHORT y, SHORT cx, WORD id = kNoId) {
  return C(id, Kind::kLabel, text, x, y, cx, kLineHeight);
}
Control Tip(WORD id, SHORT x, SHORT y) { return C(id, Kind::kTip, u"", x, y, kTipSize, kTipSize); }
Control Check(WORD id, const char16_t* text, SHORT x, SHORT y, SHORT cx) {
  return C(id, Kind::kCheck, text, x, y, cx, kBoxHeight);
}
Control Radio(WORD id, const char16_t* text, SHORT x, SHORT y, SHORT cx) {
  return C(id, Kind::kRadio, text, x, y, cx, kBoxHeight);
}
Control Combo(WORD id, SHORT x, SHORT y, SHORT cx) { return C(id, Kind::kCombo, u"", x, y, cx, kComboHeight); }
Control Edit(WORD id, SHORT x, SHORT y, SHORT cx) { return C(id, Kind::kEdit, u"", x, y, cx, kComboHeight); }
// An up-down attaches itself to the edit made just before, inside its right edge.
Control Spin(WORD id, SHORT x, SHORT y) { return C(id, Kind::kSpin, u"", x, y, 10, kComboHeight); }
// The default width of 50 serves the usual OK and Cancel buttons; the height is fixed.
Control Button(WORD id, const char16_t* text, SHORT x, SHORT y, SHORT cx = 50) {
  return C(id, Kind::kButton, text, x, y, cx, kButtonHeight);
}

// Turns one row into a template item: the common child style first, then class and style by kind,
// then the group flag. The switch has no default, so a new Kind needs a case here or its item goes
// out without a class name being set.
zkui::DialogItemTemplate Item(const Control& c) {
  zkui::DialogItemTemplate item;
  item.id = c.id;
  item.text = c.text;
  item.x = c.x;
  item.y = c.y;
  item.cx = c.cx;
  item.cy = c.cy;
  item.style = WS_CHILD | WS_VISIBLE;
  switch (c.kind) {
    case Kind::kLabel: item.className = u"Static"; break;
    // SS_OWNERDRAW makes the static ask its dialog to paint it through WM_DRAWITEM, so the dialog
    // procedure supplies the picture.
    case Kind::kPicture: item.className = u"Static"; item.style |= SS_OWNERDRAW; break;
    case Kind::kButton: item.className = u"Button"; item.style |= WS_TABSTOP | BS_PUSHBUTTON; break;
    case Kind::kOwnerButton:
    case Kind::kTip: item.className = u"Button"; item.style |= WS_TABSTOP | BS_OWNERDRAW; break;
    case Kind::kCheck: item.className = u"Button"; item.style |= WS_TABSTOP | BS_AUTOCHECKBOX; break;
    case Kind::kRadio: item.className = u"Button"; item.style |= WS_TABSTOP | BS_AUTORADIOBUTTON; break;
    // A group box is only a frame and cannot be worked by keyboard, hence no WS_TABSTOP.
    case Kind::kGroup: item.className = u"Button"; item.style |= BS_GROUPBOX; break;
    case Kind::kCombo:
    case Kind::kEditCombo:
      item.className = u"ComboBox";
      // CBS_DROPDOWN lets the user type a text of their own, as for the name of a Quick Set or a
      // custom paper; CBS_DROPDOWNLIST allows only a choice from the list.
      item.style |= WS_TABSTOP | WS_VSCROLL | CBS_HASSTRINGS |
                    (c.kind == Kind::kEditCombo ? CBS_DROPDOWN : CBS_DROPDOWNLIST);
      // The height of a drop-down combo in a template includes its open list. A row with cy 12
      // becomes 12 + 84 = 96 units; without the addition the list would have no room to open.
      item.cy = static_cast<SHORT>(c.cy + 84);  // with its list dropped
      break;
    case Kind::kOwnerCombo:
      item.className = u"ComboBox";
      // CBS_HASSTRINGS makes the combo keep the item texts itself even though the owner paints
      // them, so they can still be read back from it.
      item.style |= WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS;
      item.cy = static_cast<SHORT>(c.cy + 84);
      break;
    case Kind::kList: item.className = u"ListBox"; item.style |= WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY; break;
    // A list whose arrow keys its dialog handles.
    case Kind::kKeyList:
      item.className = u"ListBox";
      // LBS_WANTKEYBOARDINPUT sends the owner WM_VKEYTOITEM for keys pressed in the list, which
      // lets the dialog act on them before the list does.
      item.style |= WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_WANTKEYBOARDINPUT;
      break;
    case Kind::kScroll: item.className = u"ScrollBar"; item.style |= WS_TABSTOP | SBS_HORZ; break;
    case Kind::kEdit: item.className = u"Edit"; item.style |= WS_TABSTOP | ES_AUTOHSCROLL; break;
    case Kind::kSpin:
      item.className = u"msctls_updown32";
      // UDS_AUTOBUDDY picks the preceding window as the buddy, so a row between an edit and its
      // spin would attach the spin to the wrong control. UDS_SETBUDDYINT is not set, so the
      // up-down does not itself write its position into the edit.
      item.style |= UDS_ALIGNRIGHT | UDS_AUTOBUDDY | UDS_ARROWKEYS;
      break;
  }
  // Automatic radio buttons clear the others of their group only: every
  // control but a radio button or a tip button beside one starts a group.
  if (c.kind != Kind::kRadio && c.kind != Kind::kTip) item.style |= WS_GROUP;
  return item;
}

using Controls = std::vector<Control>;

// Makes either a page to be embedded in a property sheet or a free-standing modal dialog,
// depending on page. Sizes are in dialog units.
zkui::DialogTemplate Template(const char16_t* title, bool page, SHORT cx, SHORT cy, const Controls& controls) {
  zkui::DialogTemplate dialog;
  dialog.title = title;
  // The conditional binds more loosely than |, so each side is a full set of styles. DS_CONTROL
  // lets Tab move between the sheet and the controls of the embedded page.
  dialog.style = page ? WS_CHILD | DS_CONTROL : WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  dialog.cx = cx;
  dialog.cy = cy;
  // Items are added in row order; tab order, radio groups and up-down buddies depend on it.
  for (const Control& c : controls) dialog.items.push_back(Item(c));
  return dialog;
}

// Every document page is this size; its own controls stand above the tail.
constexpr SHORT kPageWidth = 262, kPageHeight = 292, kTailTop = 218;

// What every document page ends with: the About button, the page preview,
// the Quick Sets with their button and tip.
Controls WithTail(Controls page) {
  using K = Kind;
  // Everything in the tail is placed relative to 218. The preview, 68 high, ends at 286, inside
  // the page height of 292. A page's own controls have to end above 218, as the Paper page's back
  // cover group does at 172 + 42 = 214.
  constexpr SHORT y = kTailTop;
  // These ids recur on every page that has the tail, which works because ids count per dialog. The
  // label comes right before combo 1011, so its Alt+Q mnemonic moves the focus there.
  for (const Control& c : {C(11525, K::kOwnerButton, u"About", 6, y, 50, kButtonHeight),
                           C(1070, K::kOwnerButton, u"", 166, y, 90, 68), L(u"&Quick Sets", 6, y + 36, 100),
                           C(1011, K::kEditCombo, u"", 6, y + 48, 100, kComboHeight),
                           Button(1012, u"Save", 110, y + 47, 36), Tip(1013, 150, y + 48)}) {
    // Appending puts the tail last in the tab order, after the page's own controls. The parameter
    // is a copy, so the caller's list is not changed.
    page.push_back(c);
  }
  return page;
}

void AddDialogs(zkui::ResourceWriter& w) {
  using K = Kind;
  // The width is the same for all pages. The height comes last so that the short pages without a
  // tail can pass their own.
  const auto page = [&w](WORD id, const char16_t* title, const Controls& controls, SHORT cy = kPageHeight) {
    w.AddDialog(id, Template(title, true, kPageWidth, cy, controls));
  };
  // Takes the size before the controls, unlike page, since a dialog has no standard size.
  const auto dialog = [&w](WORD id, const char16_t* title, SHORT cx, SHORT cy, const Controls& controls) {
    w.AddDialog(id, Template(title, false, cx, cy, controls));
  };

  // The rows do not run from top to bottom: the back cover controls, at y 172 to 214, come before
  // the size controls at y 56. Tab therefore visits them in that order, and moving a row changes
  // it.
  page(2000, u"Paper", WithTail({
      C(2010, K::kOwnerButton, u"", 6, 20, 250, 14), C(2011, K::kGroup, u"", 6, 34, 250, 84),
      C(2012, K::kLabel, u"", 12, 44, 226, kLineHeight),
      Check(2022, u"Use &Different Paper for First Page", 6, 6, 150), L(u"", 160, 7, 80, 2023), Tip(2068, 244, 5),
      C(2060, K::kGroup, u"Back Cover", 6, 172, 250, 42),
      Radio(2056, u"&No back cover", 12, 184, 100), Radio(2057, u"Use the first page source", 116, 184, 120),
      Tip(2067, 238, 183),
      Radio(2058, u"Use an alternate source:", 12, 198, 100), Combo(2059, 116, 196, 120),
      L(u"Size is:", 12, 58, 46, 2013), Combo(2015, 60, 56, 170), Tip(2024, 238, 56),
      L(u"", 60, 74, 110, 2014), Button(2016, u"Custom...", 180, 71),
      L(u"&Type is:", 12, 90, 46, 2017), Combo(2018, 60, 88, 170),
      L(u"&Source is:", 12, 104, 46, 2019), Combo(2020, 60, 102, 170), Tip(13705, 238, 102),
      Check(2062, u"Emulate Tonerline margins", 6, 124, 110), Check(2063, u"Symmetrical margins", 136, 124, 100),
      Tip(2065, 118, 123), Tip(2066, 238, 123), Tip(2064, 154, 155), Tip(2025, 140, 155), Tip(2026, 118, 139),
      Check(3037, u"Speed Optimized", 6, 140, 110),
      Radio(3031, u"Best", 6, 156, 40), Radio(3036, u"Normal", 50, 156, 44), Radio(3032, u"Fast", 98, 156, 40),
      Button(3034, u"Details...", 206, 153),
  }));
  // The four rendering modes exclude each other; check box 6044 after them starts a new group. Ids
  // 8 and 9, used for Close and Help buttons in these dialogs, are the standard IDCLOSE and
  // IDHELP.
  dialog(9000, u"Print Quality Details", 212, 146, {
      C(9020, K::kGroup, u"Rendering Mode", 6, 6, 200, 62),
      Radio(9021, u"Automatic", 14, 18, 180), Radio(9022, u"Send Graphics as Vector", 14, 30, 180),
      Radio(9023, u"Send Graphics as Raster", 14, 42, 180), Radio(9024, u"Send Page as Raster", 14, 54, 180),
      Check(6044, u"Print all Text as Black", 6, 74, 180), Check(9015, u"Scale Patterns (WYSIWYG)", 6, 88, 180),
      Check(3021, u"Send TrueType as Bitmaps", 6, 102, 180), Tip(3023, 194, 101),
      Button(IDOK, u"OK", 46, 124), Button(IDCANCEL, u"Cancel", 100, 124), Button(9, u"&Help", 154, 124),
  });
  // The width edit ends at 48 + 50 = 98, where its spin is placed with a width of 10, yet the
  // "in." label begins at 102. They do not collide because the spin moves inside the edit's right
  // edge.
  dialog(8000, u"Custom Paper Size", 220, 120, {
      L(u"&Name", 6, 8, 24, 2049), C(2050, Kind::kEditCombo, u"", 32, 6, 86, kComboHeight), Button(2051, u"Save", 122, 5, 44),
      Button(8, u"Close", 170, 5, 44),
      C(2055, K::kGroup, u"&Size", 6, 26, 208, 50),
      L(u"Width:", 14, 41, 32, 2053), Edit(11411, 48, 39, 50), Spin(11412, 98, 39),
      L(u"in.", 102, 41, 20, 11430), L(u"mm.", 126, 41, 20, 11432),
      L(u"Height:", 14, 58, 32, 2054), Edit(11421, 48, 56, 50), Spin(11422, 98, 56),
      L(u"in.", 102, 58, 20, 11431), L(u"mm.", 126, 58, 20, 11433),
      Check(2052, u"&Use Millimeters", 6, 82, 100),
      Button(IDOK, u"OK", 54, 100), Button(IDCANCEL, u"Cancel", 108, 100, 50), Button(9, u"&Help", 162, 100, 52),
  });
  // Spin 3016 must stay directly after edit 3015, its buddy. The frame has kNoId because nothing
  // needs to address it.
  page(3000, u"Finishing", WithTail({
      C(kNoId, K::kGroup, u"&Document Options", 6, 6, 250, 72),
      L(u"Pages per &Sheet", 14, 22, 70, 3017), Edit(3015, 86, 20, 36), Spin(3016, 122, 20), Tip(3018, 238, 20),
      Check(3019, u"Print Page Borders", 14, 38, 150),
      L(u"Page Order:", 14, 56, 70, 3040), Combo(3041, 86, 54, 120),
      // Named and valued as the command line's --duplex and --booklet.
      L(u"Print on &Both Sides:", 14, 88, 70, 3050), Combo(3051, 86, 86, 120),
      L(u"Boo&klet Printing:", 14, 106, 70, 3053), Combo(3054, 86, 104, 120),
      L(u"&Manual Duplex:", 14, 124, 70, 3056), Combo(3055, 86, 122, 120),
  }));
  page(6000, u"Effects", WithTail({
      C(6019, K::kPicture, u"", 6, 6, 60, 40),
      Edit(6021, 6, 54, 30), L(u"% of Normal Size", 40, 56, 90, 6022), Tip(6025, 244, 54),
      C(6023, K::kScroll, u"", 6, 70, 250, 10),
      Check(6024, u"&Print Document On:", 6, 88, 96), Combo(6033, 106, 86, 134), Tip(6026, 244, 86),
      Check(6034, u"Scale to Fit", 6, 104, 96),
      L(u"&Watermarks", 6, 124, 96), Combo(6011, 106, 122, 134), Tip(6014, 244, 122),
      Check(6012, u"First Page Only", 6, 140, 96), Button(6013, u"Edit...", 190, 138, 50),
  }));
  // Spin 5017 closes the group before the three orientation buttons and edit 5022 opens the next
  // one, so Diagonal, Horizontal and Angle exclude only each other. The preview has id 1070, as in
  // the tail of the pages.
  dialog(5000, u"Watermark Details", 262, 226, {
      C(5002, K::kKeyList, u"", 6, 6, 170, 58), Button(5003, u"New", 182, 6), Button(5004, u"Delete", 182, 24),
      Tip(5020, 244, 7),
      L(u"&Text:", 6, 72, 40), Edit(5006, 48, 70, 208),
      L(u"&Font:", 6, 88, 40), Combo(5012, 48, 86, 80), L(u"&Color:", 134, 88, 30), C(5027, K::kOwnerCombo, u"", 166, 86, 90, kComboHeight),
      L(u"S&hading:", 6, 104, 40), Combo(5014, 48, 102, 80), L(u"St&yle:", 134, 104, 30), Combo(5019, 166, 102, 90),
      L(u"&Size:", 6, 120, 40), Edit(5016, 48, 118, 40), Spin(5017, 88, 118),
      Radio(5008, u"&Diagonal", 6, 138, 56), Radio(5009, u"&Horizontal", 66, 138, 60),
      Radio(5021, u"&Angle", 130, 138, 36), Edit(5022, 168, 136, 40), Spin(5028, 208, 136),
      C(1070, K::kOwnerButton, u"", 6, 154, 120, 66),
      Button(IDOK, u"OK", 206, 154), Button(IDCANCEL, u"Cancel", 206, 172), Button(9, u"&Help", 206, 190),
  });
  page(13000, u"Color", WithTail({
      Radio(13002, u"&Automatic", 6, 8, 100), Radio(13003, u"Manual", 6, 22, 100),
      C(13001, K::kPicture, u"", 166, 6, 60, 40), Button(13004, u"&Options...", 6, 38, 60),
      Check(13116, u"Print In Grayscale", 6, 60, 120), Tip(13118, 130, 59),
  }));
  dialog(13501, u"Manual Color Options", 206, 104, {
      L(u"&Text:", 6, 8, 50), Combo(13506, 60, 6, 140), L(u"&Graphics:", 6, 26, 50), Combo(13511, 60, 24, 140),
      L(u"&Photographs:", 6, 44, 50), Combo(13516, 60, 42, 140), L(u"", 6, 60, 194, 13523),
      Button(IDOK, u"OK", 40, 84), Button(IDCANCEL, u"Cancel", 96, 84), Button(9, u"&Help", 152, 84),
  });
  // The rows put label 1023 before the copies edit and label 1024 after its spin, so the spin
  // still finds the edit right before it.
  page(1000, u"Basics", WithTail({
      L(u"Copies", 6, 8, 36, 1023), Edit(1021, 44, 6, 36), Spin(1022, 80, 6), L(u"Copy", 84, 8, 40, 1024),
      Check(1025, u"Ordered Printing", 6, 26, 120),
      Radio(1031, u"Portrait", 6, 46, 60), Radio(1032, u"Landscape", 70, 46, 60), Check(1033, u"Rotated", 134, 46, 60),
      Button(1050, u"A&bout...", 6, 66),
  }));
  // The tray, size and type are three drop-down lists.
  page(12000, u"NT Forms", {
      L(u"&Trays:", 6, 8, 40), Combo(12003, 50, 6, 206), L(u"&Forms:", 6, 26, 40), Combo(12006, 50, 24, 206),
      L(u"T&ype:", 6, 44, 40), Combo(12008, 50, 42, 206), Button(12009, u"Clear All", 50, 62, 60),
      C(11525, K::kOwnerButton, u"About", 206, 62, 50, kButtonHeight),
  }, 84);
  // This page has no tail, so it places the About button itself, under the same id 11525, and
  // passes its own height, 116.
  page(7000, u"Configure", {
      Check(7067, u"Allow Scaling from Large Paper", 6, 6, 250), C(2021, K::kPicture, u"", 6, 20, 100, 68),
      C(11525, K::kOwnerButton, u"About", 206, 20, 50, kButtonHeight), L(u"Printer &Memory:", 6, 98, 70),
      Combo(14008, 80, 96, 120),
  }, 116);
  // The text label is 40 units high, enough for five lines of 8. The OK button is centred: (212 -
  // 50) / 2 = 81. Check box 11530 has the same id in the manual-feed dialog below.
  dialog(13700, u"Printing Tips", 212, 86, {
      C(13701, K::kLabel, kDryTimeTip, 6, 6, 200, 40), Check(11530, u"Don't show this message again.", 6, 50, 200),
      Button(IDOK, u"OK", 81, 66),
  });
  dialog(11535, u"Printing Tips", 212, 86, {
      C(11536, K::kLabel, kManualFeedTip, 6, 6, 200, 40), Check(11530, u"Don't show this message again.", 6, 50, 200),
      Button(IDOK, u"OK", 81, 66),
  });
  // The four labels and the list are empty in the template, so whatever they show has to be filled
  // in at run time through their ids.
  dialog(11520, u"About This Driver", 212, 154, {
      C(11527, K::kPicture, u"", 6, 6, 24, 24), L(u"", 36, 10, 170, 11521), L(u"", 6, 36, 200, 11526),
      L(u"", 6, 46, 200, 11523), L(u"", 6, 56, 200, 11524), C(11522, K::kList, u"", 6, 68, 200, 60),
      Button(IDOK, u"OK", 156, 134),
  });
  dialog(11511, u"Quick Sets", 192, 58, {
      L(u"", 6, 6, 180, 11513), C(11514, K::kEdit, u"", 6, 18, 180, kComboHeight), Button(IDOK, u"OK", 80, 38),
      Button(IDCANCEL, u"Cancel", 136, 38),
  });
  // Three owner-drawn pictures of 60 units stand 6 apart, at 6, 72 and 138. The Continue button
  // carries IDOK, so it ends the dialog like an ordinary OK.
  dialog(7400, u"Print on Both Sides Instructions", 204, 72, {
      C(2070, K::kPicture, u"", 6, 6, 60, 40), C(2071, K::kPicture, u"", 72, 6, 60, 40),
      C(2072, K::kPicture, u"", 138, 6, 60, 40), Button(IDOK, u"Continue", 148, 52),
  });
}

// ------------------------------------------------------------ bitmaps

// Pictures drawn from a few filled shapes (0x00RRGGBB); a picture with a
// mask id also gets its mask: the shapes black on white.
struct Shape {
  bool oval;
  // Right and bottom are exclusive: a box from 2 to 14 covers pixels 2 to 13, twelve in all.
  int left, top, right, bottom;
  uint32_t colour;
};

struct Picture {
  WORD id;
  WORD maskId;  // 0: none
  int width, height;
  uint32_t background;
  // Painted in list order, so a later shape covers an earlier one.
  std::vector<Shape> shapes;
};

constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0, kGrey = 0x808080, kLight = 0xC8C8C8, kBlue = 0x2060C0,
                   kYellow = 0xF0D020, kDark = 0x404040;

// Paints the shapes into a pixel buffer and encodes it as PNG. With mask set, background and shape
// colours are ignored: the picture becomes black shapes on white.
std::vector<uint8_t> Png(int width, int height, uint32_t background, const std::vector<Shape>& shapes,
                         bool mask) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width * height), mask ? kWhite : background);
  for (const Shape& s : shapes) {
    // The loops are clipped to the picture, so a shape that reaches over an edge cannot write
    // outside the buffer.
    for (int y = std::max(s.top, 0); y < std::min(s.bottom, height); ++y) {
      for (int x = std::max(s.left, 0); x < std::min(s.right, width); ++x) {
        if (s.oval) {
          // Inside the ellipse through the rectangle's edges, by centres of pixels.
          const double rx = (s.right - s.left) / 2.0, ry = (s.bottom - s.top) / 2.0;
          // Offsets are scaled by the radii, so a sum of squares above 1 is outside. For a 12 by
          // 12 oval at the origin, pixel (0, 0) gives -5.5 / 6 = -0.917 both ways, a sum of 1.68,
          // and is skipped; pixel (2, 1) gives 0.34 + 0.56 = 0.90 and is filled. The radii cannot
          // be zero here, since an empty rectangle never enters the loops.
          const double dx = (x + 0.5 - s.left - rx) / rx, dy = (y + 0.5 - s.top - ry) / ry;
          if (dx * dx + dy * dy > 1.0) continue;
        }
        pixels[static_cast<size_t>(y * width + x)] = mask ? kBlack : s.colour;
      }
    }
  }
  // One 32-bit value per pixel leaves no padding between rows, so the vector has the layout
  // CreateBitmap expects.
  HBITMAP bitmap = CreateBitmap(width, height, 1, 32, pixels.data());
  // An empty result stands for a bitmap that could not be created.
  std::vector<uint8_t> png = bitmap ? zkui::PngOfBitmap(bitmap) : std::vector<uint8_t>();
  // The bitmap belongs to this function and is needed only for encoding, so it is released before
  // returning.
  if (bitmap) DeleteObject(bitmap);
  return png;
}

// Takes edges, not a width and height, like Oval below.
Shape Box(int l, int t, int r, int b, uint32_t c) { return {false, l, t, r, b, c}; }
Shape Oval(int l, int t, int r, int b, uint32_t c) { return {true, l, t, r, b, c}; }

// A sheet of paper with lines of text, at x.
std::vector<Shape> Sheet(int x, int y, uint32_t ink) {
  // The white box lies one pixel inside the dark one, which leaves a one-pixel outline around a 24
  // by 32 sheet.
  std::vector<Shape> s{Box(x, y, x + 24, y + 32, kDark), Box(x + 1, y + 1, x + 23, y + 31, kWhite)};
  // Five bars, 2 pixels high and 5 apart: the first covers y + 5 and y + 6, the last y + 25 and y
  // + 26, still inside the outline.
  for (int line = 0; line < 5; ++line) s.push_back(Box(x + 4, y + 5 + line * 5, x + 20, y + 7 + line * 5, ink));
  return s;
}

std::vector<Shape> Join(std::vector<Shape> a, const std::vector<Shape>& b) {
  // The shapes of b go to the end, so they are painted over those of a.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void AddBitmaps(zkui::ResourceWriter& w) {
  const std::vector<Shape> tip{Oval(0, 0, 12, 12, kYellow), Box(5, 2, 7, 7, kDark), Box(5, 8, 7, 10, kDark)};
  // The pressed button is the same mark moved down one pixel on a darker disc, so that it seems to
  // sink.
  const std::vector<Shape> tipDown{Oval(0, 0, 12, 12, 0xC0A010), Box(5, 3, 7, 8, kDark), Box(5, 9, 7, 11, kDark)};
  // The body ends at y 52, exactly where the unit of picture 2204 begins. Both pictures are 96 by
  // 64, so the two line up when laid over each other.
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
    // The mask comes from the same shapes, so it matches the picture pixel for pixel. White
    // details count as part of the shape: the white boxes in 11251 are black in mask 11252, like
    // the disc around them.
    if (p.maskId != 0) w.AddBitmapPng(p.maskId, Png(p.width, p.height, p.background, p.shapes, true));
  }
  // The cursor over the page preview.
  w.AddCursor(11270, 32649);
}

// Collects everything in one writer and takes the bytes last, after the version record has been
// added.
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
  // The high word is the major and the low word the minor number, so 0x00010000 reads 1.0. It is
  // independent of the version text in string 11016.
  version.fileVersionMS = version.productVersionMS = 0x00010000;
  version.translations = {{0x0409, 1252}};  // the module's language and code page
  writer.AddVersion(version);
  return writer.Bytes();
}

}  // namespace

// The size pointer must not be null, because it is written without a check. The returned bytes
// stay owned by this function: callers may read them for as long as the module is loaded but must
// not free them.
extern "C" __attribute__((visibility("default"))) const unsigned char* ZkResources(unsigned int* size) {
  // A function-local static is built once, on the first call, even if several threads arrive
  // together. Building it here also keeps the bitmap calls out of library load.
  static const std::vector<uint8_t> resources = Build();
  *size = static_cast<unsigned int>(resources.size());
  return resources.data();
}
