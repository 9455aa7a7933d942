// zkprint printing documents: pictures and raster pages judged by the
// interpreters against the pictures themselves, each page on the paper of
// its size, the pages asked for, and bad documents refused.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/docfiles.h"
#include "support/gsrun.h"
#include "support/pdfcorpus.h"
#include "support/render.h"
#include "support/tempdir.h"
#include "support/zkrun.h"

namespace {
namespace zkdocument_test {

struct Outcome {
  int status = -1;
  std::string err;
  long peakKb = 0;  // the most memory the process held
};

// zkprint with args in home (its store there too), standard input from
// input (empty: /dev/null); the job's time, user and host fixed.
Outcome Zkprint(std::vector<std::string> args, const std::string& home, const std::string& input = "") {
  std::vector<std::string> argv{zktest::BuildTree() + "/tools/zkprint"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"--store", home + "/store"});
  const std::string errPath = home + "/stderr";
  const pid_t child = fork();
  if (child == 0) {
    const int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || err < 0 || chdir(home.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(err, 2);
    std::vector<std::string> env = zktest::ProgramEnvironment(home);
    env.insert(env.end(), {"SOURCE_DATE_EPOCH=1700000000", "TZ=UTC", "ZKPRINT_USER=user", "ZKPRINT_HOST=host"});
    zktest::ExecProgram(argv, env);
  }
  int status = 0;
  Outcome run;
  rusage usage{};
  if (child > 0 && wait4(child, &status, 0, &usage) == child && WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
    run.peakKb = usage.ru_maxrss;
  }
  run.err = zktest::ReadFile(errPath);
  return run;
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The page as it should print at dpi: the paper white, the picture at its
// own size centred on it.
zktest::GreyPage Expected(const zktest::Picture& picture, int paperWidth, int paperHeight, int dpi) {
  zktest::GreyPage page;
  page.width = paperWidth;
  page.height = paperHeight;
  page.dpi = dpi;
  page.pixels.assign(size_t(paperWidth) * paperHeight, 255);
  page.rgb.assign(size_t(paperWidth) * paperHeight * 3, 255);
  const double scale = double(dpi) / picture.dpi;
  const int w = int(std::lround(picture.width * scale)), h = int(std::lround(picture.height * scale));
  const int left = (paperWidth - w) / 2, top = (paperHeight - h) / 2;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int sx = std::min(picture.width - 1, int(x / scale)), sy = std::min(picture.height - 1, int(y / scale));
      const uint8_t* src = &picture.rgb[(size_t(sy) * picture.width + sx) * 3];
      const size_t at = size_t(top + y) * paperWidth + left + x;
      std::copy(src, src + 3, &page.rgb[at * 3]);
      page.pixels[at] = static_cast<uint8_t>((src[0] * 30 + src[1] * 59 + src[2] * 11) / 100);
    }
  }
  return page;
}

class ZkprintDocuments : public ::testing::Test {
 protected:
  // One store for the suite: the printers are installed once.
  static void SetUpTestSuite() { home_ = new zktest::TempDir; }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }
  std::string Home() const { return home_->Path(); }
  std::string File(const std::string& name) const { return home_->File(name); }
  static zktest::TempDir* home_;
};
zktest::TempDir* ZkprintDocuments::home_ = nullptr;

