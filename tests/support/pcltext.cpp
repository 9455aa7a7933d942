#include "support/pcltext.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "support/pcl5reader.h"

namespace zktest {

namespace {

constexpr double kPi = 3.14159265358979323846;

// A font as a printer holds it for printing.
struct Font {
  int32_t id = -1;  // soft font; -1 resident
  int32_t symbolSet = 0;
  int32_t typeface = 0;
  std::string name;
};

// One thing of the job, in stream order.
struct Event {
  size_t offset = 0;
  const PclCommand* command = nullptr;
  const GL2Instruction* gl2 = nullptr;
  int32_t text = -1;  // a byte printed as text
};

class Interpreter {
 public:
  Interpreter(const PclReading& pcl, TextReading& out) : pcl_(pcl), out_(out) {}

  void Run() {
    std::vector<Event> events;
    for (const PclCommand& c : pcl_.commands) events.push_back({c.offset, &c, nullptr, -1});
    for (const PclPage& page : pcl_.pages) {
      for (const GL2Instruction& g : page.gl2) events.push_back({g.offset, nullptr, &g, -1});
    }
    for (const GL2Instruction& g : pcl_.current.gl2) events.push_back({g.offset, nullptr, &g, -1});
    for (size_t i = 0; i < pcl_.text.size() && i < pcl_.textAt.size(); ++i) {
      events.push_back({pcl_.textAt[i], nullptr, nullptr, static_cast<uint8_t>(pcl_.text[i])});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.offset < b.offset; });
    for (const Event& e : events) {
      if (!out_.Ok()) return;
      if (e.command) {
        Command(*e.command);
      } else if (e.gl2) {
        Gl2(*e.gl2);
      } else {
        TextByte(static_cast<uint8_t>(e.text), false);
      }
    }
    if (out_.Ok() && lead_ >= 0) Fail("a two-byte code without its second byte");
  }

 private:
  void Fail(const std::string& message) {
    if (out_.error.empty()) out_.error = message;
  }

  // ------------------------------------------------------------- PCL

  void Command(const PclCommand& c) {
    if (lead_ >= 0) return Fail("a two-byte code cut by a command");
    const std::string name = c.Name();
    const double v = std::strtod(c.value.c_str(), nullptr);
    const auto i = static_cast<int32_t>(v);
    if (name == "&uD" && i > 0) unit_ = i;
    if (name == "*pX" || name == "*pY") {
      double& axis = name == "*pX" ? x_ : y_;
      axis = c.HasSign() ? axis + v : v;
      (name == "*pX" ? xKnown_ : yKnown_) = true;
    }
    if (name == "*cD") current_ = i;
    // What the printer holds at this point of the job: a soft font exists
    // from its header on, until it is deleted.
    if (name == ")sW") defined_.insert(current_);
    if (name == "*cF") {
      if (i == 0 || i == 1) defined_.clear();
      if (i == 2) defined_.erase(current_);
    }
    if (name == "&cT") textPath_ = i;
    if (name == "&tP") twoByte_ = i == 38;
    if (name == "&aP") direction_ = i;
    if (c.parameterized == '(' && c.group == 0) {
      if (c.parameter == 'X') {
        primary_ = Font{i, 0, 0, ""};
        ++out_.primarySelections;
      } else {
        symbolSet_ = i * 32 + (c.parameter - 64);
        Reselect();
      }
    }
    if (c.parameterized == '(' && c.group == 's') {
      switch (c.parameter) {
        case 'P': proportional_ = i == 1; Reselect(); break;
        case 'H': pitch_ = v; Reselect(); break;
        case 'V': Reselect(); break;
        case 'T': typeface_ = i; Reselect(); break;
        default: break;  // style and weight: emulation, the font stays
      }
    }
    if (name == "&nW" && !c.data.empty()) {
      const std::string named(c.data.begin() + 1, c.data.end());
      // 1: the current font ID stands for the named font; 2: the named
      // font becomes the primary font.
      if (c.data[0] == 1) aliases_[current_] = named;
      if (c.data[0] == 2) primary_ = Font{-1, symbolSet_, 0, named};
    }
    if (name == "&pX") {
      for (uint8_t b : c.data) TextByte(b, true);
      if (lead_ >= 0) Fail("a two-byte code split between transparent data");
    }
  }

