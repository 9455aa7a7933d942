// The benchmarks of every file share one program, so what one of them sets
// for the whole process must not reach the others: a setting another
// benchmark relies on the default of (the module directory, the kernel file
// root) is set for a run only and put back after it; the printer store
// each printing benchmark names as its own before it prints.
#pragma once

#include <string>

#include "platform/spooler/store.h"
#include "platform/win/module.h"

namespace zkbench {

// Sets a process-wide setting for the life of the scope.
template <std::string (*Get)(), void (*Set)(const std::string&)>
class SettingScope {
 public:
  explicit SettingScope(const std::string& value) : previous_(Get()) { Set(value); }
  ~SettingScope() { Set(previous_); }
  SettingScope(const SettingScope&) = delete;
  SettingScope& operator=(const SettingScope&) = delete;

 private:
  std::string previous_;
};

using ModuleDirectoryScope = SettingScope<&zkwin::GetModuleDirectory, &zkwin::SetModuleDirectory>;

// Makes directory the printer store of the process. Every benchmark that
// prints has a store of its own and none uses the default one (the user's),
// so a store is not put back; naming the current one again is left out, as
// it would reopen every connection to it.
inline void SelectStore(const std::string& directory) {
  if (zkspool::StoreDirectory() != directory) zkspool::SetStoreDirectory(directory);
}

}  // namespace zkbench
