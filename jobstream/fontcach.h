// GFontCache: a rendering device's cache of the renderer's font objects,
// made through the operating-system services' font-cache factory. The job
// settings context holds it and empties it when asked to free memory.
#pragma once

#include <cstdint>

class GFontCache {
 public:
  // owner: what the factory was given (the rendering device).
  explicit GFontCache(void* owner) : owner_(owner) {}
  GFontCache(const GFontCache&) = delete;
  GFontCache& operator=(const GFontCache&) = delete;
  virtual ~GFontCache();

  // Releases every cached object.
  virtual void Clear();

  void* GetOwner() const { return owner_; }
  uint16_t GetGeneration() const { return generation_; }
  void NextGeneration() { ++generation_; }
  void ResetGeneration() { generation_ = 1; }

 private:
  void* owner_;
  uint16_t generation_ = 1;
};
