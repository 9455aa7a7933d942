/*
 * Replays the page set-up, cursor, frame and scaling commands of a reading to find where images
 * and GL/2 marks land on the sheet, in dots. PageWalk feeds a Placer the PCL commands and GL/2
 * instructions in offset order, and its position carries on from call to call, so pages have to be
 * walked in sequence. PlacePages takes each page's placement at its end; PlaceMarks stops before
 * each later "SC" to place the marks drawn so far. Printer state lives on from page to page until
 * a reset, while the list of images starts anew.
 */
#include "support/pclplace.h"

#include <algorithm>
#include <cstdlib>

namespace zktest {

namespace {

double Number(const PclCommand& cmd) { return std::strtod(cmd.value.c_str(), nullptr); }

// Signed, unlike a plain byte pair: 0xFF 0x38 is -200. The caller checks that both bytes exist.
int32_t Big16(const std::vector<uint8_t>& d, size_t at) { return int16_t(uint16_t(d[at] << 8 | d[at + 1])); }

// The printer's page set-up and cursor, and the GL/2 scaling state.
class Placer {
 public:
  Placer(double unit, PclLogicalInset inset) : unit_(unit), inset_(inset) { Reset(); }

  void Command(const PclCommand& cmd) {
    const std::string name = cmd.Name();
    const double v = Number(cmd);
    if (name == "E") {
      Reset();
    } else if (name == "&lO") {
      // A new orientation brings the printer's own logical page and margins.
      orientation_ = cmd.Integer();
      // This also puts back the line spacing and top margin, so a margin set before the
      // orientation is lost. The cursor stays.
      DefaultPage();
    } else if (name == "&aW" && cmd.data.size() >= 10) {
      // Logical page definition: left and top offsets, then the orientation
      // and the size, in decipoints.
      left_ = Decipoints(Big16(cmd.data, 0));
      top_ = Decipoints(Big16(cmd.data, 2));
    } else if (name == "&lC") {
      // The value counts 48ths of an inch: 8 at 600 dots per inch is 100 dots a line.
      vmi_ = v * unit_ / 48;
    } else if (name == "&lE") {
      // Worked out with the line spacing in force now; a later "&lC" does not move the margin.
      topMargin_ = v * vmi_;
    } else if (name == "&lU") {
      shiftX_ = Decipoints(v);
    } else if (name == "&lZ") {
      shiftY_ = Decipoints(v);
    } else if (name == "*pX") {
      // A signed value moves from the current position, an unsigned one replaces it. The other
      // cursor commands follow the same rule.
      x_ = cmd.HasSign() ? x_ + v : v;
    } else if (name == "*pY") {
      y_ = cmd.HasSign() ? y_ + v : v;
    } else if (name == "&aH") {
      x_ = cmd.HasSign() ? x_ + Decipoints(v) : Decipoints(v);
    } else if (name == "&aV") {
      y_ = cmd.HasSign() ? y_ + Decipoints(v) : Decipoints(v);
    } else if (name == "*cX") {
      frameW_ = Decipoints(v);
      // The default P2 is the frame's far corner, so a new frame size has to set the scaling
      // points again.
      DefaultScaling();
    } else if (name == "*cY") {
      frameH_ = Decipoints(v);
      DefaultScaling();
    } else if (name == "*cT" && cmd.Integer() == 0) {
      // The anchor is fixed in sheet dots here; later cursor or margin changes leave the frame
      // where it is.
      anchor_ = Sheet(x_, y_);
      framed_ = true;
      DefaultScaling();
    } else if (name == "*rA") {
      // Mode 0 starts the image at the logical page's left edge; any other starts it at the
      // cursor. The y position is the cursor's in both cases.
      place_.images.push_back(Sheet(cmd.Integer() == 0 ? 0 : x_, y_));
    }
  }

