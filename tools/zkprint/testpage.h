// The built-in test page.
#pragma once

#include <memory>

#include "platform/engine/enghost.h"

// What the test page draws on: the engine host's calls that it makes, so
// that the same page can also be written in another page language (to
// measure other renderers against the same shapes).
class TestPageCanvas {
 public:
  virtual ~TestPageCanvas() = default;
  virtual const GDIINFO& GdiInfo() const = 0;
  virtual bool FillPath(const zkeng::PathSpec& path, const zkeng::ClipSpec* clip, const zkeng::BrushSpec& brush,
                        MIX mix = R2_COPYPEN | (R2_COPYPEN << 8), FLONG mode = FP_ALTERNATEMODE) = 0;
  virtual bool StrokePath(const zkeng::PathSpec& path, const zkeng::ClipSpec* clip, const zkeng::BrushSpec& brush,
                          const zkeng::PenSpec& pen) = 0;
  virtual bool StrokeAndFillPath(const zkeng::PathSpec& path, const zkeng::ClipSpec* clip,
                                 const zkeng::BrushSpec& stroke, const zkeng::PenSpec& pen,
                                 const zkeng::BrushSpec& fill, MIX mix, FLONG mode) = 0;
  // The picture is shared: a host keeps it for the page without a copy.
  virtual bool StretchBlt(const std::shared_ptr<const zkeng::Image>& source, const RECTL& dst, const RECTL& src,
                          const zkeng::ClipSpec* clip, ULONG mode) = 0;
  virtual bool BitBlt(const zkeng::Image* source, const RECTL& dst, POINTL srcPoint, const zkeng::ClipSpec* clip,
                      const zkeng::BrushSpec* brush, ROP4 rop) = 0;
  // Text from origin (a point on the baseline) in a font of the engine.
  virtual bool TextOut(const zkeng::FontSpec& font, const std::u16string& text, POINTL origin,
                       const zkeng::BrushSpec& fore, const zkeng::Host::TextOptions& options) = 0;
  bool TextOut(const zkeng::FontSpec& font, const std::u16string& text, POINTL origin,
               const zkeng::BrushSpec& fore) {
    return TextOut(font, text, origin, fore, zkeng::Host::TextOptions{});
  }
};

// The engine host as a canvas.
class HostCanvas : public TestPageCanvas {
 public:
  explicit HostCanvas(zkeng::Host& host) : host_(host) {}
  const GDIINFO& GdiInfo() const override { return host_.GdiInfo(); }
  bool FillPath(const zkeng::PathSpec& path, const zkeng::ClipSpec* clip, const zkeng::BrushSpec& brush, MIX mix,
                FLONG mode) override;
  bool StrokePath(const zkeng::PathSpec& path, const zkeng::ClipSpec* clip, const zkeng::BrushSpec& brush,
                  const zkeng::PenSpec& pen) override;
  bool StrokeAndFillPath(const zkeng::PathSpec& path, const zkeng::ClipSpec* clip, const zkeng::BrushSpec& stroke,
                         const zkeng::PenSpec& pen, const zkeng::BrushSpec& fill, MIX mix, FLONG mode) override;
  bool StretchBlt(const std::shared_ptr<const zkeng::Image>& source, const RECTL& dst, const RECTL& src,
                  const zkeng::ClipSpec* clip, ULONG mode) override;
  bool BitBlt(const zkeng::Image* source, const RECTL& dst, POINTL srcPoint, const zkeng::ClipSpec* clip,
              const zkeng::BrushSpec* brush, ROP4 rop) override;
  using TestPageCanvas::TextOut;
  bool TextOut(const zkeng::FontSpec& font, const std::u16string& text, POINTL origin,
               const zkeng::BrushSpec& fore, const zkeng::Host::TextOptions& options) override;

 private:
  zkeng::Host& host_;
};

// Draws the test page on the host's open page, carrying its number
// (page k of a job shows k mod 100 squares); false when a drawing call
// failed.
bool DrawTestPage(zkeng::Host& host, int number = 1);
bool DrawTestPage(TestPageCanvas& canvas, int number = 1);
