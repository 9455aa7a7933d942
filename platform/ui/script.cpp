// Driving the window system: actions on controls as a person would take
// them, queued for the innermost modal loop, and the record of what was
// asked of the world.
#include <algorithm>
#include <cwctype>
#include <deque>

#include "platform/ui/prsht.h"
#include "platform/ui/uiscript.h"
#include "platform/ui/uiwindow.h"

namespace zkui {

// Works windows as a person would: an action finds its control by id or by the words on it,
// refuses one that is hidden or disabled, and sends the messages a mouse or keyboard would cause.
// Each action can run at once or wait in a queue, from which RunNext takes the front one for the
// modal window it is given. Answers to message boxes stand in the same queue but are meant for
// TakeAnswer, so their place in the order matters. A failed action is noted and empties the queue.
// Queue, failures and records share one static state, which Reset clears.
void ResetWindowSystem();

namespace script {
namespace {

// Either an action with a run function or, when answer is true, just the value for a message box;
// run is then null and must not be called.
struct Action {
  std::string what;
  // Returns false and fills in the error when the action could not be done.
  std::function<bool(HWND modal, std::string* error)> run;
  bool answer = false;
  int answerValue = 0;
};

struct ScriptState {
  std::deque<Action> queue;
  std::vector<std::string> failures;
  std::vector<Record> records;
};

RecordWatch& WatchSlot() {
  // Kept apart from ScriptState, so Reset leaves a watch in place.
  static RecordWatch watch = nullptr;
  return watch;
}

ScriptState& St() {
  static ScriptState state;
  return state;
}

// Records beyond this many are dropped, though the watch still sees them.
constexpr size_t kMaxRecords = 100000;

// Appended piece by piece: GCC 12 at -O3 takes "x" + a temporary for an
// overlapping copy and stops the release build.
std::string Quote(const std::u16string& s) {
  std::string quoted = "\"";
  quoted += Narrow(s);
  quoted += '"';
  return quoted;
}

// A label or an item as a person names it: without the mnemonic mark, the
// spaces round it, a trailing colon and the dots of a button that opens a
// dialog ("Details..."), in any case.
std::u16string Loose(const std::u16string& text) {
  // Both sides of a comparison must go through here. "&Details..." becomes "details" and "Name :"
  // becomes "name".
  std::u16string s = StripMnemonic(text);
  const auto trim = [&s] {
    const size_t first = s.find_first_not_of(u" \t");
    if (first == std::u16string::npos) {
      s.clear();
      return;
    }
    s = s.substr(first, s.find_last_not_of(u" \t") - first + 1);
  };
  trim();
  // The colon goes before the dots, and each only once: "Size...:" loses both, while "Size:..."
  // keeps its colon.
  if (!s.empty() && s.back() == u':') {
    s.pop_back();
    trim();
  }
  // Asks for more than three characters, so a button that reads only "..." keeps its name.
  if (s.size() > 3 && s.compare(s.size() - 3, 3, u"...") == 0) {
    s.resize(s.size() - 3);
    trim();
  }
  for (char16_t& c : s) {
    // Plain letters are lowered by hand, so they do not depend on the locale; towlower does.
    if (c < 0x80) {
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    } else {
      c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
    }
  }
  return s;
}

// The items of a list as a person reads them, quoted: "Letter", "A4".
std::string ItemList(Window* list) {
  std::string named;
  for (const auto& item : list->control.items) {
    std::u16string text = StripMnemonic(item.text);
    const size_t first = text.find_first_not_of(u' ');
    text = first == std::u16string::npos ? u"" : text.substr(first, text.find_last_not_of(u' ') - first + 1);
    if (!named.empty()) named += ", ";
    named += Quote(text);
  }
  return named.empty() ? "none" : named;
}

std::string DescribeDialog(HWND dialog) {
  Window* w = PeekWindowRecord(dialog);
  if (!w) return "no dialog";
  return "dialog " + Quote(StripMnemonic(w->text));
}

// The dialogs whose controls a root offers, innermost first.
std::vector<HWND> Scopes(HWND root) {
  // The page comes first, so a control on it wins over one of the sheet's own with the same id or
  // text. The list is empty when the root is gone and shows no page.
  std::vector<HWND> scopes;
  if (HWND page = SheetCurrentPage(root)) scopes.push_back(page);
  if (IsWindow(root)) scopes.push_back(root);
  return scopes;
}

HWND FindLabelled(HWND dialog, const Target& t, bool loose);

// The control drawing a part of that name (what a person reads there
// names it before a label of the same text beside it).
HWND FindPart(HWND dialog, const Target& t) {
  Window* w = PeekWindowRecord(dialog);
  // Parts have names but no ids, so a target given by id cannot match one.
  if (!w || t.label.empty()) return nullptr;
  for (HWND c : w->children) {
    Window* cw = PeekWindowRecord(c);
    if (!cw) continue;
    for (const auto& part : cw->parts) {
      // Answers the control, not the part; ClickAtNow looks the part up again to find its place.
      if (Loose(part.first) == Loose(t.label)) return c;
    }
  }
  return nullptr;
}

// A part's name, then a label as written; else as a person would name it.
HWND FindIn(HWND dialog, const Target& t) {
  if (HWND c = FindPart(dialog, t)) return c;
  if (HWND c = FindLabelled(dialog, t, false)) return c;
  // The loose pass runs only after the exact one found nothing, so a control written just as asked
  // wins. A label with nothing left after loosening, such as ":", is refused, since it would match
  // any control without text.
  return t.label.empty() || Loose(t.label).empty() ? nullptr : FindLabelled(dialog, t, true);
}

HWND FindLabelled(HWND dialog, const Target& t, bool loose) {
  Window* w = PeekWindowRecord(dialog);
  if (!w) return nullptr;
  const std::u16string wanted = loose ? Loose(t.label) : t.label;
  for (HWND c : w->children) {
    Window* cw = PeekWindowRecord(c);
    if (!cw) continue;
    const bool named = loose ? Loose(cw->text) == wanted : StripMnemonic(cw->text) == wanted;
    // An empty label means the search goes by id. The first match in child order wins.
    if (t.label.empty() ? static_cast<int>(cw->id) == t.id : named) {
      // A label names the control that follows it in tab order, as a
      // person reads it; a label placed after its field on the same row
      // ("[ 100 ] % of Normal Size") names that field.
      if (!t.label.empty() && cw->kind == Kind::Static && (cw->style & 0x1F) != SS_OWNERDRAW) {
        auto at = std::find(w->children.begin(), w->children.end(), c);
        // An edit's up-down control sits between the edit and its label.
        auto before = at;
        if (before != w->children.begin()) {
          Window* between = PeekWindowRecord(*(before - 1));
          // Moves back one place, so that the test below looks at the edit in front of the up-down
          // control.
          if (between && between->kind == Kind::UpDown && before - 1 != w->children.begin()) --before;
        }
        if (before != w->children.begin()) {
          Window* pw = PeekWindowRecord(*(before - 1));
          // The field must end left of the label and share some height with it. A field ending at
          // 50 and spanning 10 to 24 fits a label starting at 54 and spanning 12 to 20.
          if (pw && (pw->style & WS_TABSTOP) && (pw->kind == Kind::Edit || pw->kind == Kind::ComboBox) &&
              pw->rect.right <= cw->rect.left && pw->rect.top < cw->rect.bottom && cw->rect.top < pw->rect.bottom) {
            return *(before - 1);
          }
        }
        for (auto next = at + 1; next != w->children.end(); ++next) {
          Window* nw = PeekWindowRecord(*next);
          if (nw && (nw->style & WS_TABSTOP)) return *next;
          // Another static ends the search, so a label without a field does not claim the field of
          // the next label.
          if (nw && nw->kind == Kind::Static) break;
        }
      }
      // A label with no field ends up here as the control itself, which still lets it be clicked.
      return c;
    }
  }
  return nullptr;
}

// A control a person could act on: present, shown and enabled.
HWND Usable(HWND root, const Target& t, std::string* error) {
  HWND c = FindControl(root, t);
  // Errors name the innermost dialog searched, which for a sheet is its page.
  std::string where = DescribeDialog(Scopes(root).empty() ? root : Scopes(root).front());
  if (!c) {
    *error = where + " has no control " + t.Describe();
    return nullptr;
  }
  if (!IsWindowVisible(c)) {
    *error = "control " + t.Describe() + " of " + where + " is hidden";
    return nullptr;
  }
  if (!IsWindowEnabled(c)) {
    *error = "control " + t.Describe() + " of " + where + " is disabled";
    return nullptr;
  }
  return c;
}

void PointAt(HWND control, POINT client) {
  POINT p = client;
  ClientToScreen(control, &p);
  SetCursorPos(p.x, p.y);
}

POINT Centre(HWND control) {
  RECT r;
  GetClientRect(control, &r);
  // A client rectangle starts at 0,0, so half its right and bottom edges is the middle.
  return POINT{r.right / 2, r.bottom / 2};
}

void Press(HWND control, POINT at) {
  PointAt(control, at);
  LPARAM where = MAKELPARAM(static_cast<WORD>(at.x), static_cast<WORD>(at.y));
  SendMessageW(control, WM_SETCURSOR, reinterpret_cast<WPARAM>(control), MAKELPARAM(1, WM_LBUTTONDOWN));
  // A handler may destroy the control at any step, so each further message checks that it still
  // exists.
  if (!IsWindow(control)) return;
  SendMessageW(control, WM_LBUTTONDOWN, 1, where);
  if (IsWindow(control)) SendMessageW(control, WM_LBUTTONUP, 0, where);
}

Kind KindOf(HWND h) {
  Window* w = PeekWindowRecord(h);
  // A window without a record answers Generic, which fails the kind tests in the actions below.
  return w ? w->kind : Kind::Generic;
}

// The function runs later, so whatever it captures must be held by value or outlive the wait.
void Queue(std::string what, std::function<bool(HWND, std::string*)> run) {
  St().queue.push_back(Action{std::move(what), std::move(run), false, 0});
}

}  // namespace

bool SameName(const std::u16string& a, const std::u16string& b) { return Loose(a) == Loose(b); }

void SetControlParts(HWND control, const std::vector<ControlPart>& parts) {
  Window* w = PeekWindowRecord(control);
  if (!w) return;
  // The new parts replace the old ones; an empty list removes them all.
  w->parts.clear();
  for (const ControlPart& part : parts) w->parts.emplace_back(part.name, part.rect);
}

// The label has precedence: the id counts only when the label is empty.
std::string Target::Describe() const { return label.empty() ? std::to_string(id) : Quote(label); }

HWND FindControl(HWND root, const Target& control) {
  for (HWND scope : Scopes(root))
    if (HWND c = FindIn(scope, control)) return c;
  return nullptr;
}

HWND CurrentPage(HWND sheet) { return SheetCurrentPage(sheet); }

HWND InnermostModal() {
  auto& stack = ModalStack();
  // Goes from the newest modal window back and passes over those already destroyed.
  for (auto it = stack.rbegin(); it != stack.rend(); ++it)
    if (IsWindow(*it)) return *it;
  return nullptr;
}

HWND InnermostDialog() {
  HWND modal = InnermostModal();
  if (HWND page = SheetCurrentPage(modal)) return page;
  return modal;
}

bool ClickNow(HWND root, const Target& control, std::string* error) {
  // The negative point asks ClickAtNow to choose the place itself.
  return ClickAtNow(root, control, POINT{-1, -1}, error);
}

bool ClickAtNow(HWND root, const Target& control, POINT point, std::string* error) {
  HWND c = Usable(root, control, error);
  if (!c) return false;
  // Only x is tested, so a point with a negative x also means the centre.
  POINT at = point.x < 0 ? Centre(c) : point;
  // A part named lands the click on it.
  if (Window* named = PeekWindowRecord(c); named && point.x < 0 && !control.label.empty()) {
    for (const auto& [name, rect] : named->parts) {
      // If the control's own text is the name asked for, the centre stays. Otherwise the click
      // moves to the middle of the part, whose rectangle is in the control's client coordinates;
      // of several matching parts the last one counts.
      if (Loose(name) == Loose(control.label) && Loose(named->text) != Loose(control.label)) {
        at = POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
      }
    }
  }
  Window* w = PeekWindowRecord(c);
  // A static gets only the button release and the pointer position, without the cursor and press
  // messages that Press sends.
  if (w->kind == Kind::Static) {
    PointAt(c, at);
    SendMessageW(c, WM_LBUTTONUP, 0, MAKELPARAM(static_cast<WORD>(at.x), static_cast<WORD>(at.y)));
    return true;
  }
  Press(c, at);
  return true;
}

bool CheckNow(HWND root, const Target& control, bool checked, std::string* error) {
  HWND c = Usable(root, control, error);
  if (!c) return false;
  if (KindOf(c) != Kind::Button) {
    *error = "control " + control.Describe() + " of " + DescribeDialog(GetParent(c)) + " is not a button";
    return false;
  }
  // Anything but fully checked counts as unchecked, including the third state.
  bool is = SendMessageW(c, BM_GETCHECK, 0, 0) == BST_CHECKED;
  // A control already as wanted gets no click, since a click would toggle it and run its handlers.
  if (is == checked) return true;
  DWORD type = static_cast<DWORD>(GetWindowLongPtrW(c, GWL_STYLE)) & BS_TYPEMASK;
  if (!checked && (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON)) {
    *error = "radio button " + control.Describe() + " of " + DescribeDialog(GetParent(c)) +
             " is cleared by choosing another";
    return false;
  }
  // True means that the click was sent; the resulting state is not read back.
  Press(c, Centre(c));
  return true;
}

bool SelectIndexNow(HWND root, const Target& control, int index, std::string* error) {
  HWND c = Usable(root, control, error);
  if (!c) return false;
  Kind k = KindOf(c);
  if (k != Kind::ComboBox && k != Kind::ListBox) {
    *error = "control " + control.Describe() + " of " + DescribeDialog(GetParent(c)) + " is not a list";
    return false;
  }
  int count = static_cast<int>(PeekWindowRecord(c)->control.items.size());
  if (index < 0 || index >= count) {
    *error = "list " + control.Describe() + " of " + DescribeDialog(GetParent(c)) + " has no item " +
             std::to_string(index) + " (it has " + std::to_string(count) + ")";
    return false;
  }
  SetFocus(c);
  // Taking the focus can run handlers that close the window. The action still counts as done then.
  if (IsWindow(c)) SendMessageW(c, kUserSelect, static_cast<WPARAM>(index), 0);
  return true;
}

bool SelectNow(HWND root, const Target& control, const std::u16string& itemText, std::string* error) {
  HWND c = Usable(root, control, error);
  if (!c) return false;
  Window* w = PeekWindowRecord(c);
  const auto& items = w->control.items;
  // An exact text is tried over the whole list before any loose match, so an item written just as
  // asked wins even if a looser one stands earlier. Among equal items the first is taken.
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].text == itemText) return SelectIndexNow(root, control, static_cast<int>(i), error);
  // Items carry spaces of their own (" (none)"): as a person reads them.
  const std::u16string wanted = Loose(itemText);
  for (size_t i = 0; i < items.size(); ++i)
    if (Loose(items[i].text) == wanted) return SelectIndexNow(root, control, static_cast<int>(i), error);
  *error = "list " + control.Describe() + " of " + DescribeDialog(GetParent(c)) + " has no item " + Quote(itemText);
  *error += " (its items: ";
  *error += ItemList(w);
  *error += ')';
  return false;
}

