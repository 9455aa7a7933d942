/*
 * Passes the fuzzer's bytes to ZkFuzzPcl5Raster and returns 0 whatever the outcome.
 */
#include "harness/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZkFuzzPcl5Raster(data, size);
  return 0;
}
