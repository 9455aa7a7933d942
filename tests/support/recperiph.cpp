#include "support/recperiph.h"

#include "config/enumattr.h"
#include "config/rangeattr.h"
#include "config/valattr.h"

namespace zktest {

uint16_t RecordingPeripheral::Record(const char* handler, const void* object) {
  calls_.push_back({handler, object});
  const auto it = codes_.find(object);
  return it == codes_.end() ? 0 : it->second;
}

std::vector<const void*> RecordingPeripheral::Objects() const {
  std::vector<const void*> objects;
  for (const HandlerCall& call : calls_) objects.push_back(call.object);
  return objects;
}

uint16_t RecordingPeripheral::HandleValueAttribute(GValueAttribute* a) {
  return Record("HandleValueAttribute", a);
}
uint16_t RecordingPeripheral::HandleStringAttribute(GStringAttribute* a) {
  return Record("HandleStringAttribute", a);
}
uint16_t RecordingPeripheral::HandleEnumAttribute(GEnumAttribute* a) {
  return Record("HandleEnumAttribute", a);
}
uint16_t RecordingPeripheral::HandleRangeAttribute(GRangeAttribute* a) {
  return Record("HandleRangeAttribute", a);
}
uint16_t RecordingPeripheral::HandleMedia(GMedia* a) { return Record("HandleMedia", a); }
uint16_t RecordingPeripheral::HandleTray(GTray* a) { return Record("HandleTray", a); }
uint16_t RecordingPeripheral::HandleTransformAttribute(GTransformAttribute* a) {
  return Record("HandleTransformAttribute", a);
}

}  // namespace zktest
