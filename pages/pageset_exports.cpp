// The page-extension interface of the user-interface libraries (the host
// binds it by name, as it binds an extension module's) and the page
// procedure of every page. Linked into both libraries.
#include "pages/gdialog.h"
#include "pages/pageset.h"
#include "platform/win/module.h"
#include "services/uiext.h"

#define ZK_PAGE_EXPORT extern "C" __attribute__((visibility("default")))

ZK_PAGE_EXPORT uint32_t UI_INTERFACEVERSION() { return zkpages::UI_INTERFACEVERSION(); }
ZK_PAGE_EXPORT uint16_t UI_INITIALIZE(GUIData* data, uint32_t code) { return zkpages::UI_INITIALIZE(data, code); }
ZK_PAGE_EXPORT uint16_t UI_DESTROY(GUIData* data) { return zkpages::UI_DESTROY(data); }
ZK_PAGE_EXPORT uint16_t UI_CONFIGTOSETTINGS(GUIData* data) { return zkpages::UI_CONFIGTOSETTINGS(data); }
ZK_PAGE_EXPORT uint16_t UI_SETTINGSTOCONFIG(GUIData* data) { return zkpages::UI_SETTINGSTOCONFIG(data); }

// The page-extension functions by ordinal, as a caller that binds them by
// number finds them.
ZK_PAGE_EXPORT const ZkOrdinalExport zk_ordinals[] = {
    {97, "UI_INTERFACEVERSION"}, {98, "UI_INITIALIZE"},        {99, "UI_DESTROY"},
    {100, "UI_CONFIGTOSETTINGS"}, {101, "UI_SETTINGSTOCONFIG"}, {0, nullptr},
};

namespace {
// The library's sheets show these pages by the model's names for the
// user-interface libraries, without loading a module.
const bool g_ownPages = [] {
  GUIExtension::SetOwnPages({"ZKUI3.DLL", "ZKUI2.DLL"},
                            {&UI_INTERFACEVERSION, &UI_INITIALIZE, &UI_DESTROY, &UI_CONFIGTOSETTINGS,
                             &UI_SETTINGSTOCONFIG});
  return true;
}();
}  // namespace

// "_PropertyPageProc@16": an ELF name carries no call decoration, so the
// procedure is exported bare and GetProcAddress takes the decorated name.
ZK_PAGE_EXPORT INT_PTR _PropertyPageProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return GPropertyPage::PropertyPageProc(window, message, wparam, lparam);
}
