// The window system: handles, messages, controls, dialogs from templates,
// modal loops and the driving code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/prsht.h"
#include "platform/ui/uires.h"
#include "platform/ui/uiscript.h"
#include "platform/ui/wingdi.h"

namespace {
namespace uiwindow_test {

using zkui::script::Target;

// A module handle of the test program's own, with resources registered.
HINSTANCE const kModule = reinterpret_cast<HINSTANCE>(0x7A000010);

// Every test starts and ends with the scripting state reset, so queued actions, records and
// failures from one test cannot decide another. Tests that check exact ticks, such as the timer
// test, also rely on this for a clock that starts at 0. The resources go last, once the reset is
// done; unregistering a module for which nothing was registered must therefore be harmless.
class UiFixture : public ::testing::Test {
 protected:
  void SetUp() override { zkui::script::Reset(); }
  void TearDown() override {
    zkui::script::Reset();
    zkui::UnregisterResources(kModule);
  }
};

// Builds one template item and adds WS_CHILD and WS_VISIBLE itself, so callers pass only what is
// special to the control. Items that keep the default position lie on top of each other; tests
// that need separate places give x and y.
zkui::DialogItemTemplate Item(const char16_t* cls, const char16_t* text, WORD id, DWORD style, SHORT x = 4,
                              SHORT y = 4, SHORT cx = 50, SHORT cy = 12) {
  zkui::DialogItemTemplate i;
  i.className = cls;
  i.text = text;
  i.id = id;
  i.style = style | WS_CHILD | WS_VISIBLE;
  i.x = x;
  i.y = y;
  i.cx = cx;
  i.cy = cy;
  return i;
}

// Writes the dialog and string 7 through a fresh ResourceWriter and registers the bytes under
// kModule, which is the handle the tests then pass to the dialog calls. The fixture's TearDown
// takes the registration away again.
void RegisterDialog(WORD id, std::vector<zkui::DialogItemTemplate> items, const char16_t* title = u"Test") {
  zkui::ResourceWriter w;
  zkui::DialogTemplate d;
  d.title = title;
  d.style = WS_POPUP | WS_CAPTION;
  d.cx = 200;
  d.cy = 100;
  d.items = std::move(items);
  w.AddDialog(id, d);
  w.AddString(7, u"seven");
  zkui::RegisterResources(kModule, w.Bytes());
}

// One log for the whole program, as window procedures are plain functions and cannot carry a
// pointer to the test. It is not emptied by the plain fixture, so a test that compares the log
// must clear it first.
std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}

// Reads at most 255 characters and cuts each UTF-16 unit down to one char, so the result compares
// properly only for ASCII text.
std::string Text(HWND w) {
  WCHAR buf[256];
  GetWindowTextW(w, buf, 256);
  std::string s;
  for (const WCHAR* p = buf; *p; ++p) s += static_cast<char>(*p);
  return s;
}

// ---- windows and messages --------------------------------------------------------

LRESULT Recorder(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_USER) Log().push_back("user " + std::to_string(wp));
  if (m == WM_SETFOCUS) Log().push_back("setfocus");
  if (m == WM_KILLFOCUS) Log().push_back("killfocus");
  if (m == WM_TIMER) Log().push_back("timer " + std::to_string(wp) + " at " + std::to_string(GetTickCount()));
  return DefWindowProcW(w, m, wp, lp);
}

// Each nested call adds one to what the inner send returned, and the send that is refused returns
// 0. The outermost result is thus the number of calls that were nested: if the fourth send were
// refused, the answers would be 1, 2 and 3 on the way out.
LRESULT SelfSender(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_USER) return SendMessageW(w, WM_USER, wp + 1, lp) + 1;
  return DefWindowProcW(w, m, wp, lp);
}

