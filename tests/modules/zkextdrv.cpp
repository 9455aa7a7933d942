// A driver extension for the extension manager's tests: its info, trays,
// bins, settings block and event data are what the control block says.
#include <cstring>

#include "zkextctl.h"

namespace {

ZkExtDriverControl g_control{};
// One buffer serves trays and bins alike: each Layout call overwrites the list handed out before
// it.
alignas(8) uint8_t g_list[8192];

// Lays the groups out as the driver reads them: a header, then its entries.
const void* Layout(const ZkExtListGroup* groups, uint16_t count, bool bins) {
  // Groups of one and two entries come out as header, entry, header, entry, entry. There is no end
  // mark, so a reader must step by the counts.
  uint8_t* at = g_list;
  for (uint16_t g = 0; g < count; ++g) {
    ZKExtGroupHeader header{groups[g].name, groups[g].count, 0};
    std::memcpy(at, &header, sizeof header);
    at += sizeof header;
    for (uint16_t e = 0; e < groups[g].count && e < 8; ++e) {
      const ZkExtListEntry& entry = groups[g].entries[e];
      if (bins) {
        ZKExtBinEntry bin{entry.name, entry.number, 0, entry.pjl};
        std::memcpy(at, &bin, sizeof bin);
        at += sizeof bin;
      } else {
        ZKExtTrayEntry tray{entry.name, entry.number, entry.code};
        std::memcpy(at, &tray, sizeof tray);
        // Tray and bin entries are separate types, so each branch advances by the size of its own.
        at += sizeof tray;
      }
    }
  }
  return g_list;
}

// Lets the count disagree with the list: two groups laid out with reportedGroups at 9 are
// announced as 9.
uint16_t Count(uint16_t count) { return g_control.reportedGroups ? g_control.reportedGroups : count; }

uint16_t GetInfo(ZKExtInfo* info, uint32_t) {
  // A non-zero result returns before the caller's info is touched.
  if (g_control.infoResult) return g_control.infoResult;
  *info = g_control.info;
  return 0;
}

uint16_t GetTrays(const void** list, uint16_t* count, uint32_t) {
  *list = Layout(g_control.trays, g_control.trayGroupCount, false);
  *count = Count(g_control.trayGroupCount);
  return 0;
}

uint16_t GetBins(const void** list, uint16_t* count, uint32_t) {
  *list = Layout(g_control.bins, g_control.binGroupCount, true);
  *count = Count(g_control.binGroupCount);
  return 0;
}

// The result is the running count, so the first call already returns 1.
uint16_t OnRegistered() { return static_cast<uint16_t>(++g_control.registered); }
uint16_t OnUnregistered() { return static_cast<uint16_t>(++g_control.unregistered); }

uint16_t GetDefaultSettings(const void** data, uint16_t* length) {
  *data = g_control.defaults;
  *length = g_control.defaultsLength;
  return 0;
}

uint16_t Initialize(ZKDrvQueryInterfaceFn query, uint32_t* mask, void* manager) {
  ++g_control.initialized;
  g_control.queryInterface = query;
  g_control.manager = manager;
  *mask = g_control.mask;
  // The mask has been written by now, even when the result is not 0.
  return g_control.initializeResult;
}

uint16_t Terminate(void*) { return static_cast<uint16_t>(++g_control.terminated); }

uint16_t Event(uint32_t bit, void** data, uint16_t* length, void* manager) {
  // The log keeps the first 32 events; later ones are still answered.
  if (g_control.eventCount < 32) g_control.events[g_control.eventCount++] = bit;
  // The query function is the one Initialize stored, so nothing is asked before that call.
  if (g_control.valueId != 0 && g_control.queryInterface) {
    ZKDrvServices services{};
    if (g_control.queryInterface(ZKDRV_SERVICES_VERSION, &services) == 0) {
      g_control.valueResult = services.GetValue(g_control.valueId, &g_control.value, manager);
    }
  }
  // The first answer with the same bit wins. Its data points into the static control block, which
  // is why FreeData has only to count.
  for (int i = 0; i < g_control.answerCount; ++i) {
    if (g_control.answers[i].bit == bit) {
      *data = g_control.answers[i].data;
      *length = g_control.answers[i].length;
      return 0;
    }
  }
  // Without a match, data and length stay as the caller left them.
  return 1;
}

void FreeData(void*, void*) { ++g_control.freed; }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) ZkExtDriverControl* ZkExtDriver() { return &g_control; }

__attribute__((visibility("default"))) uint16_t ZKExt_QueryInterface(uint32_t version, void* table) {
  // A set queryResult refuses every version, not just 0, and leaves the table unwritten.
  if (g_control.queryResult) return g_control.queryResult;
  // The version decides which type table is written as, so the caller must pass the matching one.
  // Versions other than 0 and 2 get 5.
  if (version == 0) {
    auto* t = static_cast<ZKExtTable0*>(table);
    *t = ZKExtTable0{&GetInfo, &GetTrays, &GetBins, &OnRegistered, &OnUnregistered,
                     g_control.hasDefaults ? &GetDefaultSettings : nullptr};
    return 0;
  }
  if (version == 2) {
    *static_cast<ZKExtTable2*>(table) = ZKExtTable2{&Initialize, &Terminate, &Event, &FreeData};
    return 0;
  }
  return 5;
}

}
