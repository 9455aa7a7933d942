// The rendering library's face towards the graphics engine: starting and
// stopping the module, the driver-information query and the table of
// guarded graphics entry points. The plain C names the engine finds
// (DllMain, DrvEnableDriver, DrvDisableDriver, DrvQueryDriverInfo) live in
// the shared library's own file and forward here, so that programs that
// link the framework carry no second set of exports.
#pragma once

#include <cstdint>

#include "platform/engine/ddi.h"

namespace zkgr3 {

// Entries in the table handed to the engine.
constexpr ULONG kEntryCount = 28;
constexpr ULONG kDriverVersion = 0x20000;

BOOL LibraryMain(HMODULE module, DWORD reason, PVOID reserved);
BOOL EnableDriver(ULONG engineVersion, ULONG size, DRVENABLEDATA* data);
void DisableDriver();
BOOL QueryDriverInfo(DWORD mode, PVOID buffer, DWORD size, DWORD* needed);
// The table and its count; always succeeds.
const DRVFN* GetDrvFnTable(ULONG& count);

}  // namespace zkgr3
