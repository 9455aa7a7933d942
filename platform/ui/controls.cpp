// The standard controls: buttons, edit fields, statics, combo boxes, list
// boxes, scroll bars, up-down controls and the tab strip of a sheet, with
// their messages, their notifications and a plain look of our own (grey
// when disabled, the focus shown). Owner-drawn ones ask their parent to
// draw them with WM_DRAWITEM.
#include <algorithm>
#include <cstring>

#include "platform/ui/prsht.h"
#include "platform/ui/uiwindow.h"

namespace zkui {
namespace {

// A record pointer holds good only until a message goes out, since the parent's handler may
// destroy the control. Code that goes on after a notification, as in UserSelect and SpinBy, asks
// again by handle and stops on null.
Window* W(HWND h) { return PeekWindowRecord(h); }

void OffsetRectBy(RECT& r, int dx, int dy) {
  r.left += dx;
  r.right += dx;
  r.top += dy;
  r.bottom += dy;
}

bool Enabled(HWND h) { return IsWindowEnabled(h) != FALSE; }

// ---- the plain look ---------------------------------------------------------------

void Fill(HDC dc, const RECT& r, COLORREF c) {
  HBRUSH b = CreateSolidBrush(c);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

// LineTo leaves out its end point, so callers pass one pixel past the last one they want drawn.
// The old pen goes back before the delete because a pen still selected into a device context must
// not be deleted.
void Line(HDC dc, int x0, int y0, int x1, int y1, COLORREF c) {
  HPEN pen = CreatePen(PS_SOLID, 1, c);
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
  SelectObject(dc, old);
  DeleteObject(pen);
}

// A raised or sunken edge two pixels wide.
void Edge(HDC dc, const RECT& r, bool raised) {
  // Two nested one-pixel frames: tl1 and br1 colour the outer one, tl2 and br2 the inner one.
  // Sunken swaps light for shadow, which turns the apparent light source round.
  COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT), shadow = GetSysColor(COLOR_BTNSHADOW),
           dark = GetSysColor(COLOR_3DDKSHADOW), face = GetSysColor(COLOR_3DLIGHT);
  COLORREF tl1 = raised ? light : shadow, br1 = raised ? dark : light;
  COLORREF tl2 = raised ? face : dark, br2 = raised ? shadow : face;
  Line(dc, r.left, r.bottom - 1, r.left, r.top, tl1);
  Line(dc, r.left, r.top, r.right - 1, r.top, tl1);
  Line(dc, r.right - 1, r.top, r.right - 1, r.bottom - 1, br1);
  // Ends at r.left - 1 because the end point is not drawn; the bottom left corner pixel therefore
  // takes the bottom colour, over the one the first line put there.
  Line(dc, r.right - 1, r.bottom - 1, r.left - 1, r.bottom - 1, br1);
  Line(dc, r.left + 1, r.bottom - 2, r.left + 1, r.top + 1, tl2);
  Line(dc, r.left + 1, r.top + 1, r.right - 2, r.top + 1, tl2);
  Line(dc, r.right - 2, r.top + 1, r.right - 2, r.bottom - 2, br2);
  Line(dc, r.right - 2, r.bottom - 2, r.left, r.bottom - 2, br2);
}

void Text(HDC dc, HWND window, const std::u16string& text, RECT r, UINT format, bool enabled,
          COLORREF color = GetSysColor(COLOR_BTNTEXT)) {
  // The window's font is selected into dc and stays there for whatever is drawn next on the same
  // context.
  if (Window* w = W(window); w && w->font) SelectObject(dc, w->font);
  SetBkMode(dc, TRANSPARENT);
  if (!enabled) {
    // Disabled text: grey, with a white relief below and to the right.
    SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
    // The relief copy is drawn one pixel down and right first, then the grey text over it. For a
    // disabled control the color argument is replaced, so a caller's highlight colour has no
    // effect there.
    RECT s{r.left + 1, r.top + 1, r.right + 1, r.bottom + 1};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &s, format);
    color = GetSysColor(COLOR_GRAYTEXT);
  }
  SetTextColor(dc, color);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
}

void Arrow(HDC dc, int cx, int cy, int size, int direction /* 0 down, 1 up, 2 left, 3 right */, bool enabled) {
  COLORREF c = enabled ? GetSysColor(COLOR_BTNTEXT) : GetSysColor(COLOR_GRAYTEXT);
  // Stacks lines that shrink by two pixels toward the tip. With size 4, direction 0 and cy 10,
  // rows 8, 9, 10 and 11 are 7, 5, 3 and 1 pixels wide; the + 1 on the far end makes up for the
  // end point LineTo omits.
  for (int i = 0; i < size; ++i) {
    int half = size - 1 - i;
    switch (direction) {
      case 0: Line(dc, cx - half, cy - size / 2 + i, cx + half + 1, cy - size / 2 + i, c); break;
      case 1: Line(dc, cx - half, cy + size / 2 - i, cx + half + 1, cy + size / 2 - i, c); break;
      case 2: Line(dc, cx + size / 2 - i, cy - half, cx + size / 2 - i, cy + half + 1, c); break;
      default: Line(dc, cx - size / 2 + i, cy - half, cx - size / 2 + i, cy + half + 1, c); break;
    }
  }
}

void FocusRect(HDC dc, RECT r) { DrawFocusRect(dc, &r); }

RECT Client(HWND h) {
  RECT r{};
  GetClientRect(h, &r);
  return r;
}

// Measures with a screen context, so it works outside painting too, for hit tests and scrolling.
// The result is at least 8, which lets VisibleRows and the row hit test divide by it.
int LineHeight(HWND window) {
  HDC dc = GetDC(nullptr);
  if (Window* w = W(window); w && w->font) SelectObject(dc, w->font);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  ReleaseDC(nullptr, dc);
  return std::max<LONG>(tm.tmHeight + 2, 8);
}

// Sends WM_DRAWITEM for an owner-drawn control to its parent.
void OwnerDraw(HWND control, HDC dc, UINT type, UINT itemId, UINT state, RECT rect, ULONG_PTR data) {
  // The structure lives on this stack frame and the send is synchronous, so the parent may use it
  // only while it handles the message. A control without a parent draws nothing.
  Window* w = W(control);
  if (!w || !w->parent) return;
  DRAWITEMSTRUCT dis{};
  dis.CtlType = type;
  dis.CtlID = static_cast<UINT>(w->id);
  dis.itemID = itemId;
  dis.itemAction = ODA_DRAWENTIRE;
  dis.itemState = state;
  dis.hwndItem = control;
  dis.hDC = dc;
  dis.rcItem = rect;
  dis.itemData = data;
  SendMessageW(w->parent, WM_DRAWITEM, static_cast<WPARAM>(w->id), reinterpret_cast<LPARAM>(&dis));
}

// Covers only the disabled and focus bits; the callers add ODS_SELECTED themselves, since what
// counts as selected differs between a pushed button, a list row and a combo field.
UINT OwnerState(HWND h) {
  UINT state = 0;
  if (!Enabled(h)) state |= ODS_DISABLED | ODS_GRAYED;
  if (GetFocus() == h) state |= ODS_FOCUS;
  return state;
}

template <class F>
LRESULT Paint(HWND h, F draw) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (dc) draw(dc, Client(h));
  EndPaint(h, &ps);
  return 0;
}

// ---- lists shared by combo and list boxes ------------------------------------------

