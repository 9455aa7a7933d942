/*
 * Sets up and takes down what the tip tests run on: resources built with chosen options, a session
 * with seeded settings, and dialogs with their windows. The module is loaded before the session
 * exists and outlives it. Dialogs and windows sit in two vectors at matching indexes, and a window
 * is destroyed before its dialog. The value helpers fetch an accessor on each call and answer -999
 * when nothing was read.
 */
#include "tipfixture.h"

#include <gtest/gtest.h>

#include "config/attrcomp.h"
#include "config/valattr.h"
#include "pages/uiutil.h"
#include "paperfixture.h"
#include "platform/ui/uires.h"

namespace zktest {

TipResourceModule::TipResourceModule(TipResourceOptions options) {
  LoadResourceModule(RWWString(u"zktiprestest.so"));
  using Setter = void (*)(int, int);
  // If the module does not export the setter, the options are skipped silently.
  auto set = reinterpret_cast<Setter>(GetProcAddress(GetResourceModule(), "ZkTipResSetOptions"));
  if (set) set(options.printer ? 1 : 0, options.finishingFour ? 1 : 0);
  // The next read builds the resources with the options.
  zkui::UnregisterResources(GetResourceModule());
}

TipResourceModule::~TipResourceModule() {
  // Unregistering needs the module's handle, so it comes before the loop that releases the
  // remaining loads, a test's own included.
  zkui::UnregisterResources(GetResourceModule());
  while (GetResourceModuleNesting() > 0) FreeResourceModule();
}

// The initialisers rely on the header's member order: session points into sheet, so sheet must be
// declared first.
TipSheet::TipSheet(TipResourceOptions options) : module(options), session(sheet.session.get()) {
  zkui::script::Reset();
  MPersistentObject* settings = session->GetDocumentSettings();
  auto* nup = new GAttributeComposite(329);
  nup->Add(new GValueAttribute(1, 266));
  nup->Add(new GValueAttribute(0, 267));
  nup->Add(new GValueAttribute(0, 268));
  settings->Add(nup);
  auto* options365 = new GAttributeComposite(365);
  options365->Add(new GValueAttribute(0, 275));
  options365->Add(new GValueAttribute(0, 308));
  options365->Add(new GStringAttribute("", 315));
  options365->Add(new GStringAttribute("", 316));
  settings->Add(options365);
  // Naming the first pair's type lets the other entries be plain braces.
  for (auto [key, value] : {std::pair<uint32_t, int16_t>{320, 0}, {905, 0}, {258, 4}, {263, 4}, {920, 0}}) {
    settings->Add(new GValueAttribute(value, key));
  }
}

TipSheet::~TipSheet() {
  // Runs while the session and module members are still alive, as members are destroyed after this
  // body.
  CloseAll();
  zkui::script::Reset();
}

HWND TipSheet::OpenAnother(WORD templateId, void (*rows)(GDialog&, GUISession*)) {
  dialogs.push_back(std::make_unique<GDialog>(session, templateId, 300));
  GDialog& dialog = *dialogs.back();
  // The rows must be in the dialog before its page is created.
  rows(dialog, session);
  HWND page = CreatePage(dialog, templateId);
  // A null page is stored too, to keep both vectors in step.
  pages.push_back(page);
  return page;
}

HWND TipSheet::Open(WORD templateId, void (*rows)(GDialog&, GUISession*)) { return OpenAnother(templateId, rows); }

void TipSheet::Close(HWND page) {
  for (size_t i = 0; i < pages.size(); ++i) {
    if (pages[i] != page) continue;
    if (pages[i]) DestroyWindow(pages[i]);
    pages.erase(pages.begin() + static_cast<ptrdiff_t>(i));
    dialogs.erase(dialogs.begin() + static_cast<ptrdiff_t>(i));
    return;
  }
}

void TipSheet::CloseAll() {
  for (HWND page : pages) {
    if (page) DestroyWindow(page);
  }
  pages.clear();
  dialogs.clear();
}

int16_t TipSheet::Value(uint32_t key, uint32_t group) {
  int16_t value = -999;
  GSettingsAccessor settings = session->GetSettingsAccessor();
  // Group 0 means no group is selected first.
  if (group == 0 || settings.SelectGroup(group)) settings.GetValue(key, value);
  return value;
}

void TipSheet::Set(uint32_t key, int16_t value, uint32_t group) {
  GSettingsAccessor settings = session->GetSettingsAccessor();
  if (group == 0 || settings.SelectGroup(group)) settings.SetValue(key, value);
}

int16_t TipSheet::UIValue(uint32_t key) {
  int16_t value = -999;
  session->GetUIStateAccessor().GetValue(key, value);
  return value;
}

void TipSheet::SetUI(uint32_t key, int16_t value) { session->GetUIStateAccessor().SetValue(key, value); }

void TipSheet::NewAction() {
  while (session->GetNesting() > 0) session->EndChange();
  // With open changes ended, this empty pair runs at the outermost level.
  session->BeginChange(nullptr);
  session->EndChange();
}

zkui::script::ControlInfo TipSheet::Control(HWND page, int id) {
  for (const zkui::script::ControlInfo& info : zkui::script::ListControls(page)) {
    if (info.id == id) return info;
  }
  // Not fatal: the caller goes on with an empty ControlInfo.
  ADD_FAILURE() << "no control " << id;
  return {};
}

std::vector<uint32_t> Pixels(HWND window, SIZE* size) { return zkui::script::Picture(window, size); }

}  // namespace zktest
