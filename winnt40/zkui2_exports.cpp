// The plain C names libZKUI2.so exports (NT 4.0 driver model).
#define ZKUI_USER_MODE 0
#include "winnt40/zkuiexp.h"
