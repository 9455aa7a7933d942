// A channel that takes everything, its provider and a back end that
// counts the page commands, shared by the benchmarks of the printer node.
#pragma once

#include <cstdint>

#include "jobstream/pagecmd.h"
#include "jobstream/pdlgen.h"
#include "jobstream/printer.h"
#include "persist/outchan.h"
#include "services/provreg.h"

namespace zkbench {

// Gives a benchmark an output side that costs next to nothing. The provider answers every open
// with a new channel and keeps no pointer to it, the channel reports each write as complete
// without looking at the data, and the back end merely adds to one counter for page starts, page
// ends and pass-through commands. Handlers and writes return 0 throughout.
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
  // Takes the back end's key itself, so callers can add it to a printer node as it is.
  CountingBackEnd() { SetKey(GPrinter::kBackEndKey); }
  GCommand* ProcessCommand(GCommand* command) override {
    // The qualified call is not virtual and goes directly to GPeripheral's version, passing over
    // any override in between.
    return GPeripheral::ProcessCommand(command);
  }
  // The comma operator counts first and then yields 0 as the result.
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

}  // namespace zkbench
