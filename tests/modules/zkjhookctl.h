// The control block of the test job-hook modules (zkjhook32.so with every
// entry, zkjhookbasic.so without "ksBeginJobEx"): the tests set the token
// the module hands out and read back what it was called with.
#pragma once

#include <cstdint>

struct ZkJobHookControl {
  uint32_t token;  // what a begin entry answers
  int beginCalls, beginExCalls, endPageCalls, endJobCalls;
  char16_t texts[3][64];  // the begin entry's texts (ksBeginJob: texts[1] only)
  char16_t outputs[2][64];  // the two output names
  void* record;
  uint32_t pageToken;
  uint8_t pageRecord[16];
  uint32_t endToken, endSuccess;
};

using ZkJobHookControlFn = ZkJobHookControl* (*)();
