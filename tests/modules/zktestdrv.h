// The control block of the recording test driver (zktestdrv.so): the tests
// set what the driver does and read back what it was called with.
#pragma once

#include <cstddef>

#include "platform/engine/ddi.h"

struct ZkTestDriverControl {
  // Each entry point appends its name (and a detail) and a ';' to the log.
  char log[16384];
  size_t logLength;
  // Failures to play: the engine index of an entry point that fails
  // (INDEX_LAST for none); DrvEnableDriver fails when set.
  ULONG failIndex;
  BOOL failEnableDriver;
  BOOL malformedTable;  // hands back a table whose count is absurd
  BOOL missingSendPage; // leaves DrvSendPage out of the table
  // What drawing entries answer.
  BOOL drawResult;
  // The surface: a device surface, or an engine bitmap the engine draws on.
  BOOL bitmapSurface;
  ULONG format;
  LONG width, height;
  FLONG hooks;
  LONG bandHeight;  // > 0: the surface is banded with bands of this height
  BOOL endlessBands;  // never reports the last band
  BOOL tellRows;  // tells the engine each band's rows (ZKEngSetBandRows)
  LONG textRows;  // > 0: and rows for strings reaching this far below the band
  // What the driver saw.
  ULONG capsSize, devInfoSize, devmodeBytes;
  HANDLE printer;
  HSURF surface;
  HPALETTE palette;  // the device palette it made
  DWORD jobId;
  BOOL startDocOnDevice;  // DrvStartDoc got the surface of its own device
};

extern "C" using ZkTestDriverControlFn = ZkTestDriverControl* (*)();
