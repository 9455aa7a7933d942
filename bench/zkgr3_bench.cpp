// A 100-page document of empty pages printed through libZKGR3.so by the
// engine host into the spooler's job file ("zkgr3:document"), against
// writing the same bytes, page by page, into a job of the same printer
// ("zkgr3:ref").
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/engine/enghost.h"
#include "platform/spooler/store.h"
#include "platform/spooler/winspool.h"
#include "refstore.h"

namespace {
namespace zkgr3_bench {

constexpr int kPages = 100;

using zkbench::ReferenceStore;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One document through the library; the job's bytes when bytes is given.
bool PrintDocument(zkeng::Host& host, std::string* bytes) {
  if (!host.StartDoc(u"bench")) return false;
  for (int page = 0; page < kPages; ++page) {
    if (!host.StartPage() || !host.EndPage()) return false;
  }
  const bool ok = host.EndDoc();
  if (bytes) *bytes = ReadFile(zkspool::JobFilePath(host.JobId()));
  return ok;
}

void Document(benchmark::State& state) {
  ReferenceStore& store = ReferenceStore::Get();
  zkeng::Host host;
  if (!store.Enable(host)) {
    state.SkipWithError(("cannot print: " + host.Failure()).c_str());
    return;
  }
  for (auto _ : state) {
    if (!PrintDocument(host, nullptr)) {
      state.SkipWithError(host.Failure().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}

void Reference(benchmark::State& state) {
  ReferenceStore& store = ReferenceStore::Get();
  zkeng::Host host;
  std::string bytes;
  if (!store.Enable(host) || !PrintDocument(host, &bytes)) {
    state.SkipWithError(("cannot print: " + host.Failure()).c_str());
    return;
  }
  host.Unload();
  const size_t share = bytes.size() / kPages;
  std::u16string name = u"bench";
  DOC_INFO_1W info{name.data(), nullptr, nullptr};
  for (auto _ : state) {
    StartDocPrinterW(store.Printer(), 1, reinterpret_cast<LPBYTE>(&info));
    for (int page = 0; page < kPages; ++page) {
      const size_t from = share * static_cast<size_t>(page);
      const size_t size = page + 1 == kPages ? bytes.size() - from : share;
      DWORD written = 0;
      StartPagePrinter(store.Printer());
      WritePrinter(store.Printer(), bytes.data() + from, static_cast<DWORD>(size), &written);
      EndPagePrinter(store.Printer());
    }
    EndDocPrinter(store.Printer());
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}

BENCHMARK(Document)->Name("zkgr3:document")->Unit(benchmark::kMillisecond);
BENCHMARK(Reference)->Name("zkgr3:ref")->Unit(benchmark::kMillisecond);

}  // namespace zkgr3_bench
}  // namespace
