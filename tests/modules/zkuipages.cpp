// A page extension with the whole UI_* interface: its page procedure hands
// every message to the host's dialog hook, as the driver's own pages do,
// and its pages are one small dialog of its own resources.
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/prsht.h"
#include "platform/ui/uires.h"
#include "services/uiext.h"
#include "zkuipgctl.h"

namespace {

// Answers UI_INITIALIZE from a scripted list and, when given page descriptors, fills them with
// this module's one dialog and PageProc. PageProc finds the GUIData behind its window and passes
// the message to the host's dialogHook. Everything scripted or recorded lies in one control block;
// self must be set before pages are filled, because it becomes their hInstance.
ZkUIPagesControl g_control{};

constexpr WORD kDialog = 100;

std::vector<uint8_t> BuildResources() {
  zkui::DialogTemplate dialog;
  dialog.style = WS_CHILD;
  dialog.cx = 200;
  dialog.cy = 120;
  dialog.title = u"Test Page";
  zkui::ResourceWriter writer;
  writer.AddDialog(kDialog, dialog);
  return writer.Bytes();
}

// WM_INITDIALOG carries the page in lparam. Later messages look in GWLP_USERDATA, which nothing
// here sets, so the host must have stored the page there; while it is zero the result is null and
// PageProc only counts the message.
GUIData* DataOf(HWND window, UINT message, LPARAM lparam) {
  auto* page = message == WM_INITDIALOG ? reinterpret_cast<PROPSHEETPAGEW*>(lparam)
                                         : reinterpret_cast<PROPSHEETPAGEW*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  auto* record = page ? reinterpret_cast<GUIPageRecord*>(page->lParam) : nullptr;
  return record ? record->data : nullptr;
}

INT_PTR PageProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  ++g_control.messages;
  GUIData* data = DataOf(window, message, lparam);
  if (data && data->dialogHook) data->dialogHook(window, message, wparam, lparam, data);
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) ZkUIPagesControl* ZkUIPagesControlBlock() { return &g_control; }

__attribute__((visibility("default"))) const unsigned char* ZkResources(unsigned int* size) {
  // Built on the first call and kept, so the returned pointer stays valid for later calls.
  static const std::vector<uint8_t> resources = BuildResources();
  *size = static_cast<unsigned int>(resources.size());
  return resources.data();
}

__attribute__((visibility("default"))) uint32_t UI_INTERFACEVERSION() { return 2; }

__attribute__((visibility("default"))) uint16_t UI_INITIALIZE(GUIData* data, uint32_t code) {
  const uint32_t call = g_control.initializeCalls++;
  if (call < 16) g_control.codes[call] = code;
  // From the seventeenth call on the answer is 0 and the code isn't kept, though the call is still
  // counted.
  const uint16_t answer = call < 16 ? g_control.answers[call] : 0;
  if (data && data->pages && answer > 0) {
    // The low word is the first page to fill: code 0x00010002 with answer 3 fills pages 2, 3 and
    // 4, stopping at pageCount.
    const uint32_t first = code & 0xFFFF;
    for (uint32_t i = first; i < first + answer && i < data->pageCount; ++i) {
      data->pages[i].hInstance = g_control.self;
      data->pages[i].pszTemplate = MAKEINTRESOURCEW(kDialog);
      data->pages[i].pfnDlgProc = &PageProc;
    }
  }
  return answer;
}

__attribute__((visibility("default"))) uint16_t UI_DESTROY(GUIData*) {
  ++g_control.destroyCalls;
  return 0;
}

__attribute__((visibility("default"))) uint16_t UI_CONFIGTOSETTINGS(GUIData*) {
  ++g_control.configCalls;
  return g_control.configAnswer;
}

__attribute__((visibility("default"))) uint16_t UI_SETTINGSTOCONFIG(GUIData*) { return 0; }

}  // extern "C"
