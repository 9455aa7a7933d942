/*
 * Gives out message ids by name and forwards window calls to whatever system has been installed.
 * The names sit in a table under its own mutex; finding and sending instead read an atomic pointer
 * that InstallWindowSystem stores.
 */
#include "platform/win/winmsg.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr UINT kFirstRegistered = 0xC000;
constexpr size_t kRegisteredIds = 0x10000 - kFirstRegistered;

struct MessageTable {
  std::mutex mutex;
  std::vector<std::u16string> names;  // lower case; index + 0xC000 is the id
};

MessageTable& Messages() {
  static auto* table = new MessageTable;
  return *table;
}

std::atomic<const zkwin::WindowSystem*>& Installed() {
  static std::atomic<const zkwin::WindowSystem*> system{nullptr};
  return system;
}

}  // namespace

UINT RegisterWindowMessageW(LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string key(name);
  // Only ASCII letters are folded, so names differing in the case of other letters get separate
  // ids.
  for (char16_t& c : key)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  MessageTable& table = Messages();
  std::lock_guard<std::mutex> lock(table.mutex);
  // A name's position is its id: the third one registered gets 0xC002. Entries are not removed or
  // reordered, which would change ids already given out.
  for (size_t i = 0; i < table.names.size(); ++i)
    if (table.names[i] == key) return static_cast<UINT>(kFirstRegistered + i);
  // Checked after the search, so a known name still gets its id when all 16384 are taken.
  if (table.names.size() >= kRegisteredIds) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  table.names.push_back(std::move(key));
  return static_cast<UINT>(kFirstRegistered + table.names.size() - 1);
}

HWND FindWindowW(LPCWSTR className, LPCWSTR title) {
  const zkwin::WindowSystem* system = Installed().load();
  return system ? system->findWindow(className, title) : nullptr;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  const zkwin::WindowSystem* system = Installed().load();
  if (!system) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return system->sendMessage(window, message, wparam, lparam);
}

namespace zkwin {

void InstallWindowSystem(const WindowSystem* system) { Installed().store(system); }

}  // namespace zkwin
