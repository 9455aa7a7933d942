// The user-interface module of the test driver extension (its pages), and
// a page module with the whole UI_* interface.
#include "zkextctl.h"

namespace {

// Zeroed except for the interface version, which answers 2 unless a test changes it.
ZkExtUIControl g_control = [] {
  ZkExtUIControl c{};
  c.interfaceVersion = 2;
  return c;
}();

intptr_t PageProcedure(void*, uint32_t, uintptr_t, intptr_t) { return 0; }

uint16_t GetPages(uint16_t* count, ZKExtPageDescriptor* pages, ZKDrvQueryInterfaceFn query,
                  void* manager) {
  g_control.manager = manager;
  // Called in two passes: without pages it gives the count, with pages it fills as many as the
  // caller's count says.
  if (!pages) {
    ++g_control.countCalls;
    *count = g_control.pageCount;
    return g_control.pagesResult;
  }
  ++g_control.fillCalls;
  g_control.queryInterface = query;
  // A count of 3 gives flags 0x100 to 0x102 and templates 0x1000 to 0x1002, so each page is
  // recognisable. The templates are mere numbers and must not be dereferenced.
  for (uint16_t j = 0; j < *count; ++j) {
    pages[j].flags = 0x100u + j;
    pages[j].dialogTemplate = reinterpret_cast<const void*>(uintptr_t{0x1000} + j);
    pages[j].procedure = &PageProcedure;
  }
  // Replaced only after the loop, so the number of pages written still follows the caller's count.
  if (g_control.handedPages) *count = g_control.handedPages;
  return g_control.pagesResult;
}

uint16_t Release(void*) {
  ++g_control.releases;
  return g_control.releaseResult;
}

}  // namespace

// The sheet data is only passed through.
struct GUIData;

extern "C" {

__attribute__((visibility("default"))) ZkExtUIControl* ZkExtUI() { return &g_control; }

__attribute__((visibility("default"))) uint16_t ZKExt_QueryInterface(uint32_t version, void* table) {
  if (version != 1) return 5;
  *static_cast<ZKExtTable1*>(table) = ZKExtTable1{&GetPages, &Release};
  return 0;
}

__attribute__((visibility("default"))) uint32_t UI_INTERFACEVERSION() { return g_control.interfaceVersion; }
__attribute__((visibility("default"))) uint16_t UI_INITIALIZE(GUIData*, uint32_t first) {
  // Depends on the argument, so the result shows that it arrived: 3 gives 10.
  return static_cast<uint16_t>(first + 7);
}
// This and the next two return different numbers, which tells the entries apart.
__attribute__((visibility("default"))) uint16_t UI_DESTROY(GUIData*) { return 21; }
__attribute__((visibility("default"))) uint16_t UI_CONFIGTOSETTINGS(GUIData*) { return 22; }
__attribute__((visibility("default"))) uint16_t UI_SETTINGSTOCONFIG(GUIData*) { return 23; }

}
