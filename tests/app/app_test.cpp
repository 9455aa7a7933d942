// The printer application as a user and CUPS meet it: a server on a
// loopback port with its state in a folder of the test, printers whose
// socket device is a listener of the test, jobs compared with zkprint
// printing the same document with the same options.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/bytes.h"
#include "support/docfiles.h"
#include "support/tempdir.h"
#include "support/zkrun.h"

namespace {
namespace app_test {

using namespace std::chrono_literals;
using zktest::BuildTree;

std::string App() { return BuildTree() + "/tools/zkprint-app"; }
std::string Zkprint() { return BuildTree() + "/tools/zkprint"; }

bool Executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

std::string Which(const std::string& program) {
  for (const char* folder : {"/usr/bin", "/usr/sbin", "/bin", "/sbin"}) {
    const std::string path = std::string(folder) + "/" + program;
    if (Executable(path)) return path;
  }
  return {};
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The test's environment: a home of its own, reproducible jobs.
// A server started in a process of its own, its standard streams on
// /dev/null; its process id.
pid_t StartQuiet(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    zktest::ExecProgram(argv, env);
  }
  return pid;
}

std::vector<std::string> Environment(const std::string& home, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> env = zktest::ProgramEnvironment(home);
  for (const char* entry : {"SOURCE_DATE_EPOCH=1700000000", "TZ=UTC", "ZKPRINT_USER=user", "ZKPRINT_HOST=host"}) {
    env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

struct Outcome {
  int status = -1;
  std::string out;  // standard output and error
};

// Runs argv to its end, with input (a file) on its standard input.
Outcome RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& input = "/dev/null", std::string* standardOutput = nullptr,
                   const std::string& folder = {}) {
  int out[2], err[2];
  if (pipe(out) || pipe(err)) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(127);
    const int in = open(input.c_str(), O_RDONLY);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    zktest::ExecProgram(argv, env);
  }
  close(out[1]);
  close(err[1]);
  Outcome outcome;
  std::string stdoutBytes, stderrBytes;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  char buffer[65536];
  while (open > 0 && poll(fds, 2, -1) >= 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? stdoutBytes : stderrBytes).append(buffer, static_cast<size_t>(got));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.out = stdoutBytes + stderrBytes;
  if (standardOutput) *standardOutput = stdoutBytes;
  return outcome;
}

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// The sockets listening on the loopback address's port, by the names
// /proc gives them among a process's open files ("socket:[inode]").
std::vector<std::string> Listening(int port) {
  char address[32];
  std::snprintf(address, sizeof address, "0100007F:%04X", static_cast<unsigned>(port));
  std::vector<std::string> sockets;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (local == address && state == "0A") sockets.push_back("socket:[" + inode + "]");  // 0A: listening
  }
  return sockets;
}

// Whether process pid itself listens on the loopback address's port.
bool ListensOn(pid_t pid, int port) {
  const std::vector<std::string> sockets = Listening(port);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (std::find(sockets.begin(), sockets.end(), target) != sockets.end()) return true;
  }
  return false;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// A printer's socket: keeps the bytes of each connection, in order. One
// made off holds its port, refusing connections, until Listen: bound
// without SO_REUSEADDR, no other program can take the port meanwhile.
class Listener {
 public:
  explicit Listener(bool on = true) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    if (on) Listen();
  }
  ~Listener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  void Listen() {
    listen(fd_, 8);
    thread_ = std::thread([this] { Serve(); });
  }
  int Port() const { return port_; }
  std::string Uri() const { return "socket://127.0.0.1:" + std::to_string(port_); }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_.size();
  }
  size_t Started() const { return started_; }
  // Bytes come over any connection so far.
  size_t Received() const { return received_; }
  // Waits for the job of index (0 the first) to end; empty when it does not.
  std::string Job(size_t index, std::chrono::seconds limit = 120s) {
    if (!WaitFor([&] { return Count() > index; }, limit)) return {};
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_[index];
  }
  // The time the last byte of job index came.
  std::chrono::steady_clock::time_point End(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    return ends_.at(index);
  }

 private:
  void Serve() {
    while (!stop_) {
      pollfd pfd{fd_, POLLIN, 0};
      if (poll(&pfd, 1, 100) <= 0) continue;
      const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++started_;
      std::string bytes;
      auto last = std::chrono::steady_clock::now();
      char buffer[65536];
      while (!stop_) {
        pollfd c{client, POLLIN, 0};
        if (poll(&c, 1, 100) <= 0) continue;
        const ssize_t got = read(client, buffer, sizeof buffer);
        if (got <= 0) break;
        bytes.append(buffer, static_cast<size_t>(got));
        received_ += static_cast<size_t>(got);
        last = std::chrono::steady_clock::now();
      }
      close(client);
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(bytes);
      ends_.push_back(last);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> started_{0};
  std::atomic<size_t> received_{0};
  std::mutex mutex_;
  std::vector<std::string> jobs_;
  std::vector<std::chrono::steady_clock::time_point> ends_;
  std::thread thread_;
};

// zkprint-app's server with its state in a folder of its own.
class Server {
 public:
  explicit Server(const std::vector<std::string>& extraEnv = {}, const std::vector<std::string>& options = {})
      : state_(folder_.File("state")), port_(FreePort()), env_(Environment(folder_.Path(), extraEnv)),
        options_(options) {
    Start();
  }
  ~Server() {
    Stop();
    // The folder goes with the test: a failure shows what the server said.
    if (::testing::Test::HasFailure()) {
      std::ifstream log(state_ + "/zkprint-app.log");
      std::printf("The server's log:\n%s\n", std::string(std::istreambuf_iterator<char>(log), {}).c_str());
    }
  }
  // Stops it and starts it again on the same state (and port, unless
  // taken meanwhile).
  void Restart() {
    Stop();
    Start();
  }
  // Starts it on its port, or on another when a program of another test
  // took the port between FreePort and the server's listening: the server
  // then runs without it, and another program answers there.
  void Start() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      // A socket an earlier server left would pass for this one's.
      std::error_code ec;
      std::filesystem::remove(Socket(), ec);
      std::filesystem::remove(UserSocket(), ec);
      std::vector<std::string> argv = {App(), "server", "-o", "server-port=" + std::to_string(port_), "-o",
                                       "state-directory=" + state_, "-o", "log-level=info"};
      for (const std::string& option : options_) argv.insert(argv.end(), {"-o", option});
      pid_ = StartQuiet(argv, env_);
      // The subcommands find it through its domain socket, which it makes
      // after its port: one that finds none starts a server of its own, so
      // the wait is generous (a loaded machine can be slow).
      const auto hasSocket = [&] { return std::filesystem::exists(Socket()) || std::filesystem::exists(UserSocket()); };
      WaitFor([&] { return !Running() || hasSocket(); }, 120s);
      if (Running() && hasSocket() && ListensOn(pid_, port_)) return;
      Kill();
      port_ = FreePort();
    }
    ADD_FAILURE() << "the server did not start listening on a port of its own";
  }
  // Stops it and waits (the state stays). It must end when told: one
  // left running beside the next on the same state and port would answer
  // the port in its place. (PAPPL's loop, idle, once noticed the shutdown
  // only when it woke half a minute later.)
  void Stop() {
    if (!Running()) return;
    Command({"shutdown"});
    const bool stopped = WaitFor([&] { return !Running(); }, 20s);
    EXPECT_TRUE(stopped) << "the server did not stop when told to";
    if (!stopped) Kill();
  }
  // Whether it runs; one that ended is reaped.
  bool Running() const {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) != 0) pid_ = -1;
    return pid_ > 0;
  }

  // zkprint-app SUBCOMMAND -o state-directory=... ARGS.
  Outcome Command(std::vector<std::string> words) {
    words.insert(words.begin() + 1, {"-o", "state-directory=" + state_});
    words.insert(words.begin(), App());
    return RunProgram(words, env_);
  }
  bool Add(const std::string& name, const std::string& driver, const std::string& uri) {
    return Command({"add", "-d", name, "-m", driver, "-v", uri}).status == 0;
  }
  // The job's id, 0 when submit failed.
  int Submit(const std::string& printer, const std::vector<std::string>& options, const std::string& file) {
    std::vector<std::string> words = {"submit", "-d", printer};
    for (const std::string& option : options) words.insert(words.end(), {"-o", option});
    words.push_back(file);
    const Outcome outcome = Command(words);
    const size_t dash = outcome.out.rfind('-');
    return outcome.status == 0 && dash != std::string::npos ? std::atoi(outcome.out.c_str() + dash + 1) : 0;
  }
  // A job through IPP's Print-Job with the format named; its id, 0 when
  // refused.
  int PrintJob(const std::string& printer, const std::string& file, const std::string& format,
               const std::string& user = {}, std::string* answer = nullptr) {
    const std::string test = folder_.File("print.test");
    WriteFile(test, "{\nOPERATION Print-Job\nGROUP operation-attributes-tag\n"
                    "ATTR charset attributes-charset utf-8\nATTR naturalLanguage attributes-natural-language en\n"
                    "ATTR uri printer-uri $uri\nATTR name requesting-user-name user\n"
                    "ATTR name job-name " + std::filesystem::path(file).filename().string() +
                    "\nATTR mimeMediaType document-format " + format + "\nFILE " + file +
                    "\nSTATUS successful-ok\nDISPLAY job-id\n}\n");
    const std::string out = RunProgram({Which("ipptool"), Uri(printer, user), test}, env_).out;
    if (answer) *answer = out;
    const size_t digits = out.find_last_not_of("0123456789\n ");
    return digits == std::string::npos ? 0 : std::atoi(out.c_str() + digits + 1);
  }
  // user: "name:password" for Basic authentication, else none.
  std::string Uri(const std::string& printer, const std::string& user = {}) const {
    return "ipp://" + (user.empty() ? "" : user + "@") + "127.0.0.1:" + std::to_string(port_) + "/ipp/print/" + printer;
  }
  // ipptool's table of attributes: "NAME VALUE" of the job (job-state and
  // job-state-reasons) or printer (printer-state and printer-state-reasons).
  std::string JobState(const std::string& printer, int job) {
    return Ipp(printer, "Get-Job-Attributes", "job-state,job-state-reasons", job);
  }
  std::string PrinterState(const std::string& printer) {
    return Ipp(printer, "Get-Printer-Attributes", "printer-state,printer-state-reasons", 0);
  }
  std::string Formats(const std::string& printer) { return PrinterAttributes(printer, "document-format-supported"); }
  std::string PrinterAttributes(const std::string& printer, const std::string& names) {
    return Ipp(printer, "Get-Printer-Attributes", names, 0);
  }
  bool WaitJobState(const std::string& printer, int job, const std::string& state, std::chrono::seconds limit = 120s) {
    return WaitFor([&] { return JobState(printer, job).find(state) != std::string::npos; }, limit);
  }

  const std::string& State() const { return state_; }
  const std::string& Folder() const { return folder_.Path(); }
  const std::vector<std::string>& Env() const { return env_; }
  int Port() const { return port_; }

 private:
  std::string Ipp(const std::string& printer, const std::string& operation, const std::string& attributes,
                  int job) {
    const std::string test = folder_.File("ask.test");
    std::string text = "{\nOPERATION " + operation +
                       "\nGROUP operation-attributes-tag\nATTR charset attributes-charset utf-8\n"
                       "ATTR naturalLanguage attributes-natural-language en\nATTR uri printer-uri $uri\n";
    if (job > 0) text += "ATTR integer job-id " + std::to_string(job) + "\n";
    text += "ATTR keyword requested-attributes " + attributes + "\nSTATUS successful-ok\n";
    for (size_t at = 0, end; at < attributes.size(); at = end + 1) {
      end = attributes.find(',', at);
      if (end == std::string::npos) end = attributes.size();
      text += "DISPLAY " + attributes.substr(at, end - at) + "\n";
    }
    WriteFile(test, text + "}\n");
    return RunProgram({Which("ipptool"), Uri(printer), test}, env_).out;
  }

  std::string Socket() const { return state_ + "/zkprint-app.sock"; }
  std::string UserSocket() const { return state_ + "/zkprint-app" + std::to_string(getuid()) + ".sock"; }
  void Kill() {
    if (!Running()) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  zktest::TempDir folder_;
  std::string state_;
  int port_;
  std::vector<std::string> env_;
  std::vector<std::string> options_;
  mutable pid_t pid_ = -1;
};