bool TypeNow(HWND root, const Target& control, const std::u16string& text, std::string* error) {
  HWND c = Usable(root, control, error);
  if (!c) return false;
  Kind k = KindOf(c);
  if (k != Kind::Edit && k != Kind::ComboBox) {
    *error = "control " + control.Describe() + " of " + DescribeDialog(GetParent(c)) + " takes no typing";
    return false;
  }
  // Fetched while the control surely exists, because typing may destroy it and the dialog is
  // needed again at the end.
  HWND dialog = GetParent(c);
  SetFocus(c);
  // A window that closes in answer to the action is a result of it, not a failure.
  if (!IsWindow(c)) return true;
  // An edit is emptied by one backspace over the whole selection, a combo box by one backspace per
  // character.
  if (k == Kind::Edit) {
    SendMessageW(c, EM_SETSEL, 0, -1);
    if (GetWindowTextLengthW(c) > 0) SendMessageW(c, WM_CHAR, u'\b', 0);
  } else {
    while (IsWindow(c) && GetWindowTextLengthW(c) > 0) SendMessageW(c, WM_CHAR, u'\b', 0);
  }
  for (char16_t ch : text) {
    if (!IsWindow(c)) return true;
    SendMessageW(c, WM_CHAR, ch, 0);
  }
  // Then the person moves on: the field loses the focus.
  HWND next = IsWindow(dialog) ? GetNextDlgTabItem(dialog, c, FALSE) : nullptr;
  // Leaving the field lets the work tied to losing the focus run. If the field is the only tab
  // stop, the focus goes nowhere.
  SetFocus(next && next != c ? next : nullptr);
  return true;
}

