// A sheet for the tip, picture and Finishing tests: the toy session with
// the n-up group, the installed-options group and the settings the
// pictures read, over a resource module of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pages/gdialog.h"
#include "pagesfixture.h"
#include "platform/ui/uiscript.h"

namespace zktest {

constexpr WORD kTipDialog = 600;

struct TipResourceOptions {
  bool printer = true;  // bitmap 2200
  bool finishingFour = true;  // string 11051 reads "4" (else "2")
};

// The tests' resource module (tests/modules/zktiprestest.cpp) loaded as
// the UI resource module while the object lives.
class TipResourceModule {
 public:
  explicit TipResourceModule(TipResourceOptions options);
  ~TipResourceModule();

 private:
  TestModuleDirectory directory_;
};

class TipSheet {
 public:
  explicit TipSheet(TipResourceOptions options = {});
  ~TipSheet();

  // A page of the template over a new GDialog that rows fill.
  HWND Open(WORD templateId, void (*rows)(GDialog&, GUISession*));
  // A second page over its own GDialog (the pictures share records).
  HWND OpenAnother(WORD templateId, void (*rows)(GDialog&, GUISession*));
  void Close(HWND page);
  void CloseAll();

  int16_t Value(uint32_t key, uint32_t group = 0);
  void Set(uint32_t key, int16_t value, uint32_t group = 0);
  int16_t UIValue(uint32_t key);
  void SetUI(uint32_t key, int16_t value);
  // A fresh change record, as a new user action would start.
  void NewAction();
  zkui::script::ControlInfo Control(HWND page, int id);

  TipResourceModule module;
  ToySheet sheet;
  GUISession* session;
  std::vector<std::unique_ptr<GDialog>> dialogs;
  std::vector<HWND> pages;
};

// Pixels of a window (0x00RRGGBB).
std::vector<uint32_t> Pixels(HWND window, SIZE* size);

}  // namespace zktest