LRESULT ListMessage(Window* w, UINT message, WPARAM wparam, LPARAM lparam, bool combo, bool* handled) {
  // Both controls send their messages here first. A message code is turned into an operation, then
  // one implementation serves both; *handled false tells the calling procedure to go on with its
  // own switch, and the result then means nothing.
  auto& items = w->control.items;
  auto& sel = w->control.selection;
  const LRESULT err = -1;
  // Narrowed to int first so that an index of -1 is recognised whether it arrives as 0xFFFFFFFF or
  // sign-extended to the full width.
  auto index = static_cast<LONG_PTR>(static_cast<int>(wparam));
  auto text = [&]() { return WideOf(reinterpret_cast<LPCWSTR>(lparam)); };
  auto lower = [](const std::u16string& s) { return LowerAscii(s); };
  // Looks for a text without regard to ASCII case, starting after the given index and wrapping
  // round, so that item itself comes last. With 5 items and index 3 the order is 4, 0, 1, 2, 3;
  // index -1 starts at 0. Repeating the search from the last hit therefore walks through the
  // matches.
  auto find = [&](bool exact) -> LRESULT {
    if (!lparam) return err;
    std::u16string want = lower(text());
    size_t n = items.size();
    size_t start = index < 0 || static_cast<size_t>(index) >= n ? 0 : static_cast<size_t>(index) + 1;
    for (size_t k = 0; k < n; ++k) {
      size_t i = (start + k) % n;
      std::u16string have = lower(items[i].text);
      if (exact ? have == want : have.starts_with(want)) return static_cast<LRESULT>(i);
    }
    return err;
  };
  // Keeps a combo's own text equal to its selected item, or empty with no selection. It has to run
  // after the selection or the items change; for a list box it does nothing.
  auto setText = [&]() {
    if (combo) w->text = sel >= 0 && static_cast<size_t>(sel) < items.size() ? items[static_cast<size_t>(sel)].text : u"";
  };
  *handled = true;
  // The messages of both controls, by meaning.
  enum { Add, Insert, Delete, Reset, SetSel, GetSel, GetText, GetTextLen, Count, GetData, SetData, FindPrefix,
         FindExact, SelectString, None };
  int op = None;
  if (combo) {
    switch (message) {
      case CB_ADDSTRING: op = Add; break;
      case CB_INSERTSTRING: op = Insert; break;
      case CB_DELETESTRING: op = Delete; break;
      case CB_RESETCONTENT: op = Reset; break;
      case CB_SETCURSEL: op = SetSel; break;
      case CB_GETCURSEL: op = GetSel; break;
      case CB_GETLBTEXT: op = GetText; break;
      case CB_GETLBTEXTLEN: op = GetTextLen; break;
      case CB_GETCOUNT: op = Count; break;
      case CB_GETITEMDATA: op = GetData; break;
      case CB_SETITEMDATA: op = SetData; break;
      case CB_FINDSTRING: op = FindPrefix; break;
      case CB_FINDSTRINGEXACT: op = FindExact; break;
      case CB_SELECTSTRING: op = SelectString; break;
      default: break;
    }
  } else {
    switch (message) {
      case LB_ADDSTRING: op = Add; break;
      case LB_INSERTSTRING: op = Insert; break;
      case LB_DELETESTRING: op = Delete; break;
      case LB_RESETCONTENT: op = Reset; break;
      case LB_SETCURSEL: op = SetSel; break;
      case LB_GETCURSEL: op = GetSel; break;
      case LB_GETTEXT: op = GetText; break;
      case LB_GETTEXTLEN: op = GetTextLen; break;
      case LB_GETCOUNT: op = Count; break;
      case LB_GETITEMDATA: op = GetData; break;
      case LB_SETITEMDATA: op = SetData; break;
      case LB_FINDSTRING: op = FindPrefix; break;
      case LB_FINDSTRINGEXACT: op = FindExact; break;
      case LB_SELECTSTRING: op = SelectString; break;
      default: break;
    }
  }
  bool valid = index >= 0 && static_cast<size_t>(index) < items.size();
  switch (op) {
    case Add: {
      // Items without texts (owner-drawn lists without strings) keep the
      // value as their data.
      ListItem item;
      DWORD style = w->style;
      // Decides what lparam means: a pointer to a text, or a bare value for owner-drawn controls
      // without the has-strings style. Reading such a value as a text pointer would follow an
      // address that is none.
      bool strings = combo ? !(style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) || (style & CBS_HASSTRINGS)
                           : !(style & LBS_OWNERDRAWFIXED) || (style & LBS_HASSTRINGS);
      if (strings)
        item.text = text();
      else
        item.data = static_cast<ULONG_PTR>(lparam);
      bool sorted = combo ? (style & CBS_SORT) : (style & LBS_SORT);
      // Appends unless the list is sorted. upper_bound places a new text after those equal to it,
      // case aside: adding "b" to "a", "B", "c" gives position 2, so equal items stay in the order
      // they were added.
      size_t at = items.size();
      if (sorted && strings)
        at = static_cast<size_t>(std::upper_bound(items.begin(), items.end(), item,
                                                  [&](const ListItem& a, const ListItem& b) {
                                                    return lower(a.text) < lower(b.text);
                                                  }) -
                                 items.begin());
      if (items.size() >= 32767) return -2;  // CB_ERRSPACE / LB_ERRSPACE
      items.insert(items.begin() + static_cast<ptrdiff_t>(at), item);
      // An item put at or before the selected one moves it down a place, and the selection
      // follows: with 2 selected, an item landing at 1 makes it 3. No selection (-1) stays as it
      // is, because at is never negative.
      if (sel >= static_cast<int>(at) && at < items.size() - 1) ++sel;
      return static_cast<LRESULT>(at);
    }
    case Insert: {
      // A negative index, or one past the end, appends; an index equal to the count is the end as
      // well. The sort style is not consulted here, the caller's position stands.
      size_t at = index < 0 || static_cast<size_t>(index) > items.size() ? items.size() : static_cast<size_t>(index);
      if (items.size() >= 32767) return -2;
      items.insert(items.begin() + static_cast<ptrdiff_t>(at), ListItem{text(), 0});
      if (sel >= static_cast<int>(at)) ++sel;
      return static_cast<LRESULT>(at);
    }
    case Delete:
      if (!valid) return err;
      items.erase(items.begin() + index);
      // The selection stays on the same item, not on the same number: with 3 selected, deleting 1
      // makes it 2, and deleting 3 itself leaves none. The answer is the count that remains.
      if (sel == index)
        sel = -1;
      else if (sel > index)
        --sel;
      setText();
      return static_cast<LRESULT>(items.size());
    case Reset:
      items.clear();
      sel = -1;
      setText();
      return 0;
    case SetSel:
      if (!valid) {
        sel = -1;
        setText();
        return err;  // -1 clears the selection and still answers the error value
      }
      // Selecting by message sends the parent no notification; those belong to choices made by the
      // user, which go through UserSelect.
      sel = static_cast<int>(index);
      setText();
      return index;
    case GetSel: return sel;
    case GetText: {
      if (!valid || !lparam) return err;
      const auto& t = items[static_cast<size_t>(index)].text;
      auto* out = reinterpret_cast<LPWSTR>(lparam);
      // Copies the closing zero too. The message carries no buffer size, so the caller must have
      // room for the length that the text-length message answers, plus one character.
      std::memcpy(out, t.c_str(), (t.size() + 1) * sizeof(WCHAR));
      return static_cast<LRESULT>(t.size());
    }
    case GetTextLen: return valid ? static_cast<LRESULT>(items[static_cast<size_t>(index)].text.size()) : err;
    case Count: return static_cast<LRESULT>(items.size());
    case GetData: return valid ? static_cast<LRESULT>(items[static_cast<size_t>(index)].data) : err;
    case SetData:
      if (!valid) return err;
      items[static_cast<size_t>(index)].data = static_cast<ULONG_PTR>(lparam);
      return TRUE;
    case FindPrefix: return find(false);
    case FindExact: return find(true);
    case SelectString: {
      // Selects by prefix, searching from after the index in wparam. When nothing matches, the
      // present selection and the combo's text are left alone.
      LRESULT i = find(false);
      if (i == err) return err;
      sel = static_cast<int>(i);
      setText();
      return i;
    }
    default: break;
  }
  *handled = false;
  return 0;
}

}  // namespace

// ---- buttons --------------------------------------------------------------------

