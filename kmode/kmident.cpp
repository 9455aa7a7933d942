#include "kmode/kmident.h"

#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/spooler/winspool.h"
#include "platform/win/winerror.h"

namespace {

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool SameIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

RWWString Text(const WCHAR* text) { return text ? RWWString(text) : RWWString(); }

}  // namespace

GPrinterIdentity KMPrinterIdentity(HANDLE printer, const RWWString& printerName, int32_t value) {
  RWWString name = printerName;
  RWWString driver, port;
  DWORD needed = 0;
  if (printer && !EngGetPrinter(printer, 2, nullptr, 0, &needed) &&
      EngGetLastError() == ERROR_INSUFFICIENT_BUFFER && needed >= sizeof(PRINTER_INFO_2W)) {
    std::vector<BYTE> record(needed);
    if (EngGetPrinter(printer, 2, record.data(), needed, &needed)) {
      const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(record.data());
      const RWWString engineName = Text(info->pPrinterName);
      if (!name.Length() || !SameIgnoringCase(name.View(), engineName.View())) name = engineName;
      driver = Text(info->pDriverName);
      port = Text(info->pPortName);
    }
  }
  return GPrinterIdentity(printer, name, driver, port, value);
}