// The result of RegisterClassW is not checked because a test may call this twice with the same
// class name and procedure. A class that really is absent shows up as a null window.
HWND MakeWindow(WNDPROC proc, const char16_t* cls = u"UiTestClass") {
  WNDCLASSW c{};
  c.lpfnWndProc = proc;
  c.lpszClassName = cls;
  RegisterClassW(&c);
  return CreateWindowExW(0, cls, u"w", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
}

using UiWindows = UiFixture;

TEST_F(UiWindows, StaleAndForgedHandlesAreRefusedWithTheWindowsAnswer) {
  HWND w = MakeWindow(Recorder);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(DestroyWindow(w));
  HWND forged = reinterpret_cast<HWND>(0x12345);
  for (HWND bad : {w, forged}) {
    SCOPED_TRACE(reinterpret_cast<uintptr_t>(bad));
    // Cleared on each pass, so the error read after the send belongs to this handle and not to the
    // one before.
    SetLastError(0);
    EXPECT_FALSE(IsWindow(bad));
    EXPECT_EQ(SendMessageW(bad, WM_USER, 1, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(SetWindowTextW(bad, u"x"));
    EXPECT_FALSE(EnableWindow(bad, TRUE));
    EXPECT_EQ(GetDlgItem(bad, 1), nullptr);
    EXPECT_EQ(GetWindowLongPtrW(bad, DWLP_USER), 0);
    EXPECT_FALSE(PostMessageW(bad, WM_USER, 0, 0));
    EXPECT_EQ(SetTimer(bad, 1, 100, nullptr), 0u);
    EXPECT_EQ(MessageBoxW(bad, u"t", u"c", MB_OK), 0);
    EXPECT_EQ(DialogBoxParamW(kModule, MAKEINTRESOURCEW(1), bad, nullptr, 0), -1);
  }
  // A new window in the freed slot does not answer to the old handle.
  HWND again = MakeWindow(Recorder);
  // The handle must differ even when its slot is used again; otherwise code that kept the old
  // value would reach a window it does not know.
  EXPECT_NE(again, w);
  EXPECT_FALSE(IsWindow(w));
}

TEST_F(UiWindows, EndlessSelfSendingEndsAtTheDepthLimit) {
  HWND w = MakeWindow(SelfSender, u"UiSelfSender");
  SetLastError(0);
  // The returned value is the nesting depth reached. The bounds of 50 and 1000 are wide on purpose
  // of the check: the limit may be tuned without touching the test, as long as recursion ends and
  // ordinary nesting still fits.
  LRESULT depth = SendMessageW(w, WM_USER, 0, 0);
  EXPECT_GT(depth, 50);
  EXPECT_LT(depth, 1000);
  EXPECT_EQ(GetLastError(), ERROR_STACK_OVERFLOW);
  // The limit is of nesting: the next send starts from the top again.
  EXPECT_EQ(SendMessageW(w, WM_USER, 0, 0), depth);
}

TEST_F(UiWindows, UnknownClassesAndBadWindowLongsAnswerNothing) {
  SetLastError(0);
  EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
  HWND w = MakeWindow(Recorder);
  // A plain window has no dialog slots; a 32-bit long cannot carry a pointer.
  SetLastError(0);
  EXPECT_EQ(SetWindowLongPtrW(w, DWLP_USER, 5), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
  // The 32-bit call must refuse the procedure slot and leave it alone, which the next line proves
  // by reading back the full address of Recorder. Storing the 1 would make the next message jump
  // to a bad address.
  EXPECT_EQ(SetWindowLongW(w, GWLP_WNDPROC, 1), 0);
  EXPECT_EQ(GetWindowLongPtrW(w, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&Recorder));
}

// Holds the procedure that Subclass passes messages on to. It is filled from the return value of
// SetWindowLongPtrW, so it is valid only after that call has returned; the test sends its message
// after that.
WNDPROC original = nullptr;
LRESULT Subclass(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_USER) Log().push_back("subclass saw " + std::to_string(wp));
  return CallWindowProcW(original, w, m, wp, lp);
}

TEST_F(UiWindows, SubclassingRoutesThroughTheNewProcedureFirst) {
  Log().clear();
  HWND w = MakeWindow(Recorder);
  original = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Subclass)));
  // The old procedure comes back from the exchange unchanged, which is what lets the subclass
  // chain to it.
  EXPECT_EQ(original, &Recorder);
  SendMessageW(w, WM_USER, 3, 0);
  EXPECT_EQ(Log(), (std::vector<std::string>{"subclass saw 3", "user 3"}));
}

TEST_F(UiWindows, FocusMovesWithKillBeforeSetAndSkipsDisabledWindows) {
  Log().clear();
  HWND a = MakeWindow(Recorder);
  HWND b = CreateWindowExW(0, u"UiTestClass", u"b", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  SetFocus(a);
  SetFocus(b);
  EXPECT_EQ(GetFocus(), b);
  // The first SetFocus finds no focused window, so it logs no killfocus. The second takes the
  // focus from a before giving it to b, which yields the pair in that order.
  EXPECT_EQ(Log(), (std::vector<std::string>{"setfocus", "killfocus", "setfocus"}));
  EnableWindow(a, FALSE);
  // The refused call answers null, and the focus stays with b instead of being dropped.
  EXPECT_EQ(SetFocus(a), nullptr);
  EXPECT_EQ(GetFocus(), b);
  // Disabling the focused window takes the focus away.
  EnableWindow(b, FALSE);
  EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(UiWindows, TimersFireOnTheVirtualClockInOrder) {
  Log().clear();
  HWND w = MakeWindow(Recorder);
  SetTimer(w, 1, 300, nullptr);
  SetTimer(w, 2, 500, nullptr);
  // Both timers start at tick 0. Within 1000 ticks timer 1 is due at 300, 600 and 900 and timer 2
  // at 500 and 1000, and the log must mix them by due time. GetTickCount inside the procedure must
  // show the due time, not the end of the advance.
  zkui::script::Advance(1000);
  EXPECT_EQ(Log(), (std::vector<std::string>{"timer 1 at 300", "timer 2 at 500", "timer 1 at 600", "timer 1 at 900",
                                             "timer 2 at 1000"}));
  EXPECT_EQ(GetTickCount(), 1000u);
  KillTimer(w, 1);
  Log().clear();
  // From 1000 to 1500 the killed timer 1 would have been due at 1200 and 1500; only timer 2 may
  // still speak.
  zkui::script::Advance(500);
  EXPECT_EQ(Log(), (std::vector<std::string>{"timer 2 at 1500"}));
}

TEST_F(UiWindows, HelpProgramsAndCursorsAreRecordedNotRun) {
  EXPECT_TRUE(WinHelpA(nullptr, "zk.hlp", HELP_CONTEXT, 42));
  // WinExec reports success with a value above 31; lower values are error codes.
  EXPECT_GT(WinExec("Quillet /G printer", SW_SHOW), 31u);
  SetCursor(LoadCursorW(nullptr, IDC_HAND()));
  auto help = zkui::script::RecordsOf("WinHelpA");
  ASSERT_EQ(help.size(), 1u);
  EXPECT_EQ(help[0].text, u"zk.hlp");
  EXPECT_EQ(help[0].number, HELP_CONTEXT);
  EXPECT_EQ(help[0].detail, 42u);
  auto exec = zkui::script::RecordsOf("WinExec");
  ASSERT_EQ(exec.size(), 1u);
  EXPECT_EQ(exec[0].text, u"Quillet /G printer");
  auto cursor = zkui::script::RecordsOf("SetCursor");
  ASSERT_EQ(cursor.size(), 1u);
  // The record carries the resource number of the cursor, and 32649 is the one behind IDC_HAND.
  // The next line shows that a number with no system cursor gives null.
  EXPECT_EQ(cursor[0].number, 32649u);
  EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(1)), nullptr);
}