namespace {

DWORD ButtonType(const Window* w) { return w->style & BS_TYPEMASK; }

bool IsRadio(const Window* w) {
  DWORD t = ButtonType(w);
  // The kind is tested as well because the low style bits mean something else in other controls,
  // and ClearGroup passes in siblings of any kind.
  return w->kind == Kind::Button && (t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON);
}

// Clears the other automatic radio buttons of the group a button is in.
void ClearGroup(HWND button) {
  Window* w = W(button);
  Window* p = W(w->parent);
  if (!p) return;
  // A group runs from the nearest child with WS_GROUP at or before the button up to the next child
  // with WS_GROUP after it. With groups starting at children 0 and 3, a click on child 2 walks
  // back to 0 and clears within 0 to 2.
  auto& ch = p->children;
  auto at = std::find(ch.begin(), ch.end(), button) - ch.begin();
  auto begin = at;
  while (begin > 0 && !(W(ch[static_cast<size_t>(begin)])->style & WS_GROUP)) --begin;
  for (auto i = static_cast<size_t>(begin); i < ch.size(); ++i) {
    // Only a group mark after the button ends the group. The button may carry the mark itself, and
    // the child the loop starts from normally does; breaking there would clear nothing.
    if (i > static_cast<size_t>(at) && (W(ch[i])->style & WS_GROUP)) break;
    Window* c = W(ch[i]);
    if (ch[i] != button && IsRadio(c) && ButtonType(c) == BS_AUTORADIOBUTTON) c->control.check = BST_UNCHECKED;
  }
}

// Mouse, space key and BM_CLICK all come through here. The automatic kinds change their check
// before the parent hears of the click, so its handler reads the new state; the plain check,
// three-state and radio kinds only notify, and the parent sets the check.
void Click(HWND h) {
  Window* w = W(h);
  if (!w || !Enabled(h)) return;
  DWORD t = ButtonType(w);
  if (t == BS_AUTOCHECKBOX) w->control.check = w->control.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
  // Runs through unchecked (0), checked (1) and indeterminate (2), then back to 0.
  if (t == BS_AUTO3STATE) w->control.check = (w->control.check + 1) % 3;
  if (t == BS_AUTORADIOBUTTON) {
    ClearGroup(h);
    w->control.check = BST_CHECKED;
  }
  NotifyParent(h, BN_CLICKED);
}

// The type decides the picture: the owner-drawn case leaves everything to the parent, then come
// group boxes, then the boxes and circles with a text beside them. Whatever remains is drawn as a
// push button.
void PaintButton(HWND h, HDC dc, RECT r) {
  Window* w = W(h);
  DWORD t = ButtonType(w);
  bool enabled = Enabled(h), focus = GetFocus() == h;
  std::u16string text = w->text;
  if (t == BS_OWNERDRAW) {
    UINT state = OwnerState(h);
    if (w->control.pushed) state |= ODS_SELECTED;
    OwnerDraw(h, dc, ODT_BUTTON, 0, state, r, 0);
    return;
  }
  if (t == BS_GROUPBOX) {
    // The frame starts half a text line down, so its top edge runs through the middle of the
    // title.
    int half = LineHeight(h) / 2;
    RECT frame{r.left, r.top + half, r.right, r.bottom};
    HBRUSH shadow = GetSysColorBrush(COLOR_BTNSHADOW), light = GetSysColorBrush(COLOR_BTNHIGHLIGHT);
    RECT inner{frame.left + 1, frame.top + 1, frame.right, frame.bottom};
    // The light frame, one pixel down and right, goes first and the shadow frame over it; together
    // they look like an etched groove. In the other order the light lines would cover shadow ones
    // where they cross.
    FrameRect(dc, &inner, light);
    RECT outer{frame.left, frame.top, frame.right - 1, frame.bottom - 1};
    FrameRect(dc, &outer, shadow);
    if (!text.empty()) {
      HDC probe = dc;
      if (w->font) SelectObject(probe, w->font);
      // Measured without the mnemonic marker, because Text draws the title with prefix handling on
      // and the marker takes no room there.
      std::u16string shown = StripMnemonic(text);
      SIZE ext{};
      GetTextExtentPoint32W(probe, shown.c_str(), static_cast<int>(shown.size()), &ext);
      RECT label{r.left + 6, r.top, r.left + 10 + ext.cx, r.top + LineHeight(h)};
      // Wipes the frame behind the title, 2 pixels wider than the text on either side: a title 40
      // wide at left 0 clears 6 to 50 and is drawn from 8.
      Fill(dc, label, GetSysColor(COLOR_BTNFACE));
      RECT tr{label.left + 2, label.top, label.right, label.bottom};
      Text(dc, h, text, tr, DT_LEFT | DT_SINGLELINE, enabled);
    }
    return;
  }
  if (t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE || IsRadio(w)) {
    int box = 13;
    int top = r.top + (r.bottom - r.top - box) / 2;
    RECT b{r.left, top, r.left + box, top + box};
    if (IsRadio(w)) {
      HBRUSH fill = CreateSolidBrush(enabled ? RGB(255, 255, 255) : GetSysColor(COLOR_BTNFACE));
      HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
      // The context's own brush and pen are kept so that they can go back before fill and pen are
      // deleted.
      HGDIOBJ ob = SelectObject(dc, fill), op = SelectObject(dc, pen);
      Ellipse(dc, b.left, b.top, b.right, b.bottom);
      if (w->control.check == BST_CHECKED) {
        HBRUSH dot = CreateSolidBrush(enabled ? GetSysColor(COLOR_BTNTEXT) : GetSysColor(COLOR_GRAYTEXT));
        SelectObject(dc, dot);
        SelectObject(dc, GetStockObject(NULL_PEN));
        Ellipse(dc, b.left + 4, b.top + 4, b.right - 4, b.bottom - 4);
        // Takes dot out of the context so that it can be deleted. The null pen chosen for the dot,
        // which gives it no outline, is undone below with the original pen.
        SelectObject(dc, fill);
        DeleteObject(dot);
      }
      SelectObject(dc, ob);
      SelectObject(dc, op);
      DeleteObject(fill);
      DeleteObject(pen);
    } else {
      Fill(dc, b, enabled ? RGB(255, 255, 255) : GetSysColor(COLOR_BTNFACE));
      Edge(dc, b, false);
      COLORREF mark = enabled ? GetSysColor(COLOR_BTNTEXT) : GetSysColor(COLOR_GRAYTEXT);
      if (w->control.check == BST_CHECKED) {
        // Three copies of the same tick, each a pixel lower, make a mark three pixels thick.
        for (int i = 0; i < 3; ++i) {
          Line(dc, b.left + 3, b.top + 5 + i, b.left + 5, b.top + 7 + i, mark);
          Line(dc, b.left + 5, b.top + 7 + i, b.left + 10, b.top + 2 + i, mark);
        }
      } else if (w->control.check == BST_INDETERMINATE) {
        RECT in{b.left + 3, b.top + 3, b.right - 3, b.bottom - 3};
        Fill(dc, in, GetSysColor(COLOR_BTNSHADOW));
      }
    }
    RECT tr{b.right + 4, r.top, r.right, r.bottom};
    Text(dc, h, text, tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE, enabled);
    if (focus) {
      RECT fr{tr.left - 1, r.top + 1, r.right, r.bottom - 1};
      FocusRect(dc, fr);
    }
    return;
  }
  // Push buttons; the default one has a black frame.
  Fill(dc, r, GetSysColor(COLOR_BTNFACE));
  RECT e = r;
  if (t == BS_DEFPUSHBUTTON) {
    FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // The black frame takes the outermost pixel, so the raised edge, the text and the focus
    // rectangle of a default button all move in by one.
    e = RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  }
  Edge(dc, e, !w->control.pushed);
  RECT tr = e;
  // A pushed button shows its edge sunken and its text a pixel down and right.
  if (w->control.pushed) OffsetRectBy(tr, 1, 1);
  Text(dc, h, text, tr, DT_CENTER | DT_VCENTER | DT_SINGLELINE, enabled);
  if (focus) FocusRect(dc, RECT{e.left + 3, e.top + 3, e.right - 3, e.bottom - 3});
}

}  // namespace

LRESULT ButtonProc(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* w = FindWindowRecord(h);
  if (!w) return 0;
  switch (message) {
    case BM_GETCHECK: return static_cast<LRESULT>(w->control.check);
    case BM_SETCHECK:
      // Only the three check states are accepted; another value, a negative one included, unchecks
      // the button.
      w->control.check = static_cast<UINT>(wparam) <= BST_INDETERMINATE ? static_cast<UINT>(wparam) : BST_UNCHECKED;
      return 0;
    case BM_GETSTATE:
      return static_cast<LRESULT>(w->control.check) | (w->control.pushed ? BST_PUSHED : 0) |
             (GetFocus() == h ? BST_FOCUS : 0);
    case BM_SETSTATE: w->control.pushed = wparam != 0; return 0;
    // Replaces the low 16 bits, where the button's own styles are, and keeps the window styles
    // above them, such as WS_GROUP, which ClearGroup depends on.
    case BM_SETSTYLE: w->style = (w->style & ~0xFFFFu) | (static_cast<DWORD>(wparam) & 0xFFFF); return 0;
    case BM_CLICK: Click(h); return 0;
    case WM_LBUTTONDOWN:
      if (!Enabled(h)) return 0;
      w->control.pushed = true;
      if (ButtonType(w) != BS_GROUPBOX) SetFocus(h);
      return 0;
    case WM_LBUTTONUP:
      // A release counts only after a press on this button. The pushed flag is cleared before
      // Click, so the parent's handler already sees the button up, and nothing here touches the
      // record after it.
      if (Window* again = W(h); again && again->control.pushed) {
        again->control.pushed = false;
        Click(h);
      }
      return 0;
    case WM_KEYDOWN:
      if (wparam == VK_SPACE) Click(h);
      return 0;
    case WM_GETDLGCODE: return ButtonType(w) == BS_DEFPUSHBUTTON ? 0x10 : 0x20;  // default or plain push button
    case WM_PAINT: return Paint(h, [&](HDC dc, RECT r) { PaintButton(h, dc, r); });
    case WM_SETFOCUS:
    case WM_KILLFOCUS: return 0;
    default: return DefWindowProcW(h, message, wparam, lparam);
  }
}

// ---- edit fields ------------------------------------------------------------------

