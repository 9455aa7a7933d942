// The kernel-mode accessors of the framework's per-thread states: they
// replace the weak user-mode ones (rw/thrstate.h) in libZKGR2.so. Each
// state is a slot of the runtime's per-thread table; its values are made
// on a thread's first use and deleted, every thread's, when the runtime
// shuts down. From then until the library starts again there are none:
// the accessors answer null.
#include "kmode/zkgr2_thread.h"

#include <new>

#include "filters/pcdisk.h"
#include "jobstream/font.h"
#include "kmode/kmruntime.h"
#include "rw/rwtable.h"
#include "rw/thrstate.h"

namespace {

template <typename T>
void DeleteState(T* value) {
  delete value;
}

// The font handles kept go back before the list goes.
template <>
void DeleteState(GFreedFontHandles* value) {
  value->Close();
  delete value;
}

template <typename T>
T* MakeState() {
  return new (std::nothrow) T();
}

template <>
GFreedFontHandles* MakeState() {
  auto* value = new (std::nothrow) GFreedFontHandles();
  if (value) value->state = GFreedFontHandles::kOpen;
  return value;
}

template <typename T>
class StateSlot final : public KMThreadSlot {
 public:
  // The current thread's value, made on its first use; null when it
  // cannot be made.
  T* Value() {
    if (const uintptr_t value = Get()) return reinterpret_cast<T*>(value);
    T* made = MakeState<T>();
    if (!made) return nullptr;
    if (!KMStoreThreadValue(Slot(), reinterpret_cast<uintptr_t>(made))) {
      DeleteState(made);
      return nullptr;
    }
    return made;
  }

 protected:
  uintptr_t NewValue() override { return reinterpret_cast<uintptr_t>(MakeState<T>()); }
  uintptr_t DeleteValue(uintptr_t value) override {
    if (value) DeleteState(reinterpret_cast<T*>(value));
    return 0;
  }
};

// The slots exist from start-up to shutdown only, each made with a fresh
// number.
struct Slots {
  StateSlot<RWSpareTables> spareTables;
  StateSlot<RWInputErrors> inputErrors;
  StateSlot<std::vector<std::string>> openingStores;
  StateSlot<GFreedFontHandles> fontHandles;
};
alignas(Slots) unsigned char g_storage[sizeof(Slots)];
Slots* g_slots = nullptr;

void CloseThreadStates() {
  Slots* slots = g_slots;
  g_slots = nullptr;
  if (!slots) return;
  slots->spareTables.DestroyAll();
  slots->inputErrors.DestroyAll();
  slots->openingStores.DestroyAll();
  slots->fontHandles.DestroyAll();
  slots->~Slots();
}

}  // namespace

void KMOpenThreadStates() {
  if (!g_slots && KMAtExit(&CloseThreadStates) == 0) g_slots = new (g_storage) Slots;
}

RWSpareTables* RWThreadSpareTables() { return g_slots ? g_slots->spareTables.Value() : nullptr; }
RWInputErrors* RWThreadInputErrors() { return g_slots ? g_slots->inputErrors.Value() : nullptr; }
std::vector<std::string>* GThreadOpeningStores() { return g_slots ? g_slots->openingStores.Value() : nullptr; }
GFreedFontHandles* GThreadFreedFontHandles() { return g_slots ? g_slots->fontHandles.Value() : nullptr; }
