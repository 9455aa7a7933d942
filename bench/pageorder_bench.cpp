// The page-order filters on zkprint's numbered test page, printed through
// libZKGR3.so in vector graphics at 600 dpi, 100 pages a document:
// "pageorder:reverse" (last page first), "pageorder:booklet" (a booklet
// bound on the left) and "pageorder:copies3" (three copies of each page
// made by the driver) against "pageorder:ref", the same document
// unfiltered. items_per_second counts the document's pages. Goal: reverse
// and booklet at most 1.5 (the plain job's time a page), and
//   spool_vs_job   the spool files on disk when the last page has been
//                  drawn, against the job file's bytes (goal: at most 1)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include "model/install.h"
#include "platform/engine/enghost.h"
#include "platform/spooler/store.h"
#include "refstore.h"
#include "vectordm.h"
#include "services/devmode.h"
#include "tools/zkprint/testpage.h"

namespace {
namespace pageorder_bench {

using zkbench::ReferenceStore;

constexpr int kPages = 100;

using Change = zkbench::SettingChange;

// The bytes of the files below directory.
uintmax_t BytesBelow(const std::string& directory) {
  uintmax_t bytes = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(directory, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) bytes += it->file_size(ec);
  }
  return bytes;
}

// The job's temporary folder for the benchmark's run (the spool folders go
// into it), and the one before after it.
class TempScope {
 public:
  TempScope() {
    char pattern[] = "/tmp/zkbench-pageorder-XXXXXX";
    if (const char* made = mkdtemp(pattern)) path_ = made;
    for (const char* name : {"TMP", "TEMP", "TMPDIR"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      if (!path_.empty()) setenv(name, path_.c_str(), 1);
    }
  }
  ~TempScope() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempScope(const TempScope&) = delete;
  TempScope& operator=(const TempScope&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

void Print(benchmark::State& state, const std::vector<Change>& changes) {
  ReferenceStore& store = ReferenceStore::Get();
  zkeng::Host host;
  const TempScope temp;
  const std::vector<uint8_t> devmode =
      store.Ok() && store.Printer() ? zkbench::VectorDevMode(store.Printer(), changes) : std::vector<uint8_t>();
  if (temp.Path().empty() || devmode.empty() || !store.Enable(host, devmode, false)) {
    state.SkipWithError(("cannot print: " + host.Failure()).c_str());
    return;
  }
  uintmax_t bytes = 0;
  uintmax_t spooled = 0;
  std::error_code ec;
  for (auto _ : state) {
    bool printed = host.StartDoc(u"bench");
    for (int page = 1; page <= kPages && printed; ++page) {
      printed = host.StartPage() && DrawTestPage(host, page) && host.EndPage();
    }
    // Every page is spooled now and none replayed yet.
    state.PauseTiming();
    spooled = BytesBelow(temp.Path());
    state.ResumeTiming();
    if (!printed || !host.EndDoc()) {
      state.SkipWithError(host.Failure().c_str());
      break;
    }
    state.PauseTiming();
    bytes = std::filesystem::file_size(zkspool::JobFilePath(host.JobId()), ec);
    std::filesystem::remove(zkspool::JobFilePath(host.JobId()), ec);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kPages);
  state.counters["bytes_per_job"] = static_cast<double>(bytes);
  if (bytes > 0) state.counters["spool_vs_job"] = static_cast<double>(spooled) / static_cast<double>(bytes);
}

void Unfiltered(benchmark::State& state) { Print(state, {}); }
void Reverse(benchmark::State& state) { Print(state, {{362, 710, 1}}); }
void Booklet(benchmark::State& state) { Print(state, {{362, 279, 1}}); }
void DriverCopies(benchmark::State& state) { Print(state, {{0, 291, 3}, {362, 907, 0}}); }
// The jobs that keep pages for a later pass or copy (their peak memory
// against the page count is bench/pageorder_jobs.py's).
void ManualDuplex(benchmark::State& state) { Print(state, {{362, 245, 1}, {362, 905, 1}}); }
void BookletCopies(benchmark::State& state) { Print(state, {{362, 279, 1}, {0, 291, 2}, {362, 907, 0}}); }
void ReversedBookletCopies(benchmark::State& state) {
  Print(state, {{362, 710, 1}, {362, 279, 1}, {0, 291, 20}, {362, 907, 0}});
}

BENCHMARK(Unfiltered)->Name("pageorder:ref")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Reverse)->Name("pageorder:reverse")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Booklet)->Name("pageorder:booklet")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DriverCopies)->Name("pageorder:copies3")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ManualDuplex)->Name("pageorder:manualduplex")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BookletCopies)->Name("pageorder:booklet-copies2")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ReversedBookletCopies)->Name("pageorder:reverse-booklet-copies20")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace pageorder_bench
}  // namespace
