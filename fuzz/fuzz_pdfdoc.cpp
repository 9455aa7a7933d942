/*
 * Passes the fuzzer's bytes to ZkFuzzPdfDocument and returns 0 whatever the outcome.
 */
#include "harness/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZkFuzzPdfDocument(data, size);
  return 0;
}