// The status code of an HTTP GET of path on the loopback port, with
// Basic credentials ("user:password" in base64) when given; 0 when no
// answer came.
int HttpGet(int port, const std::string& path, const std::string& credentials = {}) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                          "\r\nConnection: close\r\n";
    if (!credentials.empty()) request += "Authorization: Basic " + credentials + "\r\n";
    request += "\r\n";
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      for (ssize_t got; answer.find("\r\n") == std::string::npos && (got = read(fd, buffer, sizeof buffer)) > 0;) {
        answer.append(buffer, static_cast<size_t>(got));
      }
    }
  }
  close(fd);
  const size_t space = answer.find(' ');
  return answer.rfind("HTTP/", 0) == 0 && space != std::string::npos ? std::atoi(answer.c_str() + space + 1) : 0;
}

// What zkprint makes of the document with these options on the printer of
// the server's store, named as the jobs of the test are: by the document's
// file name.
std::string Direct(const Server& server, const std::string& printer, std::vector<std::string> options,
                   const std::string& document) {
  std::vector<std::string> words = {Zkprint(), "--store", server.State() + "/store", "--printer", printer, "-o", "-",
                                    "--title", std::filesystem::path(document).filename().string()};
  words.insert(words.end(), options.begin(), options.end());
  // The app hands zkprint a text as a text, any other document as it is.
  if (std::filesystem::path(document).extension() == ".txt") {
    words.insert(words.end(), {"--text", "-"});
  } else {
    words.push_back("-");
  }
  std::string out;
  const Outcome outcome = RunProgram(words, server.Env(), document, &out);
  EXPECT_EQ(outcome.status, 0) << outcome.out;
  return out;
}