// Pictures and raster pages print at their own size, centred on the paper
// of their size, landscape when wider than high; mixed sizes each on their
// own paper; through every back end.
TEST_F(ZkprintDocuments, PicturesPrintAsThemselves) {
  std::string why;
  if (zktest::Gpcl6Path(&why).empty()) GTEST_SKIP() << why;
  constexpr int kDpi = 50;
  const zktest::Picture wide = zktest::Picture::Marked(450, 300, 150);   // 3 x 2 inches
  const zktest::Picture tall = zktest::Picture::Marked(200, 300, 100);   // 2 x 3 inches
  const zktest::Picture letter = zktest::Picture::Marked(170, 220, 20);  // the paper's size
  const zktest::Picture legal = zktest::Picture::Marked(170, 280, 20);   // 8.5 x 14 inches
  const zktest::Picture odd = zktest::Picture::Marked(140, 120, 20);     // 7 x 6 inches, no paper's size
  Write(File("wide.png"), zktest::PngFile(wide));
  Write(File("tall.jpg"), zktest::JpegFile(tall));
  Write(File("mixed.pwg"), zktest::RasterFile({letter, legal, odd}));
  Write(File("mixed.urf"), zktest::RasterFile({legal, letter}, true));
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::vector<const zktest::Picture*> pages;
    std::vector<std::pair<int, int>> papers;  // at kDpi, portrait
  };
  const std::pair<int, int> kLetter{425, 550}, kLegal{425, 700};
  const Case cases[] = {
      {{"wide.png"}, "", {&wide}, {kLetter}},
      {{"tall.jpg", "--backend", "pclxl", "--graphics", "raster"}, "", {&tall}, {kLetter}},
      {{"mixed.pwg", "--backend", "ps"}, "", {&letter, &legal, &odd}, {kLetter, kLegal, kLetter}},
      {{"-", "--page-ranges", "2"}, File("mixed.urf"), {&letter}, {kLetter}},
      {{"mixed.pwg", "--paper", "letter", "--page-ranges", "2-"}, "", {&legal, &odd}, {kLetter, kLetter}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    const std::string out = File("job.prn");
    args.insert(args.end(), {"-o", out});
    const Outcome run = Zkprint(args, Home(), c.input);
    const std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    ASSERT_EQ(run.status, 0) << what << ": " << run.err;
    const zktest::RenderResult render = zktest::RenderJob(zktest::ReadFile(out), kDpi);
    ASSERT_TRUE(render.ok) << what << ": " << render.problem;
    ASSERT_EQ(render.pages.size(), c.pages.size()) << what;
    for (size_t i = 0; i < c.pages.size(); ++i) {
      // Interpreters give a landscape sheet either way up: the paper is
      // known by its size, whichever way the page lies.
      const zktest::GreyPage& got = render.pages[i];
      const auto [pw, ph] = c.papers[i];
      EXPECT_EQ(std::min(got.width, got.height), std::min(pw, ph)) << what << " page " << i + 1;
      EXPECT_EQ(std::max(got.width, got.height), std::max(pw, ph)) << what << " page " << i + 1;
      const zktest::Picture& picture = *c.pages[i];
      // A page larger than the printable area is shrunk to it: compared
      // where it prints at its own size only.
      if (std::max(picture.width, picture.height) * kDpi / picture.dpi >= ph - 10) continue;
      const bool landscape = picture.width > picture.height;
      const zktest::GreyPage expected =
          Expected(picture, landscape ? std::max(pw, ph) : pw, landscape ? std::min(pw, ph) : ph, kDpi);
      const std::vector<zktest::GreyPage> aligned = zktest::Aligned({expected}, {got});
      const zktest::Comparison same = zktest::ComparePages({expected}, aligned, 0.06, 3, 40);
      EXPECT_TRUE(same.ok) << what << " page " << i + 1 << ": " << same.message;
    }
  }
}

