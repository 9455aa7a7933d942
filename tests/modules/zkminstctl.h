// The control block of the test mini installer (zkminst.so).
#pragma once

#include <cstdint>

struct ZkMiniInstallerControl {
  int32_t initAnswer;  // what InitializeMiniInstaller answers
  int initCalls, killCalls;
  void* printer;  // the arguments of the last call
  char16_t name[64];
  bool named;
  uint32_t flag;
};

using ZkMiniInstallerControlFn = ZkMiniInstallerControl* (*)();
