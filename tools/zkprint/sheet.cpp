#include "sheet.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstdio>
#include <iostream>

#include "platform/spooler/winspool.h"
#include "platform/ui/uiscript.h"
#include "platform/win/codepage.h"
#include "documents/textfile.h"
#include "printer.h"
#include "winnt40/ntuidrv.h"

namespace zkprint {

using zkdoc::ShownName;

const char* const kSheetHelp =
    "  --properties           show the document sheet (its device mode is the\n"
    "                         job's, for printing or --save-devmode)\n"
    "  --device-properties    show the printer sheet (kept as the printer's\n"
    "                         defaults)\n"
    "  --set PAGE/CONTROL=VALUE   on a page (a tab or an open dialog's\n"
    "                         caption) set a control (its id or label): an\n"
    "                         item's text, an edit's text, on or off; names\n"
    "                         and items match in any case, without a trailing\n"
    "                         colon or the spaces round them; a value the\n"
    "                         control changes (out of its range) is said\n"
    "  --click PAGE/CONTROL   press a button\n"
    "  --answer ok|cancel|yes|no   answer the next message box\n"
    "  --page NAME            the page shown at the end\n"
    "  --list-controls        list the controls of that page\n"
    "  --show-properties FILE.png   save a picture of the sheet\n"
    "  --cancel               close the sheet with Cancel instead of OK\n";

namespace {

namespace script = zkui::script;

// Splits PAGE/CONTROL at the last "/" (page names hold none).
bool SplitTarget(const std::string& text, SheetAction& action) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == text.size()) return false;
  action.page = text.substr(0, slash);
  action.control = text.substr(slash + 1);
  return true;
}

script::Target TargetOf(const std::string& control) {
  int id = 0;
  const char* end = control.data() + control.size();
  auto [at, ec] = std::from_chars(control.data(), end, id);
  if (ec == std::errc() && at == end) return script::Target(id);
  return script::Target(zkwin::Utf8ToUtf16(control));
}

std::u16string WindowText(HWND window) {
  char16_t buffer[256] = {};
  const int n = GetWindowTextW(window, buffer, 256);
  return std::u16string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

// What the script met; the first fault ends the run.
struct RunState {
  std::string error;
  int status = 0;
  void Fail(const std::string& message, int code) {
    if (status != 0) return;
    // One line, whatever the names held.
    error = ShownName(message);
    status = code;
    // With nothing queued every open loop ends with Cancel.
    script::ClearQueue();
  }
};
RunState g_run;
// The actions of the sheet being run.
std::vector<SheetAction> g_actions;

// The dialog whose controls the page names: the sheet's page (switched
// to) or the open dialog of that caption. Null with the run failed.
HWND EnterPage(HWND modal, const std::string& page) {
  const std::u16string title = zkwin::Utf8ToUtf16(page);
  std::string why;
  if (script::CurrentPage(modal)) {
    if (script::SwitchPageNow(modal, title, &why)) return script::CurrentPage(modal);
  } else if (WindowText(modal) == title) {
    return modal;
  }
  // The pages there are, so the person can pick one.
  const size_t list = why.rfind(" (its pages: ");
  const std::string pages = list == std::string::npos ? "" : ", which has the pages " + why.substr(list + 13, why.size() - list - 14);
  g_run.Fail("unknown page '" + page + "': the sheet shows " + zkwin::Utf16ToUtf8(WindowText(modal)) + pages +
                 " (name a tab of the sheet or the caption of an open dialog)",
             2);
  return nullptr;
}

// A value as the control shows it and as given: the same name, or the
// same number however written.
bool SameValue(const std::u16string& shown, const std::u16string& given) {
  if (script::SameName(shown, given)) return true;
  const std::string a = zkwin::Utf16ToUtf8(shown), b = zkwin::Utf16ToUtf8(given);
  char* endA = nullptr;
  char* endB = nullptr;
  const double x = std::strtod(a.c_str(), &endA), y = std::strtod(b.c_str(), &endB);
  return !a.empty() && !b.empty() && *endA == 0 && *endB == 0 && x == y;
}

// " (from L to H)" for an edit with an up-down control, else empty.
std::string RangeOf(const std::vector<script::ControlInfo>& controls, HWND edit) {
  for (const script::ControlInfo& c : controls) {
    if (c.className != u"msctls_updown32" ||
        reinterpret_cast<HWND>(SendMessageW(c.window, UDM_GETBUDDY, 0, 0)) != edit) {
      continue;
    }
    int low = 0, high = 0;
    SendMessageW(c.window, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&low), reinterpret_cast<LPARAM>(&high));
    return " (from " + std::to_string(std::min(low, high)) + " to " + std::to_string(std::max(low, high)) + ")";
  }
  return "";
}

