/*
 * Maps class ids and class names to creation functions in one heap object that is made on demand
 * and deleted once both maps are empty. Registration fills both maps; lookups by id use one and
 * lookups by name the other, so the two can disagree. One mutex guards the object and its pointer,
 * and creation functions run after it is released.
 */
#include "rw/factory.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "rw/collect.h"

namespace {

// Both maps hold the whole triple. After registering (A, 5, "X") and then (B, 5, "Y"), id 5
// creates with A, while "Y" creates with B and still reports id 5.
struct Entry {
  RWCreateFunction create;
  RWClassID id;
  RWStringID name;
};

// Two maps stand in for the one hash set of id and name entries; the
// first registration of an id or of a name wins, separately.
struct Factory {
  std::unordered_map<RWClassID, Entry> byId;
  std::unordered_map<std::string, Entry> byName;
  bool Empty() const { return byId.empty() && byName.empty(); }
};

// Never destroyed: classes unregister from static destructors in any order.
// It lives in static storage, not on the heap, so that a library unloaded
// with it leaves no block behind.
std::mutex& InstanceLock() {
  alignas(std::mutex) static unsigned char storage[sizeof(std::mutex)];
  static std::mutex* lock = new (storage) std::mutex;
  return *lock;
}

Factory* g_factory = nullptr;

Factory& Instance() {
  if (!g_factory) g_factory = new Factory;
  return *g_factory;
}

// The caller must hold the lock. Erasing the last id leaves the object alive while a name is still
// registered, and the other way round.
void DestroyIfEmpty() {
  if (g_factory && g_factory->Empty()) {
    delete g_factory;
    g_factory = nullptr;
  }
}

}  // namespace

void RWFactoryRegister(RWCreateFunction create, RWClassID id, const RWStringID& name) {
  std::lock_guard<std::mutex> guard(InstanceLock());
  Factory& f = Instance();
  f.byId.try_emplace(id, Entry{create, id, name});
  f.byName.try_emplace(name.Std(), Entry{create, id, name});
}

void RWFactoryUnregister(RWClassID id) {
  std::lock_guard<std::mutex> guard(InstanceLock());
  // Instance() makes a factory when none exists, so an unknown id needs no special case;
  // DestroyIfEmpty then deletes that empty object again.
  Instance().byId.erase(id);
  DestroyIfEmpty();
}

void RWFactoryUnregisterStringId(const RWStringID& name) {
  std::lock_guard<std::mutex> guard(InstanceLock());
  Instance().byName.erase(name.Std());
  DestroyIfEmpty();
}

RWCollectable* RWFactoryCreate(RWClassID id) {
  RWCreateFunction create = nullptr;
  {
    std::lock_guard<std::mutex> guard(InstanceLock());
    if (g_factory) {
      auto it = g_factory->byId.find(id);
      if (it != g_factory->byId.end()) create = it->second.create;
    }
  }
  // Called outside the lock: the mutex is not recursive, so a creation function that itself used
  // the factory would deadlock.
  return create ? create() : nullptr;
}

RWCollectable* RWFactoryCreateByStringId(const RWStringID& name) {
  RWCreateFunction create = nullptr;
  {
    std::lock_guard<std::mutex> guard(InstanceLock());
    if (g_factory) {
      auto it = g_factory->byName.find(name.Std());
      if (it != g_factory->byName.end()) create = it->second.create;
    }
  }
  return create ? create() : nullptr;
}

RWStringID RWClassIdToStringId(RWClassID id) {
  std::lock_guard<std::mutex> guard(InstanceLock());
  if (g_factory) {
    auto it = g_factory->byId.find(id);
    if (it != g_factory->byId.end()) return it->second.name;
  }
  return RWStringID("NoID");
}

RWClassID RWStringIdToClassId(const RWStringID& name) {
  std::lock_guard<std::mutex> guard(InstanceLock());
  if (g_factory) {
    auto it = g_factory->byName.find(name.Std());
    if (it != g_factory->byName.end()) return it->second.id;
  }
  return RW_NO_CLASS;
}

std::vector<RWClassID> RWFactoryClassIds() {
  std::vector<RWClassID> ids;
  {
    std::lock_guard<std::mutex> guard(InstanceLock());
    if (g_factory) {
      ids.reserve(g_factory->byId.size());
      for (const auto& entry : g_factory->byId) ids.push_back(entry.first);
    }
  }
  // The hash map yields ids in no particular order. The vector is a private copy, so sorting it
  // needs no lock.
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool RWFactoryExists() {
  std::lock_guard<std::mutex> guard(InstanceLock());
  return g_factory != nullptr;
}
