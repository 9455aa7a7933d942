// Stand-ins for the templates of the Basics page (1000), the Configure
// page (7000) and the About box (11520), with the About box's strings, for
// the tests' resource module.
#pragma once

#include "zkuirespaperdlg.h"

namespace zkrestest {

// Adds four strings and three dialogs to the caller's ResourceWriter. Item and Dialog supply sizes
// and common styles, so each entry gives only class, text, id, its own style and position.
inline void AddBasicsTestDialogs(zkui::ResourceWriter& w) {
  w.AddString(11015, u"Version ");
  w.AddString(11016, u"4.14.6190.12");
  w.AddString(11017, u"Colour Inkjet");
  w.AddString(13620, u"v1.0");
  // Copy (1024) and Copies (1023) share one position and both start visible, so the page's code
  // has to choose which one shows.
  w.AddDialog(1000, Dialog(u"Basics", {
      Item(u"EDIT", u"", 1021, ES_AUTOHSCROLL, 8, 8),
      Item(u"msctls_updown32", u"", 1022, 0, 70, 8),
      Item(u"STATIC", u"Copy", 1024, 0, 90, 8),
      Item(u"STATIC", u"Copies", 1023, 0, 90, 8),
      Item(u"BUTTON", u"Ordered Printing", 1025, BS_AUTOCHECKBOX, 8, 28),
      Item(u"BUTTON", u"Portrait", 1031, BS_AUTORADIOBUTTON, 8, 48),
      Item(u"BUTTON", u"Landscape", 1032, BS_AUTORADIOBUTTON, 8, 62),
      Item(u"BUTTON", u"Rotated", 1033, BS_AUTOCHECKBOX, 8, 76),
      Item(u"BUTTON", u"A&bout...", 1050, 0, 8, 96),
      Item(u"BUTTON", u"", 11525, BS_OWNERDRAW, 140, 96),
  }));
  // Button 11525 is on dialog 1000 too; a control id has to be unique only within its own dialog.
  w.AddDialog(7000, Dialog(u"Configure", {
      Item(u"BUTTON", u"Allow Scaling from Large Paper", 7067, BS_AUTOCHECKBOX, 8, 8),
      Item(u"BUTTON", u"", 11525, BS_OWNERDRAW, 140, 28),
  }));
  // The empty controls get their content at run time; nothing here ties them to the strings added
  // above.
  w.AddDialog(11520, Dialog(u"About This Driver", {
      Item(u"STATIC", u"", 11521, 0, 8, 8),
      Item(u"STATIC", u"", 11526, 0, 8, 22),
      Item(u"STATIC", u"", 11523, 0, 8, 36),
      Item(u"STATIC", u"", 11524, 0, 8, 50),
      Item(u"LISTBOX", u"", 11522, WS_VSCROLL, 8, 64),
      Item(u"STATIC", u"", 11527, SS_OWNERDRAW, 140, 8),
      Item(u"BUTTON", u"OK", IDOK, 0, 8, 140),
  }));
}

}  // namespace zkrestest