// The controls of the page a person sees: the page's own, then the
// sheet's buttons below it (OK, Cancel, Apply, Help), which each page
// shows alike; an open dialog's own.
std::vector<script::ControlInfo> ControlsOf(HWND modal, HWND scope) {
  std::vector<script::ControlInfo> controls = script::ListControls(scope);
  if (scope == modal) return controls;
  for (const script::ControlInfo& c : script::ListControls(modal)) {
    if (GetParent(c.window) == modal && c.className == u"Button") controls.push_back(c);
  }
  return controls;
}

void Act(HWND modal, const SheetAction& action) {
  if (g_run.status != 0) return;
  HWND page = EnterPage(modal, action.page);
  if (!page) return;
  // A sheet's page reaches the sheet's buttons too: the sheet's window
  // finds the page's controls first.
  HWND scope = page == script::CurrentPage(modal) ? modal : page;
  const script::Target target = TargetOf(action.control);
  HWND control = script::FindControl(scope, target);
  if (!control) {
    // The controls there are, so the person can pick one: by label, or
    // by id where a control has none.
    std::string names;
    for (const script::ControlInfo& c : ControlsOf(modal, page)) {
      if (!c.visible) continue;
      std::string label = zkwin::Utf16ToUtf8(c.text);
      label.erase(std::remove(label.begin(), label.end(), '&'), label.end());
      const bool named = !label.empty() && (c.className == u"Button" || c.className == u"Part");
      names += (names.empty() ? "" : ", ") + (named ? "\"" + label + "\"" : std::to_string(c.id));
    }
    g_run.Fail("page '" + action.page + "' has no control '" + action.control + "' (its controls: " + names + ")", 2);
    return;
  }
  std::string why;
  bool done = false;
  char16_t kind[64] = {};
  GetClassNameW(control, kind, 64);
  const std::u16string controlClass(kind);
  if (action.kind == SheetAction::Kind::kClick &&
      (controlClass == u"ComboBox" || controlClass == u"ListBox" || controlClass == u"Edit")) {
    // A list or an edit takes no press: a person sets it.
    why = "control '" + action.control + "' on page '" + action.page + "' is set, not pressed: give --set " +
          action.page + "/" + action.control + "=VALUE";
  } else if (action.kind == SheetAction::Kind::kClick) {
    done = script::ClickNow(scope, target, &why);
  } else {
    char16_t name[64] = {};
    GetClassNameW(control, name, 64);
    const std::u16string cls(name);
    const std::u16string value = zkwin::Utf8ToUtf16(action.value);
    if (cls == u"ComboBox" || cls == u"ListBox") {
      done = script::SelectNow(scope, target, value, &why);
      // A combo box with an edit field takes a text that no item has as
      // typed, as a person names a new entry.
      if (!done && cls == u"ComboBox" && IsWindow(control) &&
          (GetWindowLongPtrW(control, GWL_STYLE) & 3) == CBS_DROPDOWN) {
        why.clear();
        done = script::TypeNow(scope, target, value, &why);
      }
    } else if (cls == u"Edit") {
      done = script::TypeNow(scope, target, value, &why);
    } else if (cls == u"Button" && (script::SameName(value, u"on") || script::SameName(value, u"off"))) {
      done = script::CheckNow(scope, target, script::SameName(value, u"on"), &why);
    } else if (cls == u"Button" && script::FindControl(scope, script::Target(value)) == control) {
      // A part of the control (a tab of a strip) chosen by its name.
      done = script::ClickNow(scope, script::Target(value), &why);
    } else {
      why = "control '" + action.control + "' on page '" + action.page + "' takes no value '" + action.value +
            "' (lists take an item's text, edits a text, check boxes on or off)";
    }
  }
  if (!done) {
    g_run.Fail(why, 2);
    return;
  }
  // A value the control would not take as given (out of its range, not
  // one of its steps, no number) is refused as the command line refuses
  // it, with what the control made of it and its range.
  if (action.kind == SheetAction::Kind::kSet && IsWindow(control)) {
    const std::vector<script::ControlInfo> controls = ControlsOf(modal, page);
    for (const script::ControlInfo& c : controls) {
      // A list's item chosen by a rule instead is the rule's notice.
      if (c.window != control || c.className != u"Edit") continue;
      const std::u16string& shown = c.text;
      if (!SameValue(shown, zkwin::Utf8ToUtf16(action.value))) {
        g_run.Fail("bad value '" + action.value + "' for " + action.page + "/" + action.control +
                       ": the control takes it as '" + zkwin::Utf16ToUtf8(shown) + "'; give a value it takes" +
                       RangeOf(controls, control),
                   2);
      }
    }
  }
}

