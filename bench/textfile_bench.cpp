// zkprint --text on a large file, as a user runs it: the program in a
// process of its own, its job in PostScript (whose pages the job's
// comments count).
//
// "textfile:ref": the test page printed as many times as the 10 MB text
// takes pages (--pages N); "textfile:10mb": a 10 MB text file of words in
// lines of up to 20; "textfile:10kb": its first 10 KB. Figures: pages a
// second, and peak_kb, the program's peak resident memory. Goals: the
// 10 MB text's peak memory within 1.5 times the 10 KB one's (the text is
// read and laid out a page at a time), and its pages a second not below a
// fifth of the test page's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {
namespace textfile_bench {

constexpr size_t kLarge = 10u << 20;
constexpr size_t kSmall = 10u << 10;

// A folder of the program's run for the files and the store, gone at exit.
struct Scratch {
  std::string path;
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zktextbench.XXXXXX").string();
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

std::string Folder() {
  static Scratch scratch;
  return scratch.path;
}

// The text: lines of up to 20 words, deterministic.
std::string TextFile(size_t bytes) {
  const std::string path = Folder() + "/text-" + std::to_string(bytes) + ".txt";
  if (std::filesystem::exists(path)) return path;
  static const char* kWords[] = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog",
                                 "printer", "driver", "page", "text", "unless", "commands"};
  std::mt19937 random(1);
  std::string text;
  while (text.size() < bytes) {
    const int words = static_cast<int>(random() % 21);
    for (int i = 0; i < words; ++i) text += std::string(i ? " " : "") + kWords[random() % 14];
    text += '\n';
  }
  text.resize(bytes);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

struct Run {
  bool ok = false;
  long peakKb = 0;
  int pages = 0;
};

// zkprint with args, its job to a file: whether it ended well, its peak
// memory and the job's pages.
Run Zkprint(std::vector<std::string> args) {
  const std::string job = Folder() + "/job.prn";
  std::vector<std::string> argv{ZK_ZKPRINT_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"--backend", "ps", "-o", job, "--store", Folder() + "/store"});
  Run run;
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> a;
    for (std::string& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    execv(a[0], a.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return run;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.peakKb = usage.ru_maxrss;
  std::ifstream in(job, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("%%Page: ", 0) == 0) ++run.pages;
  }
  std::filesystem::remove(job);
  return run;
}

int LargePages() {
  static const int pages = Zkprint({"--text", TextFile(kLarge)}).pages;
  return pages;
}

void Report(benchmark::State& state, const Run& run, double seconds) {
  if (!run.ok) state.SkipWithError("zkprint failed");
  state.counters["pages_per_second"] = seconds > 0 ? run.pages / seconds : 0.0;
  state.counters["peak_kb"] = static_cast<double>(run.peakKb);
  state.counters["pages"] = run.pages;
}

void Text(benchmark::State& state, size_t bytes) {
  const std::string path = TextFile(bytes);
  Zkprint({"--text", path});  // the store made, the files cached
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const Run run = Zkprint({"--text", path});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    Report(state, run, seconds);
  }
}

void TestPages(benchmark::State& state) {
  const int pages = LargePages();
  if (pages < 1 || pages > 9999) {
    state.SkipWithError("the text's page count is unknown");
    return;
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const Run run = Zkprint({"--test-page", "--pages", std::to_string(pages)});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    Report(state, run, seconds);
  }
}

BENCHMARK(TestPages)->Name("textfile:ref")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Text, large, kLarge)->Name("textfile:10mb")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Text, small, kSmall)->Name("textfile:10kb")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace textfile_bench
}  // namespace
