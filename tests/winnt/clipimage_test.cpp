// A stretched image under a clip of many rectangles, printed through
// libZKGR3.so in vector mode: the PCL 5 job draws the image's parts, one a
// clip rectangle, where the whole image puts them. Judged against the
// image drawn under the one rectangle around the clip (the same scaling,
// pixel for pixel) and against the PostScript job's picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "model/refmodel.h"
#include "support/render.h"
#include "support/rendjob.h"

namespace {
namespace clipimage_test {

// Rendered at the printer's resolution: a part a dot off is a dot off.
constexpr int kDpi = 600;

// A picture of 37 x 23 pixels, each a colour of its own: a part drawn
// from other source rows or columns shows other colours.
zkeng::Image Checks() {
  zkeng::Image image;
  image.width = 37;
  image.height = 23;
  image.format = BMF_24BPP;
  image.stride = (image.width * 3 + 3) / 4 * 4;
  image.bits.assign(static_cast<size_t>(image.stride) * image.height, 0);
  for (LONG y = 0; y < image.height; ++y) {
    for (LONG x = 0; x < image.width; ++x) {
      uint8_t* p = image.bits.data() + static_cast<size_t>(y) * image.stride + 3 * static_cast<size_t>(x);
      const bool dark = (x + y) % 2 == 0;
      p[0] = static_cast<uint8_t>(dark ? 20 + 5 * y : 140 + 4 * y);   // blue
      p[1] = static_cast<uint8_t>(dark ? 30 + 3 * x : 120 + 3 * x);   // green
      p[2] = static_cast<uint8_t>(dark ? 200 - 4 * x : 250 - 2 * y);  // red
    }
  }
  return image;
}

// The picture goes twice onto 1000 x 700 dots, so that no part's edge
// falls on a whole source pixel, each time under a clip of its own.
struct Clipped {
  RECTL destination;
  std::vector<RECTL> clip;
};

// A disc, one rectangle a device row (as a mask's rows come), and a grid
// of blocks of odd sizes.
std::vector<Clipped> Pictures() {
  Clipped disc{{300, 400, 1300, 1100}, {}};
  const double cx = 800, cy = 750, r = 330;
  for (LONG y = 420; y < 1080; ++y) {
    const double dy = y + 0.5 - cy;
    if (std::fabs(dy) >= r) continue;
    const LONG half = static_cast<LONG>(std::sqrt(r * r - dy * dy));
    disc.clip.push_back(RECTL{static_cast<LONG>(cx) - half, y, static_cast<LONG>(cx) + half, y + 1});
  }
  Clipped blocks{{300, 1300, 1300, 2000}, {}};
  for (LONG y = 1310, h = 7; y < 1990; y += h + 6, h = h % 53 + 11) {
    for (LONG x = 310, w = 13; x < 1290; x += w + 5, w = w % 61 + 17) {
      blocks.clip.push_back(RECTL{x, y, std::min<LONG>(x + w, 1290), std::min<LONG>(y + h, 1990)});
    }
  }
  return {disc, blocks};
}

// The one rectangle around a clip.
RECTL Around(const std::vector<RECTL>& clip) {
  RECTL around = clip.at(0);
  for (const RECTL& r : clip) {
    around = RECTL{std::min(around.left, r.left), std::min(around.top, r.top), std::max(around.right, r.right),
                   std::max(around.bottom, r.bottom)};
  }
  return around;
}

// The job of one page drawn by draw in a back end; *corner, the printable
// area's corner on the sheet in dots.
template <typename Draw>
std::string Print(zkmodel::BackEndKind backEnd, Draw draw, POINTL* corner = nullptr) {
  zktest::RenderingJob job;
  zkmodel::WriteReferenceModel(job.Printer().Store().File("driver.zkd"), backEnd);
  const std::vector<uint8_t> dm = job.DevMode(zktest::GraphicsSettings(1));
  EXPECT_FALSE(dm.empty());
  if (dm.empty() || !job.Open(dm)) return {};
  zkeng::Host& host = job.Host();
  if (corner) *corner = host.GdiInfo().ptlPhysOffset;
  EXPECT_TRUE(host.StartDoc(u"Vector page")) << host.Failure();
  EXPECT_TRUE(host.StartPage()) << host.Failure();
  draw(host);
  EXPECT_TRUE(host.EndPage()) << host.Failure();
  EXPECT_TRUE(host.EndDoc()) << host.Failure();
  host.Disable();
  return job.JobBytes();
}

// The pictures, each under its clip or (around) under the rectangle
// around its clip.
void DrawPictures(zkeng::Host& host, bool around) {
  const zkeng::Image image = Checks();
  for (const Clipped& picture : Pictures()) {
    const zkeng::ClipSpec spec = zkeng::ClipSpec::Rects(around ? std::vector<RECTL>{Around(picture.clip)} : picture.clip);
    EXPECT_TRUE(host.StretchBlt(image, picture.destination, RECTL{0, 0, image.width, image.height}, &spec))
        << host.Failure();
  }
}

// The share of the clip's pixels whose colour on page b is not page a's
// (within a few levels).
double DifferingShare(const zktest::GreyPage& a, const zktest::GreyPage& b, const std::vector<RECTL>& clip,
                      POINTL corner) {
  long all = 0, differ = 0;
  for (const RECTL& r : clip) {
    for (LONG y = r.top + corner.y; y < r.bottom + corner.y; ++y) {
      for (LONG x = r.left + corner.x; x < r.right + corner.x; ++x) {
        if (x >= std::min(a.width, b.width) || y >= std::min(a.height, b.height)) continue;
        ++all;
        const size_t pa = 3 * (static_cast<size_t>(y) * a.width + x), pb = 3 * (static_cast<size_t>(y) * b.width + x);
        for (int c = 0; c < 3; ++c) {
          if (std::abs(int(a.rgb[pa + c]) - int(b.rgb[pb + c])) > 8) {
            ++differ;
            break;
          }
        }
      }
    }
  }
  return all ? double(differ) / all : 1;
}

TEST(ClippedStretchedImage, PartsLandWhereTheWholeImagePutsThem) {
  std::string why;
  if (zktest::Gpcl6Path(&why).empty()) GTEST_SKIP() << "no GhostPCL to render the jobs: " << why;
  POINTL corner{};
  const auto parts = [](zkeng::Host& host) { DrawPictures(host, false); };
  const std::string pcl = Print(zkmodel::BackEndKind::kPcl5, parts, &corner);
  const std::string ps = Print(zkmodel::BackEndKind::kPostScript, parts);
  const std::string whole =
      Print(zkmodel::BackEndKind::kPcl5, [](zkeng::Host& host) { DrawPictures(host, true); });
  const std::vector<zktest::RenderResult> rendered = zktest::RenderJobs({pcl, ps, whole}, kDpi);
  ASSERT_EQ(rendered.size(), 3u);
  for (const zktest::RenderResult& r : rendered) {
    ASSERT_TRUE(r.ok) << r.problem << r.messages;
    ASSERT_EQ(r.pages.size(), 1u);
    ASSERT_FALSE(r.pages[0].rgb.empty());
  }
  for (const Clipped& picture : Pictures()) {
    SCOPED_TRACE(picture.clip.size() > 500 ? "disc of rows" : "blocks");
    EXPECT_LT(DifferingShare(rendered[2].pages[0], rendered[0].pages[0], picture.clip, corner), 0.001)
        << "of the clip's pixels print another colour than the image's under one rectangle";
  }
  const zktest::Comparison judged = zktest::ComparePages(rendered[1].pages, rendered[0].pages, 0.04, 2);
  if (!judged.ok) {
    zktest::WriteComparisonPictures(zktest::PictureFolder(), "clipimage", rendered[1].pages, rendered[0].pages);
  }
  EXPECT_TRUE(judged.ok) << "against the PostScript job: " << judged.message;
}

}  // namespace clipimage_test
}  // namespace
