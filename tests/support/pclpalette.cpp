/*
 * Merges a reading's PCL commands and GL/2 instructions into one list sorted by stream offset and
 * replays it through a Tracker. The Tracker writes straight into the PclPaletteTracker it was
 * given, so both languages change the same palettes and patterns. Something out of order in the
 * stream adds a text to problems and the replay goes on.
 */
#include "support/pclpalette.h"

#include <algorithm>

namespace zktest {

namespace {

// One colour command, PCL or GL/2, in stream order.
struct ColourEvent {
  // Just one of the two pointers is set. Both point into the reading, which has to outlive the
  // events.
  size_t offset = 0;
  const PclCommand* pcl = nullptr;
  const GL2Instruction* gl2 = nullptr;
};

int32_t Number(const std::vector<double>& numbers, size_t i, int32_t fallback = 0) {
  return i < numbers.size() ? static_cast<int32_t>(numbers[i]) : fallback;
}

// Big-endian: the bytes 0x01 0x2C give 300. A word that runs past the end reads as 0.
int32_t Word(const std::vector<uint8_t>& data, size_t at) {
  return at + 1 < data.size() ? (data[at] << 8) | data[at + 1] : 0;
}

class Tracker {
 public:
  explicit Tracker(PclPaletteTracker& out) : t_(out) {}

  void Pcl(const PclCommand& c) {
    const std::string name = c.Name();
    const int32_t v = c.Integer();
    if (name == "E") {
      // A reset puts everything back to its defaults, the counters too; only the problems found so
      // far are carried over.
      std::vector<std::string> problems = std::move(t_.problems);
      t_ = PclPaletteTracker();
      t_.problems = std::move(problems);
      return;
    }
    if (name == "&pI") t_.controlId = v;
    // The indexing creates an empty palette when the active id has none. Such an entry can be
    // selected, but it has no configuration, so SetColor still refuses it.
    if (name == "&pC" && v == 6) t_.palettes[t_.controlId] = t_.palettes[t_.active];
    if (name == "&pC" && v == 2) t_.palettes.erase(t_.controlId);
    if (name == "&pS") {
      ++t_.paletteSelections;
      // A refused selection is counted all the same and leaves the active palette as it was.
      if (t_.palettes.count(v) == 0)
        return Problem("palette " + std::to_string(v) + " selected but not defined");
      t_.active = v;
    }
    if (name == "*vW") {
      ++t_.paletteDefinitions;
      if (c.data.size() < 6) return Problem("short palette configuration");
      // Starting from a fresh palette drops the colours, driver data and render algorithm the id
      // had before.
      PclPalette defined;
      defined.configuration.assign(c.data.begin(), c.data.begin() + 6);
      t_.palettes[t_.active] = std::move(defined);
    }
    if (name == "*oW") t_.palettes[t_.active].driverConfiguration.push_back(c.data);
    if (name == "*tJ") t_.palettes[t_.active].renderAlgorithm = v;
    if (name == "*vA") t_.components.red = v;
    if (name == "*vB") t_.components.green = v;
    if (name == "*vC") t_.components.blue = v;
    if (name == "*vI") SetColor(v, t_.components);
    if (name == "*vS") {
      t_.foregroundIndex = v;
      // Copied by value: setting the index to another colour later does not change the foreground
      // until it is selected again.
      t_.foreground = t_.Color(v);
    }
    if (name == "*vT") {
      t_.patternType = v;
      // Cleared first, so that a type other than 4, or an unknown pattern, leaves no stale
      // reference for Pattern to complain about.
      t_.areaFillPattern = 0;
      if (v == 4 && Known(t_.patternId)) t_.areaFillPattern = t_.patternId;
    }
    if (name == "*cG") t_.patternId = v;
    if (name == "*cW") Pattern(c.data);
    if (name == "*vN") t_.sourceOpaque = v;
    if (name == "*vO") t_.patternOpaque = v;
  }

  void Gl2(const GL2Instruction& i) {
    const std::string& m = i.mnemonic;
    if (m == "IN") {
      t_.pen = 0;
      t_.fillType.clear();
      t_.screen.clear();
      t_.transparency = 1;
    }
    if (m == "SP") t_.pen = Number(i.numbers, 0);
    if (m == "PC") {
      ++t_.penColorsSet;
      // Pen colours land in the active PCL palette, under the same checks as "*vI". Missing
      // components count as 0.
      SetColor(Number(i.numbers, 0),
               {Number(i.numbers, 1), Number(i.numbers, 2), Number(i.numbers, 3)});
    }
    if (m == "FT") {
      t_.fillType = i.numbers;
      // For type 22 the second number is a pattern id. Known is called only for the problem it
      // records.
      if (Number(i.numbers, 0) == 22) Known(Number(i.numbers, 1));
    }
    if (m == "SV") {
      t_.screen = i.numbers;
      if (Number(i.numbers, 0) == 22) Known(Number(i.numbers, 1));
    }
    if (m == "CF") t_.characterFill = Number(i.numbers, 0);
    if (m == "TR") t_.transparency = Number(i.numbers, 0, 1);
  }