std::string ControlLine(const script::ControlInfo& c) {
  std::string line = std::to_string(c.id) + ' ' + zkwin::Utf16ToUtf8(c.className) + " \"" +
                     zkwin::Utf16ToUtf8(c.text) + "\" " + (c.enabled ? "enabled" : "disabled") + ' ' +
                     (c.visible ? "visible" : "hidden");
  if (c.checked == BST_CHECKED) line += " checked";
  const bool list = c.className == u"ComboBox" || c.className == u"ListBox";
  if (list && c.selection >= 0) line += " selection=\"" + zkwin::Utf16ToUtf8(c.selectedText) + '"';
  return line;
}

// The page shown at the end, its controls and the picture.
void Finish(HWND modal, const SheetOptions& sheet) {
  if (g_run.status != 0) return;
  HWND scope = script::CurrentPage(modal) ? script::CurrentPage(modal) : modal;
  if (!sheet.page.empty()) {
    scope = EnterPage(modal, sheet.page);
    if (!scope) return;
  }
  if (sheet.listControls) {
    std::ostream& list = sheet.listToStderr ? std::cerr : std::cout;
    for (const script::ControlInfo& c : ControlsOf(modal, scope)) list << ControlLine(c) << '\n';
  }
  // Written as a job's output is: a full disk or a pipe nobody reads
  // leaves what stood there.
  std::string why;
  if (sheet.picture.empty()) return;
  const std::vector<uint8_t> png = script::PictureFile(modal);
  if (png.empty()) {
    g_run.Fail("cannot save the picture of the sheet: no picture of that window", 1);
  } else if (!WriteWholeFile(sheet.picture, png.data(), png.size(), why)) {
    g_run.Fail("cannot save the picture of the sheet: cannot write " + sheet.picture + ": " + why, 1);
  }
}

// Closes the sheet with the button. A dialog still open on it is closed
// first with its default, as one nobody answers is (and so named), one
// loop at a time: the sheet keeps what was set on it.
void Close(HWND modal, int button) {
  if (g_run.status != 0) return;
  if (!script::CurrentPage(modal)) {
    script::Call([button](HWND outer) { Close(outer, button); });
    script::CancelNow(modal);
    return;
  }
  std::string why;
  if (!script::ClickNow(modal, button, &why)) g_run.Fail(why, 1);
}

// Queues the command line's actions for the sheet's loop, then OK or
// Cancel.
void Queue(const SheetOptions& sheet) {
  g_run = RunState{};
  g_actions = sheet.actions;
  script::ClearQueue();
  script::ClearFailures();
  for (const SheetAction& action : sheet.actions) {
    if (action.kind == SheetAction::Kind::kAnswer) {
      script::AnswerMessageBox(action.answer);
    } else {
      script::Call([action](HWND modal) { Act(modal, action); });
    }
  }
  script::Call([&sheet](HWND modal) { Finish(modal, sheet); });
  const int button = sheet.cancel ? IDCANCEL : IDOK;
  script::Call([button](HWND modal) { Close(modal, button); });
}

}  // namespace

