// PDF documents read and drawn through poppler onto the engine host: the
// corpus printed by the reference driver and judged against poppler's own
// rendering (pdftoppm) inside the printable area; text kept as text; bad
// files refused with one line.
#include <gtest/gtest.h>

#include <cairo-pdf.h>
#include <cairo.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "documents/pdfdoc.h"
#include "model/refmodel.h"
#include "platform/win/wintime.h"
#include "support/pdfcorpus.h"
#include "support/gsrun.h"
#include "support/pcltext.h"
#include "support/render.h"
#include "support/rendjob.h"
#include "support/tempdir.h"
#include "support/xlreader.h"
#include "support/zkrun.h"

namespace {
namespace pdfdoc_test {

constexpr int kDpi = 150;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::unique_ptr<zkdoc::Document> OpenFile(const std::string& path, std::string* why) {
  return zkdoc::OpenPdf(open(path.c_str(), O_RDONLY | O_CLOEXEC), path, why);
}

struct Printed {
  std::string job;
  std::string why;
  bool drawn = false;
  RECTL printable{};  // of the sheet, in render pixels
};

struct Device {
  zkmodel::BackEndKind backEnd;
  int16_t mode;
  const char* name;
  const char* language;  // as the job's PJL enters it
};

// Prints every page of the document on the test printer of a back end in
// a graphics mode, each page at its own size from the sheet's top-left
// corner.
Printed Print(const std::string& path, const Device& device, bool shortenOnceOpen = false) {
  // Jobs compared byte for byte must not differ by the second they started.
  zkwin::SetClockForTests([] { return int64_t{1700000000}; });
  Printed out;
  zktest::RenderingJob job;
  zkmodel::WriteReferenceModel(job.Printer().Store().File("driver.zkd"), device.backEnd);
  const int16_t mode = device.mode;
  const std::vector<uint8_t> dm = job.DevMode(zktest::GraphicsSettings(mode));
  if (dm.empty() || !job.Open(dm)) {
    out.why = "no device: " + job.Host().Failure();
    return out;
  }
  zkeng::Host& host = job.Host();
  const GDIINFO& info = host.GdiInfo();
  auto doc = OpenFile(path, &out.why);
  if (doc && shortenOnceOpen && truncate(path.c_str(), 0) != 0) out.why = "cannot shorten the file";
  if (!doc || !out.why.empty() || !host.StartDoc(u"PDF")) return out;
  zkdoc::Placement where;
  where.scale = info.ulLogPixelsX / 72.0;
  where.originX = -info.ptlPhysOffset.x;
  where.originY = -info.ptlPhysOffset.y;
  where.clip = RECTL{0, 0, static_cast<LONG>(info.ulHorzRes), static_cast<LONG>(info.ulVertRes)};
  where.resolution = SIZEL{static_cast<LONG>(info.ulLogPixelsX), static_cast<LONG>(info.ulLogPixelsY)};
  const double f = double(kDpi) / info.ulLogPixelsX;
  out.printable = RECTL{static_cast<LONG>(std::ceil(info.ptlPhysOffset.x * f)) + 1,
                        static_cast<LONG>(std::ceil(info.ptlPhysOffset.y * f)) + 1,
                        static_cast<LONG>((info.ptlPhysOffset.x + info.ulHorzRes) * f) - 1,
                        static_cast<LONG>((info.ptlPhysOffset.y + info.ulVertRes) * f) - 1};
  zkdoc::PageInfo page;
  out.drawn = true;
  std::string failed;
  while (doc->Next(&page, &out.why)) {
    std::string why;
    const bool drawn = host.StartPage() && doc->Draw(host, where, &why) && host.EndPage();
    if (!drawn && failed.empty()) failed = why.empty() ? host.Failure() : why;
  }
  if (out.why.empty()) out.why = failed;
  out.drawn = host.EndDoc(!out.why.empty()) && out.why.empty();
  if (out.why.empty() && !out.drawn) out.why = host.Failure();
  host.Disable();
  out.job = job.JobBytes();
  return out;
}

// poppler's own rendering of the document, the sheet whole.
std::vector<zktest::GreyPage> Reference(const std::string& pdf, const std::string& dir) {
  const std::string stem = dir + "-ref";
  const std::string command = "pdftoppm -r " + std::to_string(kDpi) + " '" + pdf + "' '" + stem + "'";
  std::vector<zktest::GreyPage> pages;
  if (std::system(command.c_str()) != 0) return pages;
  for (int n = 1;; ++n) {
    zktest::GreyPage page;
    std::vector<uint8_t> rgb;
    const std::string path = stem + "-" + std::to_string(n) + ".ppm";
    if (!zktest::ReadPixmap(path, 1, page.width, page.height, rgb)) break;
    page.rgb = rgb;
    page.pixels.resize(static_cast<size_t>(page.width) * page.height);
    for (size_t i = 0; i < page.pixels.size(); ++i) {
      page.pixels[i] = static_cast<uint8_t>((rgb[3 * i] * 30 + rgb[3 * i + 1] * 59 + rgb[3 * i + 2] * 11) / 100);
    }
    page.dpi = kDpi;
    pages.push_back(std::move(page));
  }
  return pages;
}

// The back ends and graphics modes (1 vector, 2 raster, 3 raster with
// text) the corpus is printed in.
constexpr Device kDevices[] = {{zkmodel::BackEndKind::kPcl5, 1, "pcl5-vector", "PCL"},
                               {zkmodel::BackEndKind::kPcl5, 3, "pcl5-rastertext", "PCL"},
                               {zkmodel::BackEndKind::kPclXL, 1, "pclxl-vector", "PCLXL"},
                               {zkmodel::BackEndKind::kPostScript, 1, "ps-vector", "POSTSCRIPT"},
                               {zkmodel::BackEndKind::kPostScript, 2, "ps-raster", "POSTSCRIPT"}};

class PdfCorpus : public ::testing::Test {
 protected:
  void SetUp() override {
    // The judge prints every page in five devices and renders each job; the
    // normal tree judges them, the sanitizers' tree reads them in the
    // tests below and the fuzz target.
    if (zktest::kAddressSanitizer) GTEST_SKIP() << "the pictures are judged in the normal tree";
    corpus_ = zktest::MakePdfCorpus(dir_.Path());
    ASSERT_FALSE(corpus_.empty()) << "cairo could not write the corpus";
  }
  zktest::TempDir dir_;
  std::vector<zktest::CorpusPdf> corpus_;
};

// Each corpus page in vector and raster modes matches poppler's rendering
// for ink, outline and tone inside the printable area.
TEST_F(PdfCorpus, PagesMatchPopplersRendering) {
  std::string why;
  if (zktest::Gpcl6Path(&why).empty()) GTEST_SKIP() << "no GhostPCL to render the jobs: " << why;
  for (const zktest::CorpusPdf& pdf : corpus_) {
    std::vector<zktest::GreyPage> reference = Reference(pdf.path, dir_.Path() + "/" + pdf.name);
    ASSERT_EQ(reference.size(), 1u) << pdf.name << ": pdftoppm gave no page";
    for (const Device& device : kDevices) {
      SCOPED_TRACE(pdf.name + " in " + device.name);
      const Printed printed = Print(pdf.path, device);
      ASSERT_TRUE(printed.drawn) << printed.why;
      ASSERT_EQ(zktest::JobLanguage(printed.job), device.language);
      zktest::RenderResult rendered = zktest::RenderJob(printed.job, kDpi);
      ASSERT_TRUE(rendered.ok) << rendered.problem << rendered.messages;
      ASSERT_EQ(rendered.pages.size(), 1u);
      std::vector<zktest::GreyPage> ref = reference;
      const RECTL& p = printed.printable;
      zktest::WhitenOutside(ref[0], p.left, p.top, p.right, p.bottom);
      zktest::WhitenOutside(rendered.pages[0], p.left, p.top, p.right, p.bottom);
      const zktest::Comparison c = zktest::ComparePages(ref, rendered.pages, 0.04, 2);
      if (!c.ok) {
        zktest::WriteComparisonPictures(zktest::PictureFolder(), "pdf-" + pdf.name + "-" + device.name, ref,
                                        rendered.pages);
      }
      EXPECT_TRUE(c.ok) << c.message;
    }
  }
}

// Axial shadings are drawn as shapes, and of the soft-masked shadows by a
// shaded title bar only what the bar leaves showing is flattened: the PCL
// XL job's pictures hold the shadow below the bar, not the bar, the shadow
// under it nor the other shadings (poppler rendered all of them, a slide's
// bar 3,024 x 232 pixels, most of a slide deck's time).
TEST_F(PdfCorpus, ShadingsAreDrawnAndOnlyWhatShowsIsFlattened) {
  const auto pdf = std::find_if(corpus_.begin(), corpus_.end(), [](const auto& p) { return p.name == "shadings"; });
  ASSERT_NE(pdf, corpus_.end());
  const Printed printed = Print(pdf->path, Device{zkmodel::BackEndKind::kPclXL, 1, "pclxl-vector", "PCLXL"});
  ASSERT_TRUE(printed.drawn) << printed.why;
  const zktest::XLJob job = zktest::ReadXLJob(printed.job);
  ASSERT_TRUE(job.Ok()) << job.error << job.xl.error;
  ASSERT_EQ(job.xl.pages.size(), 1u);
  ASSERT_FALSE(job.xl.sessions.empty());
  ASSERT_FALSE(job.xl.sessions[0].unitsPerMeasure.empty());
  const double dpi = job.xl.sessions[0].unitsPerMeasure[0];
  const zktest::XLImageReading images = zktest::ReadXLImages(job.xl.pages[0].operators);
  ASSERT_TRUE(images.Ok()) << images.error;
  double pixels = 0;
  for (const zktest::XLImage& image : images.images) {
    if (!image.pattern) pixels += double(image.destWidth) * image.destHeight;
  }
  // The shadow shows 8 points below the bar, the page across (a few
  // pixels to spare).
  const double shows = (612 * dpi / 72 + 4) * (8 * dpi / 72 + 4);
  EXPECT_GT(pixels, 0) << "the shadow is not flattened";
  EXPECT_LE(pixels, shows);
}

// Bad files: one line naming the file and what is wrong, no document.
TEST(PdfOpen, BadFilesAreRefusedWithOneLine) {
  zktest::TempDir dir;
  const auto corpus = zktest::MakePdfCorpus(dir.Path());
  ASSERT_FALSE(corpus.empty());
  const std::string good = Slurp(corpus[0].path);
  const struct {
    const char* name;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"empty", "", "empty PDF"},
      {"not a pdf", "hello, world\n", "damaged PDF"},
      {"header only", "%PDF-1.4\n", "damaged PDF"},
      {"truncated", good.substr(0, good.size() / 3), "damaged PDF"},
      {"no pages", "%PDF-1.4\n1 0 obj <</Type/Catalog/Pages 2 0 R>> endobj\n"
                   "2 0 obj <</Type/Pages/Kids[]/Count 0>> endobj\n"
                   "trailer <</Root 1 0 R>>\n%%EOF\n",
       "empty PDF"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.File(std::string(c.name) + ".pdf");
    std::ofstream(path, std::ios::binary) << c.bytes;
    std::string why;
    auto doc = OpenFile(path, &why);
    EXPECT_FALSE(doc) << c.name;
    EXPECT_EQ(why.find('\n'), std::string::npos) << c.name << ": " << why;
    EXPECT_EQ(why.rfind(path + ": ", 0), 0u) << c.name << ": " << why;
    EXPECT_NE(why.find(c.says), std::string::npos) << c.name << ": " << why;
  }
}

// A page poppler cannot draw (content it does not understand, nothing
// drawn) fails with the page named; a page that is blank on purpose
// prints.
TEST(PdfDraw, PageThatCannotBeDrawnFailsAndABlankPagePrints) {
  zktest::TempDir dir;
  const struct {
    const char* name;
    std::string content;
    bool drawn;
  } cases[] = {
      {"broken", "1 0 0 rg 10 10 m 50 50 l ]]] )) xyz 10 10 m f*foo", false},
      {"blank", "", true},
      {"white", "1 g 0 0 200 200 re f", true},
  };
  for (const auto& c : cases) {
    const std::string path = dir.File(std::string(c.name) + ".pdf");
    std::ofstream(path, std::ios::binary) << zktest::MinimalPdf(c.content);
    const Printed printed = Print(path, kDevices[0]);
    EXPECT_EQ(printed.drawn, c.drawn) << c.name << ": " << printed.why;
    if (!c.drawn) {
      EXPECT_NE(printed.why.find(path + ": page 1 cannot be drawn"), std::string::npos) << printed.why;
    }
  }
}

// A pipe is read to its end and printed like a file.
TEST(PdfOpen, PipeIsSpooled) {
  zktest::TempDir dir;
  const auto corpus = zktest::MakePdfCorpus(dir.Path());
  ASSERT_FALSE(corpus.empty());
  const std::string bytes = Slurp(corpus[0].path);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) _exit(1);
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string why;
  auto doc = zkdoc::OpenPdf(fds[0], "-", &why);
  ASSERT_TRUE(doc) << why;
  EXPECT_EQ(doc->Pages(), 1);
  zkdoc::PageInfo page;
  ASSERT_TRUE(doc->Next(&page, &why)) << why;
  EXPECT_NEAR(page.width, 612, 0.5);
  EXPECT_NEAR(page.height, 792, 0.5);
  EXPECT_FALSE(doc->Next(&page, &why));
  EXPECT_TRUE(why.empty()) << why;
  int status = 0;
  waitpid(child, &status, 0);
}

// A file emptied by someone else while it prints (a program writing it
// again) prints as it was opened: read through a mapping of the file
// itself, the page's contents faulted the process (SIGBUS).
TEST(PdfOpen, AFileShortenedOnceOpenPrintsAsItWasOpened) {
  zktest::TempDir dir;
  const auto corpus = zktest::MakePdfCorpus(dir.Path());
  ASSERT_FALSE(corpus.empty());
  const Device device{zkmodel::BackEndKind::kPclXL, 1, "pclxl-vector", "PCLXL"};
  const Printed whole = Print(corpus[0].path, device);
  ASSERT_TRUE(whole.drawn) << whole.why;
  const Printed shortened = Print(corpus[0].path, device, true);
  ASSERT_TRUE(shortened.drawn) << shortened.why;
  EXPECT_TRUE(shortened.job == whole.job) << "the job changed when its file was emptied";
}

}  // namespace pdfdoc_test
}  // namespace

