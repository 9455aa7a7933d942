#include "duplexnote.h"

#include <algorithm>

#include "config/valattr.h"
#include "filters/backcovr.h"
#include "filters/booklet.h"
#include "filters/mduplex.h"
#include "filters/nupfiltr.h"
#include "filters/reverse.h"
#include "model/install.h"
#include "services/devmode.h"
#include "services/drvsrvcs.h"

namespace zkprint {

namespace {

// Runs longer than this are named by their rule, or by their ends.
constexpr size_t kNamedSides = 8;

// A value setting of the printer's settings, in the document group (362)
// when it has it there; 0 when there is none.
int16_t SettingValue(MPersistentObject* tree, uint32_t key) {
  MPersistentObject* document = tree ? tree->FindByKey(362) : nullptr;
  MPersistentObject* found = document ? document->FindByKey(key) : nullptr;
  if (!found && tree) found = tree->FindByKey(key);
  return found && found->IsKindOf(GValueAttribute::kClassId) ? static_cast<GValueAttribute*>(found)->GetValue() : 0;
}

int16_t ConfigurationValue(MPersistentObject* configuration, uint32_t key) {
  MPersistentObject* found = configuration ? configuration->FindByKey(key) : nullptr;
  return found && found->IsKindOf(GValueAttribute::kClassId) ? static_cast<GValueAttribute*>(found)->GetValue() : 0;
}

std::string SideText(const Side& side, bool cells) {
  if (!cells) return std::to_string(side.front());
  // Appended piece by piece: GCC 12 at -O3 warns of an overlapping copy in
  // "x" + a temporary.
  std::string text = "[";
  for (size_t i = 0; i < side.size(); ++i) {
    if (i) text += '|';
    text += side[i] ? std::to_string(side[i]) : std::string("-");
  }
  text += ']';
  return text;
}

// A run of sides that carry pages.
std::string NameRun(const std::vector<Side>& run, bool cells) {
  const std::string noun = cells ? "side" : "page";
  if (run.size() == 1) return noun + " " + SideText(run[0], cells);
  if (run.size() <= kNamedSides) {
    std::string named = noun + "s ";
    for (size_t i = 0; i < run.size(); ++i) named += (i ? ", " : "") + SideText(run[i], cells);
    return named;
  }
  if (!cells) {
    // Every other page, up or down: by the rule.
    bool everyOther = true;
    const int64_t step = int64_t{run[1][0]} - int64_t{run[0][0]};
    for (size_t i = 1; i < run.size() && everyOther; ++i) {
      everyOther = (step == 2 || step == -2) && int64_t{run[i][0]} - int64_t{run[i - 1][0]} == step;
    }
    if (everyOther) {
      return std::string("the ") + (run[0][0] % 2 ? "odd" : "even") + " pages from " + std::to_string(run.front()[0]) +
             (step > 0 ? " up to " : " down to ") + std::to_string(run.back()[0]);
    }
  }
  return noun + "s " + SideText(run[0], cells) + ", " + SideText(run[1], cells) + " ... " +
         SideText(run.back(), cells) + " (" + std::to_string(run.size()) + " " + noun + "s)";
}

}  // namespace

JobLayout JobLayoutOf(HANDLE printer, const std::vector<uint8_t>& devmode, uint32_t pages) {
  JobLayout layout;
  layout.pages = pages;
  if (devmode.size() < zkdm::kTotalSize) return layout;
  const auto field = [&](uint32_t at) { return static_cast<int16_t>(zkdm::Get16(devmode.data(), at)); };
  layout.landscape = field(zkdm::kOrientation) == 2;
  // Vertical 2, horizontal 3: named by the page, whose top is the paper's
  // long edge when it lies across.
  const int16_t duplex = field(zkdm::kDuplex);
  layout.shortEdge = duplex > 1 && (duplex == 3) != layout.landscape;
  layout.copies = static_cast<uint32_t>(std::max<int16_t>(field(zkdm::kCopies), 1));
  zkmodel::SettingsSession session(printer);
  GDriverServicesNT* object = session.Object();
  if (!object || !object->GetPrinterSettings()->MergeFrom(devmode.data())) return layout;
  MPersistentObject* settings = object->GetPrinterSettings()->GetSettings();
  layout.booklet = SettingValue(settings, GBookletFilter::kBookletKey);
  // A booklet lays out its own sides and takes the n-up settings out.
  if (layout.booklet != 0) {
    layout.bookletOrder = SettingValue(settings, GBookletFilter::kSheetOrderKey);
  } else {
    layout.nup = std::max<int>(SettingValue(settings, GNupFilter::kPagesKey), 1);
  }
  layout.backCover = SettingValue(settings, GBackCoverFilter::kModeKey) != 0;
  layout.reverse = SettingValue(settings, GReverseFilter::kReverseKey) == 1;
  return layout;
}

std::vector<Side> JobSides(const JobLayout& layout) {
  std::vector<Side> sides;
  if (layout.booklet != 0) {
    // Two pages a side, the document padded as the booklet pads it.
    const uint32_t n = GBookletFilter::PaddedCount(layout.pages);
    const auto mode = static_cast<int16_t>(layout.booklet);
    const std::vector<uint32_t> order =
        layout.bookletOrder == 1 ? GBookletFilter::OrderInsideOut(n, mode) : GBookletFilter::OrderOutsideIn(n, mode);
    for (size_t i = 0; i + 1 < order.size(); i += 2) {
      const auto cell = [&](uint32_t index) { return index < layout.pages ? index + 1 : 0; };
      sides.push_back({cell(order[i]), cell(order[i + 1])});
    }
  } else {
    for (uint32_t page = 1; page <= layout.pages; ++page) sides.push_back({page});
  }
  if (layout.nup > 1) {
    std::vector<Side> sheets;
    for (size_t i = 0; i < sides.size(); i += static_cast<size_t>(layout.nup)) {
      Side sheet;
      for (size_t k = i; k < sides.size() && k < i + static_cast<size_t>(layout.nup); ++k) {
        sheet.insert(sheet.end(), sides[k].begin(), sides[k].end());
      }
      sheets.push_back(sheet);
    }
    sides = sheets;
  }
  // A side whose cells are all empty prints nothing.
  for (Side& side : sides) {
    if (std::all_of(side.begin(), side.end(), [](uint32_t page) { return page == 0; })) side.clear();
  }
  if (layout.reverse) std::reverse(sides.begin(), sides.end());
  return sides;
}

std::string NameSides(const std::vector<Side>& sides) {
  const bool cells = std::any_of(sides.begin(), sides.end(), [](const Side& side) { return side.size() > 1; });
  std::string named;
  for (size_t i = 0; i < sides.size();) {
    size_t end = i;
    const bool blank = sides[i].empty();
    while (end < sides.size() && sides[end].empty() == blank) ++end;
    std::string run;
    if (blank) {
      const std::string noun = cells ? "side" : "page";
      run = end - i == 1 ? "a blank " + noun : std::to_string(end - i) + " blank " + noun + "s";
    } else {
      run = NameRun(std::vector<Side>(sides.begin() + static_cast<std::ptrdiff_t>(i),
                                      sides.begin() + static_cast<std::ptrdiff_t>(end)),
                    cells);
    }
    if (!named.empty()) named += ", then ";
    named += run;
    i = end;
  }
  return named.empty() ? "no page" : named;
}

std::string ManualDuplexInstruction(HANDLE printer, const JobLayout& layout) {
  zkmodel::SettingsSession session(printer);
  GDriverServicesNT* object = session.Object();
  MPersistentObject* configuration = object ? object->GetPrinterConfiguration() : nullptr;
  MPersistentObject* settings = object && object->GetPrinterSettings() ? object->GetPrinterSettings()->GetSettings()
                                                                        : nullptr;
  const GManualDuplexFilter::Passes passes = GManualDuplexFilter::ChoosePasses(
      configuration, SettingValue(settings, GManualDuplexFilter::kTrayKey),
      SettingValue(settings, GManualDuplexFilter::kOutputBinKey),
      ConfigurationValue(configuration, GManualDuplexFilter::kDuplexKindKey));
  std::vector<Side> sides = JobSides(layout);
  // One side: it prints as it is, with nothing to turn over.
  if (sides.size() <= 1) return {};
  // Whole sheets: an odd count gets a blank back.
  if (sides.size() % 2) sides.emplace_back();
  const auto count = static_cast<uint32_t>(sides.size());
  const auto pass = [&](int32_t kind) {
    std::vector<Side> sent;
    for (uint32_t position : GManualDuplexFilter::PassPositions(kind, count)) sent.push_back(sides[position - 1]);
    return sent;
  };
  const std::vector<Side> first = pass(passes.first);
  const std::vector<Side> second = pass(passes.second);
  const std::vector<uint32_t> firstPositions = GManualDuplexFilter::PassPositions(passes.first, count);
  // The stack goes back in by the end that came out last; the first sides
  // are turned for a long-edge binding, so that end is their top, else
  // their bottom (their sides when the sheets lie across).
  // A side laid out by n-up or booklet starts with a page state of its own
  // that carries no rotation to turn.
  const bool turned = !firstPositions.empty() && layout.nup <= 1 && layout.booklet == 0 &&
                      GManualDuplexFilter::TurnsSide(passes.second, firstPositions[0] - 1, layout.shortEdge ? 1 : 2);
  const bool across = (layout.landscape != (layout.nup == 2 || layout.nup == 6)) != (layout.booklet != 0);
  static const char* const kEdges[] = {"bottom", "left side", "top", "right side"};
  const char* edge = kEdges[(across ? 1 : 0) + (turned ? 2 : 0)];
  const uint64_t sheets = uint64_t{first.size()} * layout.copies;
  std::string each;
  if (layout.copies > 1) {
    each = ", each ";
    each += std::to_string(layout.copies);
    each += " times";
  }
  const bool cells = layout.nup > 1 || layout.booklet != 0;
  std::string text = "the first pass prints ";
  text += std::to_string(sheets);
  text += sheets == 1 ? " sheet: " : " sheets: ";
  text += NameSides(first);
  text += each;
  text += sheets == 1 ? "; when it is out" : "; when they are out";
  text += ", turn the stack over and put it back in the tray with the ";
  text += edge;
  text += cells ? " of the printed sides" : " of the printed pages";
  text += " going in first, for ";
  text += NameSides(second);
  text += each;
  text += " on their backs";
  // The cover comes with the document's end, after the second pass, from
  // its own tray.
  if (layout.backCover) text += ", then the back cover on a sheet of its own";
  return text;
}

}  // namespace zkprint
