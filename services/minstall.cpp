/*
 * Decides from one registry value whether a printer's installer module is loaded, and pairs its
 * start with its stop. The derived constructor sets the module path and then runs CheckAndStart,
 * which calls back into the virtual Start; this has to wait until the derived part exists, since
 * Start is pure in the base. On the way down the derived destructor calls Stop, which releases the
 * module and clears the loaded flag, so Unload in the base destructor finds nothing left to do.
 */
#include "services/minstall.h"

#include "services/osfactry.h"

const char16_t GUpdateRequestLoader::kPrintersKey[] =
    u"System\\CurrentControlSet\\Control\\Print\\Printers\\";
const char16_t GUpdateRequestLoader::kRequestValue[] = u"ZkrdbUpdateRequest";

namespace {

// Passed as the default of the registry read, so a stored 0xFFFFFFFF counts as absent too, and an
// absent value asks for an update.
constexpr uint32_t kNoValue = 0xFFFFFFFFu;

bool NamesOnePrinter(const RWWString& name) {
  if (name.IsEmpty()) return false;
  for (char16_t c : name.View())
    if (c == u'\\' || c == u'/' || c == 0) return false;
  return true;
}

}  // namespace

GUpdateRequestLoader::GUpdateRequestLoader(const RWWString& printerName, uintptr_t value)
    : printerName_(printerName), value_(value) {}

GUpdateRequestLoader::~GUpdateRequestLoader() { Unload(); }

int32_t GUpdateRequestLoader::IsBusy() { return 0; }

int32_t GUpdateRequestLoader::SetBusy(int32_t) { return 1; }

void GUpdateRequestLoader::CheckAndStart() {
  if (loaded_ || !NamesOnePrinter(printerName_)) return;
  GOSFactory* factory = GetOSFactory();
  if (!factory) return;
  RWWString key(kPrintersKey);
  key.Append(printerName_);
  // Without this test a printer that has no key would read as kNoValue, and the absent value would
  // start the installer.
  if (!factory->HKLMKeyExists(key)) return;
  key.Append(u"\\PrinterDriverData");
  const uint32_t request = factory->ReadHKLMDword(key, RWWString(kRequestValue), kNoValue);
  if ((request != kNoValue && request != 1) || IsBusy()) return;
  SetBusy(1);
  module_ = modulePath_.IsEmpty() ? nullptr : LoadLibraryW(modulePath_.Data());
  if (module_) {
    const int32_t started = Start();
    if (started == 0 || started == 1) {
      // The flag is what makes the destructor call Stop, so a start that failed is not followed by
      // "KillMiniInstaller".
      loaded_ = 1;
      return;
    }
    // Start may have let the module go itself.
    if (module_) FreeLibrary(module_);
    module_ = nullptr;
  }
  SetBusy(0);
}

void GUpdateRequestLoader::Unload() {
  if (!loaded_) return;
  ClearLoaded();
}

void GUpdateRequestLoader::ClearLoaded() {
  if (module_) FreeLibrary(module_);
  module_ = nullptr;
  loaded_ = 0;
}

GMiniInstaller::GMiniInstaller(const RWWString& printerName, void* printer)
    : GUpdateRequestLoader(printerName, reinterpret_cast<uintptr_t>(printer)) {
  if (GOSFactory* factory = GetOSFactory()) {
    RWWString path = factory->GetModuleDirectory();
    path.Append(u"\\ZKMINST.DLL");
    SetModulePath(path);
  }
  CheckAndStart();
}

GMiniInstaller::~GMiniInstaller() {
  if (IsLoaded()) Stop();
}

int32_t GMiniInstaller::Call(const char* entry) {
  auto function = reinterpret_cast<GMiniInstallerEntryFn>(GetProcAddress(GetModule(), entry));
  if (!function) return -1;
  void* printer = reinterpret_cast<void*>(GetValue());
  if (printer) return function(printer, nullptr, 1);
  if (GetPrinterName().IsEmpty()) return -1;
  return function(nullptr, GetPrinterName().Data(), 1);
}

int32_t GMiniInstaller::Start() { return Call("InitializeMiniInstaller"); }

int32_t GMiniInstaller::Stop() {
  const int32_t result = GetModule() ? Call("KillMiniInstaller") : -1;
  ClearLoaded();
  return result;
}
