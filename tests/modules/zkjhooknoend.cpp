// A test job hook that cannot end a job: no "ksEndJob".
#define ZK_JHOOK_WITHOUT_END 1
#include "zkjhook32.cpp"  // NOLINT: the same module, one entry fewer
