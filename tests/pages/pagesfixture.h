// Small sheets for the session's tests: driver services that answer what a
// test sets, a site that owns its document settings, the toy settings and
// configuration trees, and the test resource module.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pages/uisessn.h"
#include "pages/uisite.h"
#include "platform/win/module.h"
#include "services/drvsrvcs.h"
#include "platform/ui/uires.h"
#include "support/testmodules.h"

class GAttributeComposite;

namespace zktest {

class FakeServices : public GDriverServices {
 public:
  GDriverServices* GetRenderDevice() override { return nullptr; }
  GDriverServices* GetUIDriver() override { return this; }
  void OnPark() override {}
  GPrinterIdentity* GetIdentity() override { return nullptr; }
  MPersistentObject* CreateDefaultSettings() override;
  int32_t ApplySettings(MPersistentObject* settings) override;
  int32_t CheckPaperForTray(MPersistentObject* settings, int16_t paperId, int16_t orientation, int16_t x,
                            int16_t y) override;
  uint16_t QueryDevice() override { return queryAnswer; }

  std::unique_ptr<MPersistentObject, GUISession::ObjectDropper> defaults;
  MPersistentObject* applied = nullptr;
  int32_t applyAnswer = 1;
  int32_t trayAnswer = 1;
  uint16_t queryAnswer = 0;
  std::vector<int16_t> trayCall;  // paper, orientation, x, y
};

class FakeSite : public GUISessionSite {
 public:
  FakeSite(GDriverServices* services, MPersistentObject* settings, MPersistentObject* configuration)
      : services_(services), settings_(settings), configuration_(configuration) {}
  ~FakeSite() override;

  GDriverServices* GetServices() override { return services_; }
  MPersistentObject* GetDocumentSettings() override { return settings_; }
  void SetDocumentSettings(MPersistentObject* settings) override { settings_ = settings; }
  MPersistentObject* GetConfiguration() override { return configuration_; }
  uint32_t GetAccess() override { return access; }
  int32_t CallDialogHook(HWND, UINT message, WPARAM, LPARAM) override {
    hookMessages.push_back(message);
    return 7;
  }
  RWWString GetPrinterName() override { return printer; }
  RWWString GetPortName() override { return port; }
  void ConfigToSettings() override { ++configToSettings; }

  uint32_t access = 0;
  std::vector<UINT> hookMessages;
  RWWString printer{u"Office Printer"};
  RWWString port{u"LPT1:"};
  int configToSettings = 0;

 private:
  GDriverServices* services_;
  MPersistentObject* settings_;
  MPersistentObject* configuration_;
};

// The document settings of the toy sheet (owned by the caller): 253 0,
// 265 0, 279 0, 280 1, 260 1, 270 1, 250 4, group 249 (323 600, 324 600,
// 325 1), 261 "Plain", enumeration 276 with custom sizes 0x4001
// "B5 (ISO)" and 0x4002 "a6", group 366 (940 7), group 367 (998 5).
MPersistentObject* ToySettings();
// The toy configuration: range 199 (1-999, step 1, value 1), string 374
// "zkprint.hlp", resolutions 206 (600 x 600 type 2, 300 x 300 type 1).
MPersistentObject* ToyConfiguration();

// A session over the toy settings and configuration.
struct ToySheet {
  ToySheet();
  ~ToySheet();
  FakeServices services;
  std::unique_ptr<MPersistentObject, GUISession::ObjectDropper> configuration;
  FakeSite site;
  std::unique_ptr<GUISession> session;

  int16_t Value(uint32_t key);
};

// The test resource module loaded as the UI resource module for the life
// of the object.
class TestResourceModule {
 public:
  TestResourceModule();
  ~TestResourceModule();
  bool Loaded() const;
  // The first translation of its version resource.
  void SetTranslation(uint16_t language, uint16_t codePage);

 private:
  TestModuleDirectory directory_;
};

// Dialogs for the wrapper and dialog tests, from resources of a stand-in
// module handle; the window system is fresh for each object.
class TestDialogs {
 public:
  static HINSTANCE const kModule;
  // The dialogs are registered for module (the stand-in handle by default).
  explicit TestDialogs(HINSTANCE module = kModule);
  ~TestDialogs();
  // A control of a dialog template: visible child, at a place of its own.
  static zkui::DialogItemTemplate Item(const char16_t* cls, const char16_t* text, WORD id, DWORD style = 0);
  // Adds a dialog; the resources are registered again with every dialog.
  void Add(WORD id, const char16_t* title, std::vector<zkui::DialogItemTemplate> items);
  // Adds a string (registered with the next dialog).
  void AddString(WORD id, const char16_t* text) { writer_.AddString(id, text); }
  // A modeless dialog whose procedure answers 0.
  HWND Create(WORD id);

 private:
  HINSTANCE module_;
  zkui::ResourceWriter writer_;
};

}  // namespace zktest
