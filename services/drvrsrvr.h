// GDriverServer: the process-wide registry of the per-printer objects the
// entry points work with. Table 1 holds user-interface driver objects,
// table 2 rendering devices, each object under a non-zero 32-bit handle
// unique in its table. A released object is parked as its table's spare
// and handed out again to the next acquire for a printer of the same
// driver, so that a run of entry calls loads the driver data file once.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

class GDriverServices;
class GMutex;
class GPrinterIdentity;

class GDriverServer {
 public:
  static constexpr uint32_t kBucketCount = 64;

  // Makes both table locks; registers this instance for deletion at unload.
  GDriverServer();
  GDriverServer(const GDriverServer&) = delete;
  GDriverServer& operator=(const GDriverServer&) = delete;
  virtual ~GDriverServer();

  // The identity belongs to the server from the call on. The object's
  // user-interface driver (rendering device), or null; the handle is
  // written only on success.
  GDriverServices* AcquireUIObject(GPrinterIdentity* identity, int32_t& handle);
  void ReleaseUIObject(int32_t handle);
  GDriverServices* GetUIObject(int32_t handle);
  GDriverServices* AcquireRenderDevice(GPrinterIdentity* identity, int32_t& handle);
  void ReleaseRenderDevice(int32_t handle);
  GDriverServices* GetRenderDevice(int32_t handle);

  // Deletes every registered object (table 2's are parked first); spares stay.
  void ClearTables();
  // Deletes both spares; 1 when there was one.
  int32_t DropSpares();
  // Releases delete instead of parking, unknown handles are ignored.
  void BeginShutdown();
  // Frees a spare, else asks the registered objects; 1 when something was freed.
  int32_t FreeMemory();

  // Reads the driver data file of services into it; 1 / 0. A file whose
  // root or children are not of the expected kinds is refused whole.
  static int32_t LoadDriverData(GDriverServices* services);

  // The first handle tried for an object: its address folded to 32 bits,
  // xor itself shifted right by 16; never 0.
  static uint32_t FirstHandleCandidate(const void* object);
  // From candidate on, the first value taken does not hold, skipping 0.
  static uint32_t NextFreeHandle(uint32_t candidate, const std::function<bool(uint32_t)>& taken);

  // Called (table-2 lock held) when the last rendering device is released;
  // the rendering library empties its font-file pool there.
  static void SetLastDeviceReleasedHook(void (*hook)());
  using Hook = void (*)();
  static Hook LastDeviceReleasedHook();

  // For tests.
  uint32_t EntryCount(int table) const;
  GDriverServices* Spare(int table) const;
  bool IsShuttingDown() const { return shuttingDown_.load() != 0; }

 private:
  struct Link {
    Link* next;
    uint32_t handle;
    GDriverServices* object;
  };
  struct Table {
    std::array<Link*, kBucketCount> buckets{};
    uint32_t count = 0;
    GMutex* lock = nullptr;
    // The thread holding the lock, so that a memory request from inside a
    // locked section does not wait for itself.
    std::atomic<std::thread::id> owner{};
    GDriverServices* spare = nullptr;
  };
  class Locked;

  Table& TableOf(int table) { return table == 1 ? table1_ : table2_; }
  GDriverServices* Acquire(Table& table, GPrinterIdentity* identity, int32_t& handle, bool ui);
  uint32_t AddEntry(GDriverServices* object, Table& table);
  void RemoveEntry(uint32_t handle, Table& table);
  GDriverServices* Find(Table& table, uint32_t handle);
  void ClearTable(Table& table, bool park);
  int32_t DropSpare(Table& table);
  int32_t AskToFree(Table& table);
  static bool HeldByThisThread(const Table& table);

  Table table1_;
  Table table2_;
  std::atomic<int32_t> shuttingDown_{0};
};

// Makes the one server when none exists; null when memory is exhausted.
GDriverServer* CreateDriverServer();
GDriverServer* GetDriverServer();
