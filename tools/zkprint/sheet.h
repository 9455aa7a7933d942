// The printer's property sheets from the command line: the document sheet
// (--properties) and the printer sheet (--device-properties), driven by
// the window system's script as a person would, with a list of the
// controls of a page and a picture of the sheet.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win/wintypes.h"

namespace zkprint {

struct SheetAction {
  enum class Kind { kSet, kClick, kAnswer } kind = Kind::kClick;
  std::string page;     // a tab, or an open dialog's caption
  std::string control;  // an id or a label
  std::string value;    // --set: an item's text, an edit's text, on or off
  int answer = 0;       // --answer: IDOK, IDCANCEL, IDYES or IDNO
};

struct SheetOptions {
  enum class Sheet { kNone, kDocument, kDevice } sheet = Sheet::kNone;
  std::vector<SheetAction> actions;  // in command-line order
  bool cancel = false;
  std::string page;         // the page shown at the end
  std::string picture;      // a PNG of the sheet as it is at the end
  bool listControls = false;
  // The list goes to standard error: standard output carries the job.
  bool listToStderr = false;
};

// Takes a sheet option: 1 taken, 0 not a sheet option, -1 error set.
// takeValue reads the option's value into value; flag refuses one.
int ParseSheetOption(const std::string& option, const std::string& value, const std::function<bool()>& takeValue,
                     const std::function<bool()>& flag, SheetOptions& sheet, std::string& error);

extern const char* const kSheetHelp;

// The last sheet's actions failed: its dialogs and the sheet were closed
// on purpose, not left unanswered.
bool SheetActionsFailed();
// Whether the last sheet's actions set or pressed anything in the dialog
// of this caption.
bool ActedIn(const std::u16string& caption);

// Runs the printer sheet: its settings are kept as the printer's defaults.
// The exit status (0, 1, or 2 for a page or control the sheet does not
// have) with error set.
int RunDeviceSheet(HANDLE printer, const SheetOptions& sheet, std::string& error);
// Runs the document sheet over the device mode, which then holds what the
// sheet answers (unchanged when cancelled).
int RunDocumentSheet(HANDLE printer, const std::string& printerName, const SheetOptions& sheet,
                     std::vector<uint8_t>& devmode, std::string& error);

}  // namespace zkprint
