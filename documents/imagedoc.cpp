/*
 * Presents one decoded picture as a document of a single page. The page size is worked out once
 * from pixels and dots an inch, Next hands it out, and Draw stretches the whole picture over the
 * placed rectangle. Sizing and drawing are free functions that take the image and page as
 * arguments, so they do not depend on the document class.
 */
#include "documents/imagedoc.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace zkdoc {

namespace {

// Atomic, so threads can read and set the limit without a lock; 80 million pixels is, for example,
// 10000 by 8000.
std::atomic<uint64_t> g_pixelLimit{80ull * 1000 * 1000};

class ImageDocument : public Document {
 public:
  // page_ is computed from image_, not from the moved-from parameter, so image_ must stay declared
  // before page_. The image must not be null.
  ImageDocument(Kind kind, std::shared_ptr<zkeng::Image> image, double dpiX, double dpiY)
      : kind_(kind), image_(std::move(image)), page_(ImagePageInfo(*image_, dpiX, dpiY)) {}
  Kind DocumentKind() const override { return kind_; }
  int Pages() const override { return 1; }
  bool Next(PageInfo* page, std::string* why) override {
    if (why) why->clear();
    // The second call ends the document, with why already cleared to mark an end and not an error.
    if (done_) return false;
    done_ = true;
    if (page) *page = page_;
    return true;
  }
  bool Draw(zkeng::Host& host, const Placement& where, std::string* why) override {
    return DrawImagePage(host, image_, page_, where, why);
  }

 private:
  Kind kind_;
  std::shared_ptr<const zkeng::Image> image_;
  PageInfo page_;
  bool done_ = false;
};


}  // namespace

uint64_t PixelLimit() { return g_pixelLimit.load(); }
void SetPixelLimit(uint64_t pixels) { g_pixelLimit.store(pixels); }

// A picture of 600 by 300 pixels at 300 dots an inch gives 144 by 72 points. A density that is not
// finite or lies outside 1 to 10000 counts as 72, separately for each axis; resolution reports the
// horizontal one.
PageInfo ImagePageInfo(const zkeng::Image& image, double dpiX, double dpiY) {
  // An image that says nothing of its size is a point a pixel, as the
  // desktop shows it.
  const auto sane = [](double dpi) { return std::isfinite(dpi) && dpi >= 1 && dpi <= 10000 ? dpi : 72.0; };
  PageInfo page;
  page.width = image.width * 72.0 / sane(dpiX);
  page.height = image.height * 72.0 / sane(dpiY);
  page.resolution = static_cast<int>(std::lround(sane(dpiX)));
  return page;
}

bool DrawImagePage(zkeng::Host& host, std::shared_ptr<const zkeng::Image> image, const PageInfo& page,
                   const Placement& where, std::string* why) {
  // Clamping to 1e8 either way keeps the rounded value within a 32-bit LONG.
  const auto at = [](double v) {
    return static_cast<LONG>(std::lround(std::clamp(v, -1e8, 1e8)));
  };
  RECTL dst{at(where.originX), at(where.originY), at(where.originX + where.scale * page.width),
            at(where.originY + where.scale * page.height)};
  // However small the placement, the picture covers a dot.
  dst.right = std::max(dst.right, dst.left + 1);
  dst.bottom = std::max(dst.bottom, dst.top + 1);
  // Must be built before the call below moves image away.
  const RECTL src{0, 0, image->width, image->height};
  const zkeng::ClipSpec clip = zkeng::ClipSpec::Rects({where.clip});
  // An empty clip leaves nothing to draw, which counts as success.
  if (where.clip.right <= where.clip.left || where.clip.bottom <= where.clip.top) return true;
  if (!host.StretchBlt(std::move(image), dst, src, &clip, HALFTONE)) {
    if (why) *why = "page " + std::to_string(page.index + 1) + " cannot be drawn: " + host.Failure();
    return false;
  }
  return true;
}

std::unique_ptr<Document> MakeImageDocument(Kind kind, std::shared_ptr<zkeng::Image> image, double dpiX,
                                            double dpiY) {
  return std::make_unique<ImageDocument>(kind, std::move(image), dpiX, dpiY);
}

}  // namespace zkdoc