bool SpinNow(HWND root, const Target& control, int delta, std::string* error) {
  HWND c = Usable(root, control, error);
  if (!c) return false;
  if (KindOf(c) != Kind::UpDown) {
    *error = "control " + control.Describe() + " of " + DescribeDialog(GetParent(c)) + " is not an up-down control";
    return false;
  }
  // Widened with its sign first, so -1 is still -1 when the receiver reads the parameter as
  // signed.
  SendMessageW(c, kUserSpin, static_cast<WPARAM>(static_cast<INT_PTR>(delta)), 0);
  return true;
}

bool ScrollNow(HWND root, const Target& control, WORD code, int position, std::string* error) {
  HWND c = Usable(root, control, error);
  if (!c) return false;
  if (KindOf(c) != Kind::ScrollBar) {
    *error = "control " + control.Describe() + " of " + DescribeDialog(GetParent(c)) + " is not a scroll bar";
    return false;
  }
  bool vertical = (GetWindowLongPtrW(c, GWL_STYLE) & SBS_VERT) != 0;
  // Sent to the parent, as a real scroll bar does. The message has 16 bits for the position, so
  // 65536 would arrive as 0.
  SendMessageW(GetParent(c), vertical ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, static_cast<WORD>(position)),
               reinterpret_cast<LPARAM>(c));
  return true;
}

