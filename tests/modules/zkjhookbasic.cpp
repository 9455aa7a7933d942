// The test job hook of an older kind: no "ksBeginJobEx".
#define ZK_JHOOK_WITHOUT_EX 1
#include "zkjhook32.cpp"  // NOLINT: the same module, one entry fewer