std::string ThreePages() { return "The first page\n\fThe second page\n\fThe third page\n"; }

bool Ready(std::string& why) {
  if (!Executable(App()) || !Executable(Zkprint())) {
    why = "zkprint-app or zkprint is not built";
    return false;
  }
  return true;
}

// One server with a printer of each driver for the tests that only print.
class AppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    if (!Ready(why)) return;
    server_ = new Server;
    // A fourth printer of the first driver, for jobs on four at once.
    for (const char* name : {"pcl5", "pclxl", "ps", "pcl5-b"}) {
      listeners_.push_back(new Listener);
      const std::string driver = std::string(name).substr(0, std::string(name).find('-'));
      added_ = server_->Add(std::string("zk-") + name, driver, listeners_.back()->Uri());
      if (!added_) break;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    for (Listener* listener : listeners_) delete listener;
    listeners_.clear();
  }
  void SetUp() override {
    std::string why;
    if (!Ready(why)) GTEST_SKIP() << why;
    ASSERT_TRUE(added_) << "the printers could not be added";
  }
  static Listener& ListenerOf(const std::string& driver) {
    return *listeners_[driver == "pcl5" ? 0 : driver == "pclxl" ? 1 : driver == "ps" ? 2 : 3];
  }

  static Server* server_;
  static std::vector<Listener*> listeners_;
  static bool added_;
};
Server* AppTest::server_ = nullptr;
std::vector<Listener*> AppTest::listeners_;
bool AppTest::added_ = false;

TEST_F(AppTest, DriversAndTheirCapabilities) {
  const Outcome drivers = server_->Command({"drivers"});
  for (const char* name : {"pcl5", "pclxl", "ps"}) EXPECT_NE(drivers.out.find(name), std::string::npos) << drivers.out;
  const Outcome printers = server_->Command({"printers"});
  EXPECT_NE(printers.out.find("zk-pclxl"), std::string::npos) << printers.out;
  // The driver's papers by their self-describing names, its trays, media
  // types and resolutions.
  const Outcome options = server_->Command({"options", "-d", "zk-pcl5"});
  for (const char* word : {"media=na_letter_8.5x11in", "media=iso_a4_210x297mm", "media=jis_b5_182x257mm",
                           "media=na_number-10_4.125x9.5in", "media-source=tray-1", "media-source=manual",
                           "media-type=stationery-letterhead", "media-type=transparency",
                           "printer-resolution=300dpi", "printer-resolution=600dpi", "print-color-mode=monochrome"}) {
    EXPECT_NE(options.out.find(word), std::string::npos) << word << " in\n" << options.out;
  }
  // The documents zkprint reads, which the app must not miss finding.
  if (!Which("ipptool").empty()) {
    const std::string formats = server_->Formats("zk-pcl5");
    for (const char* format : {"application/pdf", "image/jpeg", "image/png", "image/pwg-raster", "image/urf",
                               "text/plain"}) {
      EXPECT_NE(formats.find(format), std::string::npos) << format << " in\n" << formats;
    }
    // The installed output bin only, not the accessory's.
    for (const char* attribute : {"output-bin-supported", "output-bin-default"}) {
      const std::string bins = server_->PrinterAttributes("zk-pcl5", attribute);
      EXPECT_NE(bins.find("\nface-down"), std::string::npos) << bins;
      EXPECT_EQ(bins.find("stacker"), std::string::npos) << bins;
    }
  }
  // Each printer is a printer of the driver's store too.
  const Outcome store = RunProgram({Zkprint(), "--store", server_->State() + "/store", "--printer", "zk-ps", "--capabilities"},
                            server_->Env());
  EXPECT_EQ(store.status, 0) << store.out;
  EXPECT_NE(store.out.find("DC_PAPERNAMES: Letter"), std::string::npos) << store.out;
}

// Each row: a printer's driver, the job's IPP attributes, the zkprint
// options that ask for the same, and the document printed (empty: a text
// of three pages).
struct JobCase {
  const char* driver;
  std::vector<std::string> ipp;
  std::vector<std::string> zkprint;
  std::string document = {};
};