bool KeyNow(HWND root, const Target& control, WPARAM key, std::string* error) {
  HWND c = Usable(root, control, error);
  if (!c) return false;
  SetFocus(c);
  if (!IsWindow(c)) return true;
  // F1 does not arrive as a key: it is turned into the help message, with the control's id and the
  // current pointer position.
  if (key == VK_F1) {
    HELPINFO hi{};
    hi.cbSize = sizeof(hi);
    hi.iContextType = 1;  // a window
    hi.iCtrlId = GetDlgCtrlID(c);
    hi.hItemHandle = c;
    GetCursorPos(&hi.MousePos);
    SendMessageW(c, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
    return true;
  }
  if (key == VK_RETURN || key == VK_ESCAPE) {
    // The dialog manager turns them into its default and cancel commands.
    HWND dialog = GetParent(c);
    int id = key == VK_RETURN ? IDOK : IDCANCEL;
    // Enter on a button presses that button; on any other control it means OK.
    if (KindOf(c) == Kind::Button && key == VK_RETURN) id = GetDlgCtrlID(c);
    // For a page of a property sheet the command goes to the sheet, not to the page.
    if (HWND sheet = GetParent(dialog); sheet && SheetCurrentPage(sheet) == dialog) dialog = sheet;
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
    return true;
  }
  SendMessageW(c, WM_KEYDOWN, key, 1);
  if (IsWindow(c)) SendMessageW(c, WM_KEYUP, key, 1);
  return true;
}

bool SwitchPageNow(HWND sheet, int index, std::string* error) {
  int count = SheetPageCount(sheet);
  if (index < 0 || index >= count) {
    *error = "sheet " + Quote(PeekWindowRecord(sheet) ? PeekWindowRecord(sheet)->text : u"") + " has no page " +
             std::to_string(index) + " (it has " + std::to_string(count) + ")";
    return false;
  }
  // Remembered so that the sheet is painted only if the page really changed.
  HWND shown = SheetCurrentPage(sheet);
  if (!SheetSwitchTo(sheet, index)) {
    *error = "sheet " + Quote(PeekWindowRecord(sheet)->text) + " would not show page " + std::to_string(index);
    return false;
  }
  // The new page is drawn before a person acts on it.
  if (SheetCurrentPage(sheet) != shown) PaintForScreen(sheet);
  return true;
}

bool SwitchPageNow(HWND sheet, const std::u16string& title, std::string* error) {
  int count = SheetPageCount(sheet);
  // Titles equal but for the mnemonic mark are tried first, then loose ones, so "Size" is
  // preferred to "Size..." when both exist.
  for (int i = 0; i < count; ++i)
    if (StripMnemonic(SheetPageTitle(sheet, i)) == StripMnemonic(title)) return SwitchPageNow(sheet, i, error);
  for (int i = 0; i < count; ++i)
    if (Loose(SheetPageTitle(sheet, i)) == Loose(title)) return SwitchPageNow(sheet, i, error);
  std::u16string titles;
  for (int i = 0; i < count; ++i) titles += (i ? u", " : u"") + StripMnemonic(SheetPageTitle(sheet, i));
  *error = "sheet " + Quote(PeekWindowRecord(sheet) ? PeekWindowRecord(sheet)->text : u"") + " has no page " +
           Quote(title) + " (its pages: " + Narrow(titles) + ")";
  return false;
}

std::vector<ControlInfo> ListControls(HWND root) {
  std::vector<ControlInfo> out;
  std::vector<HWND> scopes = Scopes(root);
  // Runs from the outside in: the sheet's own controls are listed first, then those of its page.
  for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
    Window* d = PeekWindowRecord(*it);
    for (HWND c : d->children) {
      Window* w = PeekWindowRecord(c);
      // The page is itself a child of the sheet and is left out, since its controls are listed on
      // their own.
      if (!w || SheetCurrentPage(root) == c) continue;
      ControlInfo info;
      info.window = c;
      info.id = static_cast<int>(w->id);
      info.className = w->className;
      info.text = w->text;
      info.enabled = IsWindowEnabled(c) != FALSE;
      info.visible = IsWindowVisible(c) != FALSE;
      if (w->kind == Kind::Button) info.checked = static_cast<int>(w->control.check);
      if (w->kind == Kind::ComboBox || w->kind == Kind::ListBox) {
        info.selection = w->control.selection;
        // The selection can be negative when nothing is chosen, and the text is then left empty.
        if (info.selection >= 0 && static_cast<size_t>(info.selection) < w->control.items.size())
          info.selectedText = w->control.items[static_cast<size_t>(info.selection)].text;
        for (const auto& item : w->control.items) info.items.push_back(item.text);
      }
      // These kinds have no items, so their position is reported in the selection field.
      if (w->kind == Kind::ScrollBar || w->kind == Kind::UpDown) info.selection = w->control.position;
      // Copied before info is moved away, because the parts below are built from it.
      ControlInfo control = info;
      out.push_back(std::move(info));
      // Each part becomes a row of its own after its control, with the same window and id but
      // without check state, selection or items.
      for (const auto& part : w->parts) {
        ControlInfo named = control;
        named.className = u"Part";
        named.text = part.first;
        named.checked = 0;
        named.selection = -1;
        named.items.clear();
        out.push_back(std::move(named));
      }
    }
  }
  return out;
}

