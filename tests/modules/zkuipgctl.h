// The control block of the test page extension (zkuipages.so): what its
// UI_INITIALIZE answers call by call, and what it was called with.
#pragma once

#include <cstdint>

struct ZkUIPagesControl {
  // Answers of UI_INITIALIZE in call order (0 after the last).
  uint16_t answers[16];
  uint32_t codes[16];  // the codes it was called with
  uint32_t initializeCalls;
  uint32_t destroyCalls;
  uint32_t configCalls;
  uint16_t configAnswer;
  void* self;               // the module's handle, for its page descriptors
  uint32_t messages;        // messages its page procedure saw
};

extern "C" ZkUIPagesControl* ZkUIPagesControlBlock();
