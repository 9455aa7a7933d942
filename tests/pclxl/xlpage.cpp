/*
 * Starts a document and a page on a PCL XL back end, then lets tests run drawing handlers on that
 * open page. Output gathers in the provider's in-memory log; Draw flushes, empties and parses it
 * after each run, and Paths turns those operators into path steps.
 */
#include "xlpage.h"

#include <gtest/gtest.h>

#include <vector>

#include "config/dither.h"
#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/media.h"
#include "config/valattr.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "jobstream/pagecmd.h"
#include "model/refmodel.h"
#include "persist/pcomposite.h"

namespace zktest {

XLTestPage::XLTestPage(const XLPageOptions& options) {
  GConfiguration* configuration = zkmodel::BuildXLBackEndConfiguration();
  delete configuration->RemoveByKey(561);
  delete configuration->RemoveByKey(562);
  configuration->Add(new GValueAttribute(2, 561));
  configuration->Add(new GValueAttribute(options.minor, 562));
  if (options.ditherSide > 0) {
    delete configuration->RemoveByKey(330);
    auto* list = new MPersistentComposite(330);
    std::vector<uint8_t> cells(size_t{options.ditherSide} * options.ditherSide);
    // Thresholds sit mid-band in equal steps over 0 to 255: side 4 gives 16 cells, 8, 24 and so on
    // up to 248. The largest stays below 256, so the cast loses nothing.
    for (size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<uint8_t>((2 * i + 1) * 128 / cells.size());
    const auto dpi = static_cast<uint16_t>(options.resolution);
    list->Add(new GDitherMatrix(options.ditherSide, options.ditherSide, cells.data(), dpi, dpi, 0, 0, 0, 0));
    configuration->Add(list);
  }
  xl->SetConfiguration(configuration);
  auto* document = new GState(246);
  auto* group = new GState(249);
  group->Add(new GValueAttribute(options.resolution, 323));
  group->Add(new GValueAttribute(options.resolution, 324));
  document->Add(group);
  document->Add(new GValueAttribute(options.color ? 0 : 1, 296));
  if (options.compression >= 0) document->Add(new GValueAttribute(options.compression, 297));
  if (options.photo >= 0) document->Add(new GValueAttribute(options.photo, 405));
  if (options.patternScaling) document->Add(new GValueAttribute(1, 277));
  if (options.smoothing) document->Add(new GValueAttribute(2, 325));
  EXPECT_EQ(Send(new GDocumentStart(u"doc", u"out", nullptr, document, 0)), 0);
  auto* page = new GState(256);
  page->Add(new GValueAttribute(0, 265));
  // 5100 by 6600 is Letter at 600 units per inch, whatever options.resolution says.
  page->Add(new GMedia("paper", {5100, 6600}, {5100, 6600}, {0, 0}, 0, zkmodel::kLetter, 600, 600, 259, 0,
                       nullptr, nullptr));
  EXPECT_EQ(Send(new GPageStart(page, 0)), 0);
  // Drops the bytes of both start commands so the first Draw sees only its own operators.
  Take();
}

// Answers 0 for no reply as well as for a reply that is not a GErrorCommand.
uint16_t XLTestPage::Send(GCommand* command) {
  GCommandRef result(xl->ProcessCommand(command));
  if (result && result->ClassId() == GErrorCommand::kClassId) {
    return static_cast<GErrorCommand*>(result.Get())->GetErrorCode();
  }
  return 0;
}

std::string XLTestPage::Take() {
  // Without the flush, bytes still held in the stream would turn up in a later Take.
  XLFlushStream(xl->GetStream());
  std::string bytes = provider.log->bytes;
  provider.log->bytes.clear();
  return bytes;
}

std::vector<XLOperator> XLTestPage::Draw(const std::function<void(GKestrel&)>& draw) {
  draw(*xl);
  const XLReading reading = ReadXL(Take(), false);
  // A parse failure is recorded but does not stop the test; the operators are still returned.
  EXPECT_TRUE(reading.Ok()) << reading.error << " at " << reading.errorOffset;
  return reading.operators;
}

std::vector<XLPathStep> XLTestPage::Paths(const std::function<void(GKestrel&)>& draw) {
  const XLPathReading paths = ReadXLPaths(Draw(draw));
  EXPECT_TRUE(paths.Ok()) << paths.error;
  return paths.steps;
}

}  // namespace zktest
