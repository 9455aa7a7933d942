// A managed file's failed seek, read or write is not reported in kernel
// mode: the operation goes on with what the file layer answered. Compiled
// into libZKGR2.so alone, in place of rw/filemgr.cpp's report.
#include "rw/filemgr.h"

void RWManagedFile::ReportAccess(int) {}