namespace {
namespace pdfdoc_test {

// The words of a text, sorted: the extractors order lines their own ways.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  std::sort(words.begin(), words.end());
  return words;
}

// Text set in the document's embedded fonts (TrueType, CFF and Type 1),
// and in standard fonts it does not embed, stays text in the job: the
// words Ghostscript finds in the PostScript job are pdftotext's.
TEST_F(PdfCorpus, TextReadsBackFromThePostScriptJob) {
  const struct {
    const char* name;
    const char* asText;  // the words printed in a font
  } cases[] = {{"text",
                "Printed through the engine Embedded TrueType glyphs Compact font outlines Type One letters "
                "below them Bolder sibling Turned upwards"},
               {"base14", "Standard fonts found by fontconfig"},
               // Words set apart by gaps, not spaces, and ligatures read
               // back as their letters.
               {"tex", "The first flowers find a fluffy field Offices fill afloat with fine flags"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pdf = std::find_if(corpus_.begin(), corpus_.end(), [&](const auto& p) { return p.name == c.name; });
    ASSERT_NE(pdf, corpus_.end());
    const std::string listing = dir_.File(std::string(c.name) + ".txt");
    ASSERT_EQ(std::system(("pdftotext '" + pdf->path + "' '" + listing + "'").c_str()), 0);
    ASSERT_EQ(Words(Slurp(listing)), Words(pdf->words)) << "pdftotext reads the corpus otherwise";
    const Printed printed = Print(pdf->path, Device{zkmodel::BackEndKind::kPostScript, 1, "ps-vector", "POSTSCRIPT"});
    ASSERT_TRUE(printed.drawn) << printed.why;
    const zktest::GsResult read = zktest::RunGhostscript(printed.job, 72, true);
    ASSERT_EQ(read.exitCode, 0) << read.messages;
    EXPECT_EQ(Words(read.text), Words(c.asText)) << read.text;
  }
}

// The document keeps its fonts' files decoded within a budget and lets
// the least recently drawn go back to the file beyond it: six pages in
// four embedded fonts, each met again after the others, print the same
// bytes with a budget the fonts overflow as with one they fit, and what is
// kept stays within it.
// Eight pages in four embedded fonts, each met again after the others at
// another size (realised again from its file).
bool WriteFontsPdf(const std::string& pdf) {
  cairo_surface_t* surface = cairo_pdf_surface_create(pdf.c_str(), 612, 792);
  cairo_t* cr = cairo_create(surface);
  const char* families[] = {"DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono", "FreeSerif"};
  int shown = 0;
  for (int page : {0, 1, 2, 3, 0, 2, 1, 3}) {
    cairo_select_font_face(cr, families[page], CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, shown++ < 4 ? 24 : 30);
    cairo_move_to(cr, 72, 144);
    cairo_show_text(cr, "Sphinx of black quartz, judge my vow 0123456789");
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

TEST(PdfFonts, FilesBeyondTheBudgetGoBackToTheFileAndPrintTheSame) {
  zktest::TempDir dir;
  const std::string pdf = dir.File("fonts.pdf");
  ASSERT_TRUE(WriteFontsPdf(pdf));
  const Device device{zkmodel::BackEndKind::kPclXL, 1, "pclxl-vector", "PCLXL"};

  zkdoc::SetPdfFontFileBudget(zkdoc::kFontFileBudget);
  const Printed all = Print(pdf, device);
  ASSERT_TRUE(all.drawn) << all.why;
  const size_t every = zkdoc::SetPdfFontFileBudget(zkdoc::kFontFileBudget);
  ASSERT_GT(every, 0u) << "no font file was kept decoded";

  const size_t budget = every / 2;
  zkdoc::SetPdfFontFileBudget(budget);
  const Printed overflowed = Print(pdf, device);
  const size_t most = zkdoc::SetPdfFontFileBudget(zkdoc::kFontFileBudget);
  ASSERT_TRUE(overflowed.drawn) << overflowed.why;
  EXPECT_GT(most, 0u);
  EXPECT_LE(most, budget);
  EXPECT_TRUE(overflowed.job == all.job) << "the job changed when the fonts' files went back to the file";
}

// A PDF of nodes x perNode pages in a tree of three levels: the root
// (letter paper) over groups of four nodes over the pages. A node of odd
// index gives A5 paper, one whose index is a multiple of 3 turns its pages
// by 90 degrees, and each node's first page has a box of its own. With
// wrongCounts every /Count below the root is one too many.
std::string TreePdf(int nodes, int perNode, bool wrongCounts) {
  const int groups = (nodes + 3) / 4;
  const int firstGroup = 4, firstNode = firstGroup + groups, firstPage = firstNode + nodes;
  const auto ref = [](int object) { return std::to_string(object) + " 0 R"; };
  std::vector<std::string> objects = {"<</Type/Catalog/Pages 2 0 R>>", "", "<</Length 20>>\nstream\n0 0 m 100 100 l S\nendstream"};
  std::string kids;
  for (int g = 0; g < groups; ++g) kids += ref(firstGroup + g) + " ";
  objects[1] = "<</Type/Pages/MediaBox[0 0 612 792]/Resources<<>>/Kids[" + kids + "]/Count " +
               std::to_string(nodes * perNode) + ">>";
  for (int g = 0; g < groups; ++g) {
    std::string nodeKids;
    int count = 0;
    for (int k = 4 * g; k < std::min(nodes, 4 * g + 4); ++k, count += perNode) nodeKids += ref(firstNode + k) + " ";
    objects.push_back("<</Type/Pages/Parent 2 0 R/Kids[" + nodeKids + "]/Count " +
                      std::to_string(count + (wrongCounts ? 1 : 0)) + ">>");
  }
  for (int k = 0; k < nodes; ++k) {
    std::string pageKids;
    for (int j = 0; j < perNode; ++j) pageKids += ref(firstPage + k * perNode + j) + " ";
    objects.push_back("<</Type/Pages/Parent " + ref(firstGroup + k / 4) + (k % 2 ? "/MediaBox[0 0 420 595]" : "") +
                      (k % 3 == 0 ? "/Rotate 90" : "") + "/Kids[" + pageKids + "]/Count " +
                      std::to_string(perNode + (wrongCounts ? 1 : 0)) + ">>");
  }
  for (int k = 0; k < nodes; ++k) {
    for (int j = 0; j < perNode; ++j) {
      objects.push_back("<</Type/Page/Parent " + ref(firstNode + k) + (j == 0 ? "/MediaBox[0 0 300 400]" : "") +
                        "/Contents 3 0 R>>");
    }
  }
  return zktest::PdfOfObjects(objects);
}

// A document read past the pages it keeps is opened again with its page
// tree starting at the current page: every page keeps the size and turn it
// inherits from the nodes above it, across the cuts (which fall within
// nodes) and when the tree's counts are wrong (the whole tree read).
TEST(PdfPages, PagesInheritTheirTreesAttributesAcrossReopenings) {
  for (const bool wrongCounts : {false, true}) {
    SCOPED_TRACE(wrongCounts ? "wrong counts" : "right counts");
    zktest::TempDir dir;
    const int nodes = 37, perNode = 7;
    const std::string path = dir.File("tree.pdf");
    std::ofstream(path, std::ios::binary) << TreePdf(nodes, perNode, wrongCounts);
    std::string why;
    auto doc = OpenFile(path, &why);
    ASSERT_TRUE(doc) << why;
    ASSERT_EQ(doc->Pages(), nodes * perNode);
    zkdoc::PageInfo page;
    int seen = 0;
    while (doc->Next(&page, &why)) {
      const int k = seen / perNode, j = seen % perNode;
      double w = j == 0 ? 300 : k % 2 ? 420 : 612, h = j == 0 ? 400 : k % 2 ? 595 : 792;
      if (k % 3 == 0) std::swap(w, h);
      ASSERT_EQ(page.index, seen);
      ASSERT_EQ(page.width, w) << "page " << seen + 1;
      ASSERT_EQ(page.height, h) << "page " << seen + 1;
      ++seen;
    }
    EXPECT_EQ(seen, nodes * perNode) << why;
  }
}

// The pages read before are not held: the heap after 3,000 pages is what
// it was after 300 (poppler's catalogue held each page read, 1 KB or more).
TEST(PdfPages, EarlierPagesAreNotHeld) {
  if (zktest::kAddressSanitizer) GTEST_SKIP() << "the sanitizer's allocator keeps the heap's figures";
  zktest::TempDir dir;
  const std::string path = dir.File("long.pdf");
  std::ofstream(path, std::ios::binary) << TreePdf(300, 10, false);
  std::string why;
  auto doc = OpenFile(path, &why);
  ASSERT_TRUE(doc) << why;
  zkdoc::PageInfo page;
  const auto readTo = [&](int last) {
    while (page.index + 1 < last && doc->Next(&page, &why)) {
    }
    return mallinfo2().uordblks;
  };
  const size_t early = readTo(300);
  const size_t late = readTo(2990);
  ASSERT_EQ(page.index + 1, 2990) << why;
  EXPECT_LT(late, early + (size_t{512} << 10)) << "the heap grew by " << (late - early) / 1024 << " KB";
}

// The embedded faces printed as private fonts let go of their bytes beyond
// their budget between pages and take them back when drawn again, under
// the same family, which the driver sent once: each job prints the same
// bytes with a budget of one byte (one face kept, the page's) as with one
// they all fit, in each back end, and what is kept stays within a face.
TEST(PdfFonts, PrivateFacesBeyondTheBudgetLetGoAndPrintTheSame) {
  zktest::TempDir dir;
  const std::string pdf = dir.File("fonts.pdf");
  ASSERT_TRUE(WriteFontsPdf(pdf));
  for (const Device& device : kDevices) {
    // PCL 5 numbers its soft fonts by the faces the process has realised,
    // so that two jobs of one document differ there whatever the budget.
    if (device.backEnd == zkmodel::BackEndKind::kPcl5 && device.mode == 1) continue;
    SCOPED_TRACE(device.name);
    zkdoc::SetPdfPrivateFontBudget(zkdoc::kPrivateFontBudget);
    const Printed all = Print(pdf, device);
    ASSERT_TRUE(all.drawn) << all.why;
    const size_t every = zkdoc::SetPdfPrivateFontBudget(1);
    const Printed parked = Print(pdf, device);
    const size_t one = zkdoc::SetPdfPrivateFontBudget(zkdoc::kPrivateFontBudget);
    ASSERT_TRUE(parked.drawn) << parked.why;
    EXPECT_GT(one, 0u);
    EXPECT_LT(one * 2, every) << "more than one face's bytes kept";
    EXPECT_TRUE(parked.job == all.job) << "the job changed when faces let go of their bytes";
  }
}

// A large flattened area is rendered in strips of rows, each drawn in its
// place. Radial shadings are flattened: a large square of one, and two
// squares side by side (rendered together, cut by the strips at other
// rows), with text and a line across them. With small strips the PCL XL
// job holds more pictures (the areas were cut), and the raster job, the
// page's pixels, prints as the one with each area whole: no seam, gap or
// overlap where strips meet.
TEST(PdfFlattened, AreasInStripsPrintTheSamePixelsAsWhole) {
  zktest::TempDir dir;
  const std::string pdf = dir.File("radial.pdf");
  std::ofstream(pdf, std::ios::binary) << zktest::MinimalPdf(
      "q 60 420 220 220 re W n /Sh0 sh Q\n"
      "q 60 120 130 160 re W n /Sh1 sh Q q 191 121 130 160 re W n /Sh1 sh Q\n"
      "BT /F1 30 Tf 0.2 0.6 0.2 rg 50 500 Td (Sphinx of quartz) Tj 20 -300 Td (judge my vow) Tj ET\n"
      "0 0 0 RG 3 w 40 100 m 360 660 l S\n",
      "<</Shading<</Sh0 5 0 R/Sh1 6 0 R>>/Font<</F1<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>>>>>",
      {"<</ShadingType 3/ColorSpace/DeviceRGB/Coords[170 530 5 170 530 150]/Function 7 0 R/Extend[true true]>>",
       "<</ShadingType 3/ColorSpace/DeviceRGB/Coords[190 200 0 190 200 140]/Function 7 0 R/Extend[true true]>>",
       "<</FunctionType 2/Domain[0 1]/C0[1 0.8 0]/C1[0 0.2 0.9]/N 1.5>>"},
      true);
  const auto pictures = [](const Printed& p) {
    const zktest::XLJob job = zktest::ReadXLJob(p.job);
    if (!job.Ok() || job.xl.pages.size() != 1) return size_t{0};
    return zktest::ReadXLImages(job.xl.pages[0].operators).images.size();
  };
  const Device xl{zkmodel::BackEndKind::kPclXL, 1, "pclxl-vector", "PCLXL"};
  const Device raster{zkmodel::BackEndKind::kPcl5, 2, "pcl5-raster", "PCL"};
  zkdoc::SetPdfFlattenedStripBytes(size_t{1} << 30);
  const Printed wholeXL = Print(pdf, xl);
  const Printed whole = Print(pdf, raster);
  zkdoc::SetPdfFlattenedStripBytes(size_t{40} << 10);
  const Printed stripsXL = Print(pdf, xl);
  const Printed strips = Print(pdf, raster);
  zkdoc::SetPdfFlattenedStripBytes(zkdoc::kFlattenedStripBytes);
  ASSERT_TRUE(wholeXL.drawn && whole.drawn) << wholeXL.why << whole.why;
  ASSERT_TRUE(stripsXL.drawn && strips.drawn) << stripsXL.why << strips.why;
  EXPECT_GE(pictures(wholeXL), 2u);
  EXPECT_GT(pictures(stripsXL), 3 * pictures(wholeXL)) << "the areas were not cut into strips";
  std::string why;
  if (zktest::Gpcl6Path(&why).empty()) GTEST_SKIP() << "no GhostPCL to render the jobs: " << why;
  const std::vector<zktest::RenderResult> rendered = zktest::RenderJobs({whole.job, strips.job}, 600);
  ASSERT_EQ(rendered.size(), 2u);
  for (const zktest::RenderResult& r : rendered) ASSERT_TRUE(r.ok && r.pages.size() == 1) << r.problem << r.messages;
  const zktest::GreyPage& a = rendered[0].pages[0];
  const zktest::GreyPage& b = rendered[1].pages[0];
  ASSERT_EQ(a.pixels.size(), b.pixels.size());
  // poppler's shading may differ by a level as the origin it renders from moves.
  size_t differ = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) differ += std::abs(a.pixels[i] - b.pixels[i]) > 2;
  EXPECT_EQ(differ, 0u) << "pixels changed where strips meet";
}

}  // namespace pdfdoc_test
}  // namespace