// The lambda captures by value, so the target and texts outlive the call that queued them. The
// call text has to use the names modal and error, which the lambda supplies.
#define ZK_QUEUE(name, params, what, call)                                                    \
  void name params {                                                                          \
    Queue(what, [=](HWND modal, std::string* error) { return call; });                        \
  }
ZK_QUEUE(Click, (const Target& control), "click " + control.Describe(), ClickNow(modal, control, error))
ZK_QUEUE(Check, (const Target& control, bool checked), "check " + control.Describe(),
         CheckNow(modal, control, checked, error))
ZK_QUEUE(Select, (const Target& control, const std::u16string& itemText), "select in " + control.Describe(),
         SelectNow(modal, control, itemText, error))
ZK_QUEUE(SelectIndex, (const Target& control, int index), "select in " + control.Describe(),
         SelectIndexNow(modal, control, index, error))
ZK_QUEUE(Type, (const Target& control, const std::u16string& text), "type into " + control.Describe(),
         TypeNow(modal, control, text, error))
ZK_QUEUE(Spin, (const Target& control, int delta), "spin " + control.Describe(), SpinNow(modal, control, delta, error))
ZK_QUEUE(Scroll, (const Target& control, WORD code, int position), "scroll " + control.Describe(),
         ScrollNow(modal, control, code, position, error))