  void Gl2(const GL2Instruction& in) {
    const std::vector<double>& n = in.numbers;
    // The frame in plotter units, 1016 to the inch: 600 dots at 600 dots per inch are 1016 units.
    const double pluW = frameW_ / Dot(), pluH = frameH_ / Dot();
    if (in.mnemonic == "IN") {
      DefaultScaling();
    } else if (in.mnemonic == "IP") {
      if (n.empty()) {
        DefaultPoints();
      } else if (n.size() >= 2) {
        // With only P1 given, P2 moves along and keeps its distance: points (0,0) and (100,50)
        // with P1 set to (10,10) put P2 at (110,60). The distance has to be taken before P1
        // changes.
        const double dx = p2_.x - p1_.x, dy = p2_.y - p1_.y;
        p1_ = {n[0], n[1]};
        p2_ = n.size() >= 4 ? Gl2Point{n[2], n[3]} : Gl2Point{n[0] + dx, n[1] + dy};
      }
    } else if (in.mnemonic == "IR") {
      if (n.empty()) {
        DefaultPoints();
      } else if (n.size() >= 2) {
        const double dx = p2_.x - p1_.x, dy = p2_.y - p1_.y;
        p1_ = {n[0] / 100 * pluW, n[1] / 100 * pluH};
        p2_ = n.size() >= 4 ? Gl2Point{n[2] / 100 * pluW, n[3] / 100 * pluH} : Gl2Point{p1_.x + dx, p1_.y + dy};
      }
    } else if (in.mnemonic == "SC") {
      if (n.empty()) {
        // Only the user scaling ends; P1 and P2 stay as they are.
        scaled_ = false;
      } else if (n.size() >= 4) {
        const int type = n.size() >= 5 ? int(n[4]) : 0;
        scaled_ = true;
        type_ = type;
        for (int i = 0; i < 4; ++i) sc_[i] = n[size_t(i)];
        // Only the first error is kept, and placing goes on as for type 0.
        if (type != 0 && type != 2 && error_.empty()) error_ = "isotropic scaling is not placed";
      }
    } else if (in.mnemonic == "RO") {
      if (!n.empty() && n[0] != 0 && error_.empty()) error_ = "a turned GL/2 system is not placed";
    }
  }

  void EndPage() {
    out_.pages.push_back(Current());
    // Only the image list is cleared; cursor, frame and scaling carry over to the next page.
    place_ = PclPagePlace();
  }

  // The page's placement as it stands now.
  PclPagePlace Current() const {
    PclPagePlace place = place_;
    // Plotter units go up from the frame's bottom left corner.
    double xmin = 0, xf = 1, ymin = 0, yf = 1;
    // Type 2 gives the minimum and the plotter units per user unit directly, with no use of P2.
    if (scaled_ && type_ == 2) {
      xmin = sc_[0];
      xf = sc_[1];
      ymin = sc_[2];
      // An empty range would divide by zero, so it falls through to plain plotter units. Otherwise
      // a P1 to P2 distance of 1016 over a range of 0 to 100 gives 10.16 units per user unit.
      yf = sc_[3];
    } else if (scaled_ && sc_[1] != sc_[0] && sc_[3] != sc_[2]) {
      xmin = sc_[0];
      xf = (p2_.x - p1_.x) / (sc_[1] - sc_[0]);
      ymin = sc_[2];
      yf = (p2_.y - p1_.y) / (sc_[3] - sc_[2]);
    }
    const double k = Dot();
    // The offset is where user (0,0) lands. Unscaled, with the anchor at y = 300 and a frame 600
    // dots high, it is y = 900; at 600 dots per inch user y = 1016 then lands on 300, the frame's
    // top.
    place.offset = {anchor_.x + (p1_.x - xmin * xf) * k, anchor_.y + frameH_ - (p1_.y - ymin * yf) * k};
    place.xAxis = {xf * k, 0};
    place.yAxis = {0, -yf * k};
    place.framed = framed_;
    place.frameTopLeft = anchor_;
    place.frameBottomRight = {anchor_.x + frameW_, anchor_.y + frameH_};
    return place;
  }

  const std::string& Error() const { return error_; }

  PclPlacement Take() {
    out_.error = error_;
    return out_;
  }

 private:
  double Decipoints(double v) const { return v * unit_ / 720; }
  double Dot() const { return unit_ / 1016; }  // dots in a plotter unit

  Gl2Point Sheet(double x, double y) const {
    return {shiftX_ + left_ + x, shiftY_ + top_ + topMargin_ + y};
  }

  // The orientation is cleared before DefaultPage and the frame size before DefaultScaling, as
  // each reads them. The finished pages, the images of this page and the error survive.
  void Reset() {
    orientation_ = 0;
    DefaultPage();
    x_ = y_ = 0;
    shiftX_ = shiftY_ = 0;
    frameW_ = frameH_ = 0;
    anchor_ = {};
    framed_ = false;
    DefaultScaling();
  }

  void DefaultPage() {
    // Orientations 1 and 3 are the sideways ones, so the low bit picks the inset.
    left_ = (orientation_ & 1) ? inset_.landscape : inset_.portrait;
    top_ = 0;
    vmi_ = unit_ / 6;
    topMargin_ = unit_ / 2;
  }

  void DefaultPoints() {
    p1_ = {0, 0};
    p2_ = {frameW_ / Dot(), frameH_ / Dot()};
  }

  void DefaultScaling() {
    DefaultPoints();
    scaled_ = false;
  }

