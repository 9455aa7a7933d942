// Commands through a printer node holding the PJL generator and a back end
// that takes everything ("printer:node"), against the bare dispatch of the
// same commands to that back end ("printer:ref"). The job is open, so the
// page and drawing commands take the node's routing road.
#include <benchmark/benchmark.h>

#include "config/gstate.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "jobstream/pagecmd.h"
#include "jobstream/pdlgen.h"
#include "jobstream/pjl.h"
#include "jobstream/printer.h"
#include "persist/outchan.h"
#include "services/provreg.h"

namespace {

class NullChannel : public GOutputChannel {
 public:
  NullChannel() : GOutputChannel(RWWString(u"null")) {}
  uint16_t Write(const void*, uint32_t length, uint32_t& written) override {
    written = length;
    return 0;
  }
  bool IsUsable() override { return true; }
};

class NullProvider : public GProvider {
 public:
  GOutputChannel* OpenChannel(GDriverServices*, const RWCString&, uint32_t,
                              const RWWString&) override {
    return new NullChannel;
  }
  uint32_t GetCapabilities() override { return 0xFFFF; }
};

class CountingBackEnd : public GPDLGenerator {
 public:
  CountingBackEnd() { SetKey(GPrinter::kBackEndKey); }
  GCommand* ProcessCommand(GCommand* command) override {
    return GPeripheral::ProcessCommand(command);
  }
  uint16_t HandlePageStart(GPageStart*) override { return ++handled, 0; }
  uint16_t HandlePageEnd(GPageEnd*) override { return ++handled, 0; }
  uint16_t HandlePassThrough(GPassThroughCommand*) override { return ++handled, 0; }
  uint16_t RemoveFont(GFontDownloadState*) override { return 0; }
  uint16_t SetPenPattern(GRasterPaint*) override { return 0; }
  uint16_t SetPenColor(GColorPaint*) override { return 0; }
  uint16_t SetBrushPattern(GRasterPaint*) override { return 0; }
  uint16_t SetBrushColor(GColorPaint*) override { return 0; }
  uint64_t handled = 0;
};

// The commands of one page with some drawing in between.
struct Page {
  GCommandRef start{new GPageStart};
  GCommandRef draw{new GNullCommand};
  GCommandRef end{new GPageEnd};
};

void NodeRoad(benchmark::State& state) {
  NullProvider provider;
  GetProviderRegistry()->Register(&provider, "bench");
  {
    GPrinter printer;
    printer.Add(new GPJL(GPrinter::kPJLKey));
    auto* backEnd = new CountingBackEnd;
    printer.Add(backEnd);
    GCommandRef start(new GDocumentStart(u"bench", u"out", nullptr, 0));
    GCommandRef(printer.ProcessCommand(start.Get()));
    Page page;
    for (auto _ : state) {
      for (GCommand* c : {page.start.Get(), page.draw.Get(), page.draw.Get(), page.end.Get()}) {
        GCommandRef result(printer.ProcessCommand(c));
        benchmark::DoNotOptimize(result.Get());
      }
    }
    state.SetItemsProcessed(state.iterations() * 4);
    GCommandRef end(new GDocumentEnd);
    GCommandRef(printer.ProcessCommand(end.Get()));
  }
  GetProviderRegistry()->Unregister("bench");
}

void BareDispatch(benchmark::State& state) {
  CountingBackEnd backEnd;
  Page page;
  for (auto _ : state) {
    for (GCommand* c : {page.start.Get(), page.draw.Get(), page.draw.Get(), page.end.Get()}) {
      benchmark::DoNotOptimize(c->DispatchTo(&backEnd));
    }
  }
  state.SetItemsProcessed(state.iterations() * 4);
}

BENCHMARK(NodeRoad)->Name("printer:node");
BENCHMARK(BareDispatch)->Name("printer:ref");

}  // namespace
