// A sheet for the Paper page's tests: a configuration with a small media
// pool (Letter, A4, 11x17 and the custom-size limits), two paper sources,
// and settings that hold every key the paper adaptors read; driver
// services that enumerate a list of forms; the paper strings and the test
// templates of dialogs 2000, 8000, 9000 and 12000 in the resource module.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pagesfixture.h"

class GDialog;
class GCustomMediaSize;

namespace zktest {

class FormServices : public FakeServices {
 public:
  int32_t EnumUsableForms(void* callback, void* data, void* check, void* settings) override;
  int32_t EnumAllForms(void* callback, void* data, void* check, void* settings) override;
  int32_t EnumBuiltinFormNames(void* callback, void* data) override;
  int16_t GetDefaultPaperId() override { return defaultPaper; }
  // The list's member and a spooler form at once.
  int32_t AddUserForm(GCustomMediaSize* size, MPersistentObject* list) override;
  int32_t DeleteUserForm(MPersistentObject* entry, MPersistentObject* list) override;

  std::vector<std::pair<int16_t, std::u16string>> forms;
  std::vector<std::u16string> builtin{u"Letter", u"A4"};
  std::vector<intptr_t> usableChecks;  // the check flag of each usable-forms walk
  int16_t defaultPaper = 1;
};

// Paper ids of the toy pool.
constexpr int16_t kLetter = 1, kTabloid = 21, kA4 = 23, kPostcard = 43;

MPersistentObject* PaperSettings();
MPersistentObject* PaperConfiguration();

struct PaperSheet {
  PaperSheet();
  // Over other trees (the sheet owns them): the settings, their copy as the
  // printer's defaults, and the configuration.
  PaperSheet(MPersistentObject* settings, MPersistentObject* defaults, MPersistentObject* configuration);
  ~PaperSheet();
  int16_t Value(uint32_t key);
  int16_t UIValue(uint32_t key);
  void Set(uint32_t key, int16_t value);
  void SetUI(uint32_t key, int16_t value);
  std::string Text(uint32_t key);
  // Starts a fresh change record, as a new user action would.
  void NewAction();

  TestResourceModule module;
  FormServices services;
  std::unique_ptr<MPersistentObject, GUISession::ObjectDropper> configuration;
  FakeSite site;
  std::unique_ptr<GUISession> session;
};

// A fresh window system for each test (the paper strings and dialogs are
// in the test resource module).
class PaperResources {
 public:
  PaperResources();
  ~PaperResources();
};

// A modeless page of the template over a GDialog the caller keeps.
HWND CreatePage(GDialog& dialog, WORD templateId);

}  // namespace zktest
