// GRenderFontCache: the rendering device's font cache. It keeps the engine
// font registry in step with its text table: a font put in registers its
// (key, slot) for the cache, one taken or removed unregisters it, a font
// the registry forgets leaves the table before the next lookup, and
// clearing or deleting the cache forgets it in the registry. The table is
// so the cache's exact copy of its flags in the registry, and a lookup
// (once per string) reads it without the process-wide lock.
//
// DrvDestroyFont may run on any thread while the cache's device prints on
// its own. The registry then calls DropFont, which only queues the drop;
// the cache carries it out on its device's thread at its next use, so that
// the tables and the font objects are only ever touched there.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "jobstream/fontcach.h"
#include "winnt/ntfntmtr.h"

class GRenderFontCache : public GFontCache, public GEngineFontConsumer {
 public:
  // registry: borrowed; null takes the process's.
  explicit GRenderFontCache(void* owner, GEngineFontRegistry* registry = nullptr);
  ~GRenderFontCache() override;

  void PutFont(uint64_t fontKey, int32_t slot, MPersistentObject* font) override;
  bool RemoveFont(uint64_t fontKey, int32_t slot) override;
  MPersistentObject* TakeFont(uint64_t fontKey, int32_t slot) override;
  // Null unless the registry lists the slot for this cache.
  MPersistentObject* GetFontCopy(uint64_t fontKey, int32_t slot) override;
  bool ContainsFont(uint64_t fontKey, int32_t slot) override;
  void Clear() override;

  // Any thread: the font of (key, slot) goes at the cache's next use.
  void DropFont(uint64_t key, int32_t slot) override;
  GEngineFontRegistry& Registry() const { return *registry_; }

 protected:
  // The pairs this cache holds and the other does not are moved; then this
  // cache lets its text fonts go and the registry forgets it.
  void MoveTextTable(GFontCache& other) override;

 private:
  // Carries out the drops queued by other threads.
  void Sweep();

  GEngineFontRegistry* registry_;
  std::mutex dropLock_;
  std::vector<GEngineFontRegistry::Pair> drops_;
  std::atomic<bool> dropsPending_{false};
};