  // Selection by attributes picks a printer-resident font here.
  void Reselect() { primary_ = Font{-1, symbolSet_, typeface_, ""}; }

  void TextByte(uint8_t b, bool transparent) {
    if (lead_ >= 0) {
      const auto code = static_cast<uint16_t>(lead_ << 8 | b);
      lead_ = -1;
      Place(code, primary_, false);
      return;
    }
    if (twoByte_ && b >= 0x80) {
      lead_ = b;
      return;
    }
    if (!transparent && b < 32) {
      Fail("control code " + std::to_string(b) + " printed outside transparent data");
      return;
    }
    Place(b, primary_, false);
  }

  // ------------------------------------------------------------- GL/2

  void Gl2(const GL2Instruction& g) {
    const std::string& m = g.mnemonic;
    const std::vector<double>& n = g.numbers;
    if ((m == "PU" || m == "PD" || m == "PA") && n.size() >= 2) {
      penX_ = n[n.size() - 2];
      penY_ = n[n.size() - 1];
      penKnown_ = true;
    }
    if (m == "PR" && n.size() >= 2) {
      for (size_t k = 0; k + 1 < n.size(); k += 2) {
        penX_ += n[k];
        penY_ += n[k + 1];
      }
    }
    if (m == "DI") labelAngle_ = n.size() >= 2 ? std::atan2(n[1], n[0]) * 180.0 / kPi : 0.0;
    if (m == "LO") labelOrigin_ = n.empty() ? 1 : static_cast<int32_t>(n[0]);
    // "FI" makes a font the primary (standard) label font; "SD" redefines
    // it by attributes, or only sizes it when it names no symbol set or
    // typeface; "SS" labels with it.
    if (m == "FI" && !n.empty()) {
      const auto id = static_cast<int32_t>(n[0]);
      const auto alias = aliases_.find(id);
      labelFont_ = alias != aliases_.end() ? Font{-1, symbolSet_, 0, alias->second} : Font{id, 0, 0, ""};
    }
    if (m == "SD") {
      Font defined;
      bool named = false;
      for (size_t k = 0; k + 1 < n.size(); k += 2) {
        if (n[k] == 1) defined.symbolSet = static_cast<int32_t>(n[k + 1]);
        if (n[k] == 7) defined.typeface = static_cast<int32_t>(n[k + 1]);
        named = named || n[k] == 1 || n[k] == 7;
      }
      if (named) labelFont_ = defined;
    }
    if (m == "LM") twoByteLabels_ = !n.empty() && n[0] == 1;
    if (m == "LB") Label(g.text);
  }

  void Label(const std::string& text) {
    // Origin 21 stands the label where PCL would print at the cursor.
    if (labelOrigin_ != 21) Fail("a label of origin " + std::to_string(labelOrigin_));
    const size_t width = twoByteLabels_ ? 2 : 1;
    for (size_t k = 0; k + width <= text.size(); k += width) {
      auto code = static_cast<uint8_t>(text[k]);
      uint16_t full = code;
      if (width == 2) full = static_cast<uint16_t>(code << 8 | static_cast<uint8_t>(text[k + 1]));
      PlacedGlyph& placed = Place(full, labelFont_, true);
      // Later characters of one label follow the printer's advance.
      placed.positionKnown = penKnown_ && k == 0;
    }
    penKnown_ = false;
  }

