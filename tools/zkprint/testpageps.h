// The test page written as PostScript: the same shapes, pens, dashes,
// ramps, photograph and hatches in device pixels of the printer's
// resolution, so that another renderer can be measured on the same page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testpage.h"

class PostScriptCanvas : public TestPageCanvas {
 public:
  // The page is the printable area of info (pixels at its resolution).
  explicit PostScriptCanvas(const GDIINFO& info);

  // The document's head, once; then each page between StartPage and
  // EndPage; the text written so far.
  void StartPage();
  void EndPage();
  const std::string& Text() const { return out_; }

  const GDIINFO& GdiInfo() const override { return info_; }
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
  bool TextOut(const zkeng::FontSpec& font, const std::u16string& text, POINTL origin,
               const zkeng::BrushSpec& fore, const zkeng::Host::TextOptions& options) override;

 private:
  bool Path(const zkeng::PathSpec& path);
  void Clip(const zkeng::ClipSpec* clip);
  // Paints the current path with the brush (solid, hatch or pattern).
  void Paint(const zkeng::BrushSpec& brush, bool evenOdd);
  void Stroke(const zkeng::PathSpec& path, const zkeng::BrushSpec& brush, const zkeng::PenSpec& pen);
  void Color(uint32_t rgb);
  // The image's pixels as a named procedure of row strings, written once.
  std::string ImageName(const zkeng::Image& image);
  void DrawImage(const zkeng::Image& image, const RECTL& dst);
  void Number(double v);

  GDIINFO info_;
  std::string out_;
  std::vector<std::string> imageKeys_;
  int pages_ = 0;
};
