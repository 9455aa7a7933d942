/*
 * Passes the fuzzer's bytes to ZkFuzzZlibStream and returns 0 whatever the outcome.
 */
#include "harness/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZkFuzzZlibStream(data, size);
  return 0;
}
