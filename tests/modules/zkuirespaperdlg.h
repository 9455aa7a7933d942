// The paper strings and stand-ins for the templates of the Paper page
// (2000), Custom Paper Size (8000), Print Quality Details (9000), NT Forms
// (12000) and the manual-feed tip (11535), for the tests' resource module.
#pragma once

#include <vector>

#include "platform/ui/uires.h"
#include "platform/ui/winuser.h"
#include "winnt40/zkuirespaper.h"

namespace zkrestest {

// Builds dialog templates from short descriptions: Item makes one control, Dialog wraps a list of
// them in a frame, and AddPaperTestDialogs uses both to add five dialogs to a ResourceWriter. Item
// makes each control a visible child and gives it one fixed size; a caller that needs another size
// changes cx and cy on the returned copy.
inline zkui::DialogItemTemplate Item(const char16_t* cls, const char16_t* text, WORD id, DWORD style, SHORT x,
                                     SHORT y) {
  zkui::DialogItemTemplate item;
  item.className = cls;
  item.text = text;
  item.id = id;
  item.style = style | WS_CHILD | WS_VISIBLE;
  item.x = x;
  item.y = y;
  item.cx = 60;
  item.cy = 12;
  return item;
}

inline zkui::DialogTemplate Dialog(const char16_t* title, std::vector<zkui::DialogItemTemplate> items) {
  zkui::DialogTemplate dialog;
  dialog.title = title;
  dialog.style = WS_POPUP | WS_CAPTION;
  // Large enough for the controls placed with Item: the lowest ends at 200 + 12 = 212 and the
  // rightmost at 140 + 60 = 200.
  dialog.cx = 260;
  dialog.cy = 240;
  // items is this function's own copy, so it can be moved from without touching the caller's list.
  dialog.items = std::move(items);
  return dialog;
}

inline void AddPaperTestDialogs(zkui::ResourceWriter& w) {
  const DWORD list = CBS_DROPDOWNLIST | WS_VSCROLL;
  // SS_NOTIFY on 2014 makes the static text report clicks to the dialog, which plain statics
  // don't. 2011 and 2012 share one position. The buttons 2056 to 2058 are one choice of three.
  w.AddDialog(2000, Dialog(u"Paper", {
      Item(u"BUTTON", u"", 2010, BS_OWNERDRAW, 4, 4),
      Item(u"STATIC", u"", 2011, 0, 4, 20),
      Item(u"STATIC", u"", 2012, 0, 4, 20),
      Item(u"STATIC", u"Size is:", 2013, 0, 8, 30),
      Item(u"STATIC", u"", 2014, SS_NOTIFY, 70, 30),
      Item(u"COMBOBOX", u"", 2015, list, 8, 44),
      Item(u"BUTTON", u"Custom...", 2016, 0, 140, 44),
      Item(u"COMBOBOX", u"", 2018, list, 8, 60),
      Item(u"STATIC", u"&Source is:", 2019, 0, 8, 74),
      Item(u"COMBOBOX", u"", 2020, list, 8, 88),
      Item(u"BUTTON", u"Use different paper for first page", 2022, BS_AUTOCHECKBOX, 8, 104),
      Item(u"STATIC", u"", 2023, 0, 8, 118),
      Item(u"BUTTON", u"&No back cover", 2056, BS_AUTORADIOBUTTON, 8, 132),
      Item(u"BUTTON", u"Use the first page source", 2057, BS_AUTORADIOBUTTON, 8, 146),
      Item(u"BUTTON", u"Use an alternate source:", 2058, BS_AUTORADIOBUTTON, 8, 160),
      Item(u"STATIC", u"Other pages", 2059, 0, 140, 132),
      Item(u"STATIC", u"Back cover", 2060, 0, 140, 146),
      Item(u"BUTTON", u"Emulate Tonerline margins", 2062, BS_AUTOCHECKBOX, 8, 176),
      Item(u"BUTTON", u"Symmetrical margins", 2063, BS_AUTOCHECKBOX, 8, 190),
  }));
  // Combo box 2050 is CBS_DROPDOWN, so a name can be typed as well as picked. The in. and mm.
  // labels lie on top of each other in pairs, 11430 with 11432 and 11431 with 11433, and all start
  // visible. The up-down controls have style 0 and so no automatic buddy; the dialog's code has to
  // tie each to its edit field.
  w.AddDialog(8000, Dialog(u"Custom Paper Size", {
      Item(u"COMBOBOX", u"", 2050, CBS_DROPDOWN | WS_VSCROLL, 8, 8),
      Item(u"BUTTON", u"Save", 2051, BS_DEFPUSHBUTTON, 140, 8),
      Item(u"EDIT", u"", 11411, ES_AUTOHSCROLL, 8, 40),
      Item(u"msctls_updown32", u"", 11412, 0, 70, 40),
      Item(u"STATIC", u"in.", 11430, 0, 90, 40),
      Item(u"STATIC", u"mm.", 11432, 0, 90, 40),
      Item(u"EDIT", u"", 11421, ES_AUTOHSCROLL, 8, 60),
      Item(u"msctls_updown32", u"", 11422, 0, 70, 60),
      Item(u"STATIC", u"in.", 11431, 0, 90, 60),
      Item(u"STATIC", u"mm.", 11433, 0, 90, 60),
      Item(u"BUTTON", u"&Use Millimeters", 2052, 0, 8, 80),
      Item(u"BUTTON", u"Close", IDCLOSE, 0, 8, 100),
      Item(u"BUTTON", u"OK", IDOK, 0, 40, 100),
      Item(u"BUTTON", u"Help", IDHELP, 0, 70, 100),
  }));
  // The group box is only a frame and gets Item's usual 60 by 12, so it doesn't enclose the four
  // radio buttons, which exclude each other.
  w.AddDialog(9000, Dialog(u"Print Quality Details", {
      Item(u"BUTTON", u"Rendering Mode", 9020, BS_GROUPBOX, 4, 4),
      Item(u"BUTTON", u"Automatic", 9021, BS_AUTORADIOBUTTON, 8, 16),
      Item(u"BUTTON", u"Send Graphics as Vector", 9022, BS_AUTORADIOBUTTON, 8, 30),
      Item(u"BUTTON", u"Send Graphics as Raster", 9023, BS_AUTORADIOBUTTON, 8, 44),
      Item(u"BUTTON", u"Send Page as Raster", 9024, BS_AUTORADIOBUTTON, 8, 58),
      Item(u"BUTTON", u"Print all Text as Black", 6044, BS_AUTOCHECKBOX, 8, 76),
  }));
  // The three lists start empty; their entries have to be added at run time.
  w.AddDialog(12000, Dialog(u"NT Forms", {
      Item(u"COMBOBOX", u"", 12003, list, 8, 8),
      Item(u"COMBOBOX", u"", 12006, list, 8, 28),
      Item(u"COMBOBOX", u"", 12008, list, 8, 48),
      Item(u"BUTTON", u"Clear All", 12009, 0, 8, 68),
  }));
  w.AddDialog(11535, Dialog(u"Manual Feed", {Item(u"BUTTON", u"Don't show this message again.", 11530,
                                                  BS_AUTOCHECKBOX, 8, 8),
                                             Item(u"BUTTON", u"OK", IDOK, 0, 8, 30)}));
}


}  // namespace zkrestest