 private:
  void Problem(const std::string& text) { t_.problems.push_back(text); }

  void SetColor(int32_t index, const PclRgb& rgb) {
    auto it = t_.palettes.find(t_.active);
    if (it == t_.palettes.end() || it->second.configuration.empty()) {
      return Problem("colour set in undefined palette " + std::to_string(t_.active));
    }
    it->second.colors[index] = rgb;
  }

  bool Known(int32_t id) {
    if (t_.patterns.count(id) != 0) return true;
    Problem("pattern " + std::to_string(id) + " used before it is defined");
    return false;
  }

  bool Refers(const std::vector<double>& numbers, int32_t id) const {
    return Number(numbers, 0) == 22 && Number(numbers, 1) == id;
  }

  void Pattern(const std::vector<uint8_t>& data) {
    const int32_t id = t_.patternId;
    if (data.size() < 8) return Problem("short pattern");
    // Checked before the old pattern is replaced; a redefinition in use is reported but still
    // carried out.
    if (t_.patterns.count(id) != 0 &&
        (Refers(t_.screen, id) || Refers(t_.fillType, id) || t_.areaFillPattern == id)) {
      Problem("pattern " + std::to_string(id) + " redefined while in use");
    }
    PclUserPattern p;
    p.height = Word(data, 4);
    p.width = Word(data, 6);
    size_t at = 8;
    if (data[0] == 20) {
      p.resolution = Word(data, 8);
      at = 12;
    }
    const size_t stride = static_cast<size_t>((p.width + 7) / 8);
    // A width of 12 takes 2 bytes a row, so 3 rows need 6 bytes after the header. With a 12-byte
    // header and shorter data the subtraction wraps to a huge number, which fails here as well.
    if (data.size() - at != stride * static_cast<size_t>(p.height)) {
      return Problem("pattern " + std::to_string(id) + " of the wrong size");
    }
    for (int32_t y = 0; y < p.height; ++y, at += stride) {
      p.rows.emplace_back(data.begin() + static_cast<ptrdiff_t>(at),
                          data.begin() + static_cast<ptrdiff_t>(at + stride));
    }
    t_.patterns[id] = std::move(p);
    ++t_.patternDownloads;
  }

  PclPaletteTracker& t_;
};

}  // namespace

bool PclUserPattern::Bit(int32_t x, int32_t y) const {
  if (width <= 0 || height <= 0) return false;
  x %= width;
  y %= height;
  // With a width of 12, x = 21 wraps to 9: byte 1, shifted right by 6.
  return (rows[static_cast<size_t>(y)][static_cast<size_t>(x / 8)] >> (7 - x % 8) & 1) != 0;
}

PclRgb PclPaletteTracker::Color(int32_t index) const {
  const auto palette = palettes.find(active);
  if (palette == palettes.end()) return {};
  const auto color = palette->second.colors.find(index);
  return color == palette->second.colors.end() ? PclRgb{} : color->second;
}

PclPaletteTracker TrackPalettes(const PclReading& reading) {
  std::vector<ColourEvent> events;
  for (const PclCommand& c : reading.commands) events.push_back({c.offset, &c, nullptr});
  for (const PclPage& page : reading.pages) {
    for (const GL2Instruction& i : page.gl2) events.push_back({i.offset, nullptr, &i});
  }
  for (const GL2Instruction& i : reading.current.gl2) events.push_back({i.offset, nullptr, &i});
  // The stable sort keeps a PCL command ahead of a GL/2 instruction at the same offset, since the
  // commands were added first.
  std::stable_sort(events.begin(), events.end(),
                   [](const ColourEvent& a, const ColourEvent& b) { return a.offset < b.offset; });
  PclPaletteTracker out;
  Tracker tracker(out);
  for (const ColourEvent& e : events) {
    if (e.pcl) tracker.Pcl(*e.pcl);
    if (e.gl2) tracker.Gl2(*e.gl2);
  }
  return out;
}

}  // namespace zktest