ZK_QUEUE(Key, (const Target& control, WPARAM key), "press a key on " + control.Describe(),
         KeyNow(modal, control, key, error))
ZK_QUEUE(ClickAt, (const Target& control, POINT point), "click in " + control.Describe(),
         ClickAtNow(modal, control, point, error))
#undef ZK_QUEUE

void SwitchPage(int index) {
  Queue("switch to page " + std::to_string(index), [=](HWND modal, std::string* error) {
    // Tested when the action runs, not when it is queued, because the modal window is known only
    // then. No pages means it is not a sheet.
    if (!SheetPageCount(modal)) {
      *error = DescribeDialog(modal) + " is not a property sheet";
      return false;
    }
    return SwitchPageNow(modal, index, error);
  });
}

void SwitchPage(const std::u16string& title) {
  Queue("switch to page " + Quote(title), [=](HWND modal, std::string* error) {
    if (!SheetPageCount(modal)) {
      *error = DescribeDialog(modal) + " is not a property sheet";
      return false;
    }
    return SwitchPageNow(modal, title, error);
  });
}

void AnswerMessageBox(int answer) { St().queue.push_back(Action{"answer a message box", nullptr, true, answer}); }

void AdvanceClock(DWORD milliseconds) {
  Queue("advance the clock", [=](HWND, std::string*) {
    // The qualification is needed: the bare name would find this function itself and queue another
    // action instead of moving the clock.
    zkui::AdvanceClock(milliseconds);
    return true;
  });
}