  double unit_;
  PclLogicalInset inset_;
  int32_t orientation_ = 0;
  double left_ = 0, top_ = 0, vmi_ = 0, topMargin_ = 0, shiftX_ = 0, shiftY_ = 0;
  double x_ = 0, y_ = 0;
  double frameW_ = 0, frameH_ = 0;
  Gl2Point anchor_;
  bool framed_ = false;
  Gl2Point p1_, p2_;
  bool scaled_ = false;
  int type_ = 0;
  double sc_[4] = {0, 1, 0, 1};
  PclPagePlace place_;
  PclPlacement out_;
  std::string error_;
};

// Walks a reading's pages in the order written, PCL commands and GL/2
// instructions interleaved by their offsets.
class PageWalk {
 public:
  // Without a positive unit of measure, 300 dots per inch is assumed.
  PageWalk(const PclReading& reading, PclLogicalInset inset)
      : reading_(reading), placer_(reading.unitOfMeasure > 0 ? reading.unitOfMeasure : 300, inset) {}

  // Feeds the placer page's instructions before gl2End and the commands
  // written before offset end (both beyond what was fed before).
  void FeedUpTo(const PclPage& page, size_t gl2End, size_t end) {
    // Ahead of each command go the instructions with a smaller offset; at equal offsets the
    // command goes first. What is left up to gl2End follows the last command.
    while (next_ < reading_.commands.size() && reading_.commands[next_].offset < end) {
      const PclCommand& cmd = reading_.commands[next_];
      while (g_ < gl2End && page.gl2[g_].offset < cmd.offset) placer_.Gl2(page.gl2[g_++]);
      placer_.Command(cmd);
      ++next_;
    }
    while (g_ < gl2End) placer_.Gl2(page.gl2[g_++]);
  }

  void EndPage() {
    placer_.EndPage();
    // Only the instruction index restarts, since it counts within a page; the command index runs
    // through the whole job.
    g_ = 0;
  }

  Placer& Placing() { return placer_; }

 private:
  const PclReading& reading_;
  Placer placer_;
  size_t next_ = 0;  // the next command
  size_t g_ = 0;     // the next instruction of the page
};

}  // namespace

PclPlacement PlacePages(const PclReading& reading, PclLogicalInset inset) {
  PageWalk walk(reading, inset);
  for (const PclPage& page : reading.pages) {
    walk.FeedUpTo(page, page.gl2.size(), page.end);
    walk.EndPage();
  }
  return walk.Placing().Take();
}

std::vector<std::vector<PlacedMark>> PlaceMarks(const PclReading& reading, PclLogicalInset inset,
                                                std::string& error) {
  std::vector<std::vector<PlacedMark>> pages;
  // One walk over the job: each run of instructions is placed as the page
  // stands where the run ends (its last instruction, and the commands
  // written before the next "SC").
  PageWalk walk(reading, inset);
  for (size_t i = 0; i < reading.pages.size(); ++i) {
    const PclPage& page = reading.pages[i];
    const std::vector<GL2Instruction>& gl2 = page.gl2;
    std::vector<PlacedMark> marks;
    size_t start = 0;
    while (start < gl2.size()) {
      // The search starts one past the run's start, so a run may begin with its own "SC" and the
      // loop always advances. With "SC" at 2 and 5 of 6 instructions the runs are 0-1, 2-4 and 5.
      size_t end = start + 1;
      while (end < gl2.size() && gl2[end].mnemonic != "SC") ++end;
      walk.FeedUpTo(page, end, end < gl2.size() ? gl2[end].offset : page.end);
      const PclPagePlace place = walk.Placing().Current();
      const std::vector<GL2Instruction> run(gl2.begin() + std::ptrdiff_t(start), gl2.begin() + std::ptrdiff_t(end));
      const Gl2Drawing drawing = InterpretGl2(run);
      // An error already in the string is kept, so the caller passes it in empty to learn of one.
      if (error.empty() && !walk.Placing().Error().empty()) error = walk.Placing().Error();
      if (error.empty() && !drawing.Ok()) error = drawing.error;
      for (const Gl2Mark& mark : drawing.marks) {
        PlacedMark placed;
        placed.kind = mark.kind;
        for (const Gl2Outline& outline : mark.outlines) {
          std::vector<Gl2Point> points;
          for (const Gl2Point& v : outline.Vertices()) {
            const Gl2Point p = place.ToSheet(v);
            // The bounds begin inside out at 1e9 and -1e9, so the first vertex sets all four; a
            // mark without vertices keeps them inverted.
            placed.left = std::min(placed.left, p.x);
            placed.top = std::min(placed.top, p.y);
            placed.right = std::max(placed.right, p.x);
            placed.bottom = std::max(placed.bottom, p.y);
            points.push_back(p);
          }
          placed.outlines.push_back(std::move(points));
        }
        marks.push_back(std::move(placed));
      }
      start = end;
    }
    // A page without GL/2 never enters the loop above, and its commands still have to reach the
    // placer.
    walk.FeedUpTo(page, gl2.size(), page.end);
    walk.EndPage();
    pages.push_back(std::move(marks));
  }
  return pages;
}

}  // namespace zktest