TEST_F(AppTest, JobsAreWhatZkprintMakesOfTheSameDocumentAndOptions) {
  const std::string text = server_->Folder() + "/three.txt";
  WriteFile(text, ThreePages());
  // A picture smaller than the paper, and three pages of raster.
  const zktest::Picture picture = zktest::Picture::Marked(300, 200, 100);
  const std::string png = server_->Folder() + "/small.png";
  WriteFile(png, zktest::PngFile(picture));
  const std::string raster = server_->Folder() + "/three.pwg";
  WriteFile(raster, zktest::RasterFile({picture, zktest::Picture::Marked(200, 300, 100), picture}));
  // The app names every setting; its defaults are the printer's.
  const std::vector<std::string> defaults = {"--media-type", "plain", "--quality", "normal"};
  const JobCase cases[] = {
      {"pcl5",
       {"media=iso_a4_210x297mm", "sides=two-sided-long-edge", "print-color-mode=monochrome"},
       {"--paper", "a4", "--duplex", "long", "--mono"}},
      {"pclxl",
       {"copies=2", "orientation-requested=4", "print-quality=3", "media=jis_b5_182x257mm"},
       {"--paper", "b5jis", "--duplex", "none", "--copies", "2", "--orientation", "landscape", "--quality", "draft"}},
      {"ps",
       {"number-up=2", "zk-nup-borders=true", "page-delivery=reverse-order"},
       {"--paper", "letter", "--duplex", "none", "--nup", "2", "--nup-borders", "--reverse"}},
      {"pcl5",
       {"zk-watermark=Draft", "zk-graphics=raster", "copies=2",
        "multiple-document-handling=separate-documents-uncollated-copies", "media-type=stationery-letterhead"},
       {"--paper", "letter", "--media-type", "letterhead", "--duplex", "none", "--copies", "2", "--driver-copies",
        "--watermark", "Draft", "--graphics", "raster"}},
      {"pcl5", {"zk-booklet=left", "sides=two-sided-short-edge"}, {"--paper", "letter", "--booklet", "left"}},
      {"pclxl", {"media-source=tray-2"}, {"--paper", "letter", "--duplex", "none", "--source", "tray2"}},
      {"pcl5", {"output-bin=face-down"}, {"--paper", "letter", "--duplex", "none", "--output-bin", "facedown"}},
      {"pcl5", {"print-scaling=fill"}, {"--paper", "letter", "--duplex", "none", "--fit", "fill"}, png},
      {"pclxl", {"page-ranges=2-3"}, {"--paper", "letter", "--duplex", "none", "--page-ranges", "2-3"}, raster},
      // A booklet turned by hand (manual duplex was once dropped with it).
      {"pcl5", {"zk-booklet=left", "zk-manual-duplex=true"}, {"--paper", "letter", "--booklet", "left", "--manual-duplex"}},
  };
  for (const JobCase& row : cases) {
    std::string joined;
    for (const std::string& word : row.ipp) joined += word + " ";
    SCOPED_TRACE(std::string(row.driver) + ": " + joined);
    const std::string& document = row.document.empty() ? text : row.document;
    Listener& listener = ListenerOf(row.driver);
    const size_t index = listener.Count();
    ASSERT_GT(server_->Submit(std::string("zk-") + row.driver, row.ipp, document), 0);
    const std::string job = listener.Job(index);
    std::vector<std::string> options = row.zkprint;
    // The printer's defaults the row leaves as they are.
    for (size_t i = 0; i < defaults.size(); i += 2) {
      if (std::find(options.begin(), options.end(), defaults[i]) == options.end()) {
        options.insert(options.end(), {defaults[i], defaults[i + 1]});
      }
    }
    const std::string direct = Direct(*server_, std::string("zk-") + row.driver, options, document);
    ASSERT_FALSE(direct.empty());
    EXPECT_TRUE(job == direct) << "the job has " << job.size() << " bytes, zkprint made " << direct.size();
  }
}

// Jobs on four printers at once, each of a long document of its own: each
// device gets the bytes zkprint makes of its document alone.
TEST_F(AppTest, FourPrintersAtOncePrintWhatEachPrintsAlone) {
  const char* const printers[] = {"pcl5", "pclxl", "ps", "pcl5-b"};
  std::vector<std::string> documents;
  std::vector<size_t> indexes;
  for (const char* printer : printers) {
    std::string text;
    for (int page = 1; page <= 40; ++page) text += std::string("Printer ") + printer + ", page " + std::to_string(page) + "\n\f";
    documents.push_back(server_->Folder() + "/four-" + printer + ".txt");
    WriteFile(documents.back(), text);
    indexes.push_back(ListenerOf(printer).Count());
  }
  std::vector<std::thread> submits;
  std::vector<int> ids(4, 0);
  for (size_t i = 0; i < 4; ++i) {
    submits.emplace_back([&, i] { ids[i] = server_->Submit(std::string("zk-") + printers[i], {}, documents[i]); });
  }
  for (std::thread& submit : submits) submit.join();
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(printers[i]);
    ASSERT_GT(ids[i], 0);
    const std::string job = ListenerOf(printers[i]).Job(indexes[i]);
    const std::string alone = Direct(*server_, std::string("zk-") + printers[i],
                                     {"--paper", "letter", "--media-type", "plain", "--duplex", "none", "--quality",
                                      "normal"},
                                     documents[i]);
    ASSERT_FALSE(alone.empty());
    EXPECT_TRUE(job == alone) << "the job has " << job.size() << " bytes, zkprint made " << alone.size();
  }
}