// ---- controls ----------------------------------------------------------------------

class UiControls : public UiFixture {
 protected:
  // The parent is made on the first call and shared by all controls of the test. Ids count up from
  // 101 in order of creation, and the tests write them out as 101 and 102, so adding or reordering
  // a Make call changes the ids that they expect.
  HWND Make(const char16_t* cls, DWORD style) {
    if (!parent_) {
      parent_ = MakeWindow(Notified, u"UiParent");
      ShowWindow(parent_, SW_SHOW);
    }
    return CreateWindowExW(0, cls, u"", WS_CHILD | WS_VISIBLE | style, 0, 0, 100, 100, parent_,
                           reinterpret_cast<HMENU>(static_cast<UINT_PTR>(++id_)), nullptr, nullptr);
  }
  // Logs what the controls tell their parent. A WM_NOTIFY is read as an NMUPDOWN without a look at
  // its code, so a control that notifies with another structure would need a branch of its own.
  // The answer to it is refuse_, where a nonzero value forbids the step.
  static LRESULT Notified(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_COMMAND) Log().push_back("command " + std::to_string(LOWORD(wp)) + " " + std::to_string(HIWORD(wp)));
    if (m == WM_NOTIFY) {
      auto* n = reinterpret_cast<NMUPDOWN*>(lp);
      Log().push_back("deltapos " + std::to_string(n->iPos) + " " + std::to_string(n->iDelta));
      return refuse_;
    }
    if (m == WM_VSCROLL) Log().push_back("vscroll " + std::to_string(LOWORD(wp)) + " " + std::to_string(HIWORD(wp)));
    return DefWindowProcW(w, m, wp, lp);
  }
  HWND parent_ = nullptr;
  int id_ = 100;
  // Static because Notified has no fixture object to reach. It outlives the test, so whoever sets
  // it must put it back to 0.
  static inline LRESULT refuse_ = 0;
};

