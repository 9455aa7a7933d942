/*
 * Provides counting semaphores behind handles, and thread slots that hold one pointer per thread.
 * Semaphore calls look the handle up in a shared table, then work under the semaphore's own mutex.
 * Slots are allocated in a process-wide table, while the values lie in thread-local storage and
 * are matched to the table by generation.
 */
#include "platform/win/winsync.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/win/winerror.h"

namespace {

// The mutex guards count, which stays between 0 and maximum.
struct Semaphore {
  std::mutex mutex;
  std::condition_variable available;
  LONG count;
  LONG maximum;
};

// Live semaphores by handle. A waiter holds its own reference, so a close
// while it waits does not free the object under it.
struct SemaphoreTable {
  std::mutex mutex;
  std::unordered_map<HANDLE, std::shared_ptr<Semaphore>> live;
};

SemaphoreTable& Semaphores() {
  static SemaphoreTable* table = new SemaphoreTable;  // outlives static destruction
  return *table;
}

// Answers a shared reference and drops the table lock, so a long wait on one semaphore does not
// hold up calls on others.
std::shared_ptr<Semaphore> Find(HANDLE handle) {
  SemaphoreTable& table = Semaphores();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.live.find(handle);
  return it == table.live.end() ? nullptr : it->second;
}

}  // namespace

HANDLE CreateSemaphoreW(void* attributes, LONG initial, LONG maximum, LPCWSTR name) {
  // Named semaphores and security attributes are refused, not ignored.
  if (attributes || name || maximum <= 0 || initial < 0 || initial > maximum) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto semaphore = std::make_shared<Semaphore>();
  semaphore->count = initial;
  semaphore->maximum = maximum;
  // The handle is the object's address, read before the move below empties the pointer.
  HANDLE handle = semaphore.get();
  SemaphoreTable& table = Semaphores();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.live.emplace(handle, std::move(semaphore));
  return handle;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  std::shared_ptr<Semaphore> s = Find(handle);
  if (!s) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  std::unique_lock<std::mutex> lock(s->mutex);
  // Both waits test the count again after each wake-up, so a spurious one or a count taken by
  // another thread does not pass. With 0 milliseconds the count is still tested once.
  if (milliseconds == INFINITE) {
    s->available.wait(lock, [&] { return s->count > 0; });
  } else if (!s->available.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                    [&] { return s->count > 0; })) {
    return WAIT_TIMEOUT;
  }
  --s->count;
  return WAIT_OBJECT_0;
}

BOOL ReleaseSemaphore(HANDLE handle, LONG count, LPLONG previous) {
  std::shared_ptr<Semaphore> s = Find(handle);
  if (!s || count <= 0) {
    SetLastError(s ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    // Written as a subtraction so that it cannot overflow. With maximum 5 and count 3, releasing 3
    // is refused because 3 > 2, and the count stays 3.
    if (count > s->maximum - s->count) {
      SetLastError(ERROR_TOO_MANY_POSTS);
      return FALSE;
    }
    if (previous) *previous = s->count;
    s->count += count;
  }
  // One release may let several waiters through; those that find the count at 0 go back to
  // waiting.
  s->available.notify_all();
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  SemaphoreTable& table = Semaphores();
  std::lock_guard<std::mutex> lock(table.mutex);
  // Drops only the table's reference; the object is freed when the last thread still using it lets
  // go.
  if (table.live.erase(handle) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// ------------------------------------------------------------ thread slots

namespace {

constexpr DWORD kSlotCount = 1088;

// A slot's generation changes when it is freed, so that values stored
// before are no longer seen after it is allocated again.
struct SlotTable {
  std::mutex mutex;
  std::array<bool, kSlotCount> used{};
  // Atomic because TlsGetValue and TlsSetValue read it after IsAllocated has released the mutex.
  std::array<std::atomic<uint32_t>, kSlotCount> generation{};
};

SlotTable& Slots() {
  static SlotTable* table = new SlotTable;
  return *table;
}

// Everything starts at zero, so a slot this thread has never set reads as null whether or not the
// generations match.
struct ThreadSlots {
  std::array<void*, kSlotCount> value{};
  std::array<uint32_t, kSlotCount> generation{};
};

thread_local ThreadSlots threadSlots;

bool IsAllocated(DWORD index) {
  if (index >= kSlotCount) return false;
  SlotTable& table = Slots();
  std::lock_guard<std::mutex> lock(table.mutex);
  return table.used[index];
}

}  // namespace

DWORD TlsAlloc() {
  SlotTable& table = Slots();
  std::lock_guard<std::mutex> lock(table.mutex);
  // Takes the lowest free index, so a freed slot is soon used again; the generation is what hides
  // its old values.
  for (DWORD i = 0; i < kSlotCount; ++i) {
    if (!table.used[i]) {
      table.used[i] = true;
      return i;
    }
  }
  SetLastError(ERROR_NO_MORE_ITEMS);
  return TLS_OUT_OF_INDEXES;
}

LPVOID TlsGetValue(DWORD index) {
  if (!IsAllocated(index)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Null is also a valid stored value; clearing the error lets the caller tell it from a failure.
  SetLastError(ERROR_SUCCESS);
  const uint32_t current = Slots().generation[index].load(std::memory_order_acquire);
  // A value stored at generation 0 is hidden once TlsFree has made it 1, even after the index is
  // allocated again.
  if (threadSlots.generation[index] != current) return nullptr;
  return threadSlots.value[index];
}

BOOL TlsSetValue(DWORD index, LPVOID value) {
  if (!IsAllocated(index)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Stamps the value with the current generation, without which TlsGetValue would treat it as
  // stale.
  threadSlots.generation[index] = Slots().generation[index].load(std::memory_order_acquire);
  threadSlots.value[index] = value;
  return TRUE;
}

BOOL TlsFree(DWORD index) {
  SlotTable& table = Slots();
  std::lock_guard<std::mutex> lock(table.mutex);
  if (index >= kSlotCount || !table.used[index]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  table.used[index] = false;
  // Makes the values of all threads stale at once without reaching into their storage. The
  // pointers are not freed; what they point to remains the caller's.
  table.generation[index].fetch_add(1, std::memory_order_acq_rel);
  return TRUE;
}
