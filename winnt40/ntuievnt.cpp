// What the spooler tells the driver about the life of a printer: events by
// code, the initialisation of a newly installed printer, the point-and-print
// font files, and the upgrade of stored settings.
#include <memory>
#include <string>

#include "config/valattr.h"
#include "persist/pobject.h"
#include "platform/spooler/winspool.h"
#include "platform/win/winerror.h"
#include "platform/win/winpath.h"
#include "platform/win/winthread.h"
#include "services/devmode.h"
#include "services/fontsrc.h"
#include "services/osfactry.h"
#include "services/svctree.h"
#include "winnt40/dmcimprt.h"
#include "winnt40/ntuidrv.h"

namespace zkui {
// The group's own child wins. A direct child of settings with the same key is the fallback, both
// when the group is missing and when it lacks the key. Null settings give null.
MPersistentObject* GroupSetting(MPersistentObject* settings, uint32_t group, uint32_t key) {
  if (!settings) return nullptr;
  MPersistentObject* holder = settings->FindByKey(group);
  MPersistentObject* found = holder ? holder->FindByKey(key) : nullptr;
  return found ? found : settings->FindByKey(key);
}

}  // namespace zkui

namespace {

// The point-and-print share of a print server, after its name.
constexpr char16_t kPrintShare[] = u"\\print$\\w32x86\\2\\";
// In milliseconds, as Sleep takes them, so three seconds.
constexpr DWORD kInitializeWait = 3000;
// The first memory-module font source.
constexpr int32_t kFirstMemoryModuleSource = 6;

// Both slashes count as separators whatever character the factory names.
bool IsSeparator(char16_t c, char16_t separator) { return c == separator || c == u'\\' || c == u'/'; }

// The printer opened by name with full access into handle; false when it
// cannot be.
bool OpenAdministered(const char16_t* name, HANDLE& handle) {
  // A null name becomes an empty string. The handle is written only after a successful open, so a
  // caller's printer_ keeps its former value when this returns false.
  std::u16string text = name ? name : u"";
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, zkui::kAdminAccess};
  HANDLE opened = nullptr;
  if (!OpenPrinterW(text.c_str(), &opened, &defaults)) return false;
  handle = opened;
  return true;
}

// The class check must come before the cast. A missing setting, or one of another class, reads as
// 0, which the comparisons with 1 in InitializePrinter take as off.
int16_t CurrentValue(MPersistentObject* settings, uint32_t group, uint32_t key) {
  MPersistentObject* found = zkui::GroupSetting(settings, group, key);
  return found && found->IsKindOf(GValueAttribute::kClassId) ? static_cast<GValueAttribute*>(found)->GetValue() : 0;
}

}  // namespace

BOOL GNTUIDriver::PrinterEvent(const char16_t* printerName, int32_t event, uint32_t flags, LPARAM parameter) {
  switch (event) {
    case 1: return OnAddConnection(printerName, flags);
    case 2: return OnDeleteConnection(printerName, flags);
    case 3: return InitializePrinter(printerName, flags);
    case 4: return OnDelete(printerName, flags);
    case 5: return OnCacheRefresh(printerName, flags);
    case 6: return OnCacheDelete(printerName, flags);
    default: return OnOtherEvent(printerName, event, flags, parameter);
  }
}

// The result of the copying is dropped, so a connection is reported as added even when no font
// file could be fetched.
BOOL GNTUIDriver::OnAddConnection(const char16_t* printerName, uint32_t) {
  CopyPointAndPrintFiles(printerName);
  return TRUE;
}

BOOL GNTUIDriver::OnCacheRefresh(const char16_t* printerName, uint32_t) {
  CopyPointAndPrintFiles(printerName);
  return TRUE;
}

BOOL GNTUIDriver::OnDeleteConnection(const char16_t*, uint32_t) { return TRUE; }
BOOL GNTUIDriver::OnDelete(const char16_t*, uint32_t) { return TRUE; }
BOOL GNTUIDriver::OnCacheDelete(const char16_t*, uint32_t) { return TRUE; }
BOOL GNTUIDriver::OnOtherEvent(const char16_t*, int32_t, uint32_t, LPARAM) { return FALSE; }