int ParseSheetOption(const std::string& option, const std::string& value, const std::function<bool()>& takeValue,
                     const std::function<bool()>& flag, SheetOptions& sheet, std::string& error) {
  using Kind = SheetAction::Kind;
  if (option == "--properties" || option == "--device-properties") {
    if (!flag()) return -1;
    const auto kind = option == "--properties" ? SheetOptions::Sheet::kDocument : SheetOptions::Sheet::kDevice;
    if (sheet.sheet != SheetOptions::Sheet::kNone && sheet.sheet != kind) {
      error = "give --properties or --device-properties, not both";
      return -1;
    }
    sheet.sheet = kind;
  } else if (option == "--set" || option == "--click") {
    if (!takeValue()) return -1;
    SheetAction action;
    action.kind = option == "--set" ? Kind::kSet : Kind::kClick;
    std::string target = value;
    if (action.kind == Kind::kSet) {
      const size_t equals = value.find('=');
      if (equals == std::string::npos) {
        error = (std::string("bad value '") += ShownName(value)) + "' for --set: give PAGE/CONTROL=VALUE";
        return -1;
      }
      target = value.substr(0, equals);
      action.value = value.substr(equals + 1);
    }
    if (!SplitTarget(target, action)) {
      error = (std::string("bad value '") += ShownName(value)) + "' for " + option + ": give PAGE/CONTROL" +
              (action.kind == Kind::kSet ? "=VALUE" : "");
      return -1;
    }
    sheet.actions.push_back(action);
  } else if (option == "--answer") {
    if (!takeValue()) return -1;
    SheetAction action;
    action.kind = Kind::kAnswer;
    action.answer = value == "ok" ? IDOK : value == "cancel" ? IDCANCEL : value == "yes" ? IDYES : value == "no" ? IDNO : 0;
    if (action.answer == 0) {
      error = (std::string("bad value '") += ShownName(value)) + "' for --answer: give ok, cancel, yes or no";
      return -1;
    }
    sheet.actions.push_back(action);
  } else if (option == "--page" || option == "--show-properties") {
    if (!takeValue()) return -1;
    // "-" would name a file of that name, not standard output.
    if (value.empty() || (option == "--show-properties" && value == "-")) {
      error = "bad value '" + value + "' for " + option + (option == "--page" ? ": give a page's name" : ": give a PNG file");
      return -1;
    }
    (option == "--page" ? sheet.page : sheet.picture) = value;
  } else if (option == "--list-controls" || option == "--cancel") {
    if (!flag()) return -1;
    (option == "--cancel" ? sheet.cancel : sheet.listControls) = true;
  } else {
    return 0;
  }
  return 1;
}

bool SheetActionsFailed() { return g_run.status != 0 || !script::Failures().empty(); }

bool ActedIn(const std::u16string& caption) {
  for (const SheetAction& action : g_actions) {
    if (action.kind != SheetAction::Kind::kAnswer && script::SameName(zkwin::Utf8ToUtf16(action.page), caption)) {
      return true;
    }
  }
  return false;
}

namespace {

// A failure the window system met in the run (an answer a message box
// has no button for) when the actions themselves met none.
void TakeScriptFailure() {
  if (g_run.status == 0 && !script::Failures().empty()) g_run.Fail(script::Failures().front(), 2);
}

}  // namespace

int RunDeviceSheet(HANDLE printer, const SheetOptions& sheet, std::string& error) {
  Queue(sheet);
  const BOOL shown = PrinterProperties(nullptr, printer);
  script::ClearQueue();
  TakeScriptFailure();
  if (g_run.status != 0) {
    error = g_run.error;
    return g_run.status;
  }
  if (!shown && !sheet.cancel) {
    error = "the printer's sheet could not be shown or its settings not kept";
    return 1;
  }
  return 0;
}

int RunDocumentSheet(HANDLE printer, const std::string& printerName, const SheetOptions& sheet,
                     std::vector<uint8_t>& devmode, std::string& error) {
  std::u16string device = zkwin::Utf8ToUtf16(printerName);
  std::vector<uint8_t> out(devmode.size(), 0);
  Queue(sheet);
  const LONG answer =
      DocumentPropertiesW(nullptr, printer, device.data(), reinterpret_cast<DEVMODEW*>(out.data()),
                          reinterpret_cast<DEVMODEW*>(devmode.data()),
                          zkui::DM_IN_PROMPT | zkui::DM_IN_BUFFER | zkui::DM_OUT_BUFFER);
  script::ClearQueue();
  TakeScriptFailure();
  if (g_run.status != 0) {
    error = g_run.error;
    return g_run.status;
  }
  if (answer == IDOK) {
    devmode = out;
  } else if (answer != IDCANCEL) {
    error = "the document sheet could not be shown";
    return 1;
  }
  return 0;
}

}  // namespace zkprint
