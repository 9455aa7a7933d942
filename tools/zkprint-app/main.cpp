// zkprint-app: the reference printers as IPP Everywhere printers, through
// PAPPL; each job's document goes through zkprint in a process of its own.
#include <pappl/pappl.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "jobs.h"
#include "platform/win/module.h"
#include "printers.h"

namespace {

// The folder of the server's state, spool and printer store: -o
// state-directory=DIR, else $ZKPRINT_APP_STATE (a server a subcommand
// starts has its folder so), else $XDG_STATE_HOME/zkprint-app, else
// ~/.local/state/zkprint-app.
std::string StateDirectory(int argc, char* argv[]) {
  const std::string key = "state-directory=";
  for (int i = 1; i < argc; ++i) {
    std::string option;
    if (!std::strcmp(argv[i], "-o") && i + 1 < argc) {
      option = argv[++i];
    } else if (!std::strncmp(argv[i], "-o", 2)) {
      option = argv[i] + 2;
    }
    if (option.compare(0, key.size(), key) == 0) return std::filesystem::absolute(option.substr(key.size())).string();
  }
  if (const char* state = getenv("ZKPRINT_APP_STATE"); state && *state) return state;
  if (const char* state = getenv("XDG_STATE_HOME"); state && *state) return std::string(state) + "/zkprint-app";
  if (const char* home = getenv("HOME"); home && *home) return std::string(home) + "/.local/state/zkprint-app";
  return "/tmp/zkprint-app-" + std::to_string(getuid());
}

std::string g_state;

// The state saved, and the printers' defaults kept in the store.
bool SaveState(pappl_system_t* system, void* file) {
  papplSystemIteratePrinters(system, [](pappl_printer_t* printer, void*) { zkapp::StoreDefaults(printer); }, nullptr);
  return papplSystemSaveState(system, static_cast<const char*>(file));
}

pappl_system_t* MakeSystem(int num_options, cups_option_t* options, void*) {
  auto option = [&](const char* name) { return cupsGetOption(name, num_options, options); };
  pappl_loglevel_t level = PAPPL_LOGLEVEL_WARN;
  if (const char* value = option("log-level")) {
    static const std::pair<const char*, pappl_loglevel_t> kLevels[] = {
        {"fatal", PAPPL_LOGLEVEL_FATAL}, {"error", PAPPL_LOGLEVEL_ERROR}, {"warn", PAPPL_LOGLEVEL_WARN},
        {"info", PAPPL_LOGLEVEL_INFO},   {"debug", PAPPL_LOGLEVEL_DEBUG}};
    for (const auto& [name, l] : kLevels) {
      if (!std::strcmp(value, name)) level = l;
    }
  }
  int port = 0;
  if (const char* value = option("server-port")) {
    char* end = nullptr;
    port = static_cast<int>(std::strtol(value, &end, 10));
    if (port < 0 || port > 65535 || *end) {
      fprintf(stderr, "zkprint-app: Bad 'server-port' value.\n");
      return nullptr;
    }
  }
  const std::string spool = g_state + "/spool";
  mkdir(spool.c_str(), 0700);
  const char* log = option("log-file");
  const std::string defaultLog = g_state + "/zkprint-app.log";
  pappl_system_t* system = papplSystemCreate(
      PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE, "zkprint-app", port, "_print,_universal",
      spool.c_str(), log ? log : defaultLog.c_str(), level, option("auth-service"), false);
  if (!system) return nullptr;
  if (const char* group = option("admin-group")) papplSystemSetAdminGroup(system, group);
  // PAPPL 1.3 looks the footer up on every web page without asking whether
  // there is one: a missing footer crashes the server on the second page.
  papplSystemSetFooterHTML(system, "zkprint-app");
  // Loopback only, unless told where to listen.
  const char* listen = option("listen-hostname");
  papplSystemSetHostName(system, option("server-hostname") ? option("server-hostname") : listen ? listen : "localhost");
  if (!option("private-server")) papplSystemAddListeners(system, listen ? listen : "localhost");
  papplSystemSetPrinterDrivers(system, zkapp::kDriverCount, zkapp::kDrivers, nullptr, zkapp::CreateCallback,
                               zkapp::DriverCallback, nullptr);
  zkapp::AddFilters(system);
  papplSystemSetEventCallback(system, zkapp::EventCallback, nullptr);
  // PAPPL's loop sees a shutdown asked for over IPP only when it next
  // wakes, which an idle server does every half minute: a timer wakes it
  // each second.
  papplSystemAddTimerCallback(system, time(nullptr) + 1, 1, [](pappl_system_t*, void*) { return true; }, nullptr);
  static std::string statefile;
  statefile = g_state + "/zkprint-app.state";
  papplSystemLoadState(system, statefile.c_str());
  papplSystemSetSaveCallback(system, SaveState, const_cast<char*>(statefile.c_str()));
  return system;
}

}  // namespace

int main(int argc, char* argv[]) {
  // A driver that stops reading its input must not stop the server.
  signal(SIGPIPE, SIG_IGN);
  g_state = StateDirectory(argc, argv);
  std::error_code ec;
  std::filesystem::create_directories(g_state, ec);
  chmod(g_state.c_str(), 0700);
  // The subcommands find the server of the same state folder through its
  // domain socket there (PAPPL puts it in $SNAP_COMMON for root, in
  // $TMPDIR for a user), and the driver keeps its store there.
  setenv("ZKPRINT_APP_STATE", g_state.c_str(), 1);
  setenv("SNAP_COMMON", g_state.c_str(), 1);
  setenv("TMPDIR", g_state.c_str(), 1);
  const std::string store = g_state + "/store";
  setenv("ZKPRINT_STORE", store.c_str(), 1);
  // The driver's user-interface library answers the capability queries
  // here: it loads from the folder zkprint takes its libraries from, lib/
  // of the build tree both programs are in.
  if (const char* library = getenv("ZKPRINT_DRIVER"); library && *library) {
    zkwin::SetModuleDirectory(std::filesystem::path(library).parent_path().string());
  } else {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    zkwin::SetModuleDirectory(self.parent_path().parent_path().string() + "/lib");
  }
  if (argc == 4 && !std::strcmp(argv[1], zkapp::kAddStorePrinter)) return zkapp::AddStorePrinter(argv[2], argv[3]);
  if (argc == 4 && !std::strcmp(argv[1], zkapp::kSetStoreDefaults)) return zkapp::SetStoreDefaults(argv[2], argv[3]);
  return papplMainloop(argc, argv, "1.0.0", nullptr, zkapp::kDriverCount, zkapp::kDrivers, nullptr,
                       zkapp::DriverCallback, nullptr, nullptr, MakeSystem, nullptr, nullptr);
}