// The work is done in two openings of the printer with a wait between them. Each way out leaves
// printer_ as it was on entry, and the result tells only whether the first part loaded its
// settings.
BOOL GNTUIDriver::InitializePrinter(const char16_t* printerName, uint32_t) {
  const HANDLE before = printer_;
  if (!OpenAdministered(printerName, printer_)) return FALSE;
  // This stands outside the test below, so the font source is stored even when the settings cannot
  // be loaded.
  StoreMassStorageFontsSetting();
  BOOL result = FALSE;
  if (LoadSettings(nullptr) == 1) {
    MPersistentObject* current = GetCurrentSettings();
    // The watermarks go into the current settings before ApplySettings, so that they are among
    // what it is given.
    AddDefaultWatermarks();
    {
      // The mini installer runs around the device query.
      std::unique_ptr<GMiniInstallerLoader> installer;
      // The installer object must outlive QueryDevice and be gone before ApplySettings. The inner
      // block sets that lifetime, and without the setting the pointer stays null.
      if (CurrentValue(current, 364, 1020) == 1) {
        installer = std::make_unique<GMiniInstallerLoader>(GetPrinterName(), printer_);
      }
      if (CurrentValue(current, 364, 306) == 1) QueryDevice(0);
    }
    ApplySettings(GetCurrentSettings(), 1);
    InstallForms();
    result = TRUE;
  }
  // The handle is closed and cleared before the wait, so that printer_ does not name a closed
  // handle while the thread sleeps or if the second open fails.
  ClosePrinter(printer_);
  printer_ = nullptr;
  // The spooler is given time to finish the installation.
  Sleep(kInitializeWait);
  // Without a second handle the importer and the storing of defaults are left out, and the outcome
  // of the first part is still returned.
  if (!OpenAdministered(printerName, printer_)) {
    printer_ = before;
    return result;
  }
  MPersistentObject* current = GetCurrentSettings();
  if (zksvc::ValueOr(current, 1100, 0) == 1) {
    if (GOSFactory* factory = GetOSFactory()) {
      factory->SetPrinterDataString(this, RWWString(u"Stale"), RWWString(u"FALSE"));
    }
    GDMCPrinterImporter importer(current, this);
    importer.Run(GetPrinterName().Data(), 0);
  }
  // The defaults are stored after the importer has run on the same settings object, so that its
  // changes there are included.
  StoreDefaults(current);
  ClosePrinter(printer_);
  printer_ = before;
  return result;
}

// Nothing is written unless child 445 is a string that is not empty. Value 317 decides only about
// the flag; the path goes to source 6 in either case, converted from multibyte to wide characters.
void GNTUIDriver::StoreMassStorageFontsSetting() {
  GConfiguration* printer = GetPrinterConfiguration();
  auto* file = zksvc::ChildOf<GStringAttribute>(printer, 445);
  if (!file || file->GetValue().Length() == 0) return;
  if (zksvc::ValueOr(printer, 317, 0) != 0) SetMassStorageFontsFlag(1, this);
  SetFontSourcePath(this, kFirstMemoryModuleSource, RWWString::FromMultibyte(file->GetValue().Data()));
}

