// Registered messages and the window calls that lower layers reach the
// window system through.
#include "platform/win/winmsg.h"

#include <gtest/gtest.h>

#include "platform/ui/uiscript.h"
#include "platform/ui/winuser.h"

namespace {
namespace winmsg_test {

// Registered ids must lie between 0xC000 and 0xFFFF, which keeps them apart from the system's and
// the classes' own messages. Both an empty and a null name give 0, which is no valid id.
TEST(WindowMessages, ANameHasOneRegisteredIdWhateverItsCase) {
  const UINT id = RegisterWindowMessageW(u"ZK_TEST_REQUEST");
  EXPECT_GE(id, 0xC000u);
  EXPECT_LE(id, 0xFFFFu);
  EXPECT_EQ(RegisterWindowMessageW(u"zk_test_request"), id);
  const UINT other = RegisterWindowMessageW(u"ZK_TEST_REQUEST2");
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, id);
  SetLastError(0);
  EXPECT_EQ(RegisterWindowMessageW(u""), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegisterWindowMessageW(nullptr), 0u);
}

struct Seen {
  HWND window;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};
// Global because the window procedure has no other way to hand its arguments to the test; clear it
// before a send that is to be checked.
Seen g_seen;

// Returns 42 for registered messages, so a delivered send cannot be mistaken for the 0 of a
// refused one.
LRESULT Recorder(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message >= 0xC000) {
    g_seen = Seen{window, message, wparam, lparam};
    return 42;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

class FindAndSend : public ::testing::Test {
 protected:
  // The class is registered anew for each test, and the assertion on it needs the reset before it
  // to have removed the earlier registration.
  void SetUp() override {
    zkui::script::Reset();
    WNDCLASSW cls{};
    cls.lpfnWndProc = &Recorder;
    cls.lpszClassName = u"ZkFindTest";
    ASSERT_NE(RegisterClassW(&cls), 0);
  }
  void TearDown() override { zkui::script::Reset(); }
};

TEST_F(FindAndSend, FindsTheNewestTopLevelWindowOfTheClass) {
  EXPECT_EQ(FindWindowW(u"ZkFindTest", nullptr), nullptr);
  HWND first = CreateWindowExW(0, u"ZkFindTest", u"one", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HWND second = CreateWindowExW(0, u"ZkFindTest", u"two", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HWND child = CreateWindowExW(0, u"ZkFindTest", u"three", WS_CHILD, 0, 0, 5, 5, second, nullptr, nullptr, nullptr);
  ASSERT_TRUE(first && second && child);
  // The newest window wins, and the class name matches in any case. The child is newer still but
  // is skipped, because only top-level windows count.
  EXPECT_EQ(FindWindowW(u"zkfindtest", nullptr), second);
  EXPECT_EQ(FindWindowW(u"ZkFindTest", u"one"), first);
  EXPECT_EQ(FindWindowW(u"ZkFindTest", u"three"), nullptr);  // a child window
  EXPECT_EQ(FindWindowW(u"Button", nullptr), nullptr);
  // A null class is not taken as a wildcard here, even though a window with that title exists.
  EXPECT_EQ(FindWindowW(nullptr, u"one"), nullptr);
  DestroyWindow(second);
  EXPECT_EQ(FindWindowW(u"ZkFindTest", nullptr), first);
}

TEST_F(FindAndSend, ASendReachesTheProcedureAtOnce) {
  HWND window = CreateWindowExW(0, u"ZkFindTest", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  const UINT message = RegisterWindowMessageW(u"ZK_TEST_SEND");
  g_seen = Seen{};
  EXPECT_EQ(SendMessageW(window, message, 3, 6), 42);
  EXPECT_EQ(g_seen.window, window);
  EXPECT_EQ(g_seen.message, message);
  EXPECT_EQ(g_seen.wparam, 3u);
  EXPECT_EQ(g_seen.lparam, 6);
  DestroyWindow(window);
  SetLastError(0);
  // The handle is dead after DestroyWindow, so the send must answer 0 and not 42.
  EXPECT_EQ(SendMessageW(window, message, 3, 6), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

}  // namespace winmsg_test
}  // namespace
