/*
 * Replays GL/2 instructions in order against a pen position, pen state, line style and window, and
 * collects the marks they make. Pen-down drawing gathers in one open stroke, or in the polygon
 * buffer while polygon mode is on. EndStroke moves the open stroke to the drawing before the line
 * style or window changes and before another mark is added, so marks stay in drawing order with
 * the settings they began with. The first error stops the replay at the next instruction and
 * leaves the earlier marks in place.
 */
#include "support/gl2interp.h"

#include <algorithm>
#include <cmath>

namespace zktest {

std::vector<Gl2Point> Gl2Outline::Vertices() const {
  std::vector<Gl2Point> points{start};
  // Curve controls are left out, so n segments give n + 1 points, and a closed box gives five with
  // the last equal to the first.
  for (const Gl2Segment& s : segments) points.push_back(s.to);
  return points;
}

namespace {

constexpr double kPi = 3.14159265358979323846;

class Interpreter {
 public:
  explicit Interpreter(Gl2Drawing& out) : out_(out) {}

  void Run(const std::vector<GL2Instruction>& instructions) {
    for (const GL2Instruction& i : instructions) {
      if (!out_.Ok()) return;
      Step(i);
    }
    // A stroke still open after the last instruction would otherwise be lost.
    EndStroke();
  }

 private:
  void Fail(const std::string& message) {
    // Keeps the first message, the one nearest to the cause.
    if (out_.error.empty()) out_.error = message;
  }