// A PDF's pages each on the paper of their size as seen (/Rotate turns
// it), landscape when wider than high, match poppler's rendering of them.
TEST_F(ZkprintDocuments, PdfPagesTakeThePaperAndWayUpTheyAreSeenIn) {
  std::string why;
  if (zktest::Gpcl6Path(&why).empty()) GTEST_SKIP() << why;
  constexpr int kDpi = 20;
  // Letter, A4 landscape and legal turned a quarter: two blocks each, so
  // that a page's way up shows.
  Write(File("mixed.ps"),
        "/marks { 72 250 200 200 rectfill 350 100 120 60 rectfill } def\n"
        "<</PageSize [612 792]>> setpagedevice marks showpage\n"
        "<</PageSize [842 595]>> setpagedevice marks showpage\n"
        "<</PageSize [612 1008]>> setpagedevice marks [{ThisPage} <</Rotate 90>> /PUT pdfmark showpage\n");
  const std::string in = "cd '" + Home() + "' && ";
  ASSERT_EQ(std::system((in + "gs -q -dNOPAUSE -dBATCH -dAutoRotatePages=/None -sDEVICE=pdfwrite "
                              "-sOutputFile=mixed.pdf mixed.ps").c_str()), 0);
  ASSERT_EQ(std::system((in + "pdftoppm -r " + std::to_string(kDpi) + " mixed.pdf ref").c_str()), 0);
  const Outcome run = Zkprint({"mixed.pdf", "--fit", "none", "-o", "mixed.prn"}, Home());
  ASSERT_EQ(run.status, 0) << run.err;
  const zktest::RenderResult render = zktest::RenderJob(zktest::ReadFile(File("mixed.prn")), kDpi);
  ASSERT_TRUE(render.ok) << render.problem;
  ASSERT_EQ(render.pages.size(), 3u);
  const std::pair<int, int> papers[] = {{170, 220}, {165, 234}, {170, 280}};  // letter, A4, legal
  for (int i = 0; i < 3; ++i) {
    zktest::GreyPage reference;
    ASSERT_TRUE(zktest::ReadPixmap(File("ref-" + std::to_string(i + 1) + ".ppm"), 1, reference.width,
                                   reference.height, reference.rgb));
    reference.pixels.resize(size_t(reference.width) * reference.height);
    for (size_t k = 0; k < reference.pixels.size(); ++k) {
      const uint8_t* p = &reference.rgb[3 * k];
      reference.pixels[k] = static_cast<uint8_t>((p[0] * 30 + p[1] * 59 + p[2] * 11) / 100);
    }
    reference.dpi = kDpi;
    const zktest::GreyPage& got = render.pages[size_t(i)];
    EXPECT_EQ(std::min(got.width, got.height), papers[i].first) << "page " << i + 1;
    EXPECT_EQ(std::max(got.width, got.height), papers[i].second) << "page " << i + 1;
    // Turned as the page is seen, the sheet is the reference where it is
    // printable.
    const std::vector<zktest::GreyPage> aligned = zktest::Aligned({reference}, {got});
    const zktest::Comparison same = zktest::ComparePages({reference}, aligned, 0.08, 2, 60);
    EXPECT_TRUE(same.ok) << "page " << i + 1 << ": " << same.message;
  }
}

// Pages imposed on sheets (n-up, booklets) go on the job's sheet, each in
// its part of it, whatever its size and way up: none is lost.
TEST_F(ZkprintDocuments, ImposedPagesOfMixedSizesAllPrint) {
  std::string why;
  if (zktest::Gpcl6Path(&why).empty()) GTEST_SKIP() << why;
  Write(File("mixed3.pwg"), zktest::RasterFile({zktest::Picture::Marked(170, 220, 20),
                                                zktest::Picture::Marked(170, 280, 20),
                                                zktest::Picture::Marked(140, 120, 20)}));
  for (const char* layout : {"--nup", "--booklet"}) {
    const Outcome run =
        Zkprint({"mixed3.pwg", layout, std::string(layout) == "--nup" ? "2" : "left", "-o", "imposed.prn"}, Home());
    ASSERT_EQ(run.status, 0) << layout << ": " << run.err;
    const zktest::RenderResult render = zktest::RenderJob(zktest::ReadFile(File("imposed.prn")), 20);
    ASSERT_TRUE(render.ok) << render.problem;
    ASSERT_EQ(render.pages.size(), 2u) << layout;
    for (const zktest::GreyPage& page : render.pages) {
      const long ink = std::count_if(page.pixels.begin(), page.pixels.end(), [](uint8_t v) { return v < 160; });
      EXPECT_GT(ink, 200) << layout << ": a side without its pages";
    }
  }
}

// A flattened area is held once: poppler's rendering of it becomes the
// image the driver gets rather than being copied into one, so that a page
// with a large area peaks at about the rendering (colour and alpha, 4
// bytes a pixel) above the same page drawn opaque, not 7 bytes a pixel
// with the copy beside it.
TEST_F(ZkprintDocuments, AFlattenedAreaIsHeldOnce) {
  if (zktest::kAddressSanitizer) GTEST_SKIP() << "the sanitizer's allocator keeps memory of its own";
  // 5 x 6 inches: 3,000 x 3,600 pixels at 600 dpi.
  const auto page = [](const std::string& paint) {
    return zktest::MinimalPdf(paint + " 0.8 0.2 0.2 rg 72 72 360 432 re f", "<</ExtGState<</Half<</ca 0.5>>>>>>", {},
                              true);
  };
  Write(File("translucent.pdf"), page("/Half gs"));
  Write(File("opaque.pdf"), page(""));
  const Outcome opaque = Zkprint({"opaque.pdf", "--backend", "pclxl", "-o", "opaque.prn"}, Home());
  ASSERT_EQ(opaque.status, 0) << opaque.err;
  const Outcome flattened = Zkprint({"translucent.pdf", "--backend", "pclxl", "-o", "translucent.prn"}, Home());
  ASSERT_EQ(flattened.status, 0) << flattened.err;
  // The area went as a picture.
  EXPECT_GT(zktest::ReadFile(File("translucent.prn")).size(), zktest::ReadFile(File("opaque.prn")).size() + 1000);
  const double perPixel = double(flattened.peakKb - opaque.peakKb) * 1024.0 / (3000.0 * 3600.0);
  EXPECT_LT(perPixel, 5.5) << flattened.peakKb << " KB at the peak against " << opaque.peakKb << " opaque";
}