TEST_F(UiControls, ComboAndListAnswerTheirMessagesAlike) {
  // The two controls use different message numbers for the same operations. Each row pairs them
  // up, so that one body of checks holds both to the same answers.
  struct Kind {
    const char16_t* cls;
    DWORD style;
    UINT add, setSel, getSel, find, exact, setData, getData, del, count;
  } const kinds[] = {
      {u"ComboBox", CBS_DROPDOWNLIST | CBS_SORT, CB_ADDSTRING, CB_SETCURSEL, CB_GETCURSEL, CB_FINDSTRING,
       CB_FINDSTRINGEXACT, CB_SETITEMDATA, CB_GETITEMDATA, CB_DELETESTRING, CB_GETCOUNT},
      {u"ListBox", LBS_SORT, LB_ADDSTRING, LB_SETCURSEL, LB_GETCURSEL, LB_FINDSTRING, LB_FINDSTRINGEXACT,
       LB_SETITEMDATA, LB_GETITEMDATA, LB_DELETESTRING, LB_GETCOUNT},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(reinterpret_cast<const char*>(k.cls));
    HWND c = Make(k.cls, k.style);
    auto send = [&](UINT m, WPARAM wp, LPARAM lp = 0) { return SendMessageW(c, m, wp, lp); };
    auto str = [](const char16_t* s) { return reinterpret_cast<LPARAM>(s); };
    // Sorted without regard to case.
    EXPECT_EQ(send(k.add, 0, str(u"legal")), 0);
    // A4 sorts ahead of legal and lands at 0. Letter then follows legal, as g comes before t, and
    // lands at 2; an order by character code would have put the capital L first.
    EXPECT_EQ(send(k.add, 0, str(u"A4")), 0);
    EXPECT_EQ(send(k.add, 0, str(u"Letter")), 2);
    EXPECT_EQ(send(k.count, 0), 3);
    EXPECT_EQ(send(k.setData, 2, 77), TRUE);
    EXPECT_EQ(send(k.getData, 2), 77);
    EXPECT_EQ(send(k.getData, 9), -1);
    // A start of -1 searches from the top, and a prefix is enough: le matches legal at 1 before
    // Letter at 2.
    EXPECT_EQ(send(k.find, static_cast<WPARAM>(-1), str(u"le")), 1);
    EXPECT_EQ(send(k.find, 1, str(u"le")), 2);  // searching starts after the given item
    EXPECT_EQ(send(k.exact, static_cast<WPARAM>(-1), str(u"LETTER")), 2);
    // The exact search wants the whole text, though still without regard to case, so the prefix
    // Let finds nothing.
    EXPECT_EQ(send(k.exact, static_cast<WPARAM>(-1), str(u"Let")), -1);
    EXPECT_EQ(send(k.setSel, 2), 2);
    // Deleting an item before the selection keeps the same item selected.
    send(k.del, 0);
    // The selection was at 2, and with item 0 gone the same item sits at 1. Deleting that item
    // itself then leaves no selection, not the neighbour.
    EXPECT_EQ(send(k.getSel, 0), 1);
    send(k.del, 1);
    EXPECT_EQ(send(k.getSel, 0), -1);
    // One item is left by now, so index 5 is out of range.
    EXPECT_EQ(send(k.setSel, 5), -1);
  }
}

