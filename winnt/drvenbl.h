// The rendering library's face towards the graphics engine: starting and
// stopping the module, the driver-information query and the table of
// guarded graphics entry points. The plain C names the engine finds
// (DllMain, DrvEnableDriver, DrvDisableDriver, DrvQueryDriverInfo) live in
// the shared library's own file and forward here, so that programs that
// link the framework carry no second set of exports.
#pragma once

#include <cstdint>

#include "platform/engine/ddi.h"

class GPrinterIdentity;
class GRenderOSFactoryNT;
class RWWString;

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

// The kernel-mode library's start over services it made itself (kept, as
// given, from then on): the same steps, the services keep the engine's own
// version, and the table leaves out DrvStretchBltROP and
// DrvQueryPerBandInfo, which that engine does not call.
constexpr ULONG kKernelEntryCount = 26;
BOOL EnableKernelDriver(ULONG engineVersion, ULONG size, DRVENABLEDATA* data,
                        GRenderOSFactoryNT* services);
const DRVFN* GetKernelDrvFnTable(ULONG& count);

// How DrvEnablePDEV makes the printer's identity (printer handle, device
// name, the engine's device as a number, and the engine's device itself,
// which the device learns only once it is made); null: from the spooler.
using IdentityMaker = GPrinterIdentity* (*)(HANDLE printer, const RWWString& name, int32_t value,
                                            HDEV hdev);
void SetIdentityMaker(IdentityMaker maker);

}  // namespace zkgr3