TEST_F(AppTest, IpptoolConformanceTests) {
  const std::string ipptool = Which("ipptool");
  const std::string tests = "/usr/share/cups/ipptool";
  if (ipptool.empty() || !std::filesystem::exists(tests + "/ipp-everywhere.test")) {
    GTEST_SKIP() << "ipptool and its tests (cups-ipp-utils) are not installed";
  }
  // Pages enough that the job printed by print-job.test is still being
  // printed when cancel-current-job.test asks for it and cancels it: a
  // one-page job could end between the two.
  const std::string text = server_->Folder() + "/page.txt";
  std::string lines;
  for (int line = 1; line <= 20000; ++line) lines += "A line for ipptool, " + std::to_string(line) + "\n";
  WriteFile(text, lines);
  for (const char* test : {"get-printer-attributes.test", "print-job.test", "validate-job.test",
                           "cancel-current-job.test"}) {
    const Outcome outcome = RunProgram({ipptool, "-tI", "-f", text, server_->Uri("zk-pcl5"), tests + "/" + test},
                                server_->Env());
    EXPECT_EQ(outcome.status, 0) << test << "\n" << outcome.out;
  }
  // IPP Everywhere, with PWG raster samples made by Ghostscript at the
  // printer's resolutions in the names and folders the test looks for.
  const std::string gs = Which("gs");
  if (gs.empty()) GTEST_SKIP() << "no Ghostscript to make the PWG raster samples";
  const std::string samples = server_->Folder() + "/samples";
  const std::string ps = samples + "/page.ps";
  std::filesystem::create_directories(samples);
  WriteFile(ps, "%!PS\n/Helvetica findfont 24 scalefont setfont 72 600 moveto (IPP Everywhere) show\n"
                "0.2 setgray 72 72 200 200 rectfill showpage\n");
  const struct {
    const char* type;
    const char* device;
  } kTypes[] = {{"black-1", "pwgraster -dcupsColorSpace=3 -dcupsBitsPerColor=1"},
                {"sgray-8", "pwgraster -dcupsColorSpace=18 -dcupsBitsPerColor=8"},
                {"srgb-8", "pwgraster -dcupsColorSpace=19 -dcupsBitsPerColor=8"}};
  for (const char* dpi : {"300", "600"}) {
    for (const auto& type : kTypes) {
      const std::string file = samples + "/" + type.type + "-" + dpi + ".pwg";
      std::vector<std::string> words = {gs, "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sPAPERSIZE=letter",
                                        std::string("-r") + dpi, "-sOutputFile=" + file};
      std::string device = type.device;
      words.push_back("-sDEVICE=" + device.substr(0, device.find(' ')));
      for (size_t at = device.find(' '); at != std::string::npos;) {
        const size_t end = device.find(' ', at + 1);
        words.push_back(device.substr(at + 1, end == std::string::npos ? end : end - at - 1));
        at = end;
      }
      words.push_back(ps);
      ASSERT_EQ(RunProgram(words, server_->Env()).status, 0) << file;
    }
  }
  // ipptool reads every file the test names before it runs: the samples
  // of the printer's resolutions and types are the pages made above, the
  // others (which it skips) are empty.
  std::ifstream list(tests + "/ipp-everywhere.test");
  for (std::string line; std::getline(list, line);) {
    const size_t at = line.find("FILE pwg-raster-samples-");
    if (at == std::string::npos) continue;
    const std::string name = line.substr(at + 5);
    const std::string file = samples + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::string made;
    for (const char* dpi : {"300", "600"}) {
      for (const auto& type : kTypes) {
        if (name.find(std::string("-") + dpi + "dpi/" + type.type + "/") != std::string::npos) {
          made = samples + "/" + type.type + "-" + dpi + ".pwg";
        }
      }
    }
    if (made.empty()) {
      WriteFile(file, "");
    } else {
      std::filesystem::copy_file(made, file, std::filesystem::copy_options::overwrite_existing);
    }
  }
  const std::string jpeg = samples + "/photo.jpg";
  ASSERT_EQ(RunProgram({gs, "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=jpeg", "-r72", "-g400x300",
                 "-sOutputFile=" + jpeg, ps},
                server_->Env())
                .status,
            0);
  const std::string copy = samples + "/ipp-everywhere.test";
  std::filesystem::copy_file(tests + "/ipp-everywhere.test", copy, std::filesystem::copy_options::overwrite_existing);
  // Its samples are found from the folder it runs in.
  const Outcome everywhere =
      RunProgram({ipptool, "-tI", "-f", jpeg, server_->Uri("zk-pcl5"), copy}, server_->Env(), "/dev/null", nullptr, samples);
  EXPECT_EQ(everywhere.status, 0) << everywhere.out;
  EXPECT_EQ(everywhere.out.find("[FAIL]"), std::string::npos) << everywhere.out;
  EXPECT_NE(everywhere.out.find("Print onepage-letter @ 600dpi, srgb-8"), std::string::npos) << everywhere.out;
}

// The driver of the robustness tests: zkprint, but for a document that
// says CRASH (it dies of a signal) or HANG (it waits for ever).
std::string FakeDriver(const std::string& folder) {
  const std::string path = folder + "/fake-zkprint";
  WriteFile(path, "#!/bin/sh\n"
                  "case \" $* \" in *\" --help \"*|*\" --capabilities \"*) exec " + Zkprint() + " \"$@\";; esac\n"
                  "if grep -q CRASH /dev/stdin; then kill -SEGV $$; fi\n"
                  "if grep -q HANG /dev/stdin; then exec sleep 600; fi\n"
                  "exec " + Zkprint() + " \"$@\"\n");
  chmod(path.c_str(), 0755);
  return path;
}

TEST(AppRobustnessTest, BadCrashedAndHungJobsEndAndTheServerGoesOn) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  if (Which("ipptool").empty()) GTEST_SKIP() << "ipptool (cups-ipp-utils) is not installed";
  zktest::TempDir folder;
  Server server({"ZKPRINT_APP_DRIVER=" + FakeDriver(folder.Path()), "ZKPRINT_APP_HANG_SECONDS=3"});
  Listener listener;
  ASSERT_TRUE(server.Add("zk", "pcl5", listener.Uri()));
  const struct {
    const char* content;
    const char* reason;
  } kCases[] = {
      {"\xff\xfe not UTF-8\n", "document-format-error"},
      {"CRASH\n", "document-unprintable-error"},
      {"HANG\n", "document-unprintable-error"},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.content);
    const std::string file = folder.File("doc.txt");
    WriteFile(file, row.content);
    const int job = server.PrintJob("zk", file, "text/plain");
    ASSERT_GT(job, 0);
    ASSERT_TRUE(server.WaitJobState("zk", job, "aborted", 60s)) << server.JobState("zk", job);
    EXPECT_NE(server.JobState("zk", job).find(row.reason), std::string::npos) << server.JobState("zk", job);
  }
  // The server and its printer go on printing.
  const std::string good = folder.File("good.txt");
  WriteFile(good, ThreePages());
  const size_t before = listener.Count();
  const int job = server.PrintJob("zk", good, "text/plain");
  ASSERT_TRUE(server.WaitJobState("zk", job, "completed", 120s)) << server.JobState("zk", job);
  const std::string bytes = listener.Job(before);
  EXPECT_EQ(bytes, Direct(server, "zk", {"--paper", "letter", "--media-type", "plain", "--duplex", "none",
                                          "--quality", "normal"}, good));
  EXPECT_TRUE(server.Running());
}

