// A configuration library for the tests, standing in for the maker's
// ZKCDMC32: features and answers come from its control block.
#include <cstddef>
#include <cstring>
#include <string_view>

#include "zkcdmcctl.h"

namespace {

// Starts zeroed: until a test fills it in, the numeric answers are 0 and the texts are empty.
ZkDmcControl g_control{};
// A view, not a copy: the path given to DMCSetContext must stay alive and unchanged until the last
// DMCGet that relies on it.
std::u16string_view g_context;
const char16_t* g_list = nullptr;
std::size_t g_next = 0;

void Copy(char16_t* to, std::size_t room, std::u16string_view from) {
  if (!to || room == 0) return;
  std::size_t n = 0;
  // Stops one short of room to leave space for the terminator, so a buffer of 64 keeps at most 63
  // units and longer text is cut.
  for (; n + 1 < room && n < from.size(); ++n) to[n] = from[n];
  to[n] = 0;
}

// Fills the whole buffer: the text, its terminator when there is room,
// then marks; a text as long as the buffer gets no terminator.
void Fill(char16_t* to, uint32_t size, std::u16string_view from) {
  if (!to) return;
  // With size 5 the text "A4" becomes A, 4, terminator, ~, ~. The marks show a caller that reads
  // past the terminator.
  for (uint32_t i = 0; i < size; ++i) to[i] = i < from.size() ? from[i] : u'~';
  if (from.size() < size) to[from.size()] = 0;
}

}  // namespace

#define ZK_EXPORT extern "C" __attribute__((visibility("default")))

ZK_EXPORT ZkDmcControl* ZkDmc() { return &g_control; }

ZK_EXPORT int32_t DMCStartConfig(const char16_t* printer, int32_t mode, const char16_t* context, int32_t) {
  ++g_control.starts;
  Copy(g_control.startedFor, ZkDmcControl::kTexts, printer ? printer : u"");
  g_control.startMode = mode;
  Copy(g_control.startContext, ZkDmcControl::kTexts, context ? context : u"");
  return g_control.startAnswer;
}

ZK_EXPORT int32_t DMCEndConfig() { return ++g_control.ends; }

ZK_EXPORT int32_t DMCSetContext(const char16_t* path) {
  g_context = path ? std::u16string_view(path) : std::u16string_view();
  // The context is kept even when no feature matches; a later DMCGet then returns 0 and leaves the
  // buffer alone.
  for (const auto& feature : g_control.feature)
    if (g_context == feature) return 1;
  return 0;
}

ZK_EXPORT int32_t DMCGet(int32_t, char16_t* buffer, uint32_t size) {
  ++g_control.gets;
  g_control.getSize = size;
  // Has to be looked at before Fill, which overwrites the last unit.
  g_control.getTerminated = buffer && size > 0 && buffer[size - 1] == 0;
  for (int i = 0; i < ZkDmcControl::kFeatures; ++i) {
    if (g_context == g_control.feature[i]) {
      Fill(buffer, size, g_control.value[i]);
      return 1;
    }
  }
  return 0;
}

ZK_EXPORT int32_t DMCEnumFeatures(const char16_t* section, char16_t* buffer, uint32_t size) {
  g_control.featuresSize = size;
  const std::u16string_view name = section ? section : u"";
  if (name == u"physical") {
    Fill(buffer, size, g_control.physical);
    return g_control.physicalAnswer;
  }
  // Any section other than "physical", null included, gets the printing list.
  Fill(buffer, size, g_control.printing);
  return g_control.printingAnswer;
}

// The next comma-separated token of list; a new list starts again.
ZK_EXPORT int32_t DMCEnumListToken(char16_t* item, uint32_t size, const char16_t* list) {
  ++g_control.tokens;
  g_control.tokenSize = size;
  // Lists are told apart by address, not content: the same pointer goes on from g_next.
  if (list != g_list) {
    g_list = list;
    g_next = 0;
  }
  const std::u16string_view text = list ? list : u"";
  // For "a,b" the calls give a, then b with g_next at 4, then 0. Forgetting the list here lets the
  // same pointer start over.
  if (g_next >= text.size()) {
    g_list = nullptr;
    return 0;
  }
  std::size_t end = text.find(u',', g_next);
  if (end == std::u16string_view::npos) end = text.size();
  Fill(item, size, text.substr(g_next, end - g_next));
  g_next = end + 1;
  return 1;
}

ZK_EXPORT int32_t DMCGetNamedFeatureAttribute(const char16_t* feature, const char16_t* attribute, char16_t* buffer,
                                              uint32_t size) {
  // Noted before the names are checked, so a refused request leaves its size too.
  g_control.attributeSize = size;
  if (std::u16string_view(feature ? feature : u"") != u"printing/PrintColorAsGray" ||
      std::u16string_view(attribute ? attribute : u"") != u"lock") {
    return 0;
  }
  Fill(buffer, size, g_control.lock);
  return 1;
}
