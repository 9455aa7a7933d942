// Windows: the handle table, classes, procedures and subclassing, sending
// and posting, texts, rectangles, enable, show, focus and timers.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "platform/ui/uiscript.h"
#include "platform/win/codepage.h"
#include "platform/ui/uiwindow.h"

namespace zkui {
namespace {

// Messages sent inside messages deeper than this are refused: a procedure
// that sends to itself without end gets 0 instead of a crash.
constexpr int kMaxSendDepth = 200;

// A window class as the lookups see it. Built-in classes carry their own kind and a procedure from
// BuiltInProc; a class added by RegisterClassW stays Generic, which is how UnregisterClassW and
// ResetWindowSystem tell the two apart. The cursor is kept beside cls because SetClassLongPtrW
// changes it later; GetClassInfoW puts the current one back into its copy.
struct ClassRecord {
  std::u16string name;
  WNDCLASSW cls{};
  Kind kind = Kind::Generic;
  HCURSOR cursor = nullptr;
};

// All state of the window system, shared by the calls below. topLevel and each window's children
// are in creation order, modal has the innermost loop last, and clock is a virtual time in
// milliseconds. The desktop window lives in the handle table but not in topLevel. Anything added
// here also needs its place in ResetWindowSystem.
struct State {
  HandleTable<Window> windows{1};
  std::vector<HWND> topLevel;
  std::vector<ClassRecord> classes;
  std::deque<MSG> posted;
  int sendDepth = 0;
  HWND focus = nullptr;
  DWORD clock = 0;
  HCURSOR cursor = nullptr;
  POINT cursorPos{};
  std::vector<HWND> modal;
  HWND desktop = nullptr;
};

// The state is built on the first call, so it exists even when a static initialiser in another
// source file is the first to ask for it.
State& S() {
  static State state;
  return state;
}

// Class names match without regard to ASCII case. The pointer leads into the classes vector, so it
// must not be used after a class is registered or unregistered.
const ClassRecord* FindClass(const std::u16string& name) {
  std::u16string lower = LowerAscii(name);
  for (const auto& c : S().classes)
    if (LowerAscii(c.name) == lower) return &c;
  return nullptr;
}

void EnsureBuiltInClasses();

// The class of a name, or null with the last error set.
const ClassRecord* FindClassOrError(LPCWSTR name) {
  EnsureBuiltInClasses();
  // Classes are found by name only: a null name or an integer atom is refused the same way as an
  // unknown name.
  const ClassRecord* c = name && !IS_INTRESOURCE(name) ? FindClass(name) : nullptr;
  if (!c) SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
  return c;
}

void EnsureBuiltInClasses() {
  State& s = S();
  // A list that is not empty counts as complete. That holds because RegisterClassW calls this
  // before adding its own class, and because built-in entries are never erased; otherwise a
  // program's class could come first and keep the built-in ones out.
  if (!s.classes.empty()) return;
  struct {
    const char16_t* name;
    Kind kind;
  } const builtIn[] = {{u"Button", Kind::Button},         {u"Edit", Kind::Edit},
                       {u"Static", Kind::Static},         {u"ComboBox", Kind::ComboBox},
                       {u"ListBox", Kind::ListBox},       {u"ScrollBar", Kind::ScrollBar},
                       {u"msctls_updown32", Kind::UpDown}, {u"#32770", Kind::Dialog},
                       {u"SysTabControl32", Kind::TabStrip}};
  for (const auto& b : builtIn) {
    ClassRecord c;
    c.name = b.name;
    c.kind = b.kind;
    c.cls.lpfnWndProc = BuiltInProc(b.kind);
    s.classes.push_back(c);
  }
}

// A window keeps the name of its class, not a pointer, so the record is looked up each time. The
// answer is null when the class was unregistered while the window lived on, and for the desktop
// window, whose class is not in the list; callers must check.
ClassRecord* ClassOf(const Window& w) {
  std::u16string lower = LowerAscii(w.className);
  for (auto& c : S().classes)
    if (LowerAscii(c.name) == lower) return &c;
  return nullptr;
}

}  // namespace

// Turns a handle into its record, or null for a stale or foreign one. The first window gets slot
// 1, generation 1 and tag 1, which makes 0x10000011; once it is destroyed and the slot reused, the
// new handle is 0x20000011 and the old one no longer matches.
Window* PeekWindowRecord(HWND window) { return S().windows.Find(reinterpret_cast<uintptr_t>(window)); }

Window* FindWindowRecord(HWND window) {
  Window* w = PeekWindowRecord(window);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

std::vector<HWND> TopLevelWindows() { return S().topLevel; }
std::vector<HWND>& ModalStack() { return S().modal; }

Kind KindOfClass(const std::u16string& className) {
  EnsureBuiltInClasses();
  const ClassRecord* c = FindClass(className);
  return c ? c->kind : Kind::Generic;
}

WNDPROC BuiltInProc(Kind kind) {
  switch (kind) {
    case Kind::Button: return ButtonProc;
    case Kind::Edit: return EditProc;
    case Kind::Static: return StaticProc;
    case Kind::ComboBox: return ComboBoxProc;
    case Kind::ListBox: return ListBoxProc;
    case Kind::ScrollBar: return ScrollBarProc;
    case Kind::UpDown: return UpDownProc;
    case Kind::TabStrip: return TabStripProc;
    case Kind::Dialog: return DefDlgProcW;
    case Kind::Generic: break;
  }
  return DefWindowProcW;
}

// Adds up the positions from the window to its top-level ancestor. A control at (10,20) on a page
// at (5,30) in a sheet at (100,100) has its origin at (115,150). Captions and borders take no room
// in this model, so window and client area coincide. Owners are not followed, and an unknown
// handle gives (0,0).
POINT ClientOrigin(HWND window) {
  POINT p{0, 0};
  for (Window* w = PeekWindowRecord(window); w; w = PeekWindowRecord(w->parent)) {
    p.x += w->rect.left;
    p.y += w->rect.top;
    if (!w->parent) break;
  }
  return p;
}

// The parent's handler runs before this returns and may destroy the control, so a caller must look
// its window record up again before using it. Only the low 16 bits of the id fit into the message.
void NotifyParent(HWND control, WORD code) {
  Window* w = PeekWindowRecord(control);
  if (!w || !w->parent) return;
  HWND parent = w->parent;
  SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(w->id), code), reinterpret_cast<LPARAM>(control));
}

