// A page extension with the whole UI_* interface: its page procedure hands
// every message to the host's dialog hook, as the driver's own pages do,
// and its pages are one small dialog of its own resources.
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/prsht.h"
#include "services/uiext.h"
#include "zkuipgctl.h"

namespace {

ZkUIPagesControl g_control{};

constexpr WORD kDialog = 100;

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

void PutText(std::vector<uint8_t>& out, const std::u16string& text) {
  Put16(out, static_cast<uint32_t>(text.size()));
  for (char16_t c : text) Put16(out, c);
}

std::vector<uint8_t> BuildResources() {
  std::vector<uint8_t> dialog;
  Put32(dialog, WS_CHILD);
  Put32(dialog, 0);
  for (int v : {0, 0, 200, 120}) Put16(dialog, static_cast<uint32_t>(v));
  Put16(dialog, 8);
  PutText(dialog, u"MS Shell Dlg");
  PutText(dialog, u"Test Page");
  Put16(dialog, 0);
  std::vector<uint8_t> out = {'Z', 'K', 'R', 'S'};
  Put16(out, 1);
  Put16(out, 0);
  Put32(out, 1);
  Put16(out, 1);
  Put16(out, kDialog);
  Put32(out, static_cast<uint32_t>(dialog.size()));
  out.insert(out.end(), dialog.begin(), dialog.end());
  return out;
}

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
  static const std::vector<uint8_t> resources = BuildResources();
  *size = static_cast<unsigned int>(resources.size());
  return resources.data();
}

__attribute__((visibility("default"))) uint32_t UI_INTERFACEVERSION() { return 2; }

__attribute__((visibility("default"))) uint16_t UI_INITIALIZE(GUIData* data, uint32_t code) {
  const uint32_t call = g_control.initializeCalls++;
  if (call < 16) g_control.codes[call] = code;
  const uint16_t answer = call < 16 ? g_control.answers[call] : 0;
  if (data && data->pages && answer > 0) {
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
