// A PostScript back end on an open page of a job kept in memory, for the
// tests of what a page's drawing and text write.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "config/gstate.h"
#include "config/media.h"
#include "config/valattr.h"
#include "jobstream/doccmd.h"
#include "jobstream/pagecmd.h"
#include "jobstream/printer.h"
#include "jobstream/xform.h"
#include "model/refmodel.h"
#include "model/refps.h"
#include "persist/countptr.h"
#include "persist/outchan.h"
#include "postscript/pscript.h"

namespace {

class KeptChannel : public GOutputChannel {
 public:
  KeptChannel() : GOutputChannel(RWWString(u"kept")) {}
  std::string bytes;
  uint16_t Write(const void* data, uint32_t length, uint32_t& written) override {
    bytes.append(static_cast<const char*>(data), length);
    written = length;
    return 0;
  }
  uint16_t Start() override { return 0; }
  uint16_t EndPage() override { return 0; }
  uint16_t End() override { return 0; }
  uint16_t Abort() override { return 0; }
  bool IsUsable() override { return true; }
};

GState* DocumentState(bool colour) {
  auto* state = new GState(246);
  auto* group = new GState(249);
  group->Add(new GValueAttribute(600, 323));
  group->Add(new GValueAttribute(600, 324));
  state->Add(group);
  // The grey flag: 0 asks for colour output.
  state->Add(new GValueAttribute(colour ? 0 : 1, 296));
  return state;
}

GState* PageState(int16_t origin = 150) {
  auto* state = new GState(256);
  state->Add(new GValueAttribute(0, 265));
  state->Add(new GMedia("paper", GShortPoint(5100, 6600), GShortPoint(4800, 6300),
                        GShortPoint(origin, origin), 0, zkmodel::kLetter, 600, 600, 259));
  // Sets up page space: device pixels from the printable origin.
  state->Add(new GTransformAttribute(0, origin, origin, 1.0f, 1.0f));
  return state;
}

// A back end on an open page; Take answers what was written since the last
// Take.
struct Page {
  KeptChannel channel;
  GPostScript* ps = new GPostScript(zkmodel::kPostScriptBackEndName, nullptr, nullptr,
                                    GPrinter::kBackEndKey);
  GCountedPtr hold{ps};
  size_t taken = 0;

  // extra: further document attributes (key, value).
  explicit Page(bool colour = false,
                std::initializer_list<std::pair<uint32_t, int16_t>> extra = {},
                int16_t origin = 150) {
    ps->SetConfiguration(zkmodel::BuildPostScriptBackEndConfiguration());
    GState* document = DocumentState(colour);
    for (const auto& [key, value] : extra) document->Add(new GValueAttribute(value, key));
    auto* start = new GDocumentStart(u"Drawing", u"out", nullptr, document, 0);
    start->SetChannel(&channel);
    GCommandRef(ps->ProcessCommand(start));
    GCommandRef(ps->ProcessCommand(new GPageStart(PageState(origin), 0)));
    Take();
  }
  std::string Take() {
    ps->Writer().Flush();
    std::string out = channel.bytes.substr(taken);
    taken = channel.bytes.size();
    return out;
  }
  std::string Job() {
    GCommandRef(ps->ProcessCommand(new GPageEnd(new GState(256), 0)));
    GCommandRef(ps->ProcessCommand(new GDocumentEnd(u"Drawing", u"out", new GState(246), 0)));
    return channel.bytes;
  }
};

}  // namespace