// The files under the state folder but for the log and the store's
// database (which the printers' use changes).
std::vector<std::string> StateFiles(const std::string& state) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(state)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".log") != std::string::npos || name.rfind("store.db", 0) == 0 || name.find(".state") != std::string::npos) {
      continue;
    }
    files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(AppRobustnessTest, CancelStopsTheDriverAndLeavesNoSpool) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  if (Which("ipptool").empty()) GTEST_SKIP() << "ipptool (cups-ipp-utils) is not installed";
  Server server;
  Listener listener;
  ASSERT_TRUE(server.Add("zk", "pcl5", listener.Uri()));
  const std::vector<std::string> before = StateFiles(server.State());
  // A long text drawn as a raster: the job is still printing when it is
  // cancelled.
  std::string text;
  for (int page = 1; page <= 9000; ++page) text += "Page " + std::to_string(page) + "\n\f";
  const std::string file = server.Folder() + "/long.txt";
  WriteFile(file, text);
  const int job = server.Submit("zk", {"zk-graphics=raster"}, file);
  ASSERT_GT(job, 0);
  // The device has part of the job when it is cancelled (a loaded machine
  // can take its time over the first bytes).
  ASSERT_TRUE(WaitFor([&] { return listener.Received() > 0; }, 60s));
  EXPECT_EQ(server.Command({"cancel", "-d", "zk", "-j", std::to_string(job)}).status, 0);
  ASSERT_TRUE(server.WaitJobState("zk", job, "canceled", 30s)) << server.JobState("zk", job);
  EXPECT_TRUE(WaitFor([&] { return StateFiles(server.State()) == before; }, 10s));
  EXPECT_EQ(StateFiles(server.State()), before);
  // The device got part of the job, not all of it.
  const std::string got = listener.Job(0, 30s);
  EXPECT_FALSE(got.empty());
  EXPECT_EQ(got.find("@PJL EOJ"), std::string::npos);
}

TEST(AppRobustnessTest, ARefusedDeviceHoldsThePrinterUntilItAnswers) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  if (Which("ipptool").empty()) GTEST_SKIP() << "ipptool (cups-ipp-utils) is not installed";
  Server server;
  Listener listener(false);
  ASSERT_TRUE(server.Add("zk", "pcl5", listener.Uri()));
  const std::string file = server.Folder() + "/page.txt";
  WriteFile(file, "A page for a printer that is off\n");
  const int job = server.PrintJob("zk", file, "text/plain");
  ASSERT_GT(job, 0);
  EXPECT_TRUE(WaitFor([&] { return server.PrinterState("zk").find("stopped") != std::string::npos; }, 30s))
      << server.PrinterState("zk");
  // The printer comes on: the job prints, the printer is idle again.
  listener.Listen();
  EXPECT_FALSE(listener.Job(0, 60s).empty());
  EXPECT_TRUE(server.WaitJobState("zk", job, "completed", 30s)) << server.JobState("zk", job);
  EXPECT_TRUE(WaitFor([&] { return server.PrinterState("zk").find("idle") != std::string::npos; }, 10s))
      << server.PrinterState("zk");
}

TEST(AppStateTest, PrintersAndDefaultsLastAcrossRestarts) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  Server server;
  Listener listener;
  ASSERT_TRUE(server.Add("zk", "pcl5", listener.Uri()));
  const Outcome modified = server.Command({"modify", "-d", "zk", "-o", "print-quality=draft", "-o",
                                           "zk-watermark=Draft"});
  EXPECT_EQ(modified.status, 0) << modified.out;
  server.Restart();
  EXPECT_NE(server.Command({"printers"}).out.find("zk"), std::string::npos);
  const std::string file = server.Folder() + "/three.txt";
  WriteFile(file, ThreePages());
  ASSERT_GT(server.Submit("zk", {}, file), 0);
  const std::string job = listener.Job(0);
  EXPECT_TRUE(job == Direct(server, "zk", {"--paper", "letter", "--media-type", "plain", "--duplex", "none",
                                           "--quality", "draft", "--watermark", "Draft"}, file));
  // The store's printer has the server's quality as its default: zkprint
  // asked for nothing but the watermark (which a job could not turn off
  // were it a default there) prints the same job.
  EXPECT_TRUE(job == Direct(server, "zk", {"--watermark", "Draft"}, file));
}

// ipptool's answer to Set-Printer-Attributes of print-quality-default
// draft, as user ("" none; "user:password" sent as Basic credentials).
std::string SetQuality(const Server& server, const std::string& printer, const std::string& user) {
  const std::string test = server.Folder() + "/set.test";
  WriteFile(test, "{\nOPERATION Set-Printer-Attributes\nGROUP operation-attributes-tag\n"
                  "ATTR charset attributes-charset utf-8\nATTR naturalLanguage attributes-natural-language en\n"
                  "ATTR uri printer-uri $uri\nGROUP printer-attributes-tag\nATTR enum print-quality-default 3\n"
                  "STATUS successful-ok\n}\n");
  return RunProgram({Which("ipptool"), "-tv", server.Uri(printer, user), test}, server.Env()).out;
}

