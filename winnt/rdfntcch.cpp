#include "winnt/rdfntcch.h"

#include "jobstream/font.h"
#include "persist/pobject.h"

GRenderFontCache::GRenderFontCache(void* owner, GEngineFontRegistry* registry)
    : GFontCache(owner), registry_(registry ? registry : &GEngineFontRegistry::Instance()) {}

GRenderFontCache::~GRenderFontCache() {
  // No call back reaches this cache once the registry has forgotten it.
  registry_->ForgetDevice(this);
  GFontCache::Clear();
}

void GRenderFontCache::Sweep() {
  if (!dropsPending_.load(std::memory_order_acquire)) return;
  std::vector<GEngineFontRegistry::Pair> drops;
  {
    std::lock_guard<std::mutex> lock(dropLock_);
    drops.swap(drops_);
    dropsPending_.store(false, std::memory_order_release);
  }
  for (const auto& [key, slot] : drops) GFontCache::RemoveFont(key, slot);
}

void GRenderFontCache::DropFont(uint64_t key, int32_t slot) {
  std::lock_guard<std::mutex> lock(dropLock_);
  drops_.emplace_back(key, slot);
  dropsPending_.store(true, std::memory_order_release);
}

void GRenderFontCache::PutFont(uint64_t fontKey, int32_t slot, MPersistentObject* font) {
  Sweep();
  GFontCache::PutFont(fontKey, slot, font);
  registry_->Register(fontKey, slot, this);
}

bool GRenderFontCache::RemoveFont(uint64_t fontKey, int32_t slot) {
  Sweep();
  registry_->Unregister(fontKey, slot, this);
  return GFontCache::RemoveFont(fontKey, slot);
}

MPersistentObject* GRenderFontCache::TakeFont(uint64_t fontKey, int32_t slot) {
  Sweep();
  registry_->Unregister(fontKey, slot, this);
  return GFontCache::TakeFont(fontKey, slot);
}

// The registry's flags for this cache change only through this cache's own
// calls and the drops it is handed, which Sweep carries out first: the text
// table then holds exactly the slots the registry lists for it, and a
// lookup answers from it without the process-wide lock.
MPersistentObject* GRenderFontCache::GetFontCopy(uint64_t fontKey, int32_t slot) {
  Sweep();
  return GFontCache::GetFontCopy(fontKey, slot);
}

bool GRenderFontCache::ContainsFont(uint64_t fontKey, int32_t slot) {
  Sweep();
  return GFontCache::ContainsFont(fontKey, slot);
}

void GRenderFontCache::Clear() {
  registry_->ForgetDevice(this);
  {
    std::lock_guard<std::mutex> lock(dropLock_);
    drops_.clear();
    dropsPending_.store(false, std::memory_order_release);
  }
  GFontCache::Clear();
}

void GRenderFontCache::MoveTextTable(GFontCache& other) {
  Sweep();
  std::vector<GEngineFontRegistry::Pair> pairs;
  auto* target = dynamic_cast<GRenderFontCache*>(&other);
  registry_->CollectMissing(this, target, pairs);
  for (const auto& [key, slot] : pairs) {
    MPersistentObject* font = GFontCache::TakeFont(key, slot);
    if (!font) continue;
    other.PutFont(key, slot, font);
    MPersistentObject::Release(font);
  }
  // What stays (the other holds those slots already) is let go.
  TableOf(kText).Clear();
  registry_->ForgetDevice(this);
}
