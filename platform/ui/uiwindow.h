// Inside the window system: the window records behind the handles, the
// checked handle tables and the pieces the controls, dialogs, sheets and
// pictures share. Not for the user-interface library: it sees only the
// Windows calls of winuser.h, wingdi.h and prsht.h.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/uiscript.h"
#include "platform/ui/wingdi.h"

namespace zkui {

// Objects behind checked handles: a handle carries its slot and the slot's
// generation, so a handle outlives its object only as a refusal.
template <class T>
class HandleTable {
 public:
  explicit HandleTable(uintptr_t tag) : tag_(tag) {}
  uintptr_t Add(std::unique_ptr<T> object) {
    size_t index;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else {
      index = slots_.size();
      slots_.emplace_back();
    }
    Slot& slot = slots_[index];
    slot.object = std::move(object);
    slot.generation = (slot.generation + 1) & 0xFFFFF;
    return ((static_cast<uintptr_t>(slot.generation) << 24 | (index + 1)) << 4) | tag_;
  }
  T* Find(uintptr_t handle) const {
    if ((handle & 0xF) != tag_) return nullptr;
    uintptr_t body = handle >> 4;
    size_t index = (body & 0xFFFFFF);
    if (index == 0 || index > slots_.size()) return nullptr;
    const Slot& slot = slots_[index - 1];
    if (!slot.object || slot.generation != ((body >> 24) & 0xFFFFF)) return nullptr;
    return slot.object.get();
  }
  std::unique_ptr<T> Remove(uintptr_t handle) {
    if (!Find(handle)) return nullptr;
    size_t index = ((handle >> 4) & 0xFFFFFF) - 1;
    free_.push_back(index);
    return std::move(slots_[index].object);
  }
  template <class F>
  void ForEach(F f) const {
    for (const Slot& slot : slots_)
      if (slot.object) f(*slot.object);
  }

 private:
  struct Slot {
    std::unique_ptr<T> object;
    uint32_t generation = 0;
  };
  std::vector<Slot> slots_;
  std::vector<size_t> free_;
  uintptr_t tag_;
};

enum class Kind { Generic, Dialog, Button, Edit, Static, ComboBox, ListBox, ScrollBar, UpDown, TabStrip };

struct ListItem {
  std::u16string text;
  ULONG_PTR data = 0;
};

// What the standard controls keep.
struct ControlState {
  UINT check = 0;
  bool pushed = false;
  UINT limit = 30000;
  int selStart = 0, selEnd = 0;
  std::vector<ListItem> items;
  int selection = -1;
  int horizontalExtent = 0;
  int top = 0;  // a list box's first item in view
  int minimum = 0, maximum = 100, position = 0, page = 0;
  HWND buddy = nullptr;
  HGDIOBJ image = nullptr;
};

struct Timer {
  UINT period = 0;
  DWORD due = 0;
  TIMERPROC proc = nullptr;
};

struct Window {
  HWND handle = nullptr;
  std::u16string className;
  Kind kind = Kind::Generic;
  WNDPROC proc = nullptr;
  DWORD style = 0, exStyle = 0;
  LONG_PTR id = 0;
  HWND parent = nullptr;  // child windows
  HWND owner = nullptr;   // top-level windows
  std::vector<HWND> children;
  RECT rect{};  // in the parent's client area (the screen for top-level windows)
  std::u16string text;
  LONG_PTR userData = 0;
  LONG_PTR dialogSlots[3] = {0, 0, 0};  // DWLP_MSGRESULT, DWLP_DLGPROC, DWLP_USER
  DLGPROC dialogProc = nullptr;
  HFONT font = nullptr;
  HINSTANCE instance = nullptr;
  ControlState control;
  std::map<UINT_PTR, Timer> timers;
  bool ended = false;  // EndDialog was called
  INT_PTR endResult = 0;
  bool destroying = false;
  bool isSheet = false;
  // What its owner draws in it that a person points at by name.
  std::vector<std::pair<std::u16string, RECT>> parts;
};

// The window behind a handle, or null (last error set).
Window* FindWindowRecord(HWND window);
// The same without touching the last error.
Window* PeekWindowRecord(HWND window);
// Every top-level window, oldest first.
std::vector<HWND> TopLevelWindows();
// A window's client origin on the screen.
POINT ClientOrigin(HWND window);
Kind KindOfClass(const std::u16string& className);
WNDPROC BuiltInProc(Kind kind);
// Control procedures.
LRESULT ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT ComboBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT ListBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT ScrollBarProc(HWND, UINT, WPARAM, LPARAM);
LRESULT UpDownProc(HWND, UINT, WPARAM, LPARAM);
LRESULT TabStripProc(HWND, UINT, WPARAM, LPARAM);
// Tells a control's parent: WM_COMMAND with the control's id and a code.
void NotifyParent(HWND control, WORD code);

// Modal loops, innermost last.
std::vector<HWND>& ModalStack();
struct DialogTemplate;
// A dialog from a template: a child of parent (a page) or a top-level
// window it owns; WM_INITDIALOG is sent with param. Null when an item's
// class is unknown.
HWND CreateDialogFromTemplate(HINSTANCE module, const DialogTemplate& t, HWND parent, DLGPROC proc, LPARAM param,
                              bool child);
// The sheet a window is, and its current page; null for other windows.
HWND SheetCurrentPage(HWND sheet);
// Shows another page of a sheet; false when the page is unknown or the
// current one refuses to be left.
bool SheetSwitchTo(HWND sheet, int index);
int SheetPageCount(HWND sheet);
std::u16string SheetPageTitle(HWND sheet, int index);
// Runs a modal loop over a dialog until it ends; answers its end code.
INT_PTR RunModalLoop(HWND dialog);
// Drains the posted messages; answers whether any was delivered.
bool DeliverPosted();
// Advances the window system's clock, firing the timers that come due.
void AdvanceClock(DWORD milliseconds);

// Painting: while a picture of a window tree is made, GetDC and BeginPaint
// of any window in the tree draw on the picture.
struct PaintTarget {
  void* surface = nullptr;  // cairo_surface_t
  POINT origin{};           // where the screen's (0, 0) lies on the surface
  RECT clip{};              // on the surface
};
// The picture a window is part of, or null.
const PaintTarget* CurrentPaintTarget(HWND window);
void PushPaintTarget(HWND window, const PaintTarget& target);
void PopPaintTarget();
// Paints a window tree as the screen would show it, with no picture kept:
// a person sees a dialog, and its owner-drawn parts are drawn, before acting.
void PaintForScreen(HWND window);
// A device context drawing on a cairo surface at an origin, clipped.
HDC CreateSurfaceDC(void* surface, POINT origin, RECT clip, HWND window);
HFONT DefaultGuiFont();
// Dialog base units of a font (average character width, height).
SIZE DialogBaseUnits(HFONT font);

// Things the window system records instead of doing (uiscript.h).
void AddRecord(Record record);

// Private messages of the driving code to the controls: a person's choice
// of an item (wparam: its index), a person's press of an up-down arrow
// (wparam: the steps, positive up).
constexpr UINT kUserSelect = 0x7F01;
constexpr UINT kUserSpin = 0x7F02;

// Texts.
std::u16string StripMnemonic(const std::u16string& text);
std::u16string LowerAscii(std::u16string s);
std::string Narrow(const std::u16string& text);
std::u16string Widen(const std::string& text);
std::u16string WideOf(LPCWSTR text);

}  // namespace zkui
