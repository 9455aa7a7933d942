// Pages of the reference printer for the tests of the Color page and the
// Quick Sets: the printer installed in a temporary store, a session over
// its default settings, the built resource module (its templates and
// strings) and pages made from its templates, driven through the window
// system.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pages/gdialog.h"
#include "pages/uisessn.h"
#include "platform/ui/uiscript.h"
#include "services/uiext.h"
#include "support/refprinter.h"

namespace zktest {

class ReferencePages {
 public:
  using Rows = void (*)(GDialog&, GUISession*);

  ReferencePages();
  ~ReferencePages();
  ReferencePages(const ReferencePages&) = delete;
  ReferencePages& operator=(const ReferencePages&) = delete;

  bool Ready() const { return session != nullptr && resourcesLoaded_; }
  // A page of the template with the rows; its window, shown.
  HWND Open(WORD templateId, Rows rows);
  // The same from another module's template, over the dialog the caller
  // fills (kept by the fixture).
  HWND OpenFrom(HINSTANCE module, WORD templateId, std::unique_ptr<GDialog> dialog);
  // The page becomes active again (the sheet's notification).
  void Activate(HWND page);
  // Destroys the pages and ends the session (which saves the pool), then
  // opens a new one over the same settings.
  void NewSession();

  int16_t Value(uint32_t key);
  int16_t UIValue(uint32_t key);
  void Set(uint32_t key, int16_t value);
  void SetUI(uint32_t key, int16_t value);
  std::u16string Text(uint32_t key);

  zkui::script::ControlInfo Control(HWND page, int id);
  // Immediate actions; a failure is a test failure.
  void Click(HWND page, int id);
  void Check(HWND page, int id, bool on);
  void Select(HWND page, int id, const std::u16string& item);
  void Type(HWND page, int id, const std::u16string& text);
  // The message boxes shown since the last call: (text, answer) in order.
  std::vector<std::u16string> MessageBoxes();

  ReferencePrinter printer;
  GUIData data;
  std::unique_ptr<GUISession> session;

 private:
  void ClosePages();

  std::string savedModuleDirectory_;
  bool resourcesLoaded_ = false;
  std::vector<std::unique_ptr<GDialog>> dialogs_;
  std::vector<HWND> windows_;
};

}  // namespace zktest