// The printer opened here is the driver's own, while printerName serves only to find the server.
// The return value is 0 only when that open fails; 1 does not mean that a file was copied.
int32_t GNTUIDriver::CopyPointAndPrintFiles(const char16_t* printerName) {
  const HANDLE before = printer_;
  std::u16string own(GetPrinterName().Data(), GetPrinterName().Length());
  HANDLE opened = nullptr;
  if (!OpenPrinterW(own.c_str(), &opened, nullptr)) return 0;
  printer_ = opened;
  GOSFactory* factory = GetOSFactory();
  const char16_t separator = factory ? factory->PathSeparator() : zkwin::kPathSeparator;
  // The server's part of a name "\\server\printer".
  std::u16string source = printerName ? printerName : u"";
  // Walks back to just after the last separator, then drops that separator too. For "\\srv\Laser"
  // cut goes from 11 to 6 and the text is resized to 5, leaving "\\srv". A local name such as
  // "Laser" ends with cut at 0 and an empty source, so nothing is copied.
  size_t cut = source.size();
  while (cut > 0 && !IsSeparator(source[cut - 1], separator)) --cut;
  source.resize(cut > 0 ? cut - 1 : 0);
  RWWString directory = factory ? factory->GetModuleDirectory() : RWWString();
  if (!source.empty() && directory.Length() > 0) {
    source += kPrintShare;
    const std::string library = zkwin::NativePath(directory.View());
    for (int32_t i = 0; i < kFontSourceCount; ++i) {
      const RWWString path = GetFontSourcePath(this, i);
      if (path.Length() == 0) continue;
      std::u16string_view local = path.View();
      // The same backward walk finds where the file name starts. A path without a separator leaves
      // slash at 0, and the test below checks this before it computes slash - 1, which would wrap
      // around.
      size_t slash = local.size();
      while (slash > 0 && !IsSeparator(local[slash - 1], separator)) --slash;
      const std::u16string_view name = local.substr(slash);
      // Only a file of the library's own directory is written, and only
      // under a plain file name.
      if (name.empty() || name == u"." || name == u".." || slash == 0 ||
          zkwin::NativePath(local.substr(0, slash - 1)) != library) {
        continue;
      }
      const std::u16string from = source + std::u16string(name);
      const std::u16string to(local);
      // FALSE lets the copy replace a file already there. The result is not looked at, so one file
      // missing on the server does not stop the others.
      CopyFileW(from.c_str(), to.c_str(), FALSE);
    }
  }
  ClosePrinter(opened);
  printer_ = before;
  return 1;
}

BOOL GNTUIDriver::UpgradePrinter(uint32_t level, void* record) {
  int32_t migrated = 0;
  // A printer whose device settings need no conversion, or fail it, skips this whole block and
  // leaves migrated at 0.
  if (ConvertStoredObjectByNumber(kDeviceSettingsKey)) {
    migrated = 1;
    // The earlier layout kept one bit per optional source: a clear bit
    // was a source in use.
    const uint32_t disabled = GetDisabledMSDs(this);
    // Bit i of the mask belongs to source i, so source 3 is tested with 8. A mask of 0 switches on
    // every source from kFirstDimmSource up.
    for (int32_t i = kFirstDimmSource; i < kFontSourceCount; ++i) {
      if (!(disabled & (1u << i))) SetFontSourceState(this, i, 1);
    }
    // Both objects must convert for the migration to count, and 368 is not tried once 366 has
    // failed. The result for QuicksetPool has no influence.
    if (!ConvertStoredObjectByNumber(366) || !ConvertStoredObjectByNumber(368)) migrated = 0;
    ConvertStoredObject(RWCString("QuicksetPool"));
  }
  if (level != 1 || !record) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const HANDLE before = printer_;
  BOOL result = FALSE;
  std::u16string name(GetPrinterName().Data(), GetPrinterName().Length());
  if (!OpenAdministered(name.c_str(), printer_)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The settings are read again only now, with the administrator's handle in printer_. If they are
  // loaded, or the migration succeeded, no defaults are created.
  ReloadPrinterSettings();
  GPrinterSettings* settings = GetPrinterSettings();
  if ((settings && settings->IsLoaded()) || migrated) {
    result = TRUE;
  } else if (MPersistentObject* defaults = CreateDefaultSettings()) {
    if (!migrated) ApplySettings(defaults, 1);
    // The defaults belong to this function and are released once they have been applied.
    zksvc::Drop(defaults);
    // The printer's own device mode, when it has one.
    LoadSettings(nullptr);
  }
  ClosePrinter(printer_);
  printer_ = before;
  return result;
}
