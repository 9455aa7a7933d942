/*
 * Reads the version block of a module's file and takes from it the first translation (language and
 * code page) and the block kind. Load either fills the whole state or leaves it empty, and the
 * getters answer from that state without going back to the file.
 */
#include "pages/verinfo.h"

#include "platform/ui/uires.h"
#include "platform/win/module.h"

RWWString ModuleFileName(HMODULE module) {
  WCHAR path[GVersionInfo::kMaxPath + 1] = {};
  // A null handle or a failed call gives length 0 and so an empty path.
  const DWORD n = module ? GetModuleFileNameW(module, path, GVersionInfo::kMaxPath) : 0;
  return RWWString(std::u16string(path, n).c_str());
}

GVersionInfo::GVersionInfo(HMODULE module) : fileName_(ModuleFileName(module)) {}

GVersionInfo::GVersionInfo(const RWWString& fileName) : fileName_(fileName) {}

GVersionInfo::~GVersionInfo() { Unload(); }

void GVersionInfo::Unload() {
  // translations_ points into block_, so both must be cleared together.
  block_.clear();
  block_.shrink_to_fit();
  translations_ = nullptr;
  count_ = current_ = 0;
  language_ = codePage_ = 0;
  kind_ = 0;
  size_ = 0;
}

int32_t GVersionInfo::Load() {
  Unload();
  if (fileName_.Length() == 0) return 0;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(fileName_.Data(), &handle);
  if (size == 0) return 0;
  block_.assign(size, 0);
  if (!GetFileVersionInfoW(fileName_.Data(), handle, size, block_.data())) {
    Unload();
    return 0;
  }
  LPVOID value = nullptr;
  UINT length = 0;
  // IsLoaded tests only block_, so a block without one whole four-byte entry is dropped.
  if (!VerQueryValueW(block_.data(), u"\\VarFileInfo\\Translation", &value, &length) || length < 4) {
    Unload();
    return 0;
  }
  size_ = size;
  translations_ = static_cast<const uint8_t*>(value);
  count_ = length / 4;
  current_ = 0;
  // Words are stored low byte first: 09 04 E4 04 gives language 0x0409 and code page 1252.
  language_ = static_cast<uint16_t>(translations_[0] | translations_[1] << 8);
  codePage_ = static_cast<uint16_t>(translations_[2] | translations_[3] << 8);
  DWORD type = 0;
  if (!GetBinaryTypeW(fileName_.Data(), &type)) {
    // A library: the block's third word tells a 16-bit resource (text or
    // binary marks 0 and 1 belong to the 32-bit form).
    const uint16_t third = static_cast<uint16_t>(block_.size() >= 6 ? block_[4] | block_[5] << 8 : 0);
    kind_ = third != 0 && third != 1 ? kBlock16 : kBlock32;
  } else {
    kind_ = type != 0 ? kBlock16 : kBlock32;
  }
  return 1;
}

int32_t GVersionInfo::GetTranslation(uint16_t& language, uint16_t& codePage) const {
  language = language_;
  codePage = codePage_;
  return IsLoaded();
}