// A PDF of pages of text in the standard fonts (installed faces).
std::string TextPages(int pages) {
  const char* const kFonts[] = {"Helvetica", "Times-Roman", "Courier", "Helvetica-Bold"};
  std::vector<std::string> objects = {"<</Type/Catalog/Pages 2 0 R>>", ""};
  std::string fonts;
  for (const char* font : kFonts) {
    objects.push_back(std::string("<</Type/Font/Subtype/Type1/BaseFont/") + font + "/Encoding/WinAnsiEncoding>>");
    fonts += "/F" + std::to_string(objects.size() - 3) + " " + std::to_string(objects.size()) + " 0 R";
  }
  std::string kids;
  for (int page = 1; page <= pages; ++page) {
    std::string content;
    for (int line = 0; line < 40; ++line) {
      content += "BT /F" + std::to_string((page + line) % 4) + " 11 Tf 72 " + std::to_string(740 - 16 * line) +
                 " Td (Page " + std::to_string(page) + ", line " + std::to_string(line) +
                 ": the quick brown fox jumps over the lazy dog) Tj ET\n";
    }
    objects.push_back("<</Length " + std::to_string(content.size()) + ">>\nstream\n" + content + "endstream");
    objects.push_back("<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Resources<</Font<<" + fonts +
                      ">>>>/Contents " + std::to_string(objects.size()) + " 0 R>>");
    kids += std::to_string(objects.size()) + " 0 R ";
  }
  objects[1] = "<</Type/Pages/Kids[" + kids + "]/Count " + std::to_string(pages) + ">>";
  return zktest::PdfOfObjects(objects);
}

