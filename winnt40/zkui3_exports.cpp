// The plain C names libZKUI3.so exports (user-mode driver model).
#define ZKUI_USER_MODE 1
#include "winnt40/zkuiexp.h"
