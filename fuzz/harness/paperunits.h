// Paper-handling units for the device-query body and its tests: a member
// of a unit, and a tray of a given capacity in a member.
#pragma once

#include "config/attrcomp.h"
#include "config/paperdev.h"
#include "config/tray.h"

namespace zkfuzz {

inline GAttributeComposite* AddPaperMember(GPaperHandlingDevice& unit, int16_t key) {
  auto* member = new GAttributeComposite(static_cast<uint32_t>(key));
  unit.AddMember(key, GCountedPtr(member));
  return member;
}

inline GTray* AddTray(GAttributeComposite* member, int16_t id, int32_t capacity) {
  auto* tray = new GTray(RWCString("tray"), id, static_cast<uint32_t>(id));
  tray->SetCapacity(capacity);
  member->Add(tray);
  return tray;
}

}  // namespace zkfuzz
