// GVersionInfo: the version resource of a module file, read through the
// system's version calls, with its translations (language, code page).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win/wintypes.h"
#include "rw/wstring.h"

class GVersionInfo {
 public:
  // Block kinds: a 16-bit resource (fixed part at offset 20), a 32-bit one
  // (fixed part at offset 40).
  static constexpr int32_t kBlock16 = 1;
  static constexpr int32_t kBlock32 = 2;
  static constexpr uint32_t kMaxPath = 520;

  // The file of a loaded module (its path, at most 520 characters).
  explicit GVersionInfo(HMODULE module);
  explicit GVersionInfo(const RWWString& fileName);
  GVersionInfo(const GVersionInfo&) = delete;
  GVersionInfo& operator=(const GVersionInfo&) = delete;
  ~GVersionInfo();

  // Reads the block (dropping one read before); 1 when a block with a
  // translation table is loaded.
  int32_t Load();
  void Unload();
  int32_t IsLoaded() const { return block_.empty() ? 0 : 1; }
  // The current translation; 0 when nothing is loaded.
  int32_t GetTranslation(uint16_t& language, uint16_t& codePage) const;
  uint32_t GetTranslationCount() const { return count_; }
  int32_t GetBlockKind() const { return kind_; }
  const RWWString& GetFileName() const { return fileName_; }

 private:
  std::vector<uint8_t> block_;
  const uint8_t* translations_ = nullptr;  // inside block_
  RWWString fileName_;
  uint32_t count_ = 0;
  uint32_t current_ = 0;
  uint16_t language_ = 0;
  uint16_t codePage_ = 0;
  int32_t kind_ = 0;
  uint32_t size_ = 0;
};

// The path of a loaded module, as LoadLibraryW resolved it; empty when the
// handle is not one it gave out.
RWWString ModuleFileName(HMODULE module);
