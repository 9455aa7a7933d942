// Stand-ins for the templates of the Effects page (6000) and Watermark
// Details (5000), for the tests' resource module.
#pragma once

#include "zkuirespaperdlg.h"

namespace zkrestest {

// Adds two dialogs to the caller's ResourceWriter, each a flat list of controls built by Item and
// wrapped by Dialog. Lists and edits start empty, since a template carries no entries; the
// dialog's code has to fill them.
inline void AddEffectsTestDialogs(zkui::ResourceWriter& w) {
  // Shared by the combo boxes: a choice from the list only, with no typing, and a scroll bar for
  // long lists.
  const DWORD list = CBS_DROPDOWNLIST | WS_VSCROLL;
  w.AddDialog(6000, Dialog(u"Effects", {
      Item(u"STATIC", u"", 6019, SS_OWNERDRAW, 4, 4),
      Item(u"EDIT", u"", 6021, ES_AUTOHSCROLL, 8, 20),
      Item(u"STATIC", u"% of Normal Size", 6022, 0, 70, 20),
      Item(u"SCROLLBAR", u"", 6023, SBS_HORZ, 8, 34),
      Item(u"BUTTON", u"Print Document On", 6024, BS_AUTOCHECKBOX, 8, 50),
      Item(u"COMBOBOX", u"", 6033, list, 8, 64),
      Item(u"BUTTON", u"Scale to Fit", 6034, BS_AUTOCHECKBOX, 8, 80),
      Item(u"COMBOBOX", u"", 6011, list, 8, 100),
      Item(u"BUTTON", u"First Page Only", 6012, BS_AUTOCHECKBOX, 8, 116),
      Item(u"BUTTON", u"Edit...", 6013, 0, 8, 132),
  }));
  // The list box reports selection changes and key presses to the dialog. Combo box 5027 is drawn
  // by its owner, and CBS_HASSTRINGS makes it keep its texts, which an owner-drawn box otherwise
  // doesn't. Diagonal, Horizontal and Angle are automatic radio buttons, so choosing one clears
  // the others.
  w.AddDialog(5000, Dialog(u"Watermark Details", {
      Item(u"LISTBOX", u"", 5002, LBS_NOTIFY | LBS_WANTKEYBOARDINPUT | WS_VSCROLL, 8, 8),
      Item(u"BUTTON", u"New", 5003, 0, 140, 8),
      Item(u"BUTTON", u"Delete", 5004, 0, 140, 24),
      Item(u"EDIT", u"", 5006, ES_AUTOHSCROLL, 8, 40),
      Item(u"COMBOBOX", u"", 5012, list, 8, 56),
      Item(u"COMBOBOX", u"", 5014, list, 8, 72),
      Item(u"COMBOBOX", u"", 5019, list, 8, 88),
      Item(u"COMBOBOX", u"", 5027, list | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS, 8, 104),
      Item(u"EDIT", u"", 5016, ES_AUTOHSCROLL, 8, 120),
      Item(u"msctls_updown32", u"", 5017, 0, 70, 120),
      Item(u"BUTTON", u"Diagonal", 5008, BS_AUTORADIOBUTTON, 8, 136),
      Item(u"BUTTON", u"Horizontal", 5009, BS_AUTORADIOBUTTON, 8, 150),
      Item(u"BUTTON", u"Angle", 5021, BS_AUTORADIOBUTTON, 8, 164),
      Item(u"EDIT", u"", 5022, ES_AUTOHSCROLL, 70, 164),
      Item(u"msctls_updown32", u"", 5028, 0, 130, 164),
      Item(u"BUTTON", u"OK", IDOK, 0, 8, 200),
      Item(u"BUTTON", u"Cancel", IDCANCEL, 0, 70, 200),
  }));
}

}  // namespace zkrestest
