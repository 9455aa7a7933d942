// RWFactory: the process-wide registry from class id, and separately from
// class name, to the function that makes a new default object of the class.
// The first registration of an id (or a name) wins. The factory exists from
// the first registration until the last class has unregistered.
#pragma once

#include <cstdint>
#include <vector>

#include "rw/cstring.h"
#include "rw/defs.h"

class RWCollectable;
using RWCreateFunction = RWCollectable* (*)();

void RWFactoryRegister(RWCreateFunction create, RWClassID id, const RWStringID& name);
void RWFactoryUnregister(RWClassID id);
void RWFactoryUnregisterStringId(const RWStringID& name);
// A new object of the class, or null when the class is not registered.
RWCollectable* RWFactoryCreate(RWClassID id);
RWCollectable* RWFactoryCreateByStringId(const RWStringID& name);
// The registered name, or "NoID".
RWStringID RWClassIdToStringId(RWClassID id);
// The registered id, or 0x8000.
RWClassID RWStringIdToClassId(const RWStringID& name);
// The ids of the registered classes, ascending.
std::vector<RWClassID> RWFactoryClassIds();
// True while a factory object exists (it is deleted when the last class
// unregisters).
bool RWFactoryExists();
