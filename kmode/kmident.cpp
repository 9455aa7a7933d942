/*
 * Builds a printer's identity from the engine's level 2 printer record. SpoolerBlock runs the
 * query through a callback that passes on the buffer, its room and the size needed; a missing
 * handle or record leaves the caller's name with an empty driver and port.
 */
#include "kmode/kmident.h"

#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/spooler/winspool.h"
#include "platform/win/winerror.h"
#include "services/spoolblk.h"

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
  DWORD size = 0;
  auto record = printer ? zksvc::SpoolerBlock(
                              [printer](uint8_t* b, DWORD room, DWORD* needed) {
                                return EngGetPrinter(printer, 2, b, room, needed);
                              },
                              &size, [] { return static_cast<DWORD>(EngGetLastError()); })
                        : nullptr;
  // The size check comes before the cast, so no field is read from a record shorter than the
  // structure.
  if (record && size >= sizeof(PRINTER_INFO_2W)) {
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(record.get());
    const RWWString engineName = Text(info->pPrinterName);
    // A name that differs only in ASCII case keeps the caller's spelling: given "LASER" against
    // the engine's "Laser", "LASER" stays.
    if (!name.Length() || !SameIgnoringCase(name.View(), engineName.View())) name = engineName;
    driver = Text(info->pDriverName);
    port = Text(info->pPortName);
  }
  return GPrinterIdentity(printer, name, driver, port, value);
}
