// The control block of the test configuration library (zkcdmc32.so, the
// maker's ZKCDMC32): what it answers, and what it was asked.
#pragma once

#include <cstdint>

struct ZkDmcControl {
  static constexpr int kTexts = 64;
  static constexpr int kFeatures = 8;
  // Answers.
  int32_t startAnswer;                 // DMCStartConfig
  int32_t physicalAnswer;              // DMCEnumFeatures of "physical"
  int32_t printingAnswer;              // of "printing"
  char16_t physical[256];              // the sections' feature lists, comma separated
  char16_t printing[256];
  char16_t feature[kFeatures][kTexts];  // "printing/PaperSize" ...
  char16_t value[kFeatures][kTexts];    // DMCGet's answer in that context
  char16_t lock[kTexts];                // the "lock" attribute of printing/PrintColorAsGray
  // What was asked.
  int starts, ends, gets, tokens;
  char16_t startedFor[kTexts];
  int32_t startMode;
  char16_t startContext[kTexts];
  uint32_t getSize, featuresSize, tokenSize, attributeSize;  // buffer sizes given
  bool getTerminated;  // the buffer DMCGet got ended with a terminator
};

using ZkDmcControlFn = ZkDmcControl* (*)();