// A list with more items than rows scrolls: a selection made from outside,
// by the keys or by a click comes into view, and its scroll bar shows
// while the items overflow.
TEST_F(UiControls, AListThatOverflowsScrollsItsSelectionIntoView) {
  HWND list = Make(u"ListBox", LBS_NOTIFY | WS_VSCROLL);
  auto send = [&](UINT m, WPARAM wp, LPARAM lp = 0) { return SendMessageW(list, m, wp, lp); };
  // Replaces the content with items named by one letter from A on. Counts up to 26 stay within the
  // alphabet, which covers the 3 and 20 used here.
  const auto fill = [&](int count) {
    send(LB_RESETCONTENT, 0);
    for (int i = 0; i < count; ++i) {
      const std::u16string text = u"Item " + std::u16string(1, static_cast<char16_t>(u'A' + i));
      send(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
  };
  // The strip of the list's right edge where the scroll bar stands, in the
  // list's picture: its share of the track's grey.
  const auto barShown = [&] {
    SIZE size{};
    const std::vector<uint32_t> pixels = zkui::script::Picture(list, &size);
    int grey = 0;
    // Looks down one column, ten pixels in from the right edge, and counts the pixels of the
    // track's colour. More than a quarter of the height must match, so a few stray pixels do not
    // pass for a bar.
    for (LONG y = 0; y < size.cy; ++y) grey += pixels[static_cast<size_t>(y * size.cx + size.cx - 10)] == 0xE8E8E8;
    return grey > size.cy / 4;
  };
  fill(3);
  EXPECT_FALSE(barShown());
  fill(20);
  EXPECT_TRUE(barShown());
  EXPECT_EQ(send(LB_GETTOPINDEX, 0), 0);
  // The last item selected: the last page is in view.
  EXPECT_EQ(send(LB_SETCURSEL, 19), 19);
  // The number of visible rows is measured, not assumed: with item 19 on the last row, a top index
  // of 12 would mean 8 rows. All later expectations are written in terms of it.
  const LRESULT rows = 20 - send(LB_GETTOPINDEX, 0);
  // More than two rows are needed below: item 3 must be visible when item 2 is on top, and three
  // items must fit without a bar at the end.
  ASSERT_GT(rows, 2);
  ASSERT_LT(rows, 20);
  // Selections above and below the view move it as little as they need.
  send(LB_SETCURSEL, 2);
  // Item 2 is above the view, so it becomes the first row. Item 3 is then already visible and must
  // not move anything.
  EXPECT_EQ(send(LB_GETTOPINDEX, 0), 2);
  send(LB_SETCURSEL, 3);
  EXPECT_EQ(send(LB_GETTOPINDEX, 0), 2);
  send(LB_SETCURSEL, 12);
  // Item 12 is below the view and comes in as its last row; with 8 rows the top would be 5.
  EXPECT_EQ(send(LB_GETTOPINDEX, 0), 12 - rows + 1);
  // The keys and the driving code select as a person does.
  send(WM_KEYDOWN, VK_DOWN);
  EXPECT_EQ(send(LB_GETCURSEL, 0), 13);
  EXPECT_EQ(send(LB_GETTOPINDEX, 0), 13 - rows + 1);
  std::string error;
  // The driving call finds the list by its parent and control id, not by its handle, and must
  // scroll just as the message does.
  ASSERT_TRUE(zkui::script::SelectIndexNow(GetParent(list), static_cast<int>(GetDlgCtrlID(list)), 0, &error))
      << error;
  EXPECT_EQ(send(LB_GETTOPINDEX, 0), 0);
  // Scrolling by the bar, and the view kept within the items.
  send(WM_VSCROLL, SB_PAGEDOWN);
  // A page is as many items as there are rows, so the top goes from 0 to that number. This holds
  // while at most ten of the 20 items are visible; with a taller list the view would stop at the
  // end sooner.
  EXPECT_EQ(send(LB_GETTOPINDEX, 0), rows);
  send(WM_VSCROLL, SB_BOTTOM);
  EXPECT_EQ(send(LB_GETTOPINDEX, 0), 20 - rows);
  send(WM_VSCROLL, SB_LINEDOWN);
  // The view was already at its end, so one more line down changes nothing.
  EXPECT_EQ(send(LB_GETTOPINDEX, 0), 20 - rows);
  // Index 20 is one past the last item and is refused, while a valid index answers 0.
  EXPECT_EQ(send(LB_SETTOPINDEX, 20), LB_ERR);
  EXPECT_EQ(send(LB_SETTOPINDEX, 1), 0);
  EXPECT_EQ(send(LB_GETTOPINDEX, 0), 1);
  // A click picks the item under it, counted from the first in view.
  send(WM_LBUTTONDOWN, 0, MAKELPARAM(10, 4));
  // The point at height 4 lies in the first row, and with a top index of 1 that row is item 1, not
  // item 0.
  EXPECT_EQ(send(LB_GETCURSEL, 0), 1);
  // Fewer items bring the view back.
  send(LB_SETTOPINDEX, 19);
  // Seventeen deletions leave three items, which fit into the view. The old top index would now
  // point past the end, so it must fall back to 0 and the bar must go.
  for (int i = 0; i < 17; ++i) send(LB_DELETESTRING, 0);
  EXPECT_EQ(send(LB_GETTOPINDEX, 0), 0);
  EXPECT_FALSE(barShown());
}

TEST_F(UiControls, AutomaticRadioButtonsClearTheirGroupOnly) {
  // WS_GROUP opens a group that runs until the next control with that style. So a and b belong
  // together, and c stands alone.
  HWND a = Make(u"Button", BS_AUTORADIOBUTTON | WS_GROUP);
  HWND b = Make(u"Button", BS_AUTORADIOBUTTON);
  HWND c = Make(u"Button", BS_AUTORADIOBUTTON | WS_GROUP);
  SendMessageW(a, BM_SETCHECK, BST_CHECKED, 0);
  SendMessageW(c, BM_SETCHECK, BST_CHECKED, 0);
  Log().clear();
  SendMessageW(b, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessageW(a, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(SendMessageW(b, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(c, BM_GETCHECK, 0, 0), BST_CHECKED);
  // Code 0 is BN_CLICKED, and 102 is the id of b. Clearing a must not send a click notice of its
  // own.
  EXPECT_EQ(Log(), (std::vector<std::string>{"command 102 0"}));
  // A disabled button takes no click.
  EnableWindow(a, FALSE);
  SendMessageW(a, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessageW(a, BM_GETCHECK, 0, 0), BST_UNCHECKED);
}

TEST_F(UiControls, EditFieldKeepsItsLimitAndNumbersOnly) {
  HWND e = Make(u"Edit", ES_NUMBER);
  SendMessageW(e, EM_LIMITTEXT, 3, 0);
  Log().clear();
  // The 1 is taken, the a is refused as no digit, 2 and 3 fill the limit of three, and 4 and 5 are
  // refused as too many.
  for (char16_t ch : std::u16string(u"1a2345")) SendMessageW(e, WM_CHAR, ch, 0);
  EXPECT_EQ(Text(e), "123");
  // One change notice per character taken.
  int changes = 0;
  // 768 is EN_CHANGE. Refused characters must not count, so three are expected out of six sent.
  for (const auto& l : Log()) changes += l == "command 101 768";
  EXPECT_EQ(changes, 3);
  // Backspace arrives as a character too, and must work although it is no digit and the field is
  // full.
  SendMessageW(e, WM_CHAR, u'\b', 0);
  EXPECT_EQ(Text(e), "12");
}

TEST_F(UiControls, UpDownAsksItsParentAndKeepsToItsRange) {
  HWND buddy = Make(u"Edit", 0);
  // UDS_AUTOBUDDY picks the control created just before, so the edit field has to be made first.
  // UDS_SETBUDDYINT has the position written into its text.
  HWND ud = Make(u"msctls_updown32", UDS_AUTOBUDDY | UDS_SETBUDDYINT);
  EXPECT_EQ(reinterpret_cast<HWND>(SendMessageW(ud, UDM_GETBUDDY, 0, 0)), buddy);
  // The lower bound travels in the first parameter and the upper in the second, while the position
  // goes in the second.
  SendMessageW(ud, UDM_SETRANGE32, 1, 3);
  SendMessageW(ud, UDM_SETPOS32, 0, 2);
  EXPECT_EQ(Text(buddy), "2");
  std::string error;
  HWND parent = GetParent(ud);
  Log().clear();
  ASSERT_TRUE(zkui::script::SpinNow(parent, 102, 1, &error)) << error;
  // Position 3 is the upper bound, so this second step changes nothing. It may add log entries,
  // which is why only the first five are compared below.
  zkui::script::SpinNow(parent, 102, 1, &error);  // stays at the top
  EXPECT_EQ(SendMessageW(ud, UDM_GETPOS32, 0, 0), 3);
  EXPECT_EQ(Text(buddy), "3");
  // The buddy shows the new number before the parent hears of the scroll.
  ASSERT_GE(Log().size(), 5u);
  // The parent is asked first, with the old position 2 and the step 1. Then the edit field reports
  // EN_UPDATE (1024) and EN_CHANGE (768) for its new text. Last come the scroll codes
  // SB_THUMBPOSITION (4) and SB_ENDSCROLL (8) with the new position 3.
  EXPECT_EQ(std::vector<std::string>(Log().begin(), Log().begin() + 5),
            (std::vector<std::string>{"deltapos 2 1", "command 101 1024", "command 101 768", "vscroll 4 3",
                                      "vscroll 8 3"}));
  refuse_ = 1;
  // With the parent's veto the step from 3 down to 2 must not happen.
  zkui::script::SpinNow(parent, 102, -1, &error);
  refuse_ = 0;
  EXPECT_EQ(SendMessageW(ud, UDM_GETPOS32, 0, 0), 3);
  // The buddy's typed number is the position.
  SetWindowTextW(buddy, u"1");
  EXPECT_EQ(SendMessageW(ud, UDM_GETPOS32, 0, 0), 1);
  // A reversed range moves the other way.
  SendMessageW(ud, UDM_SETRANGE32, 10, 0);
  SendMessageW(ud, UDM_SETPOS32, 0, 5);
  Log().clear();
  zkui::script::SpinNow(parent, 102, 1, &error);
  ASSERT_FALSE(Log().empty());
  // With 10 as the lower and 0 as the upper bound, a step up goes towards 0: the delta is -1, and
  // 5 becomes 4.
  EXPECT_EQ(Log()[0], "deltapos 5 -1");
  EXPECT_EQ(SendMessageW(ud, UDM_GETPOS32, 0, 0), 4);
}

TEST_F(UiControls, ScrollInfoKeepsThePositionInsideRangeAndPage) {
  HWND s = Make(u"ScrollBar", SBS_HORZ);
  SCROLLINFO si{sizeof(si), SIF_RANGE | SIF_PAGE | SIF_POS, 10, 100, 10, 500, 0};
  EXPECT_EQ(SetScrollInfo(s, SB_CTL, &si, TRUE), 91);  // max - page + 1
  si.nPos = -4;
  si.fMask = SIF_POS;
  // Only SIF_POS is set now, so the range and page from the first call still apply, and -4 is
  // raised to the minimum of 10.
  EXPECT_EQ(SetScrollInfo(s, SB_CTL, &si, TRUE), 10);
  HWND notBar = Make(u"Edit", 0);
  EXPECT_EQ(SetScrollInfo(notBar, SB_CTL, &si, TRUE), 0);
}

// ---- dialogs and their loops -------------------------------------------------------

INT_PTR Recording(HWND d, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_INITDIALOG:
      // The start parameter is kept in the dialog's user slot and read back in WM_DESTROY, which
      // shows that the slot lives until the dialog is torn down.
      SetWindowLongPtrW(d, DWLP_USER, lp);
      Log().push_back("init " + std::to_string(lp));
      // Posted, not sent, so it is handled only once the message loop runs.
      PostMessageW(d, WM_USER, 5, 0);
      return TRUE;
    case WM_USER: Log().push_back("posted " + std::to_string(wp)); return TRUE;
    case WM_COMMAND:
      Log().push_back("command " + std::to_string(LOWORD(wp)) + " " + std::to_string(HIWORD(wp)));
      // The added 100 tells a result chosen by this procedure (101 or 102) from one supplied by
      // the dialog system, such as a plain IDCANCEL.
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) EndDialog(d, LOWORD(wp) + 100);
      if (LOWORD(wp) == 12) {
        // The second of Yes, No and Cancel is the default, so a box without a scripted answer
        // should return No, which is 7.
        int a = MessageBoxW(d, u"Sure?", u"Question", MB_YESNOCANCEL | MB_DEFBUTTON2);
        Log().push_back("answer " + std::to_string(a));
      }
      return TRUE;
    case WM_DESTROY: Log().push_back("user slot " + std::to_string(GetWindowLongPtrW(d, DWLP_USER))); return FALSE;
    default: return FALSE;
  }
}

class UiDialogs : public UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    Log().clear();
    // The order matters to the tests that index the listed controls: the Ask button is at 2 and
    // the edit field at 3.
    RegisterDialog(1, {Item(u"Button", u"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP),
                       Item(u"Button", u"&Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 60),
                       Item(u"Button", u"&Ask", 12, BS_PUSHBUTTON | WS_TABSTOP, 120),
                       Item(u"Edit", u"", 13, WS_TABSTOP, 4, 30)});
  }
};

TEST_F(UiDialogs, AModalLoopDrainsPostedMessagesThenTakesQueuedActions) {
  // The actions are queued before the call because DialogBoxParamW returns only when the dialog
  // has ended.
  zkui::script::Type(13, u"abc");
  zkui::script::Click(u"OK");
  INT_PTR r = DialogBoxParamW(kModule, MAKEINTRESOURCEW(1), nullptr, Recording, 9);
  EXPECT_EQ(r, 101);
  ASSERT_GE(Log().size(), 4u);
  EXPECT_EQ(Log()[0], "init 9");
  // The posted message comes right after the start, ahead of anything the queued typing or click
  // causes.
  EXPECT_EQ(Log()[1], "posted 5");
  EXPECT_EQ(Log().back(), "user slot 9");
  EXPECT_TRUE(zkui::script::Failures().empty());
  EXPECT_TRUE(zkui::script::RecordsOf("Cancel").empty());
}

TEST_F(UiDialogs, NothingQueuedEndsTheLoopWithCancelAndSaysSo) {
  INT_PTR r = DialogBoxParamW(kModule, MAKEINTRESOURCEW(1), nullptr, Recording, 0);
  // The loop presses Cancel, so the procedure itself ends the dialog with 2 + 100. The record
  // names the dialog by its title.
  EXPECT_EQ(r, 102);
  auto cancels = zkui::script::RecordsOf("Cancel");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].text, u"Test");
}

// Handles nothing but the start and never calls EndDialog, so only the loop can finish the dialog.
INT_PTR Stubborn(HWND, UINT m, WPARAM, LPARAM) { return m == WM_INITDIALOG; }

TEST_F(UiDialogs, ADialogThatIgnoresCancelIsEndedAllTheSame) {
  // The result is the bare IDCANCEL, since no procedure has added its 100.
  EXPECT_EQ(DialogBoxParamW(kModule, MAKEINTRESOURCEW(1), nullptr, Stubborn, 0), IDCANCEL);
  EXPECT_EQ(zkui::script::RecordsOf("CancelForced").size(), 1u);
}

TEST_F(UiDialogs, MessageBoxesTakeTheScriptedAnswerElseTheirDefault) {
  // An answer the box has no button for fails the run, naming them; the
  // box closes with Cancel.
  struct Case {
    std::vector<int> answers;
    std::string expected;
    std::string failure;
  } const cases[] = {{{IDYES}, "answer 6", ""},
                     {{}, "answer 7", ""},
                     {{IDRETRY}, "answer 2",
                      "answer a message box: the box \"Question\" has no button Retry (its buttons: Yes, No, Cancel)"}};
  for (const auto& c : cases) {
    Log().clear();
    // Records and failures must start empty for each case, as the checks below count them. The
    // registered dialog has to survive this reset, for it is not registered again.
    zkui::script::Reset();
    // The click on Ask opens the box from inside its handler, the queued answer closes it, and the
    // click on OK then ends the dialog. The order of queueing is the order of use.
    zkui::script::Click(12);
    for (int a : c.answers) zkui::script::AnswerMessageBox(a);
    zkui::script::Click(IDOK);
    DialogBoxParamW(kModule, MAKEINTRESOURCEW(1), nullptr, Recording, 0);
    EXPECT_NE(std::find(Log().begin(), Log().end(), c.expected), Log().end()) << c.expected;
    auto boxes = zkui::script::RecordsOf("MessageBoxW");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Sure?");
    EXPECT_EQ(boxes[0].caption, u"Question");
    if (c.failure.empty()) {
      EXPECT_TRUE(zkui::script::Failures().empty());
    } else {
      ASSERT_EQ(zkui::script::Failures().size(), 1u);
      EXPECT_EQ(zkui::script::Failures()[0], c.failure);
    }
  }
}

TEST_F(UiDialogs, AScriptNamingAnAbsentControlFailsNamingDialogAndControl) {
  zkui::script::Click(4711);
  zkui::script::Click(IDOK);  // dropped with the failure
  // The result is 102 and not 101: after the failure the waiting click on OK is thrown away and
  // the dialog ends through Cancel.
  EXPECT_EQ(DialogBoxParamW(kModule, MAKEINTRESOURCEW(1), nullptr, Recording, 0), 102);
  ASSERT_EQ(zkui::script::Failures().size(), 1u);
  EXPECT_EQ(zkui::script::Failures()[0], "click 4711: dialog \"Test\" has no control 4711");
  zkui::script::ClearFailures();
  zkui::script::Click(u"Nothing");
  DialogBoxParamW(kModule, MAKEINTRESOURCEW(1), nullptr, Recording, 0);
  ASSERT_EQ(zkui::script::Failures().size(), 1u);
  EXPECT_EQ(zkui::script::Failures()[0], "click \"Nothing\": dialog \"Test\" has no control \"Nothing\"");
  // An answer with no message box to take it fails too.
  zkui::script::ClearFailures();
  zkui::script::AnswerMessageBox(IDOK);
  DialogBoxParamW(kModule, MAKEINTRESOURCEW(1), nullptr, Recording, 0);
  ASSERT_EQ(zkui::script::Failures().size(), 1u);
}

TEST_F(UiDialogs, MissingTemplatesAndUnknownItemClassesFailTheDialog) {
  SetLastError(0);
  EXPECT_EQ(DialogBoxParamW(kModule, MAKEINTRESOURCEW(99), nullptr, Recording, 0), -1);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(DialogBoxParamW(reinterpret_cast<HINSTANCE>(0x55), MAKEINTRESOURCEW(1), nullptr, Recording, 0), -1);
  RegisterDialog(2, {Item(u"NoSuchControl", u"", 5, 0)});
  // One item of an unknown class makes the whole dialog fail instead of leaving a gap in it.
  EXPECT_EQ(CreateDialogParamW(kModule, MAKEINTRESOURCEW(2), nullptr, Recording, 0), nullptr);
  // These errors are answers to the caller, not faults of a script, so none of them may be listed
  // as a failure.
  EXPECT_TRUE(zkui::script::Failures().empty());
}

TEST_F(UiDialogs, ModelessDialogsTakeImmediateActionsAndListTheirControls) {
  HWND d = CreateDialogParamW(kModule, MAKEINTRESOURCEW(1), nullptr, Recording, 3);
  ASSERT_NE(d, nullptr);
  std::string error;
  EnableWindow(GetDlgItem(d, 12), FALSE);
  // The immediate calls report a problem through their result and the error text, with no loop to
  // collect it.
  EXPECT_FALSE(zkui::script::ClickNow(d, 12, &error));
  EXPECT_EQ(error, "control 12 of dialog \"Test\" is disabled");
  ASSERT_TRUE(zkui::script::TypeNow(d, 13, u"hello", &error)) << error;
  auto controls = zkui::script::ListControls(d);
  ASSERT_EQ(controls.size(), 4u);
  EXPECT_EQ(controls[2].id, 12);
  EXPECT_FALSE(controls[2].enabled);
  EXPECT_EQ(controls[3].className, u"Edit");
  EXPECT_EQ(controls[3].text, u"hello");
  // Typing left the field: the focus moved on to the next stop.
  EXPECT_NE(GetFocus(), GetDlgItem(d, 13));
  // A picture too large to hold is refused, not allocated.
  MoveWindow(d, 0, 0, 30000, 30000, FALSE);
  // Starts at 1 by 1 so that the zero seen afterwards must have been written by the call. At four
  // bytes a pixel, 30000 by 30000 would take 3.6 GB.
  SIZE size{1, 1};
  EXPECT_TRUE(zkui::script::Picture(d, &size).empty());
  EXPECT_EQ(size.cx, 0);
  std::string why;
  EXPECT_FALSE(zkui::script::SavePicture(d, "/nonexistent/x.png", &why));
}

TEST_F(UiDialogs, HitTestsFindTheControlUnderAPointGroupBoxesLast) {
  // The group box comes first in the template and encloses the check box, so a search that simply
  // took the first match would always find the group.
  RegisterDialog(3, {Item(u"Button", u"Group", 20, BS_GROUPBOX, 0, 0, 100, 60),
                     Item(u"Button", u"Inside", 21, BS_AUTOCHECKBOX, 10, 10, 40, 12)});
  HWND d = CreateDialogParamW(kModule, MAKEINTRESOURCEW(3), nullptr, Recording, 0);
  ASSERT_NE(d, nullptr);
  RECT inside, group;
  GetWindowRect(GetDlgItem(d, 21), &inside);
  GetWindowRect(GetDlgItem(d, 20), &group);
  // Window rectangles are in screen coordinates while the hit test wants client ones, hence the
  // conversion of each point.
  POINT p{inside.left + 2, inside.top + 2};
  ScreenToClient(d, &p);
  EXPECT_EQ(ChildWindowFromPoint(d, p), GetDlgItem(d, 21));
  POINT q{group.right - 2, group.bottom - 2};
  ScreenToClient(d, &q);
  EXPECT_EQ(ChildWindowFromPoint(d, q), GetDlgItem(d, 20));
  RECT client;
  GetClientRect(d, &client);
  // The corner is inside the client area but under no control, so the dialog itself answers. At
  // client.right the point is already outside, as the right edge does not belong to the rectangle,
  // and the answer is null.
  EXPECT_EQ(ChildWindowFromPoint(d, POINT{client.right - 1, client.bottom - 1}), d);
  EXPECT_EQ(ChildWindowFromPoint(d, POINT{client.right, 0}), nullptr);
  // Dialog units follow the dialog's font: four across and eight down are
  // one average character wide and one line high.
  RECT units{0, 0, 4, 8};
  ASSERT_TRUE(MapDialogRect(d, &units));
  EXPECT_GT(units.right, 4);
  EXPECT_GT(units.bottom, units.right);
}

}  // namespace uiwindow_test
}  // namespace