// With PAM's authentication, administration (IPP and the web pages) needs
// a user of the admin group; printing needs a user, looking nobody. PAM's su service
// lets root in without a password (pam_rootok), so a server run by root
// authenticates any user and only the group decides.
TEST(AppAuthTest, AdministrationNeedsTheAdminGroup) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  if (Which("ipptool").empty()) GTEST_SKIP() << "ipptool (cups-ipp-utils) is not installed";
  std::ifstream su("/etc/pam.d/su");
  bool rootok = false;
  for (std::string line; std::getline(su, line);) {
    rootok |= line.rfind("auth", 0) == 0 && line.find("sufficient") != std::string::npos &&
              line.find("pam_rootok.so") != std::string::npos;
  }
  if (getuid() != 0 || !rootok) {
    GTEST_SKIP() << "authenticating test users needs root and PAM's su service with pam_rootok";
  }
  Server server({}, {"auth-service=su", "admin-group=root"});
  Listener listener;
  // The subcommands reach the server through its own domain socket.
  ASSERT_TRUE(server.Add("zk", "pcl5", listener.Uri()));
  const struct {
    const char* user;
    const char* credentials;
    const char* ipp;
    int http;
  } kCases[] = {
      {"", "", "client-error-not-authenticated", 401},
      {"nobody:x", "bm9ib2R5Ong=", "client-error-forbidden", 403},
      {"root:x", "cm9vdDp4", "successful-ok", 200},
  };
  for (const auto& row : kCases) {
    SCOPED_TRACE(row.user);
    const std::string answer = SetQuality(server, "zk", row.user);
    EXPECT_NE(answer.find("status-code = " + std::string(row.ipp)), std::string::npos) << answer;
    EXPECT_EQ(HttpGet(server.Port(), "/zk/printing", row.credentials), row.http);
  }
  // Anyone sees the printer's page; any user PAM knows prints.
  EXPECT_EQ(HttpGet(server.Port(), "/zk"), 200);
  const std::string file = server.Folder() + "/page.txt";
  WriteFile(file, "A page any user may print\n");
  EXPECT_EQ(server.PrintJob("zk", file, "text/plain"), 0);
  // Just after the refused logins above, a login is now and then refused
  // once more (for longer on a loaded machine): the job is asked for again
  // for up to half a minute before the test gives up.
  int job = 0;
  std::string answer;
  for (const auto until = std::chrono::steady_clock::now() + 30s; job <= 0 && std::chrono::steady_clock::now() < until;) {
    job = server.PrintJob("zk", file, "text/plain", "nobody:x", &answer);
    if (job <= 0) std::this_thread::sleep_for(2s);
  }
  ASSERT_GT(job, 0) << answer;
  EXPECT_NE(listener.Job(0, 60s).find("@PJL EOJ"), std::string::npos);
}

// The web pages in a real browser (headless Chromium, driven by
// webpages.py beside this file): each page loads and is kept as a
// screenshot, and the defaults form changes the printer's defaults, which
// reach the store.
TEST(AppWebTest, ThePagesShowAndTheDefaultsFormChangesTheDefaults) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  const std::string chromium = Which("chromium");
  if (chromium.empty()) GTEST_SKIP() << "no browser: Debian's chromium is not installed";
  if (Which("python3").empty()) GTEST_SKIP() << "no python3 to drive the browser";
  // Beside this file, which the tests name from the build root they run in.
  const std::string script = (std::filesystem::path(__FILE__).parent_path() / "webpages.py").string();
  Server server;
  Listener listener;
  ASSERT_TRUE(server.Add("zk", "pcl5", listener.Uri()));
  const std::string shots = server.Folder() + "/shots";
  std::filesystem::create_directories(shots);
  const Outcome browsed = RunProgram({Which("python3"), script, chromium, "http://127.0.0.1:" + std::to_string(server.Port()),
                                      "zk", shots},
                                     server.Env());
  ASSERT_EQ(browsed.status, 0) << browsed.out;
  for (const char* said : {"page /: zkprint-app", "page /zk: zk - zkprint-app",
                           "page /zk/printing: Printing Defaults - zk - zkprint-app", "page /zk/media: Media - zk",
                           "page /zk/jobs: Jobs - zk", "saved: Changes saved.", "checked: print-quality=draft",
                           "checked: sides=two-sided-long-edge"}) {
    EXPECT_NE(browsed.out.find(said), std::string::npos) << said << " in\n" << browsed.out;
  }
  for (const char* shot : {"page-system.png", "page-zk.png", "page-zk-printing.png", "page-zk-media.png",
                           "page-zk-jobs.png", "page-printing-saved.png"}) {
    std::ifstream in(shots + "/" + shot, std::ios::binary);
    std::string head(8, '\0');
    in.read(head.data(), 8);
    EXPECT_EQ(head, "\x89PNG\r\n\x1a\n") << shot;
  }
  // Many pages later the server still serves, and zkprint on the store's
  // printer prints with the defaults the form set.
  EXPECT_TRUE(server.Running());
  const std::string file = server.Folder() + "/page.txt";
  WriteFile(file, ThreePages());
  std::ifstream log(server.State() + "/zkprint-app.log");
  std::string kept;
  for (std::string line; std::getline(log, line);) {
    if (line.find("defaults in the store") != std::string::npos) kept += line + "\n";
  }
  EXPECT_TRUE(Direct(server, "zk", {}, file) == Direct(server, "zk", {"--quality", "draft", "--duplex", "long"}, file))
      << kept;
}

