// The memory step of the memory-exhaustion handler.
#include "services/drvrsrvr.h"
#include "services/newhndlr.h"
#include "services/osfactry.h"

// A nonzero answer from FreeMemory ends the step; otherwise shutdown begins, if there is a server,
// before the critical error is reported.
int32_t FreeDriverMemory() {
  GDriverServer* server = GetDriverServer();
  if (server) {
    if (const int32_t freed = server->FreeMemory()) return freed;
    server->BeginShutdown();
  }
  ReportCriticalError(kCriticalShutdown, kErrorMemoryExhausted, "gbnewhnd", __LINE__, "");
  return 0;
}
