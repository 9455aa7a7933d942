/*
 * Installs drivers and printers through the spooler calls, edits single settings values and lists
 * a printer's output bins. To read a printer, SettingsSession creates a SettingsFactory and a
 * driver server, acquires a SettingsObject through the server and has it load its device mode.
 * OutputBins then walks the configuration of that object. The printer handle belongs to the caller
 * and has to stay open for as long as the session lives.
 */
#include "model/install.h"

#include <memory>

#include "config/paperdev.h"
#include "config/tray.h"
#include "config/valattr.h"
#include "platform/spooler/winspool.h"
#include "platform/win/codepage.h"
#include "services/devmode.h"
#include "services/drvrsrvr.h"
#include "services/drvsrvcs.h"
#include "services/prtident.h"

namespace zkmodel {

namespace {

// Reads the printer's data and makes its device mode; it draws nothing.
class SettingsObject : public GDriverServicesNT {
 public:
  // The handle is borrowed: this class stores it and does not close it.
  explicit SettingsObject(const GPrinterIdentity& identity) : handle_(identity.GetPrinterHandle()) {
    SetNames(identity.GetPrinterName(), identity.GetDriverName(), identity.GetPortName());
  }
  GDriverServices* GetRenderDevice() override { return nullptr; }
  GDriverServices* GetUIDriver() override { return this; }
  void OnPark() override {}
  GPrinterIdentity* GetIdentity() override {
    // Each call makes a new identity from the stored handle and the current names.
    return new GPrinterIdentity(handle_, GetPrinterName(), GetDriverName(), GetPortName(), 0);
  }
  HANDLE GetPrinterHandle() override { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

GDriverServices* SettingsFactory::CreateUIObject(GPrinterIdentity* identity) {
  return new SettingsObject(*identity);
}

bool AddDriver(const std::u16string& name, const std::string& dataFile, const std::u16string& module,
               const std::u16string& uiModule) {
  // The structure takes writable pointers, so the const arguments are copied into locals that live
  // until the call returns. The level 2 passed below has to match DRIVER_INFO_2W.
  std::u16string n = name, environment = u"Linux x86-64", path = zkwin::Utf8ToUtf16(dataFile);
  std::u16string m = module, ui = uiModule;
  DRIVER_INFO_2W info{3, n.data(), environment.data(), m.data(), path.data(), ui.data()};
  return AddPrinterDriverW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)) != FALSE;
}

bool AddPrinter(const std::u16string& name, const std::u16string& driver, const std::u16string& port) {
  std::u16string n = name, d = driver, p = port;
  // Fields not set here stay zero or null.
  PRINTER_INFO_2W info{};
  info.pPrinterName = n.data();
  info.pDriverName = d.data();
  info.pPortName = p.data();
  HANDLE added = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  if (!added) return false;
  // Only the handle is closed; the printer itself stays installed.
  ClosePrinter(added);
  return true;
}

bool SetValue(MPersistentObject* group, uint32_t key, int16_t value) {
  if (!group) return false;
  MPersistentObject* found = group->FindByKey(key);
  // The kind is checked before the cast below, and an object of another kind under this key is
  // left unchanged.
  if (found && !found->IsKindOf(GValueAttribute::kClassId)) return false;
  if (found) {
    static_cast<GValueAttribute*>(found)->SetValue(value);
  } else {
    group->Add(new GValueAttribute(value, key));
  }
  return true;
}

std::vector<OutputBin> OutputBins(GDriverServicesNT& object) {
  std::vector<OutputBin> bins;
  MPersistentObject* configuration = object.GetPrinterConfiguration();
  MPersistentObject* units = configuration ? configuration->FindByKey(90) : nullptr;
  std::unique_ptr<GCompositeIterator> it(units && units->IsComposite() ? units->CreateIterator() : nullptr);
  while (it && it->Advance()) {
    auto* unit = dynamic_cast<GPaperHandlingDevice*>(it->Current());
    // Skips whatever is not an installed output unit. Two installed units with 2 and 3 bins give 5
    // entries, and an uninstalled one adds none; equal codes are not merged.
    if (!unit || unit->GetKind() != GPaperHandlingDevice::kOutput || !unit->IsInstalled()) continue;
    std::unique_ptr<GCompositeIterator> members(unit->CreateIterator());
    while (members && members->Advance()) {
      MPersistentObject* child = members->Current();
      if (!child || !child->IsKindOf(GBin::kClassId)) continue;
      const auto* bin = static_cast<const GBin*>(child);
      bins.push_back({bin->GetBinId(), bin->GetName()->Data()});
    }
  }
  return bins;
}

std::vector<OutputBin> OutputBins(const std::u16string& printer) {
  std::u16string name = printer;
  HANDLE handle = nullptr;
  if (!OpenPrinterW(name.data(), &handle, nullptr)) return {};
  std::vector<OutputBin> bins;
  {
    // The inner scope ends the session before ClosePrinter, because its driver object still holds
    // the handle. The bins own copies of their names and outlive both.
    SettingsSession session(handle);
    if (session.Object()) bins = OutputBins(*session.Object());
  }
  ClosePrinter(handle);
  return bins;
}

// The factory registers itself as the process's services before the
// server asks for the object.
SettingsSession::SettingsSession(HANDLE printer)
    : factory_(new SettingsFactory), server_(new GDriverServer) {
  services_ = server_->AcquireUIObject(new GPrinterIdentity(printer, RWWString(), 0), handle_);
  object_ = dynamic_cast<GDriverServicesNT*>(services_);
  // Settings are set only when the device mode loads; otherwise Object() answers null even though
  // an object was acquired.
  if (object_ && object_->UseDevMode(nullptr)) settings_ = object_->GetPrinterSettings();
}

SettingsSession::~SettingsSession() {
  // Tests services_ rather than settings_, so an object whose data did not load is released too.
  // The release comes first because it needs the server, and the factory that made the object is
  // deleted last.
  if (services_) server_->ReleaseUIObject(handle_);
  server_->ClearTables();
  server_->DropSpares();
  delete server_;
  delete factory_;
}

}  // namespace zkmodel