void Call(std::function<void(HWND)> code) {
  Queue("call", [code = std::move(code)](HWND modal, std::string*) {
    // The code has no way to report a failure, so this action always counts as done.
    code(modal);
    return true;
  });
}

void ClearQueue() { St().queue.clear(); }
size_t QueuedCount() { return St().queue.size(); }
// Refers to the live list, so it changes with later failures and is emptied by ClearFailures and
// Reset.
const std::vector<std::string>& Failures() { return St().failures; }
void ClearFailures() { St().failures.clear(); }
const std::vector<Record>& Records() { return St().records; }
void SetRecordWatch(RecordWatch watch) { WatchSlot() = watch; }
void ClearRecords() { St().records.clear(); }

std::vector<Record> RecordsOf(const std::string& what) {
  std::vector<Record> out;
  for (const auto& r : St().records)
    if (r.what == what) out.push_back(r);
  return out;
}

// Moves the clock at once, where AdvanceClock waits its turn in the queue.
void Advance(DWORD milliseconds) { zkui::AdvanceClock(milliseconds); }

void Reset() {
  // Done first, so whatever the window system adds to the queue or the lists while resetting is
  // cleared too.
  ResetWindowSystem();
  St().queue.clear();
  St().failures.clear();
  St().records.clear();
}

namespace Detail {

void Add(Record record) {
  // Called before the record is moved into the list, and also when the list is full.
  if (RecordWatch watch = WatchSlot()) watch(record);
  if (St().records.size() < kMaxRecords) St().records.push_back(std::move(record));
}

// An answer at the front makes this false, so actions behind it wait until a message box has taken
// it.
bool HasNext() { return !St().queue.empty() && !St().queue.front().answer; }

bool RunNext(HWND modal) {
  auto& q = St().queue;
  if (q.empty()) return false;
  // Taken off the queue before it runs, because an action may open another modal loop that draws
  // the following actions from the same queue.
  Action a = std::move(q.front());
  q.pop_front();
  std::string error;
  bool ok;
  if (a.answer) {
    // An answer here means the expected message box did not come, which counts as a failure like
    // any other.
    error = DescribeDialog(modal) + " is open where a message box was expected";
    ok = false;
  } else {
    ok = a.run(modal, &error);
  }
  if (!ok) {
    St().failures.push_back(a.what + ": " + error);
    q.clear();  // what follows was meant for a state that did not come
  }
  // True says that an action was taken, even if it failed; false says that the queue was empty.
  return true;
}

void Refuse(const std::string& failure) {
  St().failures.push_back(failure);
  // Cleared for the same reason as in RunNext: the remaining actions relied on what was refused.
  St().queue.clear();
}

bool TakeAnswer(int* answer) {
  auto& q = St().queue;
  // If an ordinary action is in front, the queue stays as it is and the message box gets no answer
  // from here.
  if (q.empty() || !q.front().answer) return false;
  *answer = q.front().answerValue;
  q.pop_front();
  return true;
}

}  // namespace Detail
}  // namespace script
}  // namespace zkui
