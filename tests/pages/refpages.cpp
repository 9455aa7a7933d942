/*
 * Sets up a printer, its default settings, a resource module and a session, and runs real dialog
 * windows over them for the tests. Open fills a GDialog with rows and creates its window inside a
 * host window; messages reach the dialog through ReferencePageProc. The value helpers go straight
 * to the session's accessors, while the control helpers act through the script layer and turn its
 * errors into test failures. Windows, dialogs, session and settings depend on each other in that
 * order, and they are taken down in the same order.
 */
#include "refpages.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "pages/uiutil.h"
#include "platform/win/module.h"
#include "services/drvsrvcs.h"

namespace zktest {

namespace {
INT_PTR ReferencePageProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return CallBoundDialog<GDialog>(window, message, lparam, [&](GDialog& dialog) {
    // The dialog must know its window before it handles WM_INITDIALOG, because its rows may
    // already reach for controls then.
    if (message == WM_INITDIALOG) dialog.SetWindow(window);
    return dialog.DialogProc(message, wparam, lparam);
  });
}

void Drop(MPersistentObject* object) { GUISession::ObjectDropper()(object); }
}  // namespace

// Nothing here throws or fails a test. If the services or settings are missing, session stays
// null, and Ready() tells the test.
ReferencePages::ReferencePages() : savedModuleDirectory_(zkwin::GetModuleDirectory()) {
  zkui::script::Reset();
  const char* dir = std::getenv("ZK_DRIVER_DIR");
  zkwin::SetModuleDirectory(dir ? dir : "");
  resourcesLoaded_ = LoadResourceModule(RWWString(u"ZKUIRES.DLL")) == 1;
  data.services = printer.Services();
  data.documentSettings = data.services ? data.services->CreateDefaultSettings() : nullptr;
  if (data.documentSettings) session = std::make_unique<GUISession>(&data);
}

ReferencePages::~ReferencePages() {
  ClosePages();
  // The session works on the document settings and goes first; only then may the settings be
  // dropped.
  session.reset();
  Drop(data.documentSettings);
  while (GetResourceModuleNesting() > 0) FreeResourceModule();
  // The module directory and the script state are global to the process, so both are put back for
  // the next test.
  zkwin::SetModuleDirectory(savedModuleDirectory_);
  zkui::script::Reset();
}

void ReferencePages::ClosePages() {
  // The pages first, then their hosts.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
    // A page is recorded after its host, so walking backwards destroys it first. The check skips
    // windows that are already gone.
    if (IsWindow(*it)) DestroyWindow(*it);
  }
  windows_.clear();
  // The dialogs are freed only now, since their windows still send them messages while being
  // destroyed.
  dialogs_.clear();
}

void ReferencePages::NewSession() {
  ClosePages();
  // The old session must end before the new one is built, because its end saves the pool.
  // Assigning over it would construct the new session first.
  session.reset();
  session = std::make_unique<GUISession>(&data);
}

HWND ReferencePages::Open(WORD templateId, Rows rows) {
  auto dialog = std::make_unique<GDialog>(session.get(), templateId, 0);
  rows(*dialog, session.get());
  return OpenFrom(GetResourceModule(), templateId, std::move(dialog));
}

HWND ReferencePages::OpenFrom(HINSTANCE module, WORD templateId, std::unique_ptr<GDialog> dialog) {
  // Stored before the window is created, as the window gets a raw pointer to the dialog and uses
  // it during creation.
  dialogs_.push_back(std::move(dialog));
  // Pages are child dialogs: they stand in a window of their own, as in a sheet.
  HWND host = CreateWindowExW(0, u"#32770", u"Sheet", WS_POPUP | WS_CAPTION, 0, 0, 640, 480, nullptr, nullptr,
                              nullptr, nullptr);
  // Recorded at once, so that the host is cleaned up even if the page cannot be created.
  if (host) windows_.push_back(host);
  HWND page = CreateDialogParamW(module, MAKEINTRESOURCEW(templateId), host, &ReferencePageProc,
                                 reinterpret_cast<LPARAM>(dialogs_.back().get()));
  if (page) {
    windows_.push_back(page);
    ShowWindow(host, SW_SHOW);
    ShowWindow(page, SW_SHOW);
  }
  return page;
}

void ReferencePages::Activate(HWND page) {
  NMHDR header{};
  header.hwndFrom = GetParent(page);
  // This is PSN_SETACTIVE, which a property sheet sends to the page being shown; the host stands
  // in for the sheet as sender.
  header.code = static_cast<UINT>(-200);
  SendMessageW(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header));
}

int16_t ReferencePages::Value(uint32_t key) {
  // A value unlikely to be a real setting, so that a failed read stands out in an expectation.
  int16_t value = -999;
  session->GetSettingsAccessor().GetValue(key, value);
  return value;
}

int16_t ReferencePages::UIValue(uint32_t key) {
  int16_t value = -999;
  session->GetUIStateAccessor().GetValue(key, value);
  return value;
}

void ReferencePages::Set(uint32_t key, int16_t value) { session->GetSettingsAccessor().SetValue(key, value); }

void ReferencePages::SetUI(uint32_t key, int16_t value) { session->GetUIStateAccessor().SetValue(key, value); }

std::u16string ReferencePages::Text(uint32_t key) {
  RWWString text;
  session->GetSettingsAccessor().GetString(key, text);
  return text.Data();
}

zkui::script::ControlInfo ReferencePages::Control(HWND page, int id) {
  for (const zkui::script::ControlInfo& info : zkui::script::ListControls(page)) {
    if (info.id == id) return info;
  }
  // Marks the test as failed but lets it go on with an empty record, so callers need no check of
  // their own.
  ADD_FAILURE() << "no control " << id;
  return {};
}

void ReferencePages::Click(HWND page, int id) {
  std::string error;
  EXPECT_TRUE(zkui::script::ClickNow(page, id, &error)) << error;
}

void ReferencePages::Check(HWND page, int id, bool on) {
  std::string error;
  EXPECT_TRUE(zkui::script::CheckNow(page, id, on, &error)) << error;
}

void ReferencePages::Select(HWND page, int id, const std::u16string& item) {
  std::string error;
  EXPECT_TRUE(zkui::script::SelectNow(page, id, item, &error)) << error;
}

void ReferencePages::Type(HWND page, int id, const std::u16string& text) {
  std::string error;
  EXPECT_TRUE(zkui::script::TypeNow(page, id, text, &error)) << error;
}

std::vector<std::u16string> ReferencePages::MessageBoxes() {
  std::vector<std::u16string> texts;
  for (const zkui::Record& record : zkui::script::RecordsOf("MessageBoxW")) texts.push_back(record.text);
  // Clearing here limits each call to the boxes since the last one. Tests also call it just to
  // start a new count.
  zkui::script::ClearRecords();
  return texts;
}

}  // namespace zktest
