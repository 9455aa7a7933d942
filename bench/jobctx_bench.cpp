// A 100-page job of empty pages made and sent by the job settings context
// through a printer node with the PJL generator and a back end that takes
// everything ("jobctx:job"), against the same commands dispatched straight
// to that back end ("jobctx:ref").
#include <benchmark/benchmark.h>

#include "config/attrcomp.h"
#include "config/gstate.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "jobstream/jobctx.h"
#include "jobstream/pagecmd.h"
#include "jobstream/pdlgen.h"
#include "jobstream/pjl.h"
#include "jobstream/printer.h"
#include "bench/nullnode.h"
#include "persist/outchan.h"
#include "services/provreg.h"

namespace {
namespace jobctx_bench {

using zkbench::CountingBackEnd;
using zkbench::NullProvider;

// Times a job driven through BenchContext, whose configuration tree ends in a counting back end,
// and the bare dispatch of page commands to such a back end. ContextJob registers a provider,
// builds the context, then for each iteration begins a job and a document, sends the document
// start, a start and an end per page, and last the document end. BareDispatch has no context,
// provider or channel, so the gap between the two figures is the cost of those layers.
constexpr int kPages = 100;

class BenchContext : public GJobSettingsContext {
 public:
  BenchContext() {
    auto* root = new GPeripheralComposite("", nullptr, nullptr, 353);
    auto* printer = new GPrinter("", nullptr, nullptr, kPrinterNodeKey);
    // The nodes are handed over as raw pointers to Add and SetConfigurationRoot, and nothing here
    // deletes them.
    printer->Add(new GPJL(GPrinter::kPJLKey));
    printer->Add(new CountingBackEnd);
    root->Add(printer);
    SetConfigurationRoot(root);
    auto* settings = new GAttributeComposite(360);
    settings->Add(new GState(362));
    settings->Add(new GState(363));
    settings->Add(new GAttributeComposite(364));
    SetCurrentSettings(settings);
  }
  // The context serves as its own render device, while the UI driver and the identity are null.
  GDriverServices* GetRenderDevice() override { return this; }
  GDriverServices* GetUIDriver() override { return nullptr; }
  void OnPark() override {}
  GPrinterIdentity* GetIdentity() override { return nullptr; }
  uint32_t GetServerHandle() override { return 0; }
  uint16_t CheckBeforeSend() override { return 0; }
  void TakeFinishedPath(GPathGraphic*) override {}
  bool IsClosedFigure(int32_t) override { return false; }
};

void ContextJob(benchmark::State& state) {
  NullProvider provider;
  GetProviderRegistry()->Register(&provider, "bench");
  {
    // The inner block destroys the context while the provider is still registered and alive.
    BenchContext context;
    for (auto _ : state) {
      context.BeginJob();
      context.BeginDocument(u"bench", u"out");
      benchmark::DoNotOptimize(context.SendPendingDocumentStart());
      for (int page = 0; page < kPages; ++page) {
        context.BeginPage();
        benchmark::DoNotOptimize(context.SendPendingPageStart());
        benchmark::DoNotOptimize(context.SendCommand(context.MakePageEnd()));
      }
      benchmark::DoNotOptimize(context.SendAndCheck(context.MakeDocumentEnd()));
    }
    // One document start, 100 page starts, 100 page ends and one document end make 202 commands
    // per iteration.
    state.SetItemsProcessed(state.iterations() * (2 * kPages + 2));
  }
  // The registry was given the address of a local, so the name must go before the function
  // returns.
  GetProviderRegistry()->Unregister("bench");
}

void BareDispatch(benchmark::State& state) {
  CountingBackEnd backEnd;
  // Both commands are made once and dispatched repeatedly, so creating them is not timed, whereas
  // ContextJob calls MakePageEnd for every page.
  GCommandRef start(new GPageStart);
  GCommandRef end(new GPageEnd);
  for (auto _ : state) {
    for (int page = 0; page < kPages; ++page) {
      benchmark::DoNotOptimize(start->DispatchTo(&backEnd));
      benchmark::DoNotOptimize(end->DispatchTo(&backEnd));
    }
  }
  state.SetItemsProcessed(state.iterations() * (2 * kPages + 2));
}

BENCHMARK(ContextJob)->Name("jobctx:job");
BENCHMARK(BareDispatch)->Name("jobctx:ref");

}  // namespace jobctx_bench
}  // namespace
