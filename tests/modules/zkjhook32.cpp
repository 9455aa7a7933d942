// A job-hook module for the tests: records its calls in its control block
// and answers the token the test set.
#include <cstring>

#include "zkjhookctl.h"

namespace {

// Keeps one control block for the whole module: the exported entries write to it and ZkJobHook
// hands out its address. A begin entry stores its strings and the record pointer and answers the
// token set beforehand; the page and end entries store the token they are given, so the two can be
// compared. The counters add up over calls while the other fields hold the latest values, and
// nothing here resets either.
ZkJobHookControl g_control{};

// Copies at most 63 units and always terminates; null gives an empty string. Units behind the
// terminator may still be from an earlier, longer text.
void Keep(char16_t (&into)[64], const char16_t* text) {
  std::size_t n = 0;
  if (text)
    for (; n + 1 < 64 && text[n]; ++n) into[n] = text[n];
  into[n] = 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) ZkJobHookControl* ZkJobHook() { return &g_control; }

__attribute__((visibility("default"))) uint32_t ksBeginJob(const char16_t* text, const char16_t* o1,
                                                           const char16_t* o2, void* record) {
  ++g_control.beginCalls;
  // The single text goes to slot 1, which ksBeginJobEx uses for its second text; slots 0 and 2
  // keep what they held.
  Keep(g_control.texts[1], text);
  Keep(g_control.outputs[0], o1);
  Keep(g_control.outputs[1], o2);
  g_control.record = record;
  return g_control.token;
}

#ifndef ZK_JHOOK_WITHOUT_EX
__attribute__((visibility("default"))) uint32_t ksBeginJobEx(const char16_t* t1, const char16_t* t2,
                                                             const char16_t* t3, const char16_t* o1,
                                                             const char16_t* o2, void* record) {
  ++g_control.beginExCalls;
  Keep(g_control.texts[0], t1);
  Keep(g_control.texts[1], t2);
  Keep(g_control.texts[2], t3);
  Keep(g_control.outputs[0], o1);
  Keep(g_control.outputs[1], o2);
  g_control.record = record;
  return g_control.token;
}
#endif

__attribute__((visibility("default"))) uint32_t ksEndPage(uint32_t token, void* page) {
  ++g_control.endPageCalls;
  g_control.pageToken = token;
  // Reads a fixed 16 bytes, so page must point to at least that many.
  std::memcpy(g_control.pageRecord, page, sizeof g_control.pageRecord);
  return 1;
}

#ifndef ZK_JHOOK_WITHOUT_END
__attribute__((visibility("default"))) uint32_t ksEndJob(uint32_t token, uint32_t success) {
  ++g_control.endJobCalls;
  g_control.endToken = token;
  g_control.endSuccess = success;
  return 1;
}
#endif

}