  PlacedGlyph& Place(uint16_t code, const Font& font, bool label) {
    // A printer ignores the selection of a soft font it does not hold, and
    // prints in whatever font it had: the text is lost.
    if (font.id >= 0 && !defined_.count(font.id)) {
      Fail("code " + std::to_string(code) + " printed in font " + std::to_string(font.id) +
           ", whose header was never sent (or was deleted)");
    }
    PlacedGlyph p;
    p.fontId = font.id;
    p.symbolSet = font.symbolSet;
    p.typeface = font.typeface;
    p.fontName = font.name;
    p.code = code;
    p.label = label;
    if (label) {
      p.x = static_cast<int32_t>(std::lround(penX_));
      p.y = static_cast<int32_t>(std::lround(penY_));
      p.angle = labelAngle_;
    } else {
      p.x = static_cast<int32_t>(std::lround(x_));
      p.y = static_cast<int32_t>(std::lround(y_));
      p.positionKnown = xKnown_ && yKnown_;
      p.angle = direction_;
    }
    out_.glyphs.push_back(p);
    PlacedGlyph& placed = out_.glyphs.back();
    const SoftCharacter* character = out_.CharacterOf(placed);
    if (character) placed.glyph = character->format == 15 ? character->glyph : code;
    if (!label) Advance(character);
    return placed;
  }

  // The cursor moves on by the font's pitch, or a bitmap character's own
  // advance; a proportional scalable font's advance is not followed.
  void Advance(const SoftCharacter* character) {
    double step = -1;
    if (!proportional_ && pitch_ > 0) step = unit_ / pitch_;
    if (character && character->format == 4) step = character->deltaX / 4.0;
    if (step < 0) {
      (textPath_ == -1 ? yKnown_ : xKnown_) = false;
      return;
    }
    (textPath_ == -1 ? y_ : x_) += step;
  }

  const PclReading& pcl_;
  TextReading& out_;
  double unit_ = 600;
  double x_ = 0;
  double y_ = 0;
  bool xKnown_ = false;
  bool yKnown_ = false;
  int32_t current_ = 0;  // "*c#D"
  std::set<int32_t> defined_;  // soft fonts at the printer
  int32_t textPath_ = 0;
  bool twoByte_ = false;
  int32_t lead_ = -1;
  int32_t direction_ = 0;
  int32_t symbolSet_ = 0;
  int32_t typeface_ = 0;
  bool proportional_ = false;
  double pitch_ = 0;
  Font primary_;
  std::map<int32_t, std::string> aliases_;
  // GL/2
  double penX_ = 0;
  double penY_ = 0;
  bool penKnown_ = false;
  double labelAngle_ = 0;
  int32_t labelOrigin_ = 1;
  bool twoByteLabels_ = false;
  Font labelFont_;
};

}  // namespace

const SoftCharacter* TextReading::CharacterOf(const PlacedGlyph& glyph) const {
  if (glyph.fontId < 0) return nullptr;
  const SoftFont* font = nullptr;
  if (const auto it = fonts.fonts.find(glyph.fontId); it != fonts.fonts.end()) {
    font = &it->second;
  } else {
    // A font deleted later in the job: its last definition.
    for (auto d = fonts.deleted.rbegin(); d != fonts.deleted.rend() && !font; ++d) {
      if (d->id == glyph.fontId) font = &*d;
    }
  }
  if (!font) return nullptr;
  const auto c = font->characters.find(glyph.code);
  return c != font->characters.end() ? &c->second : nullptr;
}

TextReading ReadText(const std::string& bytes) {
  TextReading out;
  const PclReading pcl = ReadPcl(bytes);
  if (!pcl.Ok()) {
    out.error = "job: " + pcl.error + " at " + std::to_string(pcl.errorOffset);
    return out;
  }
  out.fonts = DecodeSoftFonts(bytes);
  if (!out.fonts.Ok()) {
    out.error = "soft fonts: " + out.fonts.error;
    return out;
  }
  Interpreter(pcl, out).Run();
  return out;
}

}  // namespace zktest