// A cupsd of the test's own: its configuration, spool, state and logs in a
// folder of the test, listening on a loopback port.
class Cups {
 public:
  Cups() : port_(FreePort()) {
    const std::string root = folder_.Path();
    // Its filters and back ends run as lp, which must reach the spool.
    chmod(root.c_str(), 0755);
    for (const char* sub : {"conf", "cache", "state", "spool", "log", "tmp"}) {
      std::filesystem::create_directories(root + "/" + sub);
      chmod((root + "/" + sub).c_str(), 0755);
    }
    std::string files = "ServerRoot " + root + "/conf\nCacheDir " + root + "/cache\nStateDir " + root +
                        "/state\nRequestRoot " + root + "/spool\nTempDir " + root + "/tmp\nPrintcap " + root +
                        "/printcap\nErrorLog " + root + "/log/error_log\nAccessLog " + root +
                        "/log/access_log\nPageLog " + root + "/log/page_log\n"
                        "ServerBin /usr/lib/cups\nDataDir /usr/share/cups\n";
    if (getuid() == 0) files += "User lp\nGroup lp\nSystemGroup root\n";
    WriteFile(root + "/conf/cups-files.conf", files);
    // Again on another port when a program of another test took the one
    // found free before cupsd listened on it.
    for (int attempt = 0; attempt < 5 && !Running(); ++attempt) {
      if (attempt > 0) port_ = FreePort();
      WriteFile(root + "/conf/cupsd.conf",
                "Listen 127.0.0.1:" + std::to_string(port_) +
                    "\nLogLevel debug2\nMaxLogSize 0\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
                    "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                    "<Location /admin>\nOrder allow,deny\nAllow all\n</Location>\n"
                    "<Policy default>\n<Limit All>\nOrder deny,allow\n</Limit>\n</Policy>\n");
      pid_ = StartQuiet({Which("cupsd"), "-f", "-c", root + "/conf/cupsd.conf", "-s", root + "/conf/cups-files.conf"},
                        zktest::ProgramEnvironment(root));
      bool ended = false;
      WaitFor([&] { return !Listening(port_).empty() || (ended = waitpid(pid_, nullptr, WNOHANG) != 0); }, 60s);
      if (Running()) break;
      if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
      pid_ = -1;
    }
  }
  ~Cups() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!WaitFor([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 20s)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Running() const { return pid_ > 0 && ListensOn(pid_, port_); }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string ErrorLog() const {
    std::ifstream in(folder_.File("log/error_log"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  zktest::TempDir folder_;
  int port_;
  pid_t pid_ = -1;
};

// Everywhere the job says what CUPS was asked for, as the PostScript
// printer (which prints colour) hears it.
TEST(AppCupsTest, LpPrintsAPdfTwoSidedMonoA4ThroughADriverlessQueue) {
  std::string why;
  if (!Ready(why)) GTEST_SKIP() << why;
  if (Which("cupsd").empty() || Which("lpadmin").empty() || Which("lp").empty()) {
    GTEST_SKIP() << "CUPS (cups-daemon, cups-client) is not installed";
  }
  if (Which("ipptool").empty()) GTEST_SKIP() << "ipptool (cups-ipp-utils) is not installed";
  if (!Executable("/usr/lib/cups/filter/pdftopdf")) {
    GTEST_SKIP() << "CUPS cannot hand a PDF to a driverless queue without pdftopdf (cups-filters)";
  }
  const std::string gs = Which("gs");
  if (gs.empty()) GTEST_SKIP() << "no Ghostscript to make the PDF";
  Cups cups;
  if (!cups.Running()) GTEST_SKIP() << "cupsd could not start:\n" << cups.ErrorLog();
  Server server;
  Listener listener;
  ASSERT_TRUE(server.Add("zk-ps", "ps", listener.Uri()));

  const std::string ps = server.Folder() + "/ten.ps";
  const std::string pdf = server.Folder() + "/ten.pdf";
  WriteFile(ps, "%!PS\n/Helvetica findfont 24 scalefont setfont\n"
                "1 1 10 { 72 700 moveto (Page ) show 3 string cvs show showpage } for\n");
  ASSERT_EQ(RunProgram({gs, "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sPAPERSIZE=a4",
                        "-sOutputFile=" + pdf, ps},
                       server.Env())
                .status,
            0);
  chmod(server.Folder().c_str(), 0755);
  chmod(pdf.c_str(), 0644);

  const Outcome added = RunProgram({Which("lpadmin"), "-h", cups.Host(), "-p", "zk", "-E", "-v",
                                    server.Uri("zk-ps"), "-m", "everywhere"},
                                   server.Env());
  ASSERT_EQ(added.status, 0) << added.out << "\n" << cups.ErrorLog();
  // lpadmin answers before cupsd has asked the printer what it takes: until
  // the queue's PPD is made from the answer it is a PostScript queue.
  const std::string ask = server.Folder() + "/formats.test";
  WriteFile(ask, "{\nOPERATION Get-Printer-Attributes\nGROUP operation-attributes-tag\n"
                 "ATTR charset attributes-charset utf-8\nATTR naturalLanguage attributes-natural-language en\n"
                 "ATTR uri printer-uri $uri\n"
                 "ATTR keyword requested-attributes printer-make-and-model,document-format-supported\n"
                 "STATUS successful-ok\nDISPLAY printer-make-and-model\nDISPLAY document-format-supported\n}\n");
  std::string formats;
  ASSERT_TRUE(WaitFor([&] {
    formats = RunProgram({Which("ipptool"), "ipp://" + cups.Host() + "/printers/zk", ask}, server.Env()).out;
    return formats.find("IPP Everywhere") != std::string::npos &&
           formats.find("application/pdf") != std::string::npos;
  }, 60s)) << "the queue never took PDF: " << formats << "\n" << cups.ErrorLog();
  const auto start = std::chrono::steady_clock::now();
  const Outcome printed = RunProgram({Which("lp"), "-h", cups.Host(), "-d", "zk", pdf, "-o", "sides=two-sided-long-edge",
                                      "-o", "media=iso_a4_210x297mm", "-o", "print-color-mode=monochrome"},
                                     server.Env());
  ASSERT_EQ(printed.status, 0) << printed.out << "\n" << cups.ErrorLog();
  const std::string job = listener.Job(0);
  ASSERT_FALSE(job.empty()) << "nothing reached the printer:\n" << cups.ErrorLog();
  const std::chrono::duration<double> took = listener.End(0) - start;
  std::printf("lp to the last byte at the printer, 10 pages: %.2f s\n", took.count());
  for (const char* said : {"@PJL SET DUPLEX=ON", "@PJL SET BINDING=LONGEDGE", "@PJL SET PAPER=A4",
                           "<</ProcessColorModel /DeviceGray>> setpagedevice", "%%Page: 10 10"}) {
    EXPECT_NE(job.find(said), std::string::npos) << said;
  }
  EXPECT_EQ(job.find("/DeviceCMYK"), std::string::npos);
  EXPECT_EQ(job.find("%%Page: 11 11"), std::string::npos);
}

}  // namespace app_test
}  // namespace
