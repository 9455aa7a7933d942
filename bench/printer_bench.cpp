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
#include "bench/nullnode.h"
#include "persist/outchan.h"
#include "services/provreg.h"

namespace {
namespace printer_bench {

using zkbench::CountingBackEnd;
using zkbench::NullProvider;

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

}  // namespace printer_bench
}  // namespace
