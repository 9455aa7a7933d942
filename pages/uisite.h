// GUISessionSite: what a user-interface session needs of the sheet it
// serves (the record the property-sheet host hands every page extension).
// The session reads the sheet only through this, so that it can also run
// over a test's own sheet. GUIDataSite is the site over the host's GUIData.
#pragma once

#include <cstdint>

#include "platform/ui/winuser.h"
#include "rw/wstring.h"

class GDriverServices;
class GUISession;
class MPersistentObject;
struct GUIData;

class GUISessionSite {
 public:
  virtual ~GUISessionSite();
  // The user-interface driver object (its driver services).
  virtual GDriverServices* GetServices() = 0;
  // The document settings the sheet edits, and their replacement (the
  // session's RestoreDefaults hands new ones over; the sheet owns them).
  virtual MPersistentObject* GetDocumentSettings() = 0;
  virtual void SetDocumentSettings(MPersistentObject* settings) = 0;
  // The configuration of the printer node.
  virtual MPersistentObject* GetConfiguration() = 0;
  // Access bits: bit 0 read-only, bit 1 not stored in the printer's data.
  virtual uint32_t GetAccess() = 0;
  // Passes a page message to the host's dialog hook; 0 without one.
  virtual int32_t CallDialogHook(HWND window, UINT message, WPARAM wparam, LPARAM lparam) = 0;
  virtual RWWString GetPrinterName() = 0;
  virtual RWWString GetPortName() = 0;
  // Installed-option values of the configuration into the settings, as the
  // page extension's UI_CONFIGTOSETTINGS does.
  virtual void ConfigToSettings() = 0;
};

// The site over the host's record.
class GUIDataSite : public GUISessionSite {
 public:
  explicit GUIDataSite(GUIData* data) : data_(data) {}

  GDriverServices* GetServices() override;
  MPersistentObject* GetDocumentSettings() override;
  void SetDocumentSettings(MPersistentObject* settings) override;
  MPersistentObject* GetConfiguration() override;
  uint32_t GetAccess() override;
  int32_t CallDialogHook(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
  RWWString GetPrinterName() override;
  RWWString GetPortName() override;
  void ConfigToSettings() override;

  GUIData* GetData() const { return data_; }

 private:
  GUIData* data_;
};
