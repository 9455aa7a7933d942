/*
 * Runs one job through a hook module loaded at run time: BeginJob loads it and keeps the token it
 * answers, EndPage passes that token on, and EndJob hands it back and unloads. The module handle
 * and the entry pointers are cleared together, while the token is kept apart and marks an open
 * job. The calls depend on that order, since a zero token stops EndPage and EndJob before they
 * reach the module.
 */
#include "services/jobhook.h"

#include <string>

#include "platform/win/module.h"

namespace {
const char16_t kDefaultName[] = u"zkjhook32.dll";
}

GJobHookLibrary::GJobHookLibrary() : name_(kDefaultName) {}

GJobHookLibrary::GJobHookLibrary(const RWWString& name) : name_(name) {}

GJobHookLibrary::GJobHookLibrary(const GJobHookLibrary& other) : name_(other.name_) {}

GJobHookLibrary::~GJobHookLibrary() { Unload(); }

GJobHookLibrary& GJobHookLibrary::operator=(const GJobHookLibrary& other) {
  if (this == &other) return *this;
  Unload();
  name_ = other.name_;
  return *this;
}

int32_t GJobHookLibrary::IsSameName(const GJobHookLibrary& other) const {
  return name_ == other.name_ ? 1 : 0;
}

int32_t GJobHookLibrary::Load() {
  if (module_) Unload();
  // The hook is looked for in the module directory only, never along the
  // system's search path, like every module of the driver.
  const std::u16string name(name_.Data(), name_.Length());
  std::string path;
  if (!zkwin::ResolveModulePath(name, path)) return 0;
  module_ = LoadLibraryW(name.c_str());
  if (!module_) return 0;
  beginJob_ = reinterpret_cast<BeginJobFn>(GetProcAddress(module_, "ksBeginJob"));
  beginJobEx_ = reinterpret_cast<BeginJobExFn>(GetProcAddress(module_, "ksBeginJobEx"));
  endPage_ = reinterpret_cast<EndPageFn>(GetProcAddress(module_, "ksEndPage"));
  endJob_ = reinterpret_cast<EndJobFn>(GetProcAddress(module_, "ksEndJob"));
  // A module without the needed entries is released at once, so no partly bound set is left
  // behind.
  if (endPage_ && endJob_ && (beginJob_ || beginJobEx_)) return 1;
  Unload();
  return 0;
}

int32_t GJobHookLibrary::Unload() {
  if (module_) FreeLibrary(module_);
  module_ = nullptr;
  // These point into the module just released and must not outlive it.
  beginJob_ = nullptr;
  beginJobEx_ = nullptr;
  endPage_ = nullptr;
  endJob_ = nullptr;
  return 1;
}

int32_t GJobHookLibrary::BeginJob(const char16_t* text1, const char16_t* text2,
                                  const char16_t* text3, const char16_t* output1,
                                  const char16_t* output2, void* record) {
  if (!Load()) return 0;
  bool called = false;
  if (beginJobEx_ && record) {
    token_ = beginJobEx_(text1, text2, text3, output1, output2, record);
    called = true;
  } else if (beginJob_ && record) {
    token_ = beginJob_(text2, output1, output2, record);
    called = true;
  }
  if (!called || token_ == 0) {
    Unload();
    return 0;
  }
  return 1;
}

int32_t GJobHookLibrary::EndPage() {
  // Unload leaves the token alone, so the entry is tested as well.
  if (token_ == 0 || !endPage_) return 0;
  // Its size first (16-bit little-endian), the rest zero.
  uint8_t page[kGJobHookPageRecordSize] = {static_cast<uint8_t>(kGJobHookPageRecordSize), 0};
  endPage_(token_, page);
  return 1;
}

int32_t GJobHookLibrary::EndJob(int32_t status) {
  if (token_ == 0 || !endJob_) {
    Unload();
    return 0;
  }
  // Any status but 1, such as 2 or -1, reaches the module as 0.
  endJob_(token_, status == 1 ? 1 : 0);
  // Unload would not clear it, and a second EndJob must find no open job.
  token_ = 0;
  Unload();
  return 1;
}
