// The control blocks of the test extension modules (zkextdrv.so, a driver
// extension; zkextui.so, its user-interface module and a page module): the
// tests set what the extensions answer and read back what they were
// called with.
#pragma once

#include <cstdint>

#include "services/zkext.h"

struct ZkExtListEntry {
  char name[32];
  uint16_t number;
  uint16_t code;
  char pjl[32];
};

struct ZkExtListGroup {
  char name[32];
  uint16_t count;
  ZkExtListEntry entries[8];
};

struct ZkExtEventAnswer {
  uint32_t bit;
  uint8_t data[16];
  uint16_t length;
};

struct ZkExtDriverControl {
  // Registration.
  ZKExtInfo info;
  uint16_t queryResult;  // the version-0 answer
  uint16_t infoResult;
  uint16_t trayGroupCount;
  ZkExtListGroup trays[4];
  uint16_t binGroupCount;
  ZkExtListGroup bins[4];
  uint16_t reportedGroups;  // when not 0, the group count handed out
  bool hasDefaults;
  uint8_t defaults[64];
  uint16_t defaultsLength;
  int registered, unregistered;
  // Documents.
  uint32_t mask;
  uint16_t initializeResult;
  ZkExtEventAnswer answers[8];
  int answerCount;
  int initialized, terminated, freed;
  uint32_t events[32];
  int eventCount;
  // What Initialize was handed, and a value it asked for at every event
  // (valueId 0: none).
  ZKDrvQueryInterfaceFn queryInterface;
  void* manager;
  uint32_t valueId;
  uint16_t valueResult, value;
};

struct ZkExtUIControl {
  uint32_t interfaceVersion;  // what UI_INTERFACEVERSION answers
  uint16_t pageCount;
  uint16_t pagesResult;
  uint16_t handedPages;  // when not 0, the count the filling call hands back
  uint16_t releaseResult;
  int countCalls, fillCalls, releases;
  ZKDrvQueryInterfaceFn queryInterface;  // handed to the filling call
  void* manager;
};

extern "C" {
using ZkExtDriverControlFn = ZkExtDriverControl* (*)();
using ZkExtUIControlFn = ZkExtUIControl* (*)();
}