LRESULT EditProc(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* w = FindWindowRecord(h);
  if (!w) return 0;
  ControlState& c = w->control;
  switch (message) {
    case WM_SETTEXT: {
      DefWindowProcW(h, message, wparam, lparam);
      // Offsets into the old text could lie past the end of the new one, so the selection goes
      // back to the start before the parent is told of the change.
      c.selStart = c.selEnd = 0;
      NotifyParent(h, EN_UPDATE);
      NotifyParent(h, EN_CHANGE);
      return TRUE;
    }
    // Zero means no practical limit. The limit applies to characters typed in WM_CHAR; a text set
    // by the program is not cut here.
    case EM_LIMITTEXT: c.limit = wparam ? static_cast<UINT>(std::min<WPARAM>(wparam, 0x7FFFFFFE)) : 0x7FFFFFFE; return 0;
    case EM_GETLIMITTEXT: return static_cast<LRESULT>(c.limit);
    // A start of -1 drops the selection and puts the caret at the end; a negative or too large end
    // means the end of the text. With 5 characters, (0, -1) selects 0 to 5, (4, 2) selects 2 to 4
    // and (-1, 0) gives 5 to 5. The stored start is thus never after the stored end.
    case EM_SETSEL: {
      int len = static_cast<int>(w->text.size());
      auto s = static_cast<int>(static_cast<int32_t>(wparam)), e = static_cast<int>(static_cast<int32_t>(lparam));
      if (s == -1) {
        c.selStart = c.selEnd = len;  // no selection
      } else {
        if (e < 0 || e > len) e = len;
        s = std::clamp(s, 0, len);
        c.selStart = std::min(s, e);
        c.selEnd = std::max(s, e);
      }
      return 0;
    }
    case EM_GETSEL:
      if (wparam) *reinterpret_cast<DWORD*>(wparam) = static_cast<DWORD>(c.selStart);
      if (lparam) *reinterpret_cast<DWORD*>(lparam) = static_cast<DWORD>(c.selEnd);
      // The answer has 16 bits for each offset; for longer texts the full values come through the
      // two pointers, either of which may be null.
      return MAKELPARAM(static_cast<WORD>(c.selStart), static_cast<WORD>(c.selEnd));
    case WM_CHAR: {
      if (!Enabled(h) || (w->style & ES_READONLY)) return 0;
      auto ch = static_cast<char16_t>(wparam);
      // The edit is made on a copy, so a character refused further down leaves the text and its
      // selection as they were.
      std::u16string t = w->text;
      size_t s = std::min<size_t>(static_cast<size_t>(c.selStart), t.size()),
             e = std::min<size_t>(static_cast<size_t>(c.selEnd), t.size());
      if (ch == u'\b') {
        // Backspace without a selection widens the range by one to the left, then both cases erase
        // it: the caret at 3 removes character 2, while at 0 nothing is removed.
        if (s == e && s > 0) --s;
        t.erase(s, e - s);
      } else if (ch >= 0x20) {
        if ((w->style & ES_NUMBER) && (ch < u'0' || ch > u'9')) return 0;  // refused, as the system beeps
        t.erase(s, e - s);
        // Checked after the selection is taken out, so a full field still accepts a character that
        // replaces selected ones: with limit 3 and "abc", typing over a selected "b" works, typing
        // at the end does not.
        if (t.size() >= c.limit) return 0;
        t.insert(s, 1, ch);
        ++s;
      } else {
        return 0;
      }
      w->text = t;
      c.selStart = c.selEnd = static_cast<int>(s);
      NotifyParent(h, EN_UPDATE);
      NotifyParent(h, EN_CHANGE);
      return 0;
    }
    case WM_SETFOCUS:
      // Gaining the focus selects the whole text, so the first key typed replaces it.
      c.selStart = 0;
      c.selEnd = static_cast<int>(w->text.size());
      NotifyParent(h, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS: NotifyParent(h, EN_KILLFOCUS); return 0;
    case WM_LBUTTONDOWN: SetFocus(h); return 0;
    case WM_GETDLGCODE: return DLGC_WANTCHARS | DLGC_WANTARROWS;
    case WM_PAINT:
      return Paint(h, [&](HDC dc, RECT r) {
        bool enabled = Enabled(h);
        Fill(dc, r, enabled && !(w->style & ES_READONLY) ? GetSysColor(COLOR_WINDOW) : GetSysColor(COLOR_BTNFACE));
        Edge(dc, r, false);
        RECT tr{r.left + 4, r.top + 2, r.right - 3, r.bottom - 2};
        Text(dc, h, w->text, tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX, enabled,
             GetSysColor(COLOR_WINDOWTEXT));
      });
    default: return DefWindowProcW(h, message, wparam, lparam);
  }
}

// ---- statics ----------------------------------------------------------------------

LRESULT StaticProc(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* w = FindWindowRecord(h);
  if (!w) return 0;
  DWORD kind = w->style & 0x1F;
  switch (message) {
    case STM_SETIMAGE: {
      // The old handle goes back to the caller and is not deleted here: the control borrows its
      // image, and whoever set it still has to free it.
      HGDIOBJ old = w->control.image;
      w->control.image = reinterpret_cast<HGDIOBJ>(lparam);
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETIMAGE: return reinterpret_cast<LRESULT>(w->control.image);
    case WM_LBUTTONUP:
      // A static reports clicks only when it was made with SS_NOTIFY and is enabled.
      if ((w->style & SS_NOTIFY) && Enabled(h)) NotifyParent(h, STN_CLICKED);
      return 0;
    case WM_PAINT:
      return Paint(h, [&](HDC dc, RECT r) {
        switch (kind) {
          case SS_OWNERDRAW: OwnerDraw(h, dc, ODT_STATIC, 0, OwnerState(h), r, 0); return;
          case SS_ETCHEDHORZ:
            Line(dc, r.left, r.top, r.right, r.top, GetSysColor(COLOR_BTNSHADOW));
            Line(dc, r.left, r.top + 1, r.right, r.top + 1, GetSysColor(COLOR_BTNHIGHLIGHT));
            return;
          case SS_BLACKRECT: Fill(dc, r, 0); return;
          case SS_BITMAP:
            if (w->control.image) {
              HDC mem = CreateCompatibleDC(dc);
              HGDIOBJ old = SelectObject(mem, w->control.image);
              BITMAP bm{};
              GetObjectW(w->control.image, sizeof(bm), &bm);
              BitBlt(dc, 0, 0, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
              // The image must leave the memory context before that is deleted; it can then be
              // selected elsewhere, and by the next paint. It is drawn at its own size from the
              // top left corner, not stretched to the control.
              SelectObject(mem, old);
              DeleteDC(mem);
            }
            return;
          case SS_ICON: return;
          default: {
            // Texts of the three aligned kinds wrap at word breaks, as
            // the window system's statics do; the no-wrap kind keeps one line.
            UINT format = kind == SS_CENTER ? DT_CENTER : kind == SS_RIGHT ? DT_RIGHT : DT_LEFT;
            format |= kind == SS_LEFTNOWORDWRAP ? DT_SINGLELINE : DT_WORDBREAK;
            if (w->style & SS_NOPREFIX) format |= DT_NOPREFIX;
            Text(dc, h, w->text, r, format, Enabled(h));
          }
        }
      });
    default: return DefWindowProcW(h, message, wparam, lparam);
  }
}

// ---- combo boxes ------------------------------------------------------------------

namespace {
// A choice made by the user, with the notifications that go with it. An index out of range leaves
// the selection as it is, yet the notifications are still sent.
void UserSelect(HWND h, int index, bool combo) {
  Window* w = W(h);
  if (!w || !Enabled(h)) return;
  if (combo) NotifyParent(h, CBN_DROPDOWN);
  // Programs often fill a combo when it drops down, so the record and the item count are read
  // after that notification. The selection and the text are then set before CBN_SELCHANGE, whose
  // handler usually reads them.
  w = W(h);
  if (!w) return;
  int count = static_cast<int>(w->control.items.size());
  if (index >= 0 && index < count) {
    w->control.selection = index;
    if (combo) w->text = w->control.items[static_cast<size_t>(index)].text;
  }
  if (combo) {
    NotifyParent(h, CBN_SELCHANGE);
    NotifyParent(h, CBN_SELENDOK);
    NotifyParent(h, CBN_CLOSEUP);
  } else if (w->style & LBS_NOTIFY) {
    NotifyParent(h, LBN_SELCHANGE);
  }
}
}  // namespace

LRESULT ComboBoxProc(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* w = FindWindowRecord(h);
  if (!w) return 0;
  bool handled;
  // The shared list messages come first; the switch below sees only what ListMessage did not know.
  LRESULT r = ListMessage(w, message, wparam, lparam, true, &handled);
  if (handled) return r;
  switch (message) {
    case kUserSelect: UserSelect(h, static_cast<int>(wparam), true); return 0;
    case CB_LIMITTEXT: w->control.limit = wparam ? static_cast<UINT>(std::min<WPARAM>(wparam, 0x7FFFFFFE)) : 0x7FFFFFFE; return TRUE;
    // No drop-down list is opened: showing it is accepted without effect, and the state is
    // reported as closed. A choice arrives through kUserSelect or the arrow keys instead.
    case CB_SHOWDROPDOWN: return TRUE;
    case CB_GETDROPPEDSTATE: return FALSE;
    case WM_CHAR:
      // An editable combo takes typing into its field.
      if ((w->style & 3) == CBS_DROPDOWN && Enabled(h)) {
        if (wparam == u'\b') {
          if (!w->text.empty()) w->text.pop_back();
        } else if (wparam >= 0x20 && w->text.size() < w->control.limit) {
          w->text += static_cast<char16_t>(wparam);
        } else {
          return 0;
        }
        // A typed text no longer stands for one of the items, so the selection is dropped before
        // the parent is told.
        w->control.selection = -1;
        NotifyParent(h, CBN_EDITCHANGE);
      }
      return 0;
    case WM_SETFOCUS: NotifyParent(h, CBN_SETFOCUS); return 0;
    case WM_KILLFOCUS: NotifyParent(h, CBN_KILLFOCUS); return 0;
    case WM_LBUTTONDOWN: SetFocus(h); return 0;
    case WM_KEYDOWN: {
      int sel = w->control.selection, n = static_cast<int>(w->control.items.size());
      // Each key press goes through the full notification sequence of a choice. With no selection
      // (-1), Down picks item 0 and Up does nothing; there is no wrap at either end.
      if (wparam == VK_DOWN && sel + 1 < n) UserSelect(h, sel + 1, true);
      if (wparam == VK_UP && sel > 0) UserSelect(h, sel - 1, true);
      return 0;
    }
    case WM_PAINT:
      return Paint(h, [&](HDC dc, RECT rc) {
        bool enabled = Enabled(h);
        // A combo's rectangle may include the height meant for its list, so the field takes one
        // text line plus 6 pixels and leaves the rest unpainted.
        int height = std::min<LONG>(rc.bottom - rc.top, LineHeight(h) + 6);
        RECT field{rc.left, rc.top, rc.right, rc.top + height};
        Fill(dc, field, enabled ? GetSysColor(COLOR_WINDOW) : GetSysColor(COLOR_BTNFACE));
        Edge(dc, field, false);
        int bw = 16;
        RECT button{field.right - bw - 2, field.top + 2, field.right - 2, field.bottom - 2};
        Fill(dc, button, GetSysColor(COLOR_BTNFACE));
        Edge(dc, button, true);
        Arrow(dc, (button.left + button.right) / 2, (button.top + button.bottom) / 2, 4, 0, enabled);
        RECT inner{field.left + 3, field.top + 3, button.left - 1, field.bottom - 3};
        int sel = w->control.selection;
        bool owner = (w->style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) != 0;
        if (owner) {
          ULONG_PTR data = sel >= 0 ? w->control.items[static_cast<size_t>(sel)].data : 0;
          // With nothing selected the item number is -1 and its data 0, which the parent must
          // expect. ODS_COMBOBOXEDIT tells it that this is the field, not a row of a list.
          OwnerDraw(h, dc, ODT_COMBOBOX, sel >= 0 ? static_cast<UINT>(sel) : static_cast<UINT>(-1),
                    OwnerState(h) | ODS_COMBOBOXEDIT | (GetFocus() == h ? ODS_SELECTED : 0), inner, data);
          return;
        }
        bool focus = GetFocus() == h && (w->style & 3) == CBS_DROPDOWNLIST;
        if (focus) Fill(dc, inner, GetSysColor(COLOR_HIGHLIGHT));
        RECT tr{inner.left + 1, inner.top, inner.right, inner.bottom};
        Text(dc, h, w->text, tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX, enabled,
             focus ? GetSysColor(COLOR_HIGHLIGHTTEXT) : GetSysColor(COLOR_WINDOWTEXT));
        if (focus) FocusRect(dc, inner);
      });
    default: return DefWindowProcW(h, message, wparam, lparam);
  }
}

// ---- list boxes ---------------------------------------------------------------------

namespace {

// The rows a list box shows whole (one at least), inside its 2-pixel frame.
int VisibleRows(HWND h) {
  const RECT rc = Client(h);
  // A client height of 100 with 16-pixel lines gives 96 / 16 = 6 rows. The minimum of one keeps
  // page scrolling moving in a very low list.
  return std::max(1, static_cast<int>(rc.bottom - rc.top - 4) / LineHeight(h));
}

// A list with a vertical scroll bar shows it while its items overflow.
bool ShowsScrollBar(HWND h, const Window* w) {
  return (w->style & WS_VSCROLL) && static_cast<int>(w->control.items.size()) > VisibleRows(h);
}

// The first item in view, kept where the last page is full.
void SetTop(HWND h, Window* w, int top) {
  // With 10 items and 4 rows the last allowed top is 6, so a request for 9 gives 6; a list that
  // fits whole stays at 0. The callers rely on this clamp and pass values beyond either end.
  const int last = std::max(0, static_cast<int>(w->control.items.size()) - VisibleRows(h));
  w->control.top = std::clamp(top, 0, last);
}

// Scrolls the fewest rows that bring the selected item into view.
void ShowSelection(HWND h, Window* w) {
  const int sel = w->control.selection, rows = VisibleRows(h);
  int top = w->control.top;
  if (sel >= 0) {
    // With 4 rows and top 0, selecting 5 gives top 2 and shows rows 2 to 5. A selection already in
    // view changes nothing, and without one only the clamp in SetTop applies.
    if (sel < top) top = sel;
    if (sel >= top + rows) top = sel - rows + 1;
  }
  SetTop(h, w, top);
}

// The scroll bar's parts: the two arrow buttons and the track between them.
struct ListScrollBar {
  // The rectangles and thumbAt are in client coordinates; track and thumb are lengths in pixels.
  RECT bar, up, down;
  int track, thumb, thumbAt;
};

// Painting and mouse hits both take their geometry from here, so a click acts on the part that is
// drawn under it. A change to the layout belongs here, not in either user.
ListScrollBar ScrollBarOf(HWND h, const Window* w) {
  const RECT rc = Client(h);
  ListScrollBar s{};
  const int width = GetSystemMetrics(SM_CXVSCROLL);
  s.bar = RECT{rc.right - 2 - width, rc.top + 2, rc.right - 2, rc.bottom - 2};
  const int length = s.bar.bottom - s.bar.top;
  // In a very low list the two arrows share the height and the track shrinks to nothing, rather
  // than the arrows overlapping.
  const int arrow = std::min(width, length / 2);
  s.up = RECT{s.bar.left, s.bar.top, s.bar.right, s.bar.top + arrow};
  s.down = RECT{s.bar.left, s.bar.bottom - arrow, s.bar.right, s.bar.bottom};
  s.track = length - 2 * arrow;
  const int count = std::max(1, static_cast<int>(w->control.items.size()));
  const int rows = std::min(VisibleRows(h), count);
  // The thumb's share of the track is the share of the items in view, at least 8 pixels but no
  // longer than the track. A track of 100 with 5 of 20 items in view gives 25.
  s.thumb = std::min(s.track, std::max(8, s.track * rows / count));
  const int last = std::max(1, count - rows);
  // Spreads the scroll positions over the free part of the track: with 100, a thumb of 25 and 15
  // as last top, a top of 3 lies 15 pixels below the up arrow. last is at least 1, so a list that
  // fits does not divide by zero.
  s.thumbAt = s.up.bottom + (s.track - s.thumb) * std::min(w->control.top, last) / last;
  return s;
}

void PaintListScrollBar(HWND h, const Window* w, HDC dc, bool enabled) {
  const ListScrollBar s = ScrollBarOf(h, w);
  Fill(dc, s.bar, RGB(232, 232, 232));
  for (const RECT* x : {&s.up, &s.down}) {
    Fill(dc, *x, GetSysColor(COLOR_BTNFACE));
    Edge(dc, *x, true);
  }
  Arrow(dc, (s.up.left + s.up.right) / 2, (s.up.top + s.up.bottom) / 2, 4, 1, enabled);
  Arrow(dc, (s.down.left + s.down.right) / 2, (s.down.top + s.down.bottom) / 2, 4, 0, enabled);
  if (!enabled || s.track <= 0) return;
  const RECT thumb{s.bar.left, s.thumbAt, s.bar.right, s.thumbAt + s.thumb};
  Fill(dc, thumb, GetSysColor(COLOR_BTNFACE));
  Edge(dc, thumb, true);
}

// A scroll request from the list's own scroll bar.
void ScrollList(HWND h, Window* w, WORD request, int position) {
  // Targets may overshoot, as SB_BOTTOM does by passing the item count; SetTop brings them back.
  // Requests not listed, SB_ENDSCROLL among them, change nothing.
  const int rows = VisibleRows(h), top = w->control.top;
  switch (request) {
    case SB_LINEUP: SetTop(h, w, top - 1); break;
    case SB_LINEDOWN: SetTop(h, w, top + 1); break;
    case SB_PAGEUP: SetTop(h, w, top - rows); break;
    case SB_PAGEDOWN: SetTop(h, w, top + rows); break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: SetTop(h, w, position); break;
    case SB_TOP: SetTop(h, w, 0); break;
    case SB_BOTTOM: SetTop(h, w, static_cast<int>(w->control.items.size())); break;
    default: break;
  }
}

}  // namespace

LRESULT ListBoxProc(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* w = FindWindowRecord(h);
  if (!w) return 0;
  bool handled;
  LRESULT r = ListMessage(w, message, wparam, lparam, false, &handled);
  if (handled) {
    // A selection set from outside is brought into view, as the system's
    // list does; whatever else changed, the view stays within the items.
    if (message == LB_SETCURSEL || message == LB_SELECTSTRING) {
      ShowSelection(h, w);
    } else {
      // Removing items can leave the view past the end: with 4 rows and top 6, going from 10 items
      // to 7 pulls top back to 3. After messages that change nothing this has no effect.
      SetTop(h, w, w->control.top);
    }
    return r;
  }
  switch (message) {
    case kUserSelect:
      UserSelect(h, static_cast<int>(wparam), false);
      if (Window* again = W(h)) ShowSelection(h, again);
      return 0;
    case LB_SETHORIZONTALEXTENT: w->control.horizontalExtent = static_cast<int>(wparam); return 0;
    case LB_GETHORIZONTALEXTENT: return w->control.horizontalExtent;
    case LB_GETTOPINDEX: return w->control.top;
    case LB_SETTOPINDEX:
      // An index that names no item is refused. A good one may still end up lower than asked, as
      // SetTop keeps the last page full.
      if (static_cast<int>(wparam) < 0 || static_cast<size_t>(static_cast<int>(wparam)) >= w->control.items.size()) {
        return LB_ERR;
      }
      SetTop(h, w, static_cast<int>(wparam));
      return 0;
    case WM_VSCROLL:
      // The position is the high word read as a signed 16-bit number; it matters only to the two
      // thumb requests.
      ScrollList(h, w, LOWORD(wparam), static_cast<SHORT>(HIWORD(wparam)));
      return 0;
    case WM_LBUTTONDOWN: {
      SetFocus(h);
      // Moving the focus notifies other windows, whose handlers may destroy this one.
      w = W(h);
      if (!w) return 0;
      const POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      if (ShowsScrollBar(h, w)) {
        const ListScrollBar s = ScrollBarOf(h, w);
        if (at.x >= s.bar.left) {
          // The arrows are tested before the track, then the parts above and below the thumb. What
          // is left is the thumb itself, sent as SB_ENDSCROLL, which ScrollList ignores; a click
          // on the bar thus never selects a row behind it.
          const WORD request = at.y < s.up.bottom ? SB_LINEUP
                               : at.y >= s.down.top ? SB_LINEDOWN
                               : at.y < s.thumbAt   ? SB_PAGEUP
                               : at.y >= s.thumbAt + s.thumb ? SB_PAGEDOWN
                                                             : SB_ENDSCROLL;
          ScrollList(h, w, request, 0);
          return 0;
        }
      }
      // Takes off the 2-pixel frame, then counts lines from the first item in view: y 40 with
      // 16-pixel lines and top 3 gives 3 + 38 / 16 = 5. A click below the last item gives a number
      // past the list and selects nothing.
      const int row = w->control.top + std::max(0, static_cast<int>(at.y) - 2) / LineHeight(h);
      if (row < static_cast<int>(w->control.items.size())) {
        UserSelect(h, row, false);
        if (Window* again = W(h)) ShowSelection(h, again);
      }
      return 0;
    }
    case WM_KEYDOWN: {
      if (!Enabled(h)) return 0;
      int sel = w->control.selection;
      if (w->style & LBS_WANTKEYBOARDINPUT) {
        // The parent may take over the key: -2 means it did everything, 0 or more names the item
        // to select, and -1 asks for the usual handling below.
        LRESULT answer = SendMessageW(w->parent, WM_VKEYTOITEM, MAKEWPARAM(static_cast<WORD>(wparam), static_cast<WORD>(sel)),
                                      reinterpret_cast<LPARAM>(h));
        if (answer == -2) return 0;
        if (answer >= 0) {
          UserSelect(h, static_cast<int>(answer), false);
          return 0;
        }
      }
      // The parent has just run code of its own, which may have destroyed the list or changed its
      // items; the record and the count are read after it.
      w = W(h);
      if (!w) return 0;
      int n = static_cast<int>(w->control.items.size());
      if (wparam == VK_DOWN && sel + 1 < n) UserSelect(h, sel + 1, false);
      if (wparam == VK_UP && sel > 0) UserSelect(h, sel - 1, false);
      if (Window* again = W(h)) ShowSelection(h, again);
      return 0;
    }
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_PAINT:
      return Paint(h, [&](HDC dc, RECT rc) {
        bool enabled = Enabled(h);
        Fill(dc, rc, enabled ? GetSysColor(COLOR_WINDOW) : GetSysColor(COLOR_BTNFACE));
        int lh = LineHeight(h);
        bool owner = (w->style & LBS_OWNERDRAWFIXED) != 0;
        // Rows are drawn from the first in view, and stop short of the
        // scroll bar while it shows.
        SetTop(h, w, w->control.top);
        const bool scrolled = ShowsScrollBar(h, w);
        // Without a bar the rows run up to the 2-pixel frame on the right.
        const LONG right = scrolled ? ScrollBarOf(h, w).bar.left : rc.right - 2;
        const size_t first = static_cast<size_t>(w->control.top);
        for (size_t i = first; i < w->control.items.size(); ++i) {
          const auto k = static_cast<LONG>(i - first);
          RECT row{rc.left + 2, rc.top + 2 + k * lh, right, rc.top + 2 + (k + 1) * lh};
          // Whole rows only, but for a list too low for one.
          if (k > 0 && row.bottom > rc.bottom - 2) break;
          // Matters to the first row alone, the one drawn even if it does not fit: it is cut at
          // the frame.
          row.bottom = std::min(row.bottom, rc.bottom - 2);
          bool selected = static_cast<int>(i) == w->control.selection;
          if (owner) {
            OwnerDraw(h, dc, ODT_LISTBOX, static_cast<UINT>(i), OwnerState(h) | (selected ? ODS_SELECTED : 0), row,
                      w->control.items[i].data);
            continue;
          }
          if (selected && enabled) Fill(dc, row, GetSysColor(COLOR_HIGHLIGHT));
          RECT tr{row.left + 2, row.top, row.right, row.bottom};
          Text(dc, h, w->control.items[i].text, tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX, enabled,
               selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : GetSysColor(COLOR_WINDOWTEXT));
          if (selected && GetFocus() == h) FocusRect(dc, row);
        }
        if (scrolled) PaintListScrollBar(h, w, dc, enabled);
        // The frame goes last, over anything that rows or an owner's drawing put on the border.
        Edge(dc, rc, false);
      });
    default: return DefWindowProcW(h, message, wparam, lparam);
  }
}

// ---- scroll bars --------------------------------------------------------------------

namespace {
ControlState* ScrollState(HWND window, int bar) {
  Window* w = FindWindowRecord(window);
  if (!w) return nullptr;
  // SB_CTL names a scroll bar control, so another kind of window is refused with an error code.
  // Null is the answer in both failure cases, and the functions at the end of the file test for
  // it.
  if (bar == SB_CTL && w->kind != Kind::ScrollBar) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return &w->control;
}
}  // namespace

LRESULT ScrollBarProc(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* w = FindWindowRecord(h);
  if (!w) return 0;
  ControlState& c = w->control;
  switch (message) {
    case SBM_SETPOS: {
      int old = c.position;
      // std::clamp is undefined when its lower bound exceeds the upper one. Taking the larger of
      // the two as upper bound makes a reversed range, say 10 to 0, hold the position at 10.
      c.position = std::clamp(static_cast<int>(wparam), c.minimum, std::max(c.minimum, c.maximum));
      return old;
    }
    case SBM_GETPOS: return c.position;
    case SBM_SETRANGE:
      c.minimum = static_cast<int>(wparam);
      c.maximum = static_cast<int>(lparam);
      // A new range pulls the old position inside it, so the range should be set before the
      // position.
      c.position = std::clamp(c.position, c.minimum, std::max(c.minimum, c.maximum));
      return 0;
    case SBM_GETRANGE:
      if (wparam) *reinterpret_cast<int*>(wparam) = c.minimum;
      if (lparam) *reinterpret_cast<int*>(lparam) = c.maximum;
      return 0;
    case WM_PAINT:
      return Paint(h, [&](HDC dc, RECT r) {
        bool vertical = (w->style & SBS_VERT) != 0, enabled = Enabled(h);
        Fill(dc, r, RGB(232, 232, 232));
        int len = vertical ? r.bottom - r.top : r.right - r.left;
        int thick = vertical ? r.right - r.left : r.bottom - r.top;
        int arrow = std::min(thick, len / 2);
        RECT a{r.left, r.top, vertical ? r.right : r.left + arrow, vertical ? r.top + arrow : r.bottom};
        RECT b{vertical ? r.left : r.right - arrow, vertical ? r.bottom - arrow : r.top, r.right, r.bottom};
        for (const RECT* x : {&a, &b}) {
          Fill(dc, *x, GetSysColor(COLOR_BTNFACE));
          Edge(dc, *x, true);
        }
        Arrow(dc, (a.left + a.right) / 2, (a.top + a.bottom) / 2, 4, vertical ? 1 : 2, enabled);
        Arrow(dc, (b.left + b.right) / 2, (b.top + b.bottom) / 2, 4, vertical ? 0 : 3, enabled);
        int track = len - 2 * arrow;
        int span = c.maximum - c.minimum;
        // With a page size the thumb shows the page's share of the range: track 100, range 0 to 99
        // and page 10 give 100 * 10 / 100 = 10. Without one it is as long as an arrow button;
        // either way at least 8 pixels.
        int thumb = std::max(8, span > 0 && c.page > 0 ? track * c.page / (span + 1) : arrow);
        if (track > thumb && span > 0 && enabled) {
          // The last position is the one where the page touches the maximum, as in SetScrollInfo:
          // range 0 to 99 with page 10 gives 90, and there the thumb reaches the end of the track.
          // The product is taken in 64 bits, since a wide range times the track could overflow an
          // int.
          int maxPos = std::max(1, span - std::max(c.page - 1, 0));
          int at = arrow + static_cast<int>(static_cast<int64_t>(track - thumb) * (c.position - c.minimum) / maxPos);
          RECT t = vertical ? RECT{r.left, r.top + at, r.right, r.top + at + thumb}
                            : RECT{r.left + at, r.top, r.left + at + thumb, r.bottom};
          Fill(dc, t, GetSysColor(COLOR_BTNFACE));
          Edge(dc, t, true);
        }
      });
    default: return DefWindowProcW(h, message, wparam, lparam);
  }
}

// ---- up-down controls -----------------------------------------------------------------

namespace {
// Without UDS_SETBUDDYINT, or once the buddy is gone, the number stays in the control alone. An
// edit field used as buddy reports the new text to its parent as a change, just as if the program
// had set it.
void ShowInBuddy(Window* w) {
  if ((w->style & UDS_SETBUDDYINT) && IsWindow(w->control.buddy)) {
    std::u16string text = Widen(std::to_string(w->control.position));
    SetWindowTextW(w->control.buddy, text.c_str());
  }
}

// An up-down aligned to its buddy takes the right end of the buddy's
// rectangle, as high as the buddy; the buddy gives up that width.
void AlignToBuddy(HWND h) {
  Window* w = W(h);
  if (!w || !(w->style & UDS_ALIGNRIGHT) || !IsWindow(w->control.buddy)) return;
  Window* b = W(w->control.buddy);
  // The two rectangles can be compared only when both windows have the same parent, since they are
  // relative to it.
  if (!b || b->parent != w->parent) return;
  RECT r = b->rect;
  // The up-down keeps its width but takes at most half of the buddy: a buddy from 100 to 160 and
  // an up-down 18 wide become 100 to 142 and 142 to 160. A second call would narrow the buddy
  // again, so it must run once per buddy.
  LONG width = std::min<LONG>(w->rect.right - w->rect.left, (r.right - r.left) / 2);
  if (width <= 0) return;
  MoveWindow(w->control.buddy, r.left, r.top, r.right - r.left - width, r.bottom - r.top, FALSE);
  MoveWindow(h, r.right - width, r.top, width, r.bottom - r.top, FALSE);
}

// One spin in order: take over the buddy's number, ask the parent, move, show the number, then
// report the scroll. Positive steps mean up.
void SpinBy(HWND h, int steps) {
  Window* w = W(h);
  if (!w || !Enabled(h) || steps == 0) return;
  // What the person typed into the buddy is where the spin starts.
  if (w->style & UDS_SETBUDDYINT) SendMessageW(h, UDM_GETPOS32, 0, 0);
  w = W(h);
  if (!w) return;
  ControlState& c = w->control;
  int lower = c.minimum, upper = c.maximum;
  // Up moves toward the upper limit, whichever way the range runs.
  int delta = upper >= lower ? steps : -steps;
  NMUPDOWN nm{};
  nm.hdr.hwndFrom = h;
  nm.hdr.idFrom = static_cast<UINT_PTR>(w->id);
  nm.hdr.code = UDN_DELTAPOS;
  nm.iPos = c.position;
  nm.iDelta = delta;
  HWND parent = w->parent;
  // The parent sees the position and the change before they take effect. A nonzero answer refuses
  // the step; it may also write another iDelta, which is used below.
  if (SendMessageW(parent, WM_NOTIFY, static_cast<WPARAM>(w->id), reinterpret_cast<LPARAM>(&nm))) return;  // refused
  w = W(h);
  if (!w) return;
  int lo = std::min(lower, upper), hi = std::max(lower, upper);
  // Added in 64 bits, so a large delta near the ends of the int range cannot overflow before the
  // limits are applied.
  int64_t next = static_cast<int64_t>(w->control.position) + nm.iDelta;
  // At 100 in a range of 0 to 100, one more step gives 0 with UDS_WRAP and 100 without. A step
  // that goes further past the end also lands exactly on the other limit; the excess is not
  // carried over.
  if (next > hi) next = (w->style & UDS_WRAP) ? lo : hi;
  if (next < lo) next = (w->style & UDS_WRAP) ? hi : lo;
  w->control.position = static_cast<int>(next);
  ShowInBuddy(w);
  UINT scroll = (w->style & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL;
  // The word in these messages holds the low 16 bits of the position; a parent with a larger range
  // has to ask with UDM_GETPOS32.
  SendMessageW(parent, scroll, MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(next)), reinterpret_cast<LPARAM>(h));
  SendMessageW(parent, scroll, MAKEWPARAM(SB_ENDSCROLL, static_cast<WORD>(next)), reinterpret_cast<LPARAM>(h));
}
}  // namespace

LRESULT UpDownProc(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* w = FindWindowRecord(h);
  if (!w) return 0;
  ControlState& c = w->control;
  switch (message) {
    case WM_CREATE:
      c.minimum = 0;
      c.maximum = 100;
      c.position = 0;
      if ((w->style & UDS_AUTOBUDDY) && w->parent) {
        // The buddy is the control made just before.
        Window* p = W(w->parent);
        // The buddy is the sibling just before this control. If the control is not in the parent's
        // list yet, the search ends at end() and the step back gives the last child, the same
        // window; a first child gets no buddy.
        auto it = std::find(p->children.begin(), p->children.end(), h);
        if (it != p->children.begin()) c.buddy = *(it - 1);
        AlignToBuddy(h);
      }
      return 0;
    case kUserSpin: SpinBy(h, static_cast<int>(static_cast<INT_PTR>(wparam))); return 0;
    case UDM_SETRANGE:
      // The maximum is the low word and the minimum the high word, both signed, so 0xFFFF stands
      // for -1. The 32-bit message below passes them the other way round, minimum first.
      c.maximum = static_cast<SHORT>(LOWORD(static_cast<UINT_PTR>(lparam)));
      c.minimum = static_cast<SHORT>(HIWORD(static_cast<UINT_PTR>(lparam)));
      return 0;
    case UDM_SETRANGE32:
      c.minimum = static_cast<int>(wparam);
      c.maximum = static_cast<int>(lparam);
      return 0;
    case UDM_GETRANGE: return MAKELPARAM(static_cast<WORD>(c.maximum), static_cast<WORD>(c.minimum));
    case UDM_GETRANGE32:
      if (wparam) *reinterpret_cast<int*>(wparam) = c.minimum;
      if (lparam) *reinterpret_cast<int*>(lparam) = c.maximum;
      return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
      int old = c.position;
      int lo = std::min(c.minimum, c.maximum), hi = std::max(c.minimum, c.maximum);
      // The 16-bit form must be widened through SHORT, or a negative position would arrive as a
      // large positive one. The range may run backwards, hence the sorted limits.
      c.position = std::clamp(static_cast<int>(message == UDM_SETPOS ? static_cast<SHORT>(LOWORD(static_cast<UINT_PTR>(lparam)))
                                                                     : static_cast<int>(lparam)),
                              lo, hi);
      ShowInBuddy(w);
      return old;
    }
    case UDM_GETPOS:
    case UDM_GETPOS32: {
      // The buddy's number, when it shows one, is the position.
      int pos = c.position;
      bool error = false;
      if ((w->style & UDS_SETBUDDYINT) && IsWindow(c.buddy)) {
        WCHAR buf[32];
        GetWindowTextW(c.buddy, buf, 32);
        std::string s = Narrow(buf);
        char* end = nullptr;
        long v = std::strtol(s.c_str(), &end, 10);
        // The whole text must be a number: "12" is taken, "" and "12a" are errors, for which the
        // last known position is answered. A number outside the range is clamped and stored, so
        // "150" in 0 to 100 becomes 100, while the buddy's text stays as typed.
        if (!s.empty() && end && *end == 0) {
          pos = static_cast<int>(std::clamp<long>(v, std::min(c.minimum, c.maximum), std::max(c.minimum, c.maximum)));
          c.position = pos;
        } else {
          error = true;
        }
      }
      if (message == UDM_GETPOS32) {
        if (lparam) *reinterpret_cast<BOOL*>(lparam) = error ? TRUE : FALSE;
        return pos;
      }
      // The older message packs the answer: the position's low 16 bits, and 1 in the high word
      // when the buddy's text was no number.
      return MAKELPARAM(static_cast<WORD>(pos), error ? 1 : 0);
    }
    case UDM_SETBUDDY: {
      HWND old = c.buddy;
      c.buddy = reinterpret_cast<HWND>(wparam);
      // Setting the same buddy again must not align again, as each alignment takes the width off
      // the buddy once more.
      if (c.buddy != old) AlignToBuddy(h);
      return reinterpret_cast<LRESULT>(old);
    }
    case UDM_GETBUDDY: return reinterpret_cast<LRESULT>(c.buddy);
    case WM_LBUTTONDOWN: {
      RECT r = Client(h);
      bool horizontal = (w->style & UDS_HORZ) != 0;
      // Up is the right half of a horizontal control but the top half of a vertical one; the
      // arrows painted below match this.
      bool up = horizontal ? GET_X_LPARAM(lparam) >= (r.right - r.left) / 2 : GET_Y_LPARAM(lparam) < (r.bottom - r.top) / 2;
      SpinBy(h, up ? 1 : -1);
      return 0;
    }
    case WM_PAINT:
      return Paint(h, [&](HDC dc, RECT r) {
        bool horizontal = (w->style & UDS_HORZ) != 0, enabled = Enabled(h);
        RECT a = r, b = r;
        if (horizontal) {
          a.right = b.left = (r.left + r.right) / 2;
        } else {
          a.bottom = b.top = (r.top + r.bottom) / 2;
        }
        for (const RECT* x : {&a, &b}) {
          Fill(dc, *x, GetSysColor(COLOR_BTNFACE));
          Edge(dc, *x, true);
        }
        Arrow(dc, (a.left + a.right) / 2, (a.top + a.bottom) / 2, 3, horizontal ? 2 : 1, enabled);
        Arrow(dc, (b.left + b.right) / 2, (b.top + b.bottom) / 2, 3, horizontal ? 3 : 0, enabled);
      });
    default: return DefWindowProcW(h, message, wparam, lparam);
  }
}

// ---- the tab strip of a sheet -----------------------------------------------------------

LRESULT TabStripProc(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  Window* w = FindWindowRecord(h);
  if (!w) return 0;
  switch (message) {
    case WM_PAINT:
      return Paint(h, [&](HDC dc, RECT r) {
        Fill(dc, r, GetSysColor(COLOR_BTNFACE));
        int x = r.left + 2;
        int height = LineHeight(h) + 6;
        HDC probe = dc;
        if (w->font) SelectObject(probe, w->font);
        for (size_t i = 0; i < w->control.items.size(); ++i) {
          // The labels lose their mnemonic marker here and are drawn with DT_NOPREFIX, so the
          // measured width is that of the text shown.
          std::u16string label = StripMnemonic(w->control.items[i].text);
          SIZE ext{};
          GetTextExtentPoint32W(probe, label.c_str(), static_cast<int>(label.size()), &ext);
          bool selected = static_cast<int>(i) == w->control.selection;
          // A tab is its label plus 12 pixels, and the selected one starts 2 pixels higher so that
          // it stands out. The tabs adjoin: the next begins at this one's right edge.
          RECT tab{x, r.top + (selected ? 0 : 2), x + ext.cx + 12, r.top + height};
          Line(dc, tab.left, tab.bottom, tab.left, tab.top + 2, GetSysColor(COLOR_BTNHIGHLIGHT));
          Line(dc, tab.left, tab.top + 2, tab.left + 2, tab.top, GetSysColor(COLOR_BTNHIGHLIGHT));
          Line(dc, tab.left + 2, tab.top, tab.right - 2, tab.top, GetSysColor(COLOR_BTNHIGHLIGHT));
          Line(dc, tab.right - 2, tab.top + 1, tab.right - 2, tab.bottom, GetSysColor(COLOR_BTNSHADOW));
          Line(dc, tab.right - 1, tab.top + 2, tab.right - 1, tab.bottom, GetSysColor(COLOR_3DDKSHADOW));
          RECT tr{tab.left + 6, tab.top + 2, tab.right - 4, tab.bottom};
          Text(dc, h, label, tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX, true);
          if (selected && GetFocus() == h) FocusRect(dc, RECT{tab.left + 3, tab.top + 3, tab.right - 4, tab.bottom - 1});
          x = tab.right;
        }
        RECT body{r.left, r.top + height, r.right, r.bottom};
        Edge(dc, body, true);
      });
    default: return DefWindowProcW(h, message, wparam, lparam);
  }
}

}  // namespace zkui

using namespace zkui;

int SetScrollInfo(HWND window, int bar, const SCROLLINFO* info, BOOL) {
  ControlState* c = ScrollState(window, bar);
  if (!c || !info) return 0;
  // The masked fields are stored first and the position limited last, so one call can set range,
  // page and position together. Fields not in the mask keep their values, but a new range or page
  // may still move the position.
  if (info->fMask & SIF_RANGE) {
    c->minimum = info->nMin;
    c->maximum = info->nMax;
  }
  if (info->fMask & SIF_PAGE) c->page = static_cast<int>(std::min<UINT>(info->nPage, 0x7FFFFFFF));
  if (info->fMask & SIF_POS) c->position = info->nPos;
  // The position stops where the last page begins: range 0 to 99 with page 10 allows up to 90, so
  // a request for 95 gives 90. A page larger than the range leaves only the minimum.
  int top = std::max(c->minimum, c->maximum - std::max(c->page - 1, 0));
  c->position = std::clamp(c->position, c->minimum, top);
  return c->position;
}

BOOL GetScrollInfo(HWND window, int bar, SCROLLINFO* info) {
  ControlState* c = ScrollState(window, bar);
  if (!c || !info) return FALSE;
  if (info->fMask & SIF_RANGE) {
    info->nMin = c->minimum;
    info->nMax = c->maximum;
  }
  if (info->fMask & SIF_PAGE) info->nPage = static_cast<UINT>(c->page);
  if (info->fMask & SIF_POS) info->nPos = c->position;
  // No separate drag position is kept, so the tracking position is the current one.
  if (info->fMask & SIF_TRACKPOS) info->nTrackPos = c->position;
  return TRUE;
}

int SetScrollPos(HWND window, int bar, int pos, BOOL redraw) {
  ControlState* c = ScrollState(window, bar);
  if (!c) return 0;
  // Read before the change because this function answers the former position, while SetScrollInfo
  // answers the new one. A result of 0 can also mean that the window has no scroll state.
  int old = c->position;
  SCROLLINFO si{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, pos, 0};
  SetScrollInfo(window, bar, &si, redraw);
  return old;
}

int GetScrollPos(HWND window, int bar) {
  ControlState* c = ScrollState(window, bar);
  return c ? c->position : 0;
}

BOOL SetScrollRange(HWND window, int bar, int minimum, int maximum, BOOL redraw) {
  SCROLLINFO si{sizeof(SCROLLINFO), SIF_RANGE, minimum, maximum, 0, 0, 0};
  // ScrollState comes first, so a bad window gives FALSE before its zero result could be compared.
  // SetScrollInfo never leaves the position under the minimum, so the comparison holds once the
  // state is found.
  return ScrollState(window, bar) && SetScrollInfo(window, bar, &si, redraw) >= minimum ? TRUE : FALSE;
}