void AddRecord(Record record) { script::Detail::Add(std::move(record)); }

std::u16string LowerAscii(std::u16string s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}

// A single mark is dropped, a doubled one becomes one literal ampersand, and a mark at the very
// end vanishes: "&Save && Close&" gives "Save & Close".
std::u16string StripMnemonic(const std::u16string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'&') {
      if (i + 1 < text.size() && text[i + 1] == u'&') {
        out += u'&';
        ++i;
      }
      continue;
    }
    out += text[i];
  }
  return out;
}

// UTF-16 to UTF-8. A high and a low surrogate are joined first: D83D DE00 gives 0x10000 + (0x3D <<
// 10) + 0x200 = 0x1F600, written as F0 9F 98 80. A surrogate without its partner becomes U+FFFD,
// so the output never holds an encoded surrogate.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// UTF-8 to UTF-16. The lead byte tells the length: C3 A9 gives (3 << 6) | 0x29 = 0xE9. The length
// checks keep the reads inside the text.
std::u16string Widen(const std::string& text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    // These defaults stand for a stray continuation byte or a sequence cut off by the end of the
    // text: one U+FFFD comes out and one byte is passed over, so the loop moves forward on any
    // input.
    char32_t c = 0xFFFD;
    size_t n = 1;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0 && i + 1 < text.size()) {
      c = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      n = 2;
    } else if ((b & 0xF0) == 0xE0 && i + 2 < text.size()) {
      c = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
          (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
      n = 3;
    } else if ((b & 0xF8) == 0xF0 && i + 3 < text.size()) {
      c = ((b & 0x07u) << 18) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12) |
          ((static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6) |
          (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
      n = 4;
    }
    i += n;
    if (c >= 0x10000 && c < 0x110000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::u16string WideOf(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

bool DeliverPosted() {
  State& s = S();
  bool any = false;
  // Only what was posted before this drain: a message posting itself again
  // waits for the next turn of the loop.
  size_t n = s.posted.size();
  // A handler may take messages out itself with PeekMessageW, or destroy a window and with it that
  // window's messages, so the queue can run dry before the count is reached.
  for (size_t i = 0; i < n && !s.posted.empty(); ++i) {
    MSG m = s.posted.front();
    s.posted.pop_front();
    DispatchMessageW(&m);
    any = true;
  }
  return any;
}

// Each turn of the loop scans the timers of all windows for the earliest one due by the end time,
// fires it and scans again, so timers set or killed by a handler are taken into account. A timer
// of period 10 set at clock 0 and advanced by 25 fires at 10 and 20, is next due at 30, and the
// clock stops at 25.
void AdvanceClock(DWORD milliseconds) {
  State& s = S();
  DWORD end = s.clock + milliseconds;
  // Timer by timer in the order they come due, so a procedure that ends a
  // dialog at a tick sees the clock of that tick.
  for (;;) {
    HWND dueWindow = nullptr;
    UINT_PTR dueId = 0;
    DWORD dueAt = end;
    bool found = false;
    s.windows.ForEach([&](const Window& w) {
      for (const auto& [id, t] : w.timers) {
        // A timer due exactly at the end still fires. The strict comparison once something is
        // found keeps the first of several timers due together: window table order, then the lower
        // id.
        if (t.due <= dueAt && (!found || t.due < dueAt)) {
          dueAt = t.due;
          dueWindow = w.handle;
          dueId = id;
          found = true;
        }
      }
    });
    if (!found) break;
    s.clock = dueAt;
    Window* w = PeekWindowRecord(dueWindow);
    auto it = w->timers.find(dueId);
    // The next due time is set before the handler runs, because the handler may kill the timer or
    // destroy its window, and neither the iterator nor the record may be touched afterwards. The
    // minimum step of 1 keeps the loop moving towards its end.
    it->second.due = dueAt + std::max<UINT>(it->second.period, 1);
    TIMERPROC proc = it->second.proc;
    if (proc)
      proc(dueWindow, WM_TIMER, dueId, s.clock);
    else
      SendMessageW(dueWindow, WM_TIMER, dueId, 0);
  }
  s.clock = end;
}

// Windows go first, while classes, queue and focus still work, since their destroy handlers run
// here and may post or move the focus; what they leave behind is cleared next. The loop walks a
// copy because each DestroyWindow edits the list. A window already gone with its owner is simply
// refused.
void ResetWindowSystem() {
  State& s = S();
  for (HWND top : std::vector<HWND>(s.topLevel)) DestroyWindow(top);
  if (IsWindow(s.desktop)) DestroyWindow(s.desktop);
  s.desktop = nullptr;
  s.posted.clear();
  s.focus = nullptr;
  s.clock = 0;
  s.cursor = nullptr;
  s.cursorPos = POINT{0, 0};
  s.modal.clear();
  s.sendDepth = 0;
  // Only classes added by a program are dropped. The built-in ones stay, with any cursor set on
  // them taken away again.
  std::erase_if(s.classes, [](const ClassRecord& c) { return c.kind == Kind::Generic; });
  for (auto& c : s.classes) c.cursor = nullptr;
}

bool DescribeCursor(HCURSOR cursor, HINSTANCE* module, WORD* id);

}  // namespace zkui

using namespace zkui;

ATOM RegisterClassW(const WNDCLASSW* cls) {
  EnsureBuiltInClasses();
  if (!cls || !cls->lpszClassName || IS_INTRESOURCE(cls->lpszClassName) || !cls->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string name = cls->lpszClassName;
  if (FindClass(name)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  ClassRecord c;
  c.name = name;
  c.cls = *cls;
  // The caller's name buffer may not outlive the call, so the record relies on its own copy in
  // name. GetClassInfoW therefore hands back a null class name.
  c.cls.lpszClassName = nullptr;
  c.cursor = cls->hCursor;
  S().classes.push_back(c);
  return static_cast<ATOM>(0xC000 + S().classes.size());
}

// Only a registered class can be removed; a built-in name ends in the same error as an unknown
// one. Windows of the class keep working, because CreateWindowExW copied the procedure into each,
// but they lose the class cursor and background.
BOOL UnregisterClassW(LPCWSTR name, HINSTANCE) {
  EnsureBuiltInClasses();
  if (!name || IS_INTRESOURCE(name)) return FALSE;
  std::u16string lower = LowerAscii(name);
  auto& classes = S().classes;
  for (auto it = classes.begin(); it != classes.end(); ++it) {
    if (LowerAscii(it->name) == lower && it->kind == Kind::Generic) {
      classes.erase(it);
      return TRUE;
    }
  }
  SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
  return FALSE;
}

BOOL GetClassInfoW(HINSTANCE, LPCWSTR name, WNDCLASSW* cls) {
  const ClassRecord* c = cls ? FindClassOrError(name) : nullptr;
  if (!c) return FALSE;
  *cls = c->cls;
  cls->hCursor = c->cursor;
  return TRUE;
}

int GetClassNameW(HWND window, LPWSTR buffer, int size) {
  Window* w = FindWindowRecord(window);
  if (!w || !buffer || size <= 0) return 0;
  // The size counts the terminating null: "Button" into a buffer of 4 gives "But" and answers 3.
  size_t n = std::min<size_t>(w->className.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, w->className.data(), n * sizeof(WCHAR));
  buffer[n] = 0;
  return static_cast<int>(n);
}

namespace zkui {
namespace {
// The class cursor of a window's class: the one class value kept here.
HCURSOR* ClassCursor(HWND window, int index) {
  Window* w = FindWindowRecord(window);
  if (!w) return nullptr;
  ClassRecord* c = ClassOf(*w);
  if (!c || index != GCLP_HCURSOR) {
    SetLastError(ERROR_INVALID_INDEX);
    return nullptr;
  }
  return &c->cursor;
}
}  // namespace
}  // namespace zkui

// The cursor belongs to the class, so setting it through one window changes it for every window of
// that class, built-in classes included. A result of 0 can mean failure or that no cursor was set
// before.
ULONG_PTR SetClassLongPtrW(HWND window, int index, LONG_PTR value) {
  HCURSOR* cursor = ClassCursor(window, index);
  if (!cursor) return 0;
  auto old = reinterpret_cast<ULONG_PTR>(*cursor);
  *cursor = reinterpret_cast<HCURSOR>(value);
  return old;
}

ULONG_PTR GetClassLongPtrW(HWND window, int index) {
  HCURSOR* cursor = ClassCursor(window, index);
  return cursor ? reinterpret_cast<ULONG_PTR>(*cursor) : 0;
}

// Builds the record, enters it in the handle table and in its parent's or the top-level list, and
// only then sends WM_CREATE, so the handler can already use the handle and find the window.
// Everything needed from the class is copied before that message, since a handler that registers a
// class may move the class list.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR text, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU idOrMenu, HINSTANCE module, LPVOID param) {
  const ClassRecord* c = FindClassOrError(className);
  if (!c) return nullptr;
  if (parent && !FindWindowRecord(parent)) return nullptr;
  if ((style & WS_CHILD) && !parent) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto record = std::make_unique<Window>();
  Window* w = record.get();
  w->className = c->name;
  w->kind = c->kind;
  w->proc = c->cls.lpfnWndProc;
  w->style = style;
  w->exStyle = exStyle;
  w->instance = module;
  w->text = WideOf(text);
  // A negative width or height counts as 0, so a rectangle never has its right edge left of its
  // left one.
  w->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
  if (style & WS_CHILD) {
    w->parent = parent;
    // For a child the menu argument carries the control id; for a top-level window it is not used,
    // and the parent argument names the owner instead.
    w->id = reinterpret_cast<LONG_PTR>(idOrMenu);
  } else {
    w->owner = parent;
  }
  HWND handle = reinterpret_cast<HWND>(S().windows.Add(std::move(record)));
  w->handle = handle;
  if (w->parent)
    PeekWindowRecord(w->parent)->children.push_back(handle);
  else
    S().topLevel.push_back(handle);
  if (w->parent) {
    Window* p = PeekWindowRecord(w->parent);
    w->font = p->font;
  }
  // The message carries the creation parameter itself as lparam, not a pointer to a CREATESTRUCT.
  // An answer of -1 undoes the creation; the error is set after DestroyWindow so that nothing in
  // the teardown overwrites it.
  if (SendMessageW(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(param)) == -1) {
    DestroyWindow(handle);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return handle;
}

// Takes down owned windows, the window and its children, then wipes the handle from the focus, the
// lists, the posted queue and the table. Timers vanish with the record. Messages sent on the way
// run foreign code, so the record is looked up again after each round instead of trusting the old
// pointer.
BOOL DestroyWindow(HWND window) {
  Window* w = FindWindowRecord(window);
  if (!w) return FALSE;
  // A destroy handler may call DestroyWindow on the same window again. The flag turns that into a
  // success without a second round of messages.
  if (w->destroying) return TRUE;
  w->destroying = true;
  State& s = S();
  // Owned top-level windows go first, then the window, then its children.
  for (HWND top : std::vector<HWND>(s.topLevel)) {
    Window* t = PeekWindowRecord(top);
    if (t && t->owner == window) DestroyWindow(top);
  }
  SendMessageW(window, WM_DESTROY, 0, 0);
  w = PeekWindowRecord(window);
  if (!w) return TRUE;
  // The walk needs a copy, because every child removes itself from this list as it goes.
  for (HWND child : std::vector<HWND>(w->children)) DestroyWindow(child);
  SendMessageW(window, WM_NCDESTROY, 0, 0);
  w = PeekWindowRecord(window);
  if (!w) return TRUE;
  if (s.focus == window || IsChild(window, s.focus)) s.focus = nullptr;
  if (Window* p = PeekWindowRecord(w->parent)) {
    auto& ch = p->children;
    ch.erase(std::remove(ch.begin(), ch.end(), window), ch.end());
  }
  s.topLevel.erase(std::remove(s.topLevel.begin(), s.topLevel.end(), window), s.topLevel.end());
  // Messages still waiting for the window are dropped here, before the handle stops being valid.
  std::erase_if(s.posted, [window](const MSG& m) { return m.hwnd == window; });
  s.windows.Remove(reinterpret_cast<uintptr_t>(window));
  return TRUE;
}

BOOL IsWindow(HWND window) { return PeekWindowRecord(window) ? TRUE : FALSE; }

namespace {

// The single place where SendMessageW reaches a window's procedure. The procedure is read before
// the call, so one that subclasses the window takes effect from the next message. The window may
// be gone when the call returns, so its record is not touched again. The depth is shared with
// CallWindowProcW, so each step of a subclass chain counts as well.
LRESULT SendToProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* w = FindWindowRecord(window);
  if (!w) return 0;
  State& s = S();
  if (s.sendDepth >= kMaxSendDepth) {
    SetLastError(ERROR_STACK_OVERFLOW);
    return 0;
  }
  WNDPROC proc = w->proc;
  ++s.sendDepth;
  LRESULT result = proc(window, message, wparam, lparam);
  --s.sendDepth;
  return result;
}

// Searches from the newest window to the oldest and passes over those being destroyed. The class
// is required and ignores ASCII case; the title must match exactly, and a null title accepts any.
HWND FindTopLevel(LPCWSTR className, LPCWSTR title) {
  if (!className || IS_INTRESOURCE(className)) return nullptr;
  const std::u16string wanted = LowerAscii(className);
  const std::vector<HWND>& top = S().topLevel;
  for (auto at = top.rbegin(); at != top.rend(); ++at) {
    const Window* w = PeekWindowRecord(*at);
    if (!w || w->destroying || LowerAscii(w->className) != wanted) continue;
    if (title && w->text != title) continue;
    return *at;
  }
  return nullptr;
}

// Lent to the calls of platform/win/winmsg.h from the start.
const zkwin::WindowSystem kWindowSystem{&FindTopLevel, &SendToProcedure};
// The value does not matter: its initialiser runs the installation while the program starts,
// before any call can need the two functions.
[[maybe_unused]] const bool kInstalled = (zkwin::InstallWindowSystem(&kWindowSystem), true);

}  // namespace

BOOL PostMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (window && !FindWindowRecord(window)) return FALSE;
  // An unbounded queue would let a procedure that posts to itself at every
  // message grow without end.
  if (S().posted.size() >= 10000) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  // The message keeps the clock and cursor position of the moment it was posted. A null window is
  // accepted here, but DispatchMessageW drops such a message, so only PeekMessageW can hand it to
  // someone.
  S().posted.push_back(MSG{window, message, wparam, lparam, S().clock, S().cursorPos});
  return TRUE;
}

BOOL PeekMessageW(MSG* msg, HWND window, UINT first, UINT last, UINT remove) {
  auto& q = S().posted;
  for (auto it = q.begin(); it != q.end(); ++it) {
    if (window && it->hwnd != window) continue;
    // First and last both 0 mean any message; otherwise the range includes both ends.
    if ((first || last) && (it->message < first || it->message > last)) continue;
    if (msg) *msg = *it;
    if (remove & PM_REMOVE) q.erase(it);
    return TRUE;
  }
  return FALSE;
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  return SendMessageW(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// Delivers a message meant for the dialog or anything inside it. There is no keyboard navigation
// here. TRUE means the message has already been dispatched, so the caller must not dispatch it
// again.
BOOL IsDialogMessageW(HWND dialog, MSG* msg) {
  if (!msg || !IsWindow(dialog) || (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd))) return FALSE;
  DispatchMessageW(msg);
  return TRUE;
}

// Calls a procedure directly, as a subclass does with the one it replaced. It counts towards the
// same depth as sending, so procedures calling each other in a circle end with 0 and
// ERROR_STACK_OVERFLOW.
LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!proc) return 0;
  State& s = S();
  if (s.sendDepth >= kMaxSendDepth) {
    SetLastError(ERROR_STACK_OVERFLOW);
    return 0;
  }
  ++s.sendDepth;
  LRESULT r = proc(window, message, wparam, lparam);
  --s.sendDepth;
  return r;
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* w = FindWindowRecord(window);
  if (!w) return 0;
  switch (message) {
    case WM_SETTEXT:
      w->text = WideOf(reinterpret_cast<LPCWSTR>(lparam));
      return TRUE;
    case WM_GETTEXT: {
      auto* out = reinterpret_cast<LPWSTR>(lparam);
      if (!out || wparam == 0) return 0;
      // The buffer size in wparam includes the terminating null, hence one less for the text. The
      // answer is the count without it.
      size_t n = std::min<size_t>(w->text.size(), wparam - 1);
      std::memcpy(out, w->text.data(), n * sizeof(WCHAR));
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w->text.size());
    case WM_SETFONT: w->font = reinterpret_cast<HFONT>(wparam); return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(w->font);
    case WM_SETCURSOR: {
      // The window's class cursor wins; without one the question climbs from parent to parent, and
      // the arrow is set at the top. Going through SendMessageW lets a parent's own procedure
      // choose the cursor first.
      ClassRecord* c = ClassOf(*w);
      if (c && c->cursor) {
        SetCursor(c->cursor);
        return TRUE;
      }
      if (w->parent) return SendMessageW(w->parent, WM_SETCURSOR, wparam, lparam);
      SetCursor(LoadCursorW(nullptr, IDC_ARROW()));
      return TRUE;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(window, &ps);
      ClassRecord* c = ClassOf(*w);
      if (dc && c && c->cls.hbrBackground) {
        RECT r;
        GetClientRect(window, &r);
        FillRect(dc, &r, c->cls.hbrBackground);
      }
      EndPaint(window, &ps);
      return 0;
    }
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_HELP:
    case WM_CONTEXTMENU:
      // Help and context menu requests that a control does not handle climb to its parent, so a
      // dialog can answer for all its controls; a top-level window ends the climb.
      if (w->parent) return SendMessageW(w->parent, message, wparam, lparam);
      return 0;
    default: return 0;
  }
}

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  Window* w = FindWindowRecord(window);
  if (!w) return 0;
  LONG_PTR old = 0;
  bool dialog = w->kind == Kind::Dialog || w->dialogProc;
  switch (index) {
    case GWLP_WNDPROC:
      if (!value) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      old = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      return old;
    case GWLP_ID: old = w->id; w->id = value; return old;
    // Writing the style only stores the bits. Hiding or disabling a window this way sends no
    // message and leaves the focus where it is, unlike ShowWindow and EnableWindow.
    case GWL_STYLE: old = w->style; w->style = static_cast<DWORD>(value); return old;
    case GWL_EXSTYLE: old = w->exStyle; w->exStyle = static_cast<DWORD>(value); return old;
    case GWLP_USERDATA: old = w->userData; w->userData = value; return old;
    case GWLP_HINSTANCE: old = reinterpret_cast<LONG_PTR>(w->instance); w->instance = reinterpret_cast<HINSTANCE>(value); return old;
    case DWLP_MSGRESULT:
    case DWLP_DLGPROC:
    case DWLP_USER:
      if (dialog) {
        LONG_PTR& slot = w->dialogSlots[index / 4];
        old = slot;
        slot = value;
        // The dialog procedure is held twice, as a raw slot that GetWindowLongPtrW reads and as a
        // typed field; both must change together.
        if (index == DWLP_DLGPROC) w->dialogProc = reinterpret_cast<DLGPROC>(value);
        return old;
      }
      break;
    default: break;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
  Window* w = FindWindowRecord(window);
  if (!w) return 0;
  bool dialog = w->kind == Kind::Dialog || w->dialogProc;
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_ID: return w->id;
    case GWL_STYLE: return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(w->exStyle);
    case GWLP_USERDATA: return w->userData;
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    // A child answers with its parent, a top-level window with its owner. This index can only be
    // read: SetWindowLongPtrW refuses it.
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case DWLP_MSGRESULT:
    case DWLP_DLGPROC:
    case DWLP_USER:
      if (dialog) return w->dialogSlots[index / 4];
      break;
    default: break;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

LONG SetWindowLongW(HWND window, int index, LONG value) {
  // A 32-bit slot cannot carry a procedure or a pointer here.
  if (index == GWLP_WNDPROC || index == DWLP_USER || index == DWLP_DLGPROC || index == GWLP_USERDATA) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  return static_cast<LONG>(SetWindowLongPtrW(window, index, value));
}

LONG GetWindowLongW(HWND window, int index) { return static_cast<LONG>(GetWindowLongPtrW(window, index)); }

BOOL SetWindowTextW(HWND window, LPCWSTR text) {
  if (!FindWindowRecord(window)) return FALSE;
  // The text goes through the window's procedure and not straight into the record, so a control or
  // a subclass can react to the change.
  return SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextW(HWND window, LPWSTR buffer, int size) {
  if (!FindWindowRecord(window) || !buffer || size <= 0) return 0;
  return static_cast<int>(SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthW(HWND window) {
  if (!FindWindowRecord(window)) return 0;
  return static_cast<int>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
}

// The result is the earlier state, TRUE if the window was disabled, and not a sign of success.
// Messages are sent only when the state really changes, and the focus leaves a disabled window or
// its descendants before WM_ENABLE arrives.
BOOL EnableWindow(HWND window, BOOL enable) {
  Window* w = FindWindowRecord(window);
  if (!w) return FALSE;
  bool wasDisabled = (w->style & WS_DISABLED) != 0;
  if (enable)
    w->style &= ~WS_DISABLED;
  else
    w->style |= WS_DISABLED;
  if (wasDisabled != !enable) {
    if (!enable && (S().focus == window || IsChild(window, S().focus))) {
      SendMessageW(S().focus, WM_KILLFOCUS, 0, 0);
      S().focus = nullptr;
    }
    SendMessageW(window, WM_ENABLE, enable ? TRUE : FALSE, 0);
  }
  return wasDisabled ? TRUE : FALSE;
}

// Looks at the window's own flag only; a control in a disabled parent still counts as enabled.
BOOL IsWindowEnabled(HWND window) {
  Window* w = FindWindowRecord(window);
  return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

// Every command except SW_HIDE counts as showing. The answer is whether the window was visible
// before. The focus is read afresh after WM_SHOWWINDOW, because that handler may have moved it.
BOOL ShowWindow(HWND window, int command) {
  Window* w = FindWindowRecord(window);
  if (!w) return FALSE;
  bool was = (w->style & WS_VISIBLE) != 0;
  bool show = command != SW_HIDE;
  if (show)
    w->style |= WS_VISIBLE;
  else
    w->style &= ~WS_VISIBLE;
  if (was != show) {
    SendMessageW(window, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    if (!show && (S().focus == window || IsChild(window, S().focus))) {
      SendMessageW(S().focus, WM_KILLFOCUS, 0, 0);
      S().focus = nullptr;
    }
  }
  return was ? TRUE : FALSE;
}

// A window counts as visible only if it and every ancestor up to the top-level window have the
// flag; a hidden owner makes no difference.
BOOL IsWindowVisible(HWND window) {
  for (Window* w = FindWindowRecord(window); w; w = PeekWindowRecord(w->parent)) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
    if (!w->parent) return TRUE;
  }
  return FALSE;
}

HWND SetFocus(HWND window) {
  State& s = S();
  HWND old = s.focus;
  if (window && !FindWindowRecord(window)) return nullptr;
  if (window == old) return old;
  if (window && !IsWindowEnabled(window)) return nullptr;
  // The new focus is stored before the old window hears of its loss, so its handler sees the new
  // state from GetFocus and may set another.
  s.focus = window;
  if (old && IsWindow(old)) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
  // The kill-focus handler may have moved the focus on: it stands.
  if (window && s.focus == window && IsWindow(window))
    SendMessageW(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetFocus() { return IsWindow(S().focus) ? S().focus : nullptr; }

// The innermost modal window that still exists, or else the newest top-level window.
HWND GetActiveWindow() {
  auto& modal = S().modal;
  for (auto it = modal.rbegin(); it != modal.rend(); ++it)
    if (IsWindow(*it)) return *it;
  return S().topLevel.empty() ? nullptr : S().topLevel.back();
}

HWND GetParent(HWND window) {
  Window* w = FindWindowRecord(window);
  if (!w) return nullptr;
  return w->parent ? w->parent : w->owner;
}

// Made on first use and again after it was destroyed. It bypasses CreateWindowExW because its
// class is not registered, and stays out of topLevel so that searches and hit tests never meet it.
// Its size must agree with the screen size in GetSystemMetrics.
HWND GetDesktopWindow() {
  State& s = S();
  if (!IsWindow(s.desktop)) {
    auto record = std::make_unique<Window>();
    record->className = u"#32769";
    record->proc = DefWindowProcW;
    record->rect = RECT{0, 0, 1024, 768};
    record->style = WS_VISIBLE;
    Window* w = record.get();
    s.desktop = reinterpret_cast<HWND>(s.windows.Add(std::move(record)));
    w->handle = s.desktop;
  }
  return s.desktop;
}

HWND GetTopWindow(HWND window) {
  if (!window || window == S().desktop) {
    for (auto it = S().topLevel.rbegin(); it != S().topLevel.rend(); ++it) {
      Window* w = PeekWindowRecord(*it);
      if (w && (w->style & WS_VISIBLE)) return *it;
    }
    return nullptr;
  }
  Window* w = FindWindowRecord(window);
  if (!w || w->children.empty()) return nullptr;
  return w->children.front();
}

HWND GetWindow(HWND window, UINT relation) {
  Window* w = FindWindowRecord(window);
  if (!w) return nullptr;
  if (relation == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  if (relation == GW_OWNER) return w->owner;
  const std::vector<HWND>* siblings = &S().topLevel;
  if (Window* p = PeekWindowRecord(w->parent)) siblings = &p->children;
  auto it = std::find(siblings->begin(), siblings->end(), window);
  // The desktop window is in neither list, so it has no siblings.
  if (it == siblings->end()) return nullptr;
  switch (relation) {
    case GW_HWNDFIRST: return siblings->front();
    case GW_HWNDLAST: return siblings->back();
    case GW_HWNDNEXT: return it + 1 == siblings->end() ? nullptr : *(it + 1);
    case GW_HWNDPREV: return it == siblings->begin() ? nullptr : *(it - 1);
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
}

// Follows parents only: a window is not its own child, and an owned window is not a child of its
// owner. A null or stale handle on either side gives FALSE, so callers may pass an empty focus.
BOOL IsChild(HWND parent, HWND window) {
  Window* w = PeekWindowRecord(window);
  if (!w || !PeekWindowRecord(parent)) return FALSE;
  for (Window* p = PeekWindowRecord(w->parent); p; p = PeekWindowRecord(p->parent))
    if (p->handle == parent) return TRUE;
  return FALSE;
}

BOOL GetWindowRect(HWND window, RECT* rect) {
  Window* w = FindWindowRecord(window);
  if (!w || !rect) return FALSE;
  POINT o{0, 0};
  if (w->parent) o = ClientOrigin(w->parent);
  *rect = RECT{w->rect.left + o.x, w->rect.top + o.y, w->rect.right + o.x, w->rect.bottom + o.y};
  return TRUE;
}

BOOL GetClientRect(HWND window, RECT* rect) {
  Window* w = FindWindowRecord(window);
  if (!w || !rect) return FALSE;
  *rect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

// WM_SIZE is sent on every call, even when only the position changed.
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL) {
  Window* w = FindWindowRecord(window);
  if (!w) return FALSE;
  w->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
  SendMessageW(window, WM_SIZE, 0, MAKELPARAM(static_cast<WORD>(width), static_cast<WORD>(height)));
  return TRUE;
}

BOOL ScreenToClient(HWND window, POINT* point) {
  if (!FindWindowRecord(window) || !point) return FALSE;
  POINT o = ClientOrigin(window);
  point->x -= o.x;
  point->y -= o.y;
  return TRUE;
}

BOOL ClientToScreen(HWND window, POINT* point) {
  if (!FindWindowRecord(window) || !point) return FALSE;
  POINT o = ClientOrigin(window);
  point->x += o.x;
  point->y += o.y;
  return TRUE;
}

// A null window stands for the screen. From a window at (115,150) to one at (100,100) the shift is
// (15,50), so the point (3,4) becomes (18,54). The answer packs the shift, x in the low word and y
// in the high word.
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
  POINT a = from ? ClientOrigin(from) : POINT{0, 0};
  POINT b = to ? ClientOrigin(to) : POINT{0, 0};
  for (UINT i = 0; points && i < count; ++i) {
    points[i].x += a.x - b.x;
    points[i].y += a.y - b.y;
  }
  return MAKELPARAM(static_cast<WORD>(a.x - b.x), static_cast<WORD>(a.y - b.y));
}

// The point is in the parent's client coordinates, and right and bottom edges lie outside. Null
// means the point misses the parent altogether; the parent itself means no child is there. Hidden
// and disabled children are found too.
HWND ChildWindowFromPoint(HWND parent, POINT point) {
  Window* w = FindWindowRecord(parent);
  if (!w) return nullptr;
  RECT r;
  GetClientRect(parent, &r);
  if (point.x < r.left || point.y < r.top || point.x >= r.right || point.y >= r.bottom) return nullptr;
  // The topmost child is the first in z-order; a group box lies under the
  // controls it frames, so it is taken only when nothing else is there.
  HWND group = nullptr;
  for (HWND child : w->children) {
    Window* c = PeekWindowRecord(child);
    if (!c) continue;
    const RECT& cr = c->rect;
    if (point.x >= cr.left && point.y >= cr.top && point.x < cr.right && point.y < cr.bottom) {
      if (c->kind == Kind::Button && (c->style & BS_TYPEMASK) == BS_GROUPBOX) {
        if (!group) group = child;
        continue;
      }
      return child;
    }
  }
  return group ? group : parent;
}

// Tries top-level windows from the newest back and goes down from child to child until a window
// answers with itself. A miss on one top-level window moves on to the next.
HWND WindowFromPoint(POINT point) {
  auto& top = S().topLevel;
  for (auto it = top.rbegin(); it != top.rend(); ++it) {
    HWND h = *it;
    for (;;) {
      POINT p = point;
      ScreenToClient(h, &p);
      HWND c = ChildWindowFromPoint(h, p);
      if (!c) break;
      if (c == h) return h;
      h = c;
    }
  }
  return nullptr;
}

BOOL InvalidateRect(HWND window, const RECT*, BOOL) {
  // Nothing is kept on a screen: pictures are drawn whole when asked for.
  if (window && !FindWindowRecord(window)) return FALSE;
  return TRUE;
}

BOOL UpdateWindow(HWND window) { return FindWindowRecord(window) ? TRUE : FALSE; }

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  Window* w = FindWindowRecord(window);
  if (!w) return 0;
  // Shorter periods are raised to 10 ms: a timer of 3 ms set at clock 100 is first due at 110.
  // Setting an id again replaces that timer and starts its period anew.
  elapse = std::max<UINT>(elapse, 10);
  w->timers[id] = Timer{elapse, S().clock + elapse, proc};
  return id ? id : 1;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  Window* w = FindWindowRecord(window);
  if (!w) return FALSE;
  return w->timers.erase(id) ? TRUE : FALSE;
}

// The virtual clock, which stands still until AdvanceClock moves it, so a loop that waits for it
// to change by itself would never end.
DWORD GetTickCount() { return S().clock; }

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN: return 1024;
    case SM_CYSCREEN: return 768;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: return 17;
    case SM_CYCAPTION: return 20;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXEDGE:
    case SM_CYEDGE: return 2;
    default: return 0;
  }
}

// Every key reads as up, so code that asks for Shift or Ctrl takes its plain branch.
SHORT GetKeyState(int) { return 0; }

// Each call makes a record, even when the cursor stays the same. A cursor that DescribeCursor
// cannot describe is recorded with number and detail 0.
HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR old = S().cursor;
  S().cursor = cursor;
  Record r;
  r.what = "SetCursor";
  HINSTANCE module = nullptr;
  WORD id = 0;
  if (DescribeCursor(cursor, &module, &id)) {
    r.number = id;
    r.detail = reinterpret_cast<UINT_PTR>(module);
  }
  AddRecord(std::move(r));
  return old;
}

HCURSOR GetCursor() { return S().cursor; }

BOOL GetCursorPos(POINT* point) {
  if (!point) return FALSE;
  *point = S().cursorPos;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  S().cursorPos = POINT{x, y};
  return TRUE;
}

BOOL WinHelpA(HWND window, LPCSTR file, UINT command, ULONG_PTR data) {
  if (window && !FindWindowRecord(window)) return FALSE;
  Record r;
  r.what = "WinHelpA";
  r.text = Widen(file ? file : "");
  r.number = command;
  r.detail = data;
  AddRecord(std::move(r));
  return TRUE;
}

UINT WinExec(LPCSTR commandLine, UINT show) {
  if (!commandLine) return 0;
  Record r;
  r.what = "WinExec";
  r.text = Widen(commandLine);
  r.number = show;
  AddRecord(std::move(r));
  // Nothing is started, only recorded. Callers of WinExec take a value above 31 as success, and 33
  // meets that.
  return 33;
}

// The size is in UTF-16 units with the terminating null, both in and out: the name "user" needs 5.
// An empty ZKPRINT_USER counts as not set.
BOOL GetUserNameW(LPWSTR buffer, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The login name of the process's user; ZKPRINT_USER stands in for it,
  // so that jobs made on two machines can be the same bytes.
  std::u16string name;
  if (const char* fixed = std::getenv("ZKPRINT_USER"); fixed && *fixed) {
    name = zkwin::Utf8ToUtf16(fixed);
  } else if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_name) {
    name = zkwin::Utf8ToUtf16(entry->pw_name);
  }
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A null or short buffer fails, but leaves the needed size behind, so a caller can ask first,
  // allocate and call again.
  if (!buffer || *size < name.size() + 1) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  *size = static_cast<DWORD>(name.size() + 1);
  return TRUE;
}