// The most of zkprint's memory on huge pages (KB) while it prints args,
// its job read from a pipe as it comes; -1 when it fails.
long HugePagesWhilePrinting(std::vector<std::string> args, const std::string& home) {
  int out[2];
  if (pipe(out) != 0) return -1;
  std::vector<std::string> argv{zktest::BuildTree() + "/tools/zkprint"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"--store", home + "/store", "-o", "-"});
  // The variable, were it set here, would decide for the program.
  std::vector<std::string> env;
  for (std::string& e : zktest::ProgramEnvironment(home)) {
    if (e.rfind("GLIBC_TUNABLES=", 0) != 0) env.push_back(std::move(e));
  }
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || chdir(home.c_str()) != 0) _exit(126);
    dup2(null, 0);
    dup2(null, 2);
    dup2(out[1], 1);
    close(out[0]);
    zktest::ExecProgram(argv, env);
  }
  close(out[1]);
  long most = 0;
  const std::string rollup = "/proc/" + std::to_string(child) + "/smaps_rollup";
  char buffer[4096];
  for (;;) {
    std::ifstream in(rollup);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("AnonHugePages:", 0) == 0) most = std::max(most, std::stol(line.substr(14)));
    }
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  close(out[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return most;
}

// A plain job's heap does not grow with its pages and stays on small
// pages, which a 2 MB huge page at its top would add to at the peak; a job
// that keeps its pages for a later order starts again with its heap on
// huge pages, their first touch being what its pages cost.
TEST_F(ZkprintDocuments, OnlyJobsThatKeepTheirPagesHaveTheHeapOnHugePages) {
  if (zktest::kAddressSanitizer) GTEST_SKIP() << "the sanitizer's allocator is its own";
  std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(setting, modes);
  if (modes.find("[madvise]") == std::string::npos) {
    GTEST_SKIP() << "huge pages are not given on request here (" << modes << ")";
  }
  Write(File("long.pdf"), TextPages(150));
  const long kept = HugePagesWhilePrinting({"long.pdf", "--backend", "pclxl", "--reverse"}, Home());
  ASSERT_GE(kept, 0);
  if (kept == 0) GTEST_SKIP() << "the system gave the reversed job no huge page";
  EXPECT_EQ(HugePagesWhilePrinting({"long.pdf", "--backend", "pclxl"}, Home()), 0);
}

// An image whose soft mask is opaque everywhere (as programs that export
// photographs with an alpha channel write them) prints as the image alone:
// nothing of it is flattened. Opacity is the mask's samples through its
// decode array: samples of 255 decoded to 0 are transparent, and a mask
// with one sample short of opaque is still flattened.
TEST_F(ZkprintDocuments, AnImageWithAnOpaqueSoftMaskPrintsAsTheImageAlone) {
  constexpr int kWide = 160, kHigh = 120;
  std::string rgb;
  for (int y = 0; y < kHigh; ++y) {
    for (int x = 0; x < kWide; ++x) rgb += {char(x * 255 / kWide), char(y * 255 / kHigh), char((x ^ y) & 0xFF)};
  }
  // The page with the image, and where mask is given, its soft mask of the
  // given bits a sample and further entries.
  const auto page = [&](const std::string& mask, int bits = 8, const std::string& entries = "") {
    std::vector<std::string> objects{"<</Type/XObject/Subtype/Image/Width 160/Height 120/ColorSpace/DeviceRGB"
                                     "/BitsPerComponent 8" + std::string(mask.empty() ? "" : "/SMask 6 0 R") +
                                     "/Length " + std::to_string(rgb.size()) + ">>\nstream\n" + rgb +
                                     "\nendstream"};
    if (!mask.empty()) {
      objects.push_back("<</Type/XObject/Subtype/Image/Width 160/Height 120/ColorSpace/DeviceGray/BitsPerComponent " +
                        std::to_string(bits) + entries + "/Length " + std::to_string(mask.size()) + ">>\nstream\n" +
                        mask + "\nendstream");
    }
    return zktest::MinimalPdf("q 160 0 0 120 100 300 cm /Im Do Q", "<</XObject<</Im 5 0 R>>>>", objects, true);
  };
  const std::string opaque(size_t(kWide) * kHigh, '\xFF');
  std::string nearly = opaque;
  nearly[size_t(kWide) * 60 + 80] = '\xFE';
  const struct {
    const char* name;
    std::string pdf;
    bool asTheImage;
  } cases[] = {
      {"opaque", page(opaque), true},
      {"one bit a sample, all set", page(std::string(size_t(kWide / 8) * kHigh, '\xFF'), 1), true},
      {"zeros decoded to opaque", page(std::string(opaque.size(), '\0'), 8, "/Decode[1 0]"), true},
      {"one sample short of opaque", page(nearly), false},
      {"255s decoded to transparent", page(opaque, 8, "/Decode[1 0]"), false},
  };
  // One file name: the job carries the document's name.
  const auto job = [&](const std::string& pdf, const char* backend) {
    Write(File("image.pdf"), pdf);
    const Outcome run = Zkprint({"image.pdf", "--backend", backend, "-o", "job.prn"}, Home());
    EXPECT_EQ(run.status, 0) << backend << ": " << run.err;
    return zktest::ReadFile(File("job.prn"));
  };
  for (const char* backend : {"pclxl", "pcl5", "ps"}) {
    const std::string plain = job(page(""), backend);
    for (const auto& c : cases) {
      EXPECT_EQ(job(c.pdf, backend) == plain, c.asTheImage) << backend << ", " << c.name;
    }
  }
}

// A text file named as a document prints as --text prints it, from a
// file or a pipe, in the font asked for.
TEST_F(ZkprintDocuments, TextPrintsAsTheTextOptionPrintsIt) {
  Write(File("notes.txt"), "first line\n\tcaf\xC3\xA9\n\fsecond page\n");
  for (const std::vector<std::string>& style :
       {std::vector<std::string>{}, std::vector<std::string>{"--font", "DejaVu Serif", "--size", "14"}}) {
    std::vector<std::string> asText{"--text", "notes.txt", "-o", "text.prn"};
    std::vector<std::string> asDocument{"notes.txt", "-o", "document.prn"};
    asText.insert(asText.end(), style.begin(), style.end());
    asDocument.insert(asDocument.end(), style.begin(), style.end());
    ASSERT_EQ(Zkprint(asText, Home()).status, 0);
    ASSERT_EQ(Zkprint(asDocument, Home()).status, 0);
    const std::string text = zktest::ReadFile(File("text.prn"));
    EXPECT_GT(text.size(), 1000u);
    EXPECT_EQ(zktest::ReadFile(File("document.prn")), text) << style.size();
  }
  // Read from standard input, the job is named so.
  ASSERT_EQ(Zkprint({"-", "-o", "piped.prn"}, Home(), File("notes.txt")).status, 0);
  EXPECT_NE(zktest::ReadFile(File("piped.prn")).find("standard input"), std::string::npos);
}

// A document that cannot be printed fails with one line naming it and
// what is wrong, exit status 1, and leaves the output as it was.
TEST_F(ZkprintDocuments, BadDocumentsSpoilNothing) {
  const std::string png = zktest::PngFile(zktest::Picture::Marked(64, 64, 72));
  const std::string jpeg = zktest::JpegFile(zktest::Picture::Marked(64, 64, 72));
  const std::string raster = zktest::RasterFile({zktest::Picture::Marked(40, 40, 10), zktest::Picture::Marked(40, 40, 10)});
  std::filesystem::create_directories(File("folder"));
  // PDFs that Ghostscript writes: one behind a password, and one cut short.
  const std::string gs = "cd '" + Home() + "' && gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite ";
  ASSERT_EQ(std::system((gs + "-sOwnerPassword=o -sUserPassword=u -sOutputFile=locked.pdf -c showpage").c_str()), 0);
  ASSERT_EQ(std::system((gs + "-sOutputFile=whole.pdf -c '/Helvetica findfont 20 scalefont setfont 72 700 moveto "
                              "(cut) show showpage'").c_str()), 0);
  const std::string whole = zktest::ReadFile(File("whole.pdf"));
  const struct {
    const char* name;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"empty", "", "empty: the file is empty"},
      {"noise.bin", std::string("\x01\x02\xFE\x00", 4), "noise.bin: not a PDF, JPEG, PNG, raster or text file"},
      {"cut.png", png.substr(0, png.size() - 20), "cut.png: damaged PNG"},
      {"cut.jpg", jpeg.substr(0, 30), "cut.jpg: damaged JPEG"},
      {"cut.pwg", raster.substr(0, raster.size() - 5), "cut.pwg: page 2: the raster stream ends inside the page"},
      {"damaged.pdf", "%PDF-1.4\n1 0 obj <<", "damaged.pdf: "},
      {"locked.pdf", "", "locked.pdf: encrypted PDF"},
      {"cut.pdf", whole.substr(0, whole.size() / 2), "cut.pdf: damaged PDF"},
      {"empty.pdf", "%PDF-1.4\n%%EOF\n", "empty.pdf: "},
      {"folder", "", "folder: it is a folder, not a document"},
  };
  for (const auto& c : cases) {
    if (!c.bytes.empty() || std::string(c.name) == "empty") Write(File(c.name), c.bytes);
    Write(File("kept.prn"), "what was there");
    const Outcome run = Zkprint({c.name, "-o", "kept.prn"}, Home());
    EXPECT_EQ(run.status, 1) << c.name << ": " << run.err;
    EXPECT_EQ(run.err.rfind(std::string("zkprint: cannot print ") + c.says, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(zktest::ReadFile(File("kept.prn")), "what was there") << c.name;
  }
  // The command line's own faults are usage.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"empty", "--page-ranges", "3-1", "-o", "x"},
        {"empty", "--fit", "squeeze", "-o", "x"},
        {"empty", "noise.bin", "-o", "x"},
        {"--test-page", "--page-ranges", "1", "-o", "x"},
        {"empty", "--pages", "2", "-o", "x"}}) {
    const Outcome run = Zkprint(args, Home());
    EXPECT_EQ(run.status, 2) << args[1] << ": " << run.err;
  }
}

}  // namespace zkdocument_test
}  // namespace