  void Step(const GL2Instruction& i) {
    const std::string& m = i.mnemonic;
    const std::vector<double>& n = i.numbers;
    if (m == "PU" || m == "PD") {
      down_ = m == "PD";
      if (n.size() % 2) return Fail(m + " with an odd count");
      // Target is worked out anew for each pair, after the pen has moved, so relative pairs add
      // up: from (0, 0), 10,0,0,5 goes to (10, 0) and then (10, 5).
      for (size_t k = 0; k + 1 < n.size(); k += 2) Move(Target(n[k], n[k + 1], absolute_), down_);
    } else if (m == "PA" || m == "PR") {
      absolute_ = m == "PA";
      if (n.size() % 2) return Fail(m + " with an odd count");
      for (size_t k = 0; k + 1 < n.size(); k += 2) Move(Target(n[k], n[k + 1], absolute_), down_);
    } else if (m == "PE") {
      Encoded(i);
    } else if (m == "BZ" || m == "BR") {
      if (n.empty() || n.size() % 6) return Fail("BZ without whole curves");
      for (size_t k = 0; k + 5 < n.size(); k += 6) {
        const bool abs = m == "BZ";
        // All three points are worked out before the pen moves, so in BR each is relative to the
        // start of the curve. From (5, 5), BR 0,10,10,10,10,0 has controls (5, 15) and (15, 15)
        // and ends at (15, 5).
        Gl2Segment s{true, Target(n[k], n[k + 1], abs), Target(n[k + 2], n[k + 3], abs),
                     Target(n[k + 4], n[k + 5], abs)};
        Draw(s);
      }
    } else if (m == "AA") {
      if (n.size() < 3) return Fail("AA without its centre and angle");
      Arc({n[0], n[1]}, n[2]);
    } else if (m == "PM") {
      Polygon(n.empty() ? 0 : static_cast<int>(n[0]));
    } else if (m == "FP" || m == "EP") {
      if (polygonMode_) return Fail(m + " inside polygon mode");
      EndStroke();
      Gl2Mark mark = NewMark(m == "FP" ? Gl2MarkKind::kFill : Gl2MarkKind::kEdge);
      mark.fillRule = n.empty() ? 0 : static_cast<int32_t>(n[0]);
      // The buffer is copied and not emptied, so an EP after an FP can edge the polygon that was
      // just filled.
      mark.outlines = buffer_;
      if (mark.outlines.empty()) return Fail(m + " on an empty polygon buffer");
      out_.marks.push_back(mark);
    } else if (m == "RR" || m == "RQ" || m == "RA") {
      if (n.size() < 2) return Fail(m + " without its corner");
      if (polygonMode_) return Fail(m + " inside polygon mode");
      EndStroke();
      // RR and RQ measure the corner from the pen even when PA is in force; only RA takes it as a
      // position.
      const Gl2Point far = m == "RA" ? Gl2Point{n[0], n[1]} : Gl2Point{pos_.x + n[0], pos_.y + n[1]};
      Gl2Outline box{pos_, {}};
      // Goes round the box and back to the pen, which does not move itself. From (10, 10), RR
      // 30,20 passes (40, 10), (40, 30) and (10, 30) before it closes.
      for (const Gl2Point p : {Gl2Point{far.x, pos_.y}, far, Gl2Point{pos_.x, far.y}, pos_}) {
        box.segments.push_back({false, {}, {}, p});
      }
      Gl2Mark mark = NewMark(Gl2MarkKind::kRectangle);
      mark.outlines.push_back(box);
      out_.marks.push_back(mark);
      // Both fill through the polygon buffer, which they leave empty.
      if (m != "RQ") buffer_.clear();
    } else if (m == "IW") {
      EndStroke();
      // Cleared first, so an IW without numbers leaves no window set.
      window_ = Gl2Window{};
      if (n.size() >= 4) window_ = {true, n[0], n[1], n[2], n[3]};
      else if (!n.empty()) Fail("IW with a partial window");
    } else if (m == "PW") {
      EndStroke();
      if (!n.empty()) {
        if (n[0] < 0) return Fail("PW with a negative width");
        line_.width = n[0];
      }
    } else if (m == "UL") {
      if (n.empty()) return;
      // The first number is the pattern's index, so 21 numbers are the index and twenty gaps.
      if (n.size() > 21) return Fail("UL with more than twenty gaps");
      double sum = 0;
      for (size_t k = 1; k < n.size(); ++k) {
        if (n[k] < 0) return Fail("UL with a negative gap");
        sum += n[k];
      }
      if (sum <= 0) return Fail("UL with no length");
      // Every pattern is checked but only number 1 is kept. The open stroke may go on, because
      // line_ takes the gaps only at the next LT.
      if (n[0] == 1) gaps1_.assign(n.begin() + 1, n.end());
    } else if (m == "LT") {
      EndStroke();
      if (n.empty()) {
        line_.userType = false;
        line_.gaps.clear();
        line_.patternLength = 0;
        return;
      }
      if (n.size() >= 2 && n[1] <= 0) return Fail("LT with a pattern length of 0");
      if (n[0] == 1) {
        if (gaps1_.empty()) return Fail("LT1 without a user pattern");
        line_.userType = true;
        // A copy, so a later UL does not alter the line type already in force.
        line_.gaps = gaps1_;
        line_.patternLength = n.size() >= 2 ? n[1] : 4;
      }
    } else if (m == "LA") {
      EndStroke();
      if (n.size() % 2) return Fail("LA with an odd count");
      // The numbers are pairs of a kind and its value: LA1,2,2,3 sets the cap to 2 and the join to
      // 3.
      for (size_t k = 0; k + 1 < n.size(); k += 2) {
        const int kind = static_cast<int>(n[k]);
        if (kind == 1) line_.cap = static_cast<int32_t>(n[k + 1]);
        if (kind == 2) line_.join = static_cast<int32_t>(n[k + 1]);
        if (kind == 3) {
          if (n[k + 1] < 1) return Fail("LA3 below 1");
          line_.miterLimit = n[k + 1];
        }
      }
    } else {
      // Scaling, colour, palette and mode instructions draw nothing.
      EndStroke();
    }
  }

  Gl2Point Target(double x, double y, bool absolute) const {
    return absolute ? Gl2Point{x, y} : Gl2Point{pos_.x + x, pos_.y + y};
  }

  // The encoded polyline: each pair is relative and pen down unless its
  // flags say otherwise.
  void Encoded(const GL2Instruction& i) {
    if (i.numbers.size() % 2) return Fail("PE with an odd count");
    for (size_t k = 0; k + 1 < i.numbers.size(); k += 2) {
      // A pair takes the flags stored at the index of its x. Without an entry there it counts as
      // 0, which is relative with the pen down.
      const uint8_t f = k < i.flags.size() ? i.flags[k] : 0;
      const bool up = f & GL2Instruction::kPenUp;
      const Gl2Point to = Target(i.numbers[k], i.numbers[k + 1], f & GL2Instruction::kAbsolute);
      down_ = !up;
      Move(to, !up);
    }
  }

  void Move(Gl2Point to, bool down) {
    if (!down) {
      if (polygonMode_) {
        // A pen-up move in a polygon begins a new sub-polygon.
        if (!buffer_.back().segments.empty()) buffer_.push_back({to, {}});
        else buffer_.back().start = to;
      } else {
        EndStroke();
      }
      pos_ = to;
      return;
    }
    Draw({false, {}, {}, to});
  }

  void Draw(const Gl2Segment& s) {
    // With the pen up, a line or a piece of an arc just moves the position, while a curve draws
    // whatever the pen's state.
    if (!down_ && !s.curve) {
      pos_ = s.to;
      return;
    }
    if (polygonMode_) {
      buffer_.back().segments.push_back(s);
    } else {
      if (!stroking_) {
        // The line style and window are copied when the stroke opens, which is why instructions
        // that change them end the stroke first.
        stroke_ = NewMark(Gl2MarkKind::kStroke);
        stroke_.outlines.push_back({pos_, {}});
        stroking_ = true;
      }
      stroke_.outlines.back().segments.push_back(s);
    }
    pos_ = s.to;
  }

  // A circular arc around centre from the pen, as short lines.
  void Arc(Gl2Point centre, double degrees) {
    const double r = std::hypot(pos_.x - centre.x, pos_.y - centre.y);
    const double a0 = std::atan2(pos_.y - centre.y, pos_.x - centre.x);
    // Each line spans at most 5 degrees: 90 degrees take 18 lines, and 12 degrees take 3 of 4
    // degrees each. The sign is dropped only for this count; in the angle below it sets the
    // direction.
    const int steps = std::max(1, static_cast<int>(std::ceil(std::fabs(degrees) / 5)));
    for (int s = 1; s <= steps; ++s) {
      const double a = a0 + degrees * kPi / 180 * s / steps;
      Draw({false, {}, {}, {centre.x + r * std::cos(a), centre.y + r * std::sin(a)}});
    }
  }

  void Polygon(int mode) {
    if (mode == 0) {
      if (polygonMode_) return Fail("PM0 inside polygon mode");
      EndStroke();
      polygonMode_ = true;
      // Replaces the earlier polygon with a single outline that starts at the pen.
      buffer_.assign(1, Gl2Outline{pos_, {}});
    } else if (mode == 1) {
      if (!polygonMode_) return Fail("PM1 outside polygon mode");
      buffer_.push_back({pos_, {}});
    } else if (mode == 2) {
      if (!polygonMode_) return Fail("PM2 outside polygon mode");
      polygonMode_ = false;
      std::vector<Gl2Outline> kept;
      for (const Gl2Outline& o : buffer_) {
        // Outlines that never got a segment are dropped, such as the one a PM1 directly before PM2
        // leaves behind.
        if (!o.segments.empty()) kept.push_back(o);
      }
      buffer_ = kept;
    } else {
      Fail("PM with an unknown mode");
    }
  }

  Gl2Mark NewMark(Gl2MarkKind kind) const {
    Gl2Mark mark;
    mark.kind = kind;
    mark.line = line_;
    mark.window = window_;
    return mark;
  }

  void EndStroke() {
    // Without an open stroke nothing happens, so callers need not check first.
    if (!stroking_) return;
    out_.marks.push_back(stroke_);
    stroking_ = false;
  }

  Gl2Drawing& out_;
  Gl2Point pos_;
  bool down_ = false;
  bool absolute_ = true;
  bool polygonMode_ = false;
  std::vector<Gl2Outline> buffer_;
  bool stroking_ = false;
  Gl2Mark stroke_;
  Gl2Window window_;
  Gl2LineStyle line_;
  std::vector<double> gaps1_;
};

}  // namespace

Gl2Drawing InterpretGl2(const std::vector<GL2Instruction>& instructions) {
  Gl2Drawing drawing;
  Interpreter(drawing).Run(instructions);
  return drawing;
}

}  // namespace zktest
