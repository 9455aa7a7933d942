#include "support/rendermatrix.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/zkrun.h"
#include "support/bytes.h"
#include "support/gsrun.h"
#include "support/pdfcorpus.h"
#include "support/tempdir.h"


namespace zktest {

namespace {

// Rows of a page: 100 dpi is enough to place every mark within a pixel or
// two and keeps the renders cheap.
constexpr int kDpi = 100;
// The resolution the interpreters render at: each page is rendered this
// fine and averaged down to its document's resolution. Rendered straight at
// 100 dpi, an interpreter's own rules decide a block's tone: it fills every
// pixel a vector glyph or a thin stripe touches, and Ghostscript samples a
// raster job's masked 600-dpi pictures (the bands over the page) where it
// averages the others, so a two-colour pattern prints as one of its colours
// in places. At the printer's resolution each dot weighs as it prints.
constexpr int kFineDpi = 600;
// A job larger than this is not read to its end: the row fails on its
// size (a few MB at most is what any back end writes for these documents;
// reading a larger one takes the interpreter many seconds).
constexpr std::uintmax_t kLargestJob = 24u << 20;
// The share of ink, or of its outline, that may differ: a pixel or two of
// rasterisation and anti-aliasing.
constexpr double kLimit = 0.04;

// A part of a page whose tone must match the reference's: how much ink it
// carries, weighed by darkness, within kWeighLimit. The ink and outline
// comparison tells where marks are, not how heavy or dark they print.
struct Weighed {
  const char* what;
  int left, top, right, bottom;  // 1/100 inch from the sheet's corner
};
constexpr double kWeighLimit = 0.05;

struct Document {
  const char* name;
  const char* group;
  std::vector<std::string> args;  // "{text}" stands for the text file
  std::string text;
  // Also printed in black and white: the documents whose colours, greys
  // and images the black-and-white paths turn (the others would only
  // repeat their colour rows at twice the cost).
  bool mono = false;
  // The graphics modes it is printed in. A text file has no graphics: in
  // raster-text mode it goes out as in vector mode, and its raster mode
  // draws every script's glyphs alike; a few documents stand for the
  // modes' paths, the others take vector mode alone. A layout option's
  // variant (borders, the other booklet side) goes through the modes' paths
  // as its main document does.
  std::vector<const char*> modes{"vector", "raster", "raster_text"};
  // The resolution its jobs are rendered at. The hatch lines of n-up cells
  // and booklet halves shrink with the cell below a pixel at 100 dpi, where
  // Ghostscript drops the vector job's and gpcl6 samples the raster job's
  // 600-dpi lines away, while a printer prints them.
  int dpi = kDpi;
  // Compared over what a printer can print alone: a doubled page (reaching
  // past the sheet's right and bottom edges), a letter page centred on A4
  // (its frame's left edge at 132 to 143 of 600 dpi, left of the printable
  // area's 150), or a page larger than its paper would put marks into the
  // unprintable margin, which a printer leaves white: every job must leave
  // it white too (each back end clips to the printable area), and the
  // margin is then left out of the comparison. A page scaled down is
  // compared whole: it keeps to the printable area.
  bool printableArea = false;
  // Texts the PostScript job must give back when Ghostscript reads its
  // text (txtwrite): the pages of a job that sends them in another order
  // than they were drawn still carry their fonts, the script's own and the
  // glyph-index ones.
  std::vector<std::string> readBack = {};
  // Parts of the first page weighed against the reference's.
  std::vector<Weighed> weighed{};
  // Judged by its weighed parts alone: its pages are compared mark by mark
  // in the rows of the document at its own resolution.
  bool weighedOnly = false;
  // Carries a watermark: the PostScript vector job is compared with the PCL
  // 5 vector job, which prints it as the vector modes do (dots of its colour
  // through which the page shows), not with a raster-text job.
  bool watermark = false;
  // Weighed against its own back end's vector job: a resident font, which
  // each back end's interpreter prints in its own design.
  bool ownBackEnd = false;
  // How far, in pixels at the resolution compared, a mark may lie from its
  // counterpart. Small glyphs are judged within one: a stem dropped from
  // a letter two pixels wide leaves a neighbour within two.
  int reach = 2;
};

// The share of full darkness in a part of a page (0 white, 1 black).
double Darkness(const GreyPage& page, const Weighed& part, int dpi) {
  const int x0 = std::max(0, part.left * dpi / 100), y0 = std::max(0, part.top * dpi / 100);
  const int x1 = std::min(page.width, part.right * dpi / 100), y1 = std::min(page.height, part.bottom * dpi / 100);
  if (x1 <= x0 || y1 <= y0) return 0;
  double sum = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) sum += 255 - page.pixels[static_cast<size_t>(y) * page.width + x];
  }
  return sum / (255.0 * (x1 - x0) * (y1 - y0));
}

// What differs in the weighed parts of b's first page from a's: "" alike.
std::string Weigh(const std::vector<Weighed>& parts, int dpi, const std::vector<GreyPage>& a,
                  const std::vector<GreyPage>& b) {
  std::string differs;
  if (a.empty() || b.empty()) return differs;
  for (const Weighed& part : parts) {
    const double reference = Darkness(a[0], part, dpi), job = Darkness(b[0], part, dpi);
    if (reference <= 0 || std::abs(job / reference - 1) <= kWeighLimit) continue;
    char line[200];
    std::snprintf(line, sizeof line, "%s weighs %.4f against the reference's %.4f (%+.1f %%)\n", part.what, job,
                  reference, (job / reference - 1) * 100);
    differs += line;
  }
  return differs;
}

// The printable area of the reference printer's sheets in portrait, in
// 1/600 inch from the sheet's edges (the model's margins, the same on every
// paper).
constexpr int kMarginLeft = 150, kMarginTop = 120, kMarginRight = 150, kMarginBottom = 300;

// Where a page has ink outside the printable area (a pixel of its edge's
// rasterisation aside): "" where it has none, else how much and where.
// Enlarged or moved pages must stop there in every back end, as they do
// on a printer.
std::string InkPastPrintableArea(const std::vector<GreyPage>& pages, int dpi) {
  std::string found;
  for (size_t p = 0; p < pages.size(); ++p) {
    const GreyPage& page = pages[p];
    const int left = kMarginLeft * dpi / 600 - 1, top = kMarginTop * dpi / 600 - 1;
    const int right = page.width - kMarginRight * dpi / 600 + 1, bottom = page.height - kMarginBottom * dpi / 600 + 1;
    long count = 0;
    int fx = 0, fy = 0;
    for (int y = 0; y < page.height; ++y) {
      for (int x = 0; x < page.width; ++x) {
        if (x >= left && x < right && y >= top && y < bottom) continue;
        if (page.pixels[static_cast<size_t>(y) * page.width + x] >= kInkBelow) continue;
        if (count++ == 0 || y > fy || (y == fy && x > fx)) fx = x, fy = y;
      }
    }
    if (count == 0) continue;
    char line[160];
    std::snprintf(line, sizeof line, "page %zu: %ld pixels of ink past the printable area, the last at (%d, %d) of %d x %d\n",
                  p + 1, count, fx, fy, page.width, page.height);
    found += line;
  }
  return found;
}

void KeepPrintableArea(GreyPage& page, int dpi) {
  WhitenOutside(page, kMarginLeft * dpi / 600, kMarginTop * dpi / 600, page.width - kMarginRight * dpi / 600,
                page.height - kMarginBottom * dpi / 600);
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& line : lines) s += line + "\n";
  return s;
}

// Code point as UTF-8.
std::string Utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | c >> 6);
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | c >> 12);
    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// 5,000 distinct ideographs, 40 a line: more glyphs than any one soft font
// or font cache holds.
std::string ManyGlyphs() {
  std::string s;
  for (char32_t c = 0x4E00; c < 0x4E00 + 5000; ++c) {
    s += Utf8(c);
    if ((c - 0x4E00) % 40 == 39) s += "\n";
  }
  return s;
}

// A text of two pages at 72 points (nine lines to a page).
std::string LargeLines() {
  std::string s;
  for (int i = 1; i <= 12; ++i) s += "Line " + std::to_string(i) + " of 12\n";
  return s;
}

// What the test page's PostScript must give back: its Japanese line and the
// line drawn by glyph index.
const std::vector<std::string> kTestPageText{"日本語の行", "Glyphs"};

const std::vector<Document>& Documents() {
  static const std::vector<Document> documents{
      {"testpage", "testpage", {"--test-page"}, "", true},
      {"testpage3", "testpage", {"--test-page", "--pages", "3"}, ""},
      // A bold request on a regular face, which every back end and mode
      // thickens its own way, at the printer's resolution: below it the
      // interpreters thin outlines and thicken glyph images.
      {"made_bold", "testpage", {"--test-page"}, "", false, {"vector", "raster", "raster_text"}, 600, false,
       {}, {{"the made-bold text", 450, 748, 555, 775}}, true},
      // "Courier", which the vector and raster modes leave to the printer's
      // resident face and the raster-text mode draws from the engine's
      // stand-in for it: it must print at the resident face's weight, as
      // each interpreter prints it (the PCL one's is a lighter design).
      {"courier", "testpage", {"--test-page"}, "", false, {"raster_text"}, 600, false,
       {}, {{"the Courier text", 565, 750, 675, 772}}, true, false, true},
      {"ascii", "text", {"--text", "{text}"},
       Lines({"The quick brown fox jumps over the lazy dog. 0123456789",
              "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz",
              "", "A last line after an empty one."})},
      {"latin", "text", {"--text", "{text}"},
       Lines({"Français : à â ç é è ê ë î ï ô û ù ü ÿ œ Œ", "Deutsch: Größe, Übermaß, Äpfel, Öl",
              "Español: año, niño, ¿qué? ¡sí!", "Dansk og norsk: æ ø å Æ Ø Å", "Polski: ą ć ę ł ń ó ś ź ż",
              "Čeština: č ď ě ň ř š ť ž ů"}), true, {"vector", "raster"}},
      {"greek", "text", {"--text", "{text}"},
       Lines({"Ελληνικά: Καλημέρα κόσμε", "αβγδεζηθικλμνξοπρστυφχψω", "ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩ",
              "Τάχιστη αλώπηξ βαφής ψημένη γη, δρασκελίζει υπέρ νωθρού κυνός"}), false, {"vector"}},
      {"cyrillic", "text", {"--text", "{text}"},
       Lines({"Русский: Съешь же ещё этих мягких французских булок, да выпей чаю.",
              "абвгдеёжзийклмнопрстуфхцчшщъыьэюя", "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ",
              "Українська: ґ є і ї; Српски: ђ ј љ њ ћ џ"}), false, {"vector"}},
      // The mono font has no ideographs: a face that has.
      {"cjk", "text", {"--text", "{text}", "--font", "WenQuanYi Zen Hei"},
       Lines({"日本語の行: 縦書きと横書き", "中文: 你好，世界", "한국어: 안녕하세요", "ひらがな カタカナ 漢字"}), false, {"vector"}},
      {"symbols", "text", {"--text", "{text}"},
       Lines({"Ellipsis … euro € em dash — en dash –", "“double” ‘single’ «guillemets» • bullet",
              "© ® ™ ° ± × ÷ ½ ¼ µ § ¶ † ‡ ‰", "→ ← ↑ ↓ ∞ ≤ ≥ ≠ √ ∑"}), false, {"vector"}},
      {"tabs_formfeed", "text", {"--text", "{text}"},
       "name\tvalue\tnote\nalpha\t1\tfirst\n\tindented by a tab\na\tb\tc\td\te\tf\n"
       "last line of page one\fthe first line of page two\n\tand a tab\n", false, {"vector"}},
      // Right-to-left text as it reads, shaped (Arabic joined, vowel marks
      // placed by the font): Ghostscript reads the Hebrew line back in its
      // visual order (it once came in typed order, left to right).
      {"rtl", "text", {"--text", "{text}"},
       Lines({"שלום עולם", "سلام عليكم", "abc שלום def 123", "مَرْحَبًا بالعالم", "שָׁלוֹם", "العدد 42 هنا"}), false,
       {"vector"}, kDpi, false, {"םלוע םולש"}},
      {"glyphs5000", "text", {"--text", "{text}", "--font", "WenQuanYi Zen Hei"}, ManyGlyphs(), false, {"vector"}},
      {"nup2", "nup", {"--test-page", "--pages", "2", "--nup", "2"}, ""},
      {"nup2_borders", "nup", {"--test-page", "--pages", "2", "--nup", "2", "--nup-borders"}, "", false, {"vector"}},
      {"nup4", "nup", {"--test-page", "--pages", "4", "--nup", "4"}, "", true, {"vector", "raster", "raster_text"}, 150},
      {"nup4_borders", "nup", {"--test-page", "--pages", "4", "--nup", "4", "--nup-borders"}, "", false, {"vector", "raster", "raster_text"}, 150},
      {"nup16", "nup", {"--test-page", "--pages", "3", "--nup", "16"}, "", false, {"vector", "raster", "raster_text"}, 300,
       false, kTestPageText},
      {"nup16_borders", "nup", {"--test-page", "--pages", "3", "--nup", "16", "--nup-borders"}, "", false, {"vector"}, 300},
      {"booklet_left", "nup", {"--test-page", "--pages", "4", "--booklet", "left"}, "", false, {"vector", "raster", "raster_text"}, 150},
      {"booklet_right", "nup", {"--test-page", "--pages", "4", "--booklet", "right"}, "", false, {"vector"}, 150,
       false, kTestPageText},
      {"booklet_legal", "nup", {"--test-page", "--pages", "2", "--booklet", "left", "--booklet-paper", "legal"}, "",
       false, {"vector"}, 150, false, kTestPageText},
      // Pages drawn larger than their cells: each stays in its own.
      {"nup2_scale400", "nup", {"--test-page", "--pages", "2", "--scale", "400", "--nup", "2"}, ""},
      // Every layout row prints two pages or more: the second page is
      // placed, clipped and given its fonts as the first is.
      {"scale50", "layout", {"--test-page", "--pages", "2", "--scale", "50"}, "", false,
       {"vector", "raster", "raster_text"}},
      {"scale200", "layout", {"--test-page", "--pages", "2", "--scale", "200"}, "", false,
       {"vector", "raster", "raster_text"}, kDpi, true},
      {"fit_a4", "layout", {"--test-page", "--pages", "2", "--fit-to", "a4"}, "", false,
       {"vector", "raster", "raster_text"}, kDpi, true},
      {"fit_a4_scaled", "layout", {"--test-page", "--pages", "2", "--fit-to", "a4", "--fit-scale"}, "", false,
       {"vector", "raster"}, kDpi, true},
      // A page shrunk onto an envelope: its hatch lines need the
      // resolution of the n-up cells.
      {"fit_envelope10", "layout", {"--test-page", "--pages", "2", "--fit-to", "envelope10", "--fit-scale"}, "",
       false, {"vector", "raster"}, 200, true},
      {"margins_emulate", "layout", {"--test-page", "--pages", "2", "--margins", "emulate"}, "", false,
       {"vector", "raster"}, kDpi, true},
      {"margins_symmetric", "layout", {"--test-page", "--pages", "2", "--margins", "symmetric"}, "", false,
       {"vector"}, kDpi, true},
      {"symmetric_long", "layout", {"--test-page", "--pages", "2", "--duplex", "long", "--symmetric-duplex"}, "",
       false, {"vector", "raster"}, kDpi, true},
      {"symmetric_short", "layout", {"--test-page", "--pages", "2", "--duplex", "short", "--symmetric-duplex"}, "",
       false, {"vector"}, kDpi, true},
      {"text_scale50", "layout", {"--text", "{text}", "--size", "72", "--scale", "50"}, LargeLines(), false,
       {"vector", "raster"}},
      {"landscape", "layout", {"--test-page", "--pages", "2", "--orientation", "landscape"}, ""},
      {"watermark", "layout", {"--test-page", "--pages", "2", "--watermark", "Draft"}, "", false,
       {"vector", "raster", "raster_text"}, kDpi, false, {}, {}, false, true},
      {"reverse", "layout", {"--test-page", "--pages", "2", "--reverse"}, "", false,
       {"vector", "raster", "raster_text"}, kDpi, false, kTestPageText},
      {"reverse_duplex", "layout", {"--test-page", "--pages", "2", "--reverse", "--duplex", "long"}, "", false,
       {"vector"}, kDpi, false, kTestPageText},
      {"letterhead_duplex", "layout", {"--test-page", "--pages", "2", "--media-type", "letterhead", "--duplex", "long"},
       "", false, {"vector"}, kDpi, false, kTestPageText},
      {"text_reverse", "layout", {"--text", "{text}", "--reverse"},
       "The first page of the text\n\fand the second page of it\n", false, {"vector"}, kDpi, false,
       {"The first page of the text", "and the second page of it"}},
      {"copies", "layout", {"--test-page", "--copies", "2", "--driver-copies"}, "", false,
       {"vector", "raster", "raster_text"}, kDpi, false, kTestPageText},
      {"copies3_reverse", "layout", {"--test-page", "--copies", "3", "--driver-copies", "--reverse"}, "", false,
       {"vector"}, kDpi, false, kTestPageText},
      {"manual_duplex", "layout", {"--test-page", "--pages", "3", "--manual-duplex"}, "", false,
       {"vector", "raster", "raster_text"}, kDpi, false, kTestPageText},
      // A coloured watermark over the photograph: its own colour, not one
      // mixed with the page below it.
      {"watermark_colour", "layout", {"--test-page", "--watermark", "CONFIDENTIAL"}, "", false, {"vector"}, kDpi, false,
       {}, {{"the watermark over the photograph", 120, 800, 300, 900}}, false, true},
      // Every paper of the model, the test page on it as on letter: the
      // interpreters must take each for its own size. Two papers also
      // turned, whose pages land on a sheet of the printer's own size
      // only when it knows that size.
      {"paper_legal", "paper", {"--test-page", "--paper", "legal"}, "", false, {"vector"}, kDpi, true},
      {"paper_executive", "paper", {"--test-page", "--paper", "executive"}, "", false, {"vector"}, kDpi, true},
      {"paper_executive_landscape", "paper", {"--test-page", "--paper", "executive", "--orientation", "landscape"},
       "", false, {"vector"}},
      {"paper_a4", "paper", {"--test-page", "--paper", "a4"}, "", false, {"vector"}, kDpi, true},
      {"paper_a5", "paper", {"--test-page", "--paper", "a5"}, "", false, {"vector"}, kDpi, true},
      {"paper_b5jis", "paper", {"--test-page", "--paper", "b5jis"}, "", false, {"vector"}, kDpi, true},
      {"paper_b5jis_landscape", "paper", {"--test-page", "--paper", "b5jis", "--orientation", "landscape"}, "",
       false, {"vector"}},
      {"paper_envelope10", "paper", {"--test-page", "--paper", "envelope10"}, "", false, {"vector"}, kDpi, true},
      {"paper_envelopedl", "paper", {"--test-page", "--paper", "envelopedl"}, "", false, {"vector"}, kDpi, true},
      {"paper_envelopec5", "paper", {"--test-page", "--paper", "envelopec5"}, "", false, {"vector"}, kDpi, true},
      {"paper_envelopeb5", "paper", {"--test-page", "--paper", "envelopeb5"}, "", false, {"vector"}, kDpi, true},
      {"paper_envelopemonarch", "paper", {"--test-page", "--paper", "envelopemonarch"}, "", false, {"vector"}, kDpi,
       true},
  };
  return documents;
}

const Document* FindDocument(const std::string& name) {
  for (const Document& d : Documents()) {
    if (name == d.name) return &d;
  }
  return nullptr;
}

// Rows known to print unlike their reference today, as patterns of row
// names, with the reason. A row leaves the table once it prints like its
// reference (its test fails until it does).
struct Known {
  const char* rows;
  const char* reason;
};
const std::vector<Known> kKnownDifferences{
    // The PostScript vector rows' reference is the PCL 5 job.
    {"pcl5_*_paper_a5", "GhostPCL's PCL 5 page sizes lack A5 (25), which PCL 5 printers take, and its PJL lacks "
                        "PAPER=A5: it prints on letter"},
    {"ps_*_paper_a5", "its reference, the PCL 5 job, prints on letter: GhostPCL's PCL 5 page sizes lack A5 (25)"},
    {"pcl5_*_paper_b5jis*", "GhostPCL's PCL 5 page sizes lack JIS B5 (45), which PCL 5 printers take, and its PJL "
                            "lacks PAPER=JISB5: it prints on letter"},
    {"ps_*_paper_b5jis*", "its reference, the PCL 5 job, prints on letter: GhostPCL's PCL 5 page sizes lack JIS B5 "
                          "(45)"},
};

// Rows whose ink and outline match their reference but some blocks of
// which print in another tone today, with the reason. They must still
// match in ink; the tone is reported, and a row whose tone matches says
// so, to leave the table.
const std::vector<Known> kKnownToneDifferences{
};

std::string JobKey(const std::string& backend, const std::string& mode, bool mono) {
  return backend + "_" + mode + (mono ? "_mono" : "_colour");
}

// The job a row's job is compared with: the PostScript vector job, and for
// that job itself a PCL 5 job.
std::string ReferenceKey(const std::string& backend, const std::string& mode, bool mono, const Document& document) {
  if (document.ownBackEnd) return JobKey(backend, "vector", mono);
  if (backend == "ps" && mode == "vector") return JobKey("pcl5", document.watermark ? "vector" : "raster_text", mono);
  return JobKey("ps", "vector", mono);
}

// One home and printer store for all the jobs of a test program, plain and
// quality rows alike: the printers are installed once.
const std::string& SharedHome() {
  static TempDir home;
  static const bool made = mkdir((home.Path() + "/store").c_str(), 0700) == 0;
  (void)made;
  return home.Path();
}

struct PrintedJob {
  std::string problem;
  RenderResult render;
  std::string missingText;  // the texts Ghostscript did not read back
  std::string pastPrintable;  // where it printed past the printable area
};

std::string ZkprintPath() { return BuildTree() + "/tools/zkprint"; }

// Runs zkprint with args in dir (its home and store there), the job
// written to its standard output and read into job; "" or what went wrong.
std::string RunZkprint(const std::vector<std::string>& args, const std::string& dir, std::string& job) {
  std::vector<std::string> env = ProgramEnvironment(dir);
  env.push_back("ZKPRINT_STORE=" + dir + "/store");
  // A fixed time: a job prints the same bytes in every test program, which
  // then share its render.
  env.insert(env.end(), {"SOURCE_DATE_EPOCH=1700000000", "TZ=UTC"});
  std::vector<std::string> argv{ZkprintPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"-o", "/dev/stdout"});
  const std::string messages = dir + "/messages";
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    const int err = open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open("/dev/null", O_RDONLY);
    if (err < 0 || in < 0 || chdir(dir.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err, 2);
    close(out[0]);
    close(out[1]);
    ExecProgram(argv, env);
  }
  close(out[1]);
  // A job beyond any sane size is not read to its end: zkprint stops on
  // the closed pipe.
  job.clear();
  char buffer[65536];
  ssize_t got;
  while (job.size() <= kLargestJob && (got = read(out[0], buffer, sizeof buffer)) > 0) {
    job.append(buffer, static_cast<size_t>(got));
  }
  close(out[0]);
  int status = 0;
  const bool ended = child > 0 && waitpid(child, &status, 0) == child;
  if (job.size() > kLargestJob) {
    return "the job is larger than " + std::to_string(kLargestJob >> 20) + " MB";
  }
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line = "zkprint";
    for (size_t i = 1; i < argv.size(); ++i) line += " " + argv[i];
    return line + " failed (status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
           "): " + ReadFile(messages);
  }
  return "";
}

// Text without its white space, character by character (UTF-8).
std::vector<std::string> Characters(const std::string& text) {
  std::vector<std::string> characters;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f') continue;
    if ((c & 0xC0) == 0x80 && !characters.empty()) {
      characters.back() += text[i];
    } else {
      characters.emplace_back(1, text[i]);
    }
  }
  return characters;
}

// The texts of the document that Ghostscript does not read back from the
// PostScript job, one a line. White space aside; a page printed upside
// down (a letterhead's back) reads its lines backwards.
std::string MissingText(const std::string& job, const Document& document) {
  if (document.readBack.empty()) return "";
  const GsResult read = RunGhostscript(job, 72, true);
  const std::vector<std::string> all = Characters(read.text);
  std::string forwards, backwards;
  for (const std::string& c : all) forwards += c;
  for (auto c = all.rbegin(); c != all.rend(); ++c) backwards += *c;
  std::string missing;
  for (const std::string& text : document.readBack) {
    std::string wanted;
    for (const std::string& c : Characters(text)) wanted += c;
    if (forwards.find(wanted) == std::string::npos && backwards.find(wanted) == std::string::npos) {
      missing += "\"" + text + "\"\n";
    }
  }
  return missing;
}

// The jobs of one document for one back end's rows, printed and rendered.
class DocumentJobs {
 public:
  DocumentJobs(const std::string& backend, const Document& document) {
    std::vector<std::string> keys;
    for (const bool mono : {false, true}) {
      if (mono && !document.mono) continue;
      for (const char* mode : document.modes) {
        for (const std::string& key : {JobKey(backend, mode, mono), ReferenceKey(backend, mode, mono, document)}) {
          if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
        }
      }
    }
    std::string text;
    if (!document.text.empty()) {
      text = dir_.File(std::string(document.name) + ".txt");
      WriteFile(text, document.text);
    }
    std::vector<std::string> contents, rendered;
    for (const std::string& key : keys) {
      PrintedJob& job = jobs_[key];
      const size_t a = key.find('_'), b = key.rfind('_');
      std::string mode = key.substr(a + 1, b - a - 1);
      if (mode == "raster_text") mode = "raster-text";
      std::vector<std::string> args;
      for (const std::string& arg : document.args) args.push_back(arg == "{text}" ? text : arg);
      args.insert(args.end(), {"--backend", key.substr(0, a), "--graphics", mode});
      if (key.compare(b, std::string::npos, "_mono") == 0) args.push_back("--mono");
      std::string bytes;
      job.problem = RunZkprint(args, Home(), bytes);
      if (!job.problem.empty()) continue;
      // The raster-text mode draws the text as pictures.
      if (backend == "ps" && key.compare(0, a, "ps") == 0 && mode != "raster-text") {
        job.missingText = MissingText(bytes, document);
      }
      contents.push_back(std::move(bytes));
      rendered.push_back(key);
    }
    std::vector<RenderResult> renders =
        RenderJobs(contents, document.dpi, (kFineDpi + document.dpi - 1) / document.dpi);
    for (size_t i = 0; i < renders.size(); ++i) {
      if (document.printableArea) {
        jobs_[rendered[i]].pastPrintable = InkPastPrintableArea(renders[i].pages, document.dpi);
        for (GreyPage& page : renders[i].pages) KeepPrintableArea(page, document.dpi);
      }
      jobs_[rendered[i]].render = std::move(renders[i]);
    }
  }

  const PrintedJob& Job(const std::string& key) const { return jobs_.at(key); }

 private:
  static const std::string& Home() { return SharedHome(); }
  TempDir dir_;
  std::map<std::string, PrintedJob> jobs_;
};

// Print qualities other than normal. Draft pages are rendered at their
// own resolution and judged twice: against the reference's draft job as
// the rows at normal quality are (averaged down to the document's
// resolution), and against the same job at normal quality rendered at 300
// dpi, ink and outline within two dots, so that text and layout land where
// they do at normal. Best jobs are normal's bytes, or else are compared
// with normal's pages.
constexpr int kDraftDpi = 300;

// The documents of the quality rows: the test page (every kind of
// graphic), texts (placement of glyphs: a fixed pitch and a proportional
// face, whose narrow and wide glyphs round the most) and an n-up sheet
// (layout).
const char* const kQualityDocuments[] = {"testpage", "ascii", "proportional", "nup4", "small_nup4", "small_nup16",
                                         "missing_glyph"};

// Documents of the quality rows alone.
const std::vector<Document>& QualityOnlyDocuments() {
  static const std::vector<Document> documents{
      {"proportional", "text", {"--text", "{text}", "--font", "DejaVu Sans"},
       Lines({"The quick brown fox jumps over the lazy dog. 0123456789", std::string(85, 'i'), std::string(50, 'W'),
              "Sphinx of black quartz, judge my vow; fickle illiterate lilies tilt."})},
      // Small text shrunk with its page: the glyph images sent for it are
      // made smaller, and must keep every stem (judged at the draft
      // resolution, within a dot).
      {"small_nup4", "text", {"--text", "{text}", "--size", "6", "--nup", "4"},
       Lines({"The quick brown fox jumps over the lazy dog. 0123456789", "Sphinx of black quartz, judge my vow.",
              "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD"}),
       false, {"vector"}, kDraftDpi, false, {}, {}, false, false, false, 1},
      // The test page 16-up: its 6, 8 and 10 point labels come out 1.5 to
      // 2.5 points high, glyphs of six to ten dots at draft. Judged by those
      // labels alone (kDraftGlyphs), rendered at 600 dpi, where a dot of the
      // draft job is four pixels and half a dot's reach tells a glyph broken
      // into dots from one a dot bolder; the rest of the sheet has the nup
      // rows.
      {"small_nup16", "testpage", {"--test-page", "--nup", "16"}, "", false, {"vector", "raster", "raster_text"},
       kFineDpi, false, {}, {}, false, false, false, 1},
      // Characters no face has, which every back end prints as the box of
      // the font's missing glyph.
      {"missing_glyph", "text", {"--text", "{text}", "--size", "24"}, Lines({"box \uFFFF\U0001F6C7 box"}), false,
       {"vector"}, kDraftDpi, false, {}, {}, false, false, false, 1},
  };
  return documents;
}

const Document* FindQualityDocument(const std::string& name) {
  if (const Document* d = FindDocument(name)) return d;
  for (const Document& d : QualityOnlyDocuments()) {
    if (name == d.name) return &d;
  }
  return nullptr;
}

// Parts of a draft page also compared alone with normal's, where a fault
// would be too small a share of the whole page's ink: the test page's
// cosmetic dashes (1/100 inch from the sheet's corner).
struct DraftPart {
  const char* document;
  Weighed part;
};
const DraftPart kDraftParts[] = {{"testpage", {"the cosmetic dashes", 430, 218, 790, 262}}};

// Parts of a draft page of small glyphs compared alone with the PostScript
// vector job at normal quality (the outline as Ghostscript draws it), ink and
// outline within a pixel at the document's resolution, to kGlyphLimit: on
// the whole page a glyph broken into dots is too small a share, and two
// pixels' reach finds a neighbour for any stray dot.
// (Their baseline 1.035 in down; the tip of a triangle below them, drawn
// at the draft resolution, starts at 1.06 in and stays out.)
const DraftPart kDraftGlyphs[] = {{"small_nup16", {"the 6, 8 and 10 point labels", 37, 96, 63, 105}}};
// A glyph of six to ten dots: one dot astray is 2 to 4 % of its ink.
constexpr double kGlyphLimit = 0.03;

// The separate marks of a page's first page (ink below half grey, a mark
// its dots touching side or corner): a glyph too few dots high to keep its
// shapes runs into its neighbours ("Aa6" one blob), which the ink within a
// pixel cannot tell, its counters being a pixel or two wide.
int InkMarks(const std::vector<GreyPage>& pages) {
  if (pages.empty()) return 0;
  const GreyPage& page = pages.front();
  std::vector<uint8_t> seen(page.pixels.size(), 0);
  std::vector<size_t> stack;
  int marks = 0;
  for (size_t start = 0; start < page.pixels.size(); ++start) {
    if (seen[start] || page.pixels[start] >= 128) continue;
    ++marks;
    seen[start] = 1;
    stack.push_back(start);
    while (!stack.empty()) {
      const size_t at = stack.back();
      stack.pop_back();
      const int x = static_cast<int>(at % page.width), y = static_cast<int>(at / page.width);
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= page.width || ny >= page.height) continue;
          const size_t next = static_cast<size_t>(ny) * page.width + nx;
          if (seen[next] || page.pixels[next] >= 128) continue;
          seen[next] = 1;
          stack.push_back(next);
        }
      }
    }
  }
  return marks;
}
// Marks a draft page of small glyphs may lack against the outline: a dot
// where two strokes nearly meet.
constexpr int kMarksJoined = 2;

bool HasGlyphParts(const std::string& document) {
  return std::any_of(std::begin(kDraftGlyphs), std::end(kDraftGlyphs),
                     [&](const DraftPart& part) { return document == part.document; });
}

// Parts of a black-and-white draft page weighed against the draft
// reference at 300 dpi: two light steps of the test page's grey ramp,
// whose tones a coarse dither rounds to one level (its ramp printed in
// pairs). Two-level pictures average out over the blocks the tone is
// judged in.
const DraftPart kDraftWeighed[] = {{"testpage", {"a light step of the grey ramp", 183, 670, 200, 703}},
                                   {"testpage", {"the next step of the grey ramp", 203, 670, 220, 703}}};

std::vector<GreyPage> Cropped(const std::vector<GreyPage>& pages, const Weighed& part, int dpi) {
  std::vector<GreyPage> out;
  for (const GreyPage& page : pages) {
    const int x0 = std::clamp(part.left * dpi / 100, 0, page.width), y0 = std::clamp(part.top * dpi / 100, 0, page.height);
    const int x1 = std::clamp(part.right * dpi / 100, x0, page.width);
    const int y1 = std::clamp(part.bottom * dpi / 100, y0, page.height);
    GreyPage c;
    c.width = x1 - x0;
    c.height = y1 - y0;
    c.dpi = page.dpi;
    const bool colour = page.rgb.size() == page.pixels.size() * 3;
    for (int y = y0; y < y1; ++y) {
      const size_t at = static_cast<size_t>(y) * page.width;
      c.pixels.insert(c.pixels.end(), page.pixels.begin() + at + x0, page.pixels.begin() + at + x1);
      if (colour) c.rgb.insert(c.rgb.end(), page.rgb.begin() + 3 * (at + x0), page.rgb.begin() + 3 * (at + x1));
    }
    out.push_back(std::move(c));
    break;  // the first page
  }
  return out;
}

// A page averaged down by factor (its size divided, the last part rows and
// columns dropped).
GreyPage Averaged(const GreyPage& page, int factor) {
  if (factor <= 1) return page;
  GreyPage out;
  out.width = page.width / factor;
  out.height = page.height / factor;
  out.dpi = page.dpi / factor;
  const bool colour = page.rgb.size() == page.pixels.size() * 3;
  out.pixels.resize(static_cast<size_t>(out.width) * out.height);
  if (colour) out.rgb.resize(out.pixels.size() * 3);
  const int n = factor * factor;
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      int grey = 0, rgb[3] = {0, 0, 0};
      for (int dy = 0; dy < factor; ++dy) {
        for (int dx = 0; dx < factor; ++dx) {
          const size_t at = static_cast<size_t>(y * factor + dy) * page.width + x * factor + dx;
          grey += page.pixels[at];
          if (colour) {
            for (int c = 0; c < 3; ++c) rgb[c] += page.rgb[3 * at + c];
          }
        }
      }
      const size_t to = static_cast<size_t>(y) * out.width + x;
      out.pixels[to] = static_cast<uint8_t>((grey + n / 2) / n);
      if (colour) {
        for (int c = 0; c < 3; ++c) out.rgb[3 * to + c] = static_cast<uint8_t>((rgb[c] + n / 2) / n);
      }
    }
  }
  return out;
}

std::vector<GreyPage> Averaged(const std::vector<GreyPage>& pages, int factor) {
  std::vector<GreyPage> out;
  for (const GreyPage& page : pages) out.push_back(Averaged(page, factor));
  return out;
}

// The part of a job after its PJL header: jobs of two qualities whose pages
// are the same bytes may still name their resolution there.
std::string PageBytes(const std::string& job) {
  const size_t at = job.find("@PJL ENTER LANGUAGE");
  if (at == std::string::npos || at > 65536) return job;
  const size_t end = job.find('\n', at);
  return end == std::string::npos ? std::string() : job.substr(end + 1);
}

// The jobs of one document for one back end's rows at one quality.
class QualityJobs {
 public:
  struct Job {
    std::string problem;
    std::string bytes;
    RenderResult render;  // draft at 300 dpi; best, where its bytes differ, at the document's resolution
  };

  QualityJobs(const std::string& backend, const Document& document, const std::string& quality) {
    std::string text;
    if (!document.text.empty()) {
      text = dir_.File(std::string(document.name) + ".txt");
      WriteFile(text, document.text);
    }
    std::vector<std::string> keys;
    const auto want = [&](const std::string& key) {
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    };
    for (const bool mono : {false, true}) {
      if (mono && !document.mono) continue;
      for (const char* mode : document.modes) {
        want(JobKey(backend, mode, mono) + "/" + quality);
        want(JobKey(backend, mode, mono) + "/normal");
        if (quality == "draft") want(ReferenceKey(backend, mode, mono, document) + "/draft");
        if (quality == "draft" && HasGlyphParts(document.name)) want(JobKey("ps", "vector", mono) + "/normal");
      }
    }
    for (const std::string& key : keys) {
      Job& job = jobs_[key];
      const size_t slash = key.find('/');
      const std::string jobKey = key.substr(0, slash), jobQuality = key.substr(slash + 1);
      const size_t a = jobKey.find('_'), b = jobKey.rfind('_');
      std::string mode = jobKey.substr(a + 1, b - a - 1);
      if (mode == "raster_text") mode = "raster-text";
      std::vector<std::string> args;
      for (const std::string& arg : document.args) args.push_back(arg == "{text}" ? text : arg);
      args.insert(args.end(), {"--backend", jobKey.substr(0, a), "--graphics", mode});
      if (jobKey.compare(b, std::string::npos, "_mono") == 0) args.push_back("--mono");
      if (jobQuality != "normal") args.insert(args.end(), {"--quality", jobQuality});
      job.problem = RunZkprint(args, Home(), job.bytes);
    }
    // Draft: every job at 300 dpi. Best: only the jobs whose pages are not
    // normal's bytes, with normal's, at the document's resolution.
    std::vector<std::string> contents, rendered;
    for (auto& [key, job] : jobs_) {
      if (!job.problem.empty()) continue;
      if (quality == "best" && key.compare(key.size() - 7, 7, "/normal") != 0) {
        const Job& normal = jobs_[key.substr(0, key.find('/')) + "/normal"];
        if (normal.problem.empty() && PageBytes(normal.bytes) == PageBytes(job.bytes)) continue;
        contents.push_back(normal.bytes);
        rendered.push_back(key.substr(0, key.find('/')) + "/normal");
      }
      if (quality == "best" && key.compare(key.size() - 7, 7, "/normal") == 0) continue;
      contents.push_back(job.bytes);
      rendered.push_back(key);
    }
    const int dpi = quality == "draft" ? std::max(kDraftDpi, document.dpi) : document.dpi;
    const int fineness = quality == "draft" ? 1 : (kFineDpi + document.dpi - 1) / document.dpi;
    std::vector<RenderResult> renders = RenderJobs(contents, dpi, fineness);
    for (size_t i = 0; i < renders.size(); ++i) jobs_[rendered[i]].render = std::move(renders[i]);
  }

  const Job& Get(const std::string& key) { return jobs_[key]; }

 private:
  static const std::string& Home() { return SharedHome(); }
  TempDir dir_;
  std::map<std::string, Job> jobs_;
};

// Where a quality row's job or its render went wrong: "" none.
std::string JobProblem(const std::string& name, const QualityJobs::Job& job, bool rendered) {
  if (!job.problem.empty()) return name + ": " + job.problem + "\n";
  if (rendered && !job.render.ok) return name + ": " + job.render.problem + "\n";
  return "";
}

RowOutcome RunQualityRow(const MatrixRow& row, const Document& document, bool pictures) {
  RowOutcome outcome;
  static std::map<std::string, std::unique_ptr<QualityJobs>> printed;
  const std::string id = row.backend + "/" + row.document + "/" + row.quality;
  if (printed.count(id) == 0) printed.clear();
  std::unique_ptr<QualityJobs>& jobs = printed[id];
  if (!jobs) jobs = std::make_unique<QualityJobs>(row.backend, document, row.quality);
  const std::string key = JobKey(row.backend, row.mode, row.mono);
  const QualityJobs::Job& job = jobs->Get(key + "/" + row.quality);
  const QualityJobs::Job& normal = jobs->Get(key + "/normal");
  if (row.quality == "best") {
    outcome.problem = JobProblem("the job", job, false) + JobProblem("the job at normal quality", normal, false);
    if (!outcome.problem.empty()) return outcome;
    if (PageBytes(job.bytes) == PageBytes(normal.bytes)) {
      outcome.comparison.ok = true;
      outcome.comparison.message = "the same pages as at normal quality, byte for byte";
      outcome.ink = outcome.comparison;
      return outcome;
    }
    outcome.problem = JobProblem("the job", job, true) + JobProblem("the job at normal quality", normal, true);
    outcome.comparison = ComparePages(normal.render.pages, job.render.pages, kLimit);
    outcome.comparison.message = "against the job at normal quality: " + outcome.comparison.message;
    outcome.ink = outcome.comparison;
    if (pictures && (!outcome.problem.empty() || !outcome.comparison.ok)) {
      outcome.pictures = PictureFolder() + "/" + row.Name();
      WriteComparisonPictures(outcome.pictures, "page", normal.render.pages, job.render.pages);
    }
    return outcome;
  }
  const std::string referenceKey = ReferenceKey(row.backend, row.mode, row.mono, document);
  const QualityJobs::Job& reference = jobs->Get(referenceKey + "/draft");
  outcome.problem = JobProblem("the reference " + referenceKey, reference, true) + JobProblem("the job", job, true) +
                    JobProblem("the job at normal quality", normal, true);
  const int factor = kDraftDpi / document.dpi, renderDpi = std::max(kDraftDpi, document.dpi);
  std::vector<GreyPage> ours = Averaged(job.render.pages, factor);
  std::vector<GreyPage> theirs = Averaged(reference.render.pages, factor);
  std::vector<GreyPage> atNormal = normal.render.pages, drafted = job.render.pages;
  // A document of small glyphs is compared over them alone, with its
  // reference at normal quality.
  double limit = kLimit;
  for (const DraftPart& part : kDraftGlyphs) {
    if (row.document != part.document) continue;
    const QualityJobs::Job& outline = jobs->Get(JobKey("ps", "vector", row.mono) + "/normal");
    outcome.problem += JobProblem("the reference at normal quality", outline, true);
    ours = drafted = Cropped(job.render.pages, part.part, renderDpi);
    theirs = Cropped(outline.render.pages, part.part, renderDpi);
    atNormal = Cropped(normal.render.pages, part.part, renderDpi);
    limit = kGlyphLimit;
    const int marks = InkMarks(ours), outlined = InkMarks(theirs);
    if (marks < outlined - kMarksJoined) {
      outcome.problem += std::string(part.part.what) + ": " + std::to_string(marks) + " separate marks where the " +
                         "outline has " + std::to_string(outlined) + " (glyphs run together)\n";
    }
  }
  outcome.comparison = ComparePages(theirs, ours, limit, document.reach);
  outcome.ink = outcome.comparison.ok ? outcome.comparison : ComparePages(theirs, ours, limit, document.reach, 255);
  // Text and layout where they land at normal quality: ink and outline
  // within two dots at 300 dpi.
  const Comparison placed = ComparePages(atNormal, drafted, kLimit, 2, 255);
  if (!placed.ok) {
    outcome.problem += "against the job at normal quality at " + std::to_string(renderDpi) + " dpi: " + placed.message + "\n";
  }
  // A raster job's one-dot lines at 600 dpi can fall between the samples
  // an interpreter takes at 300, so a raster row's parts are held to the
  // draft reference; the vector rows hold that one to normal quality.
  const bool rasterRow = row.mode != "vector";
  const QualityJobs::Job& partBase = rasterRow ? reference : normal;
  const char* partAgainst = rasterRow ? " against the draft reference: " : " against the job at normal quality: ";
  for (const DraftPart& part : kDraftParts) {
    if (row.document != part.document) continue;
    const Comparison alone = ComparePages(Cropped(partBase.render.pages, part.part, kDraftDpi),
                                          Cropped(job.render.pages, part.part, kDraftDpi), kLimit, 2, 255);
    if (!alone.ok) outcome.problem += std::string(part.part.what) + partAgainst + alone.message + "\n";
  }
  if (row.mono) {
    std::vector<Weighed> parts;
    for (const DraftPart& part : kDraftWeighed) {
      if (row.document == part.document) parts.push_back(part.part);
    }
    outcome.problem += Weigh(parts, kDraftDpi, reference.render.pages, job.render.pages);
  }
  if (pictures && (!outcome.problem.empty() || !outcome.comparison.ok)) {
    outcome.pictures = PictureFolder() + "/" + row.Name();
    WriteComparisonPictures(outcome.pictures, "page", theirs, ours);
    if (!placed.ok) {
      WriteComparisonPictures(outcome.pictures, "normal", atNormal, drafted, 2, 255);
    }
  }
  return outcome;
}

// Documents as a user prints them (zkprint FILE): PDF pages in every
// graphics mode, colour and black and white, at normal and draft quality,
// each page judged against poppler's own rendering of it (pdftoppm) at the
// same resolution inside the printable area; black-and-white jobs against
// that rendering taken to grey.

// Rendered three times finer and averaged, the reference as the jobs: fine
// enough to place every mark within a pixel or two at a tenth of the cost
// of the 600-dpi renders (a draft job is rendered at its own resolution).
constexpr int kPdfDpi = 100, kPdfFineness = 3;

struct PdfDocument {
  const char* name;   // the rows' document
  const char* file;   // its name in scripts/docs; "" for the test corpus
  const char* pages;  // the pages printed (--page-ranges); "" every page
};

// The pages chosen carry what each document is there for; a few a document
// keep the rows' time small (every page is printed 36 times).
const PdfDocument kPdfDocuments[] = {
    // The corpus drawn by cairo and by hand (support/pdfcorpus.h), one page
    // a feature: fill rules, caps, joins, dashes and hairlines; clips;
    // images of each kind with colour-key, mask-stream and stencil masks;
    // TrueType, CFF, Type 1 and Type 3 text and standard fonts not
    // embedded; a /Rotate page; transparency and gradients (flattened).
    {"pdf_corpus", "", ""},
    // ReportLab's user guide: the cover (a grey raster logo, large Type 1
    // titles) and page 27 (a drawing built in layers: colour stripes, large
    // white text over them, shapes over the text; coloured code listings).
    {"pdf_text_manual", "text-manual", "1,27"},
    // Asymptote's manual (TeX, embedded Type 1 fonts): page 17 (an
    // even-odd annulus, arcs, curves and strokes of many widths) and page
    // 49 (tiling patterns: hatches, checkers and bricks in filled circles).
    {"pdf_graphics_manual", "graphics-manual", "17,49"},
    // The Debian Edu manual in Japanese: page 16, a large colour screenshot
    // with a soft mask (flattened) beside CID TrueType Japanese text.
    {"pdf_images", "images", "16"},
    // Auto Multiple Choice's manual in Japanese: page 11, CID TrueType
    // text (IPAex Mincho, DejaVu), code on grey panels, an icon image.
    {"pdf_cjk", "cjk", "11"},
    // Impressive's Beamer slides, landscape and smaller than any paper:
    // each centred at its own size on the sheet, turned. The title page's
    // rounded box and footer bars; a slide of a shaded title bar over
    // bullets and Type 1 text.
    {"pdf_slides", "slides", "1,2"},
};

const PdfDocument* FindPdfDocument(const std::string& name) {
  for (const PdfDocument& d : kPdfDocuments) {
    if (name == d.name) return &d;
  }
  return nullptr;
}

// Where scripts/docs keeps the real documents (as it finds the folder).
std::string DocsFolder() {
  if (const char* d = std::getenv("ZK_DOCS"); d && *d) return d;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && *cache) return std::string(cache) + "/zkprint-docs";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.cache/zkprint-docs";
}

// Runs a command line (its words quoted by the caller); "" or what failed.
std::string RunCommand(const std::string& command) {
  const int status = std::system((command + " 2>&1").c_str());
  if (status == 0) return "";
  return command + " failed (status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
}

std::vector<int> PageNumbers(const char* ranges, int all) {
  std::vector<int> pages;
  if (!*ranges) {
    for (int n = 1; n <= all; ++n) pages.push_back(n);
    return pages;
  }
  for (const char* p = ranges; *p;) {
    char* end = nullptr;
    pages.push_back(static_cast<int>(std::strtol(p, &end, 10)));
    p = *end == ',' ? end + 1 : end;
  }
  return pages;
}

// The share of a page's pixels in colour (its channels more than 32 apart).
double ColouredShare(const GreyPage& page) {
  if (page.rgb.size() != page.pixels.size() * 3 || page.pixels.empty()) return 0;
  size_t coloured = 0;
  for (size_t i = 0; i < page.pixels.size(); ++i) {
    const uint8_t* p = &page.rgb[3 * i];
    coloured += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 32;
  }
  return static_cast<double>(coloured) / page.pixels.size();
}

// The reference page on a white sheet of the job's page's size, turned to
// the page's orientation, centred as zkprint places a page at its own size
// (--fit none).
GreyPage OnSheet(const GreyPage& page, const GreyPage& sheet) {
  GreyPage out;
  const bool turned = (page.width > page.height) != (sheet.width > sheet.height);
  out.width = turned ? sheet.height : sheet.width;
  out.height = turned ? sheet.width : sheet.height;
  out.dpi = page.dpi;
  out.pixels.assign(static_cast<size_t>(out.width) * out.height, 255);
  out.rgb.assign(out.pixels.size() * 3, 255);
  const int dx = (out.width - page.width) / 2, dy = (out.height - page.height) / 2;
  for (int y = 0; y < page.height; ++y) {
    if (y + dy < 0 || y + dy >= out.height) continue;
    for (int x = 0; x < page.width; ++x) {
      if (x + dx < 0 || x + dx >= out.width) continue;
      const size_t from = static_cast<size_t>(y) * page.width + x, to = static_cast<size_t>(y + dy) * out.width + x + dx;
      out.pixels[to] = page.pixels[from];
      for (int c = 0; c < 3; ++c) out.rgb[3 * to + c] = page.rgb[3 * from + c];
    }
  }
  return out;
}

// One back end's jobs of a document (3 graphics modes, colour and black and
// white, normal and draft) and poppler's rendering of its pages.
class PdfJobs {
 public:
  PdfJobs(const std::string& backend, const PdfDocument& document) {
    std::string pdf;
    int all = 0;
    if (!*document.file) {
      const std::vector<CorpusPdf> corpus = MakePdfCorpus(dir_.Path());
      if (corpus.empty()) {
        problem = "cairo could not write the corpus";
        return;
      }
      pdf = dir_.File("corpus.pdf");
      std::string command = "pdfunite";
      for (const CorpusPdf& p : corpus) command += " '" + p.path + "'";
      problem = RunCommand(command + " '" + pdf + "'");
      if (!problem.empty()) return;
      all = static_cast<int>(corpus.size());
    } else {
      pdf = DocsFolder() + "/" + document.file + ".pdf";
      if (access(pdf.c_str(), R_OK) != 0) {
        // scripts/docs leaves why it could not fetch a document beside it.
        const std::string why = ReadFile(DocsFolder() + "/" + document.file + ".missing");
        skip = "no " + pdf + " (" +
               (why.empty() ? std::string("scripts/docs has not fetched it") : why.substr(0, why.find('\n'))) + ")";
        return;
      }
    }
    for (const int n : PageNumbers(document.pages, all)) {
      const std::string stem = dir_.File("reference-" + std::to_string(n));
      problem = RunCommand("pdftoppm -r " + std::to_string(kPdfDpi * kPdfFineness) + " -f " + std::to_string(n) +
                           " -l " + std::to_string(n) + " -singlefile '" + pdf + "' '" + stem + "'");
      GreyPage page;
      if (problem.empty() && !ReadPixmap(stem + ".ppm", kPdfFineness, page.width, page.height, page.rgb)) {
        problem = "pdftoppm wrote no page " + std::to_string(n);
      }
      if (!problem.empty()) return;
      std::remove((stem + ".ppm").c_str());
      page.pixels.resize(page.rgb.size() / 3);
      for (size_t i = 0; i < page.pixels.size(); ++i) {
        const uint8_t* p = &page.rgb[3 * i];
        page.pixels[i] = static_cast<uint8_t>((p[0] * 299 + p[1] * 587 + p[2] * 114 + 500) / 1000);
      }
      page.dpi = kPdfDpi;
      reference_.push_back(std::move(page));
    }
    std::vector<std::string> contents, rendered;
    for (const char* quality : {"normal", "draft"}) {
      for (const bool mono : {false, true}) {
        for (const char* mode : {"vector", "raster", "raster_text"}) {
          const std::string key = JobKey(backend, mode, mono) + "/" + quality;
          std::vector<std::string> args{pdf};
          if (*document.pages) args.insert(args.end(), {"--page-ranges", document.pages});
          // At its own size, as poppler renders it: an A4 or letter page is
          // otherwise shrunk into the printable area (the placement tests
          // judge that), and the margins' part is left out of the judge.
          args.insert(args.end(), {"--fit", "none", "--backend", backend, "--graphics",
                                   std::string(mode) == "raster_text" ? "raster-text" : mode, "--quality", quality});
          if (mono) args.push_back("--mono");
          std::string bytes;
          PrintedJob& job = jobs_[key];
          job.problem = RunZkprint(args, SharedHome(), bytes);
          if (!job.problem.empty()) continue;
          contents.push_back(std::move(bytes));
          rendered.push_back(key);
        }
      }
    }
    std::vector<RenderResult> renders = RenderJobs(contents, kPdfDpi, kPdfFineness);
    for (size_t i = 0; i < renders.size(); ++i) jobs_[rendered[i]].render = std::move(renders[i]);
  }

  std::string skip;     // the document cannot be had here
  std::string problem;  // its reference cannot be made

  const PrintedJob& Job(const std::string& key) const { return jobs_.at(key); }
  const std::vector<GreyPage>& Reference() const { return reference_; }

 private:
  TempDir dir_;
  std::vector<GreyPage> reference_;
  std::map<std::string, PrintedJob> jobs_;
};

RowOutcome RunDocumentRow(const MatrixRow& row, bool pictures) {
  RowOutcome outcome;
  const PdfDocument* document = FindPdfDocument(row.document);
  if (!document) {
    outcome.problem = "no document " + row.document;
    return outcome;
  }
  // The document printed last, kept for its other rows.
  static std::map<std::string, std::unique_ptr<PdfJobs>> printed;
  const std::string id = row.backend + "/" + row.document;
  if (printed.count(id) == 0) printed.clear();
  std::unique_ptr<PdfJobs>& jobs = printed[id];
  if (!jobs) jobs = std::make_unique<PdfJobs>(row.backend, *document);
  if (!jobs->skip.empty()) {
    outcome.skip = jobs->skip;
    return outcome;
  }
  if (!jobs->problem.empty()) {
    outcome.problem = "the reference: " + jobs->problem + "\n";
    return outcome;
  }
  const PrintedJob& job = jobs->Job(JobKey(row.backend, row.mode, row.mono) + "/" +
                                    (row.quality.empty() ? "normal" : row.quality));
  if (!job.problem.empty()) {
    outcome.problem = "the job: " + job.problem + "\n";
    return outcome;
  }
  if (!job.render.ok) {
    outcome.problem = "the job: " + job.render.problem + "\n";
    return outcome;
  }
  std::vector<GreyPage> theirs, ours = job.render.pages;
  for (size_t p = 0; p < ours.size() && p < jobs->Reference().size(); ++p) {
    GreyPage& page = ours[p];
    theirs.push_back(OnSheet(jobs->Reference()[p], page));
    GreyPage& reference = theirs.back();
    if (reference.width == page.width) {
      // Upright on its sheet: nothing past the printable area.
      outcome.problem += InkPastPrintableArea({page}, kPdfDpi);
      KeepPrintableArea(page, kPdfDpi);
      KeepPrintableArea(reference, kPdfDpi);
    } else {
      // Turned: the widest margin on every side, whichever way it is turned.
      const int m = kMarginBottom * kPdfDpi / 600;
      WhitenOutside(page, m, m, page.width - m, page.height - m);
      WhitenOutside(reference, m, m, reference.width - m, reference.height - m);
    }
    if (row.mono) {
      if (ColouredShare(page) > 0.001) {
        outcome.problem += "page " + std::to_string(p + 1) + " of the black-and-white job is in colour\n";
      }
      page.rgb.clear();
      reference.rgb.clear();
    }
  }
  outcome.comparison = ComparePages(theirs, ours, kLimit);
  outcome.ink = outcome.comparison.ok ? outcome.comparison : ComparePages(theirs, ours, kLimit, 2, 255);
  if (pictures && (!outcome.problem.empty() || !outcome.comparison.ok)) {
    outcome.pictures = PictureFolder() + "/" + row.Name();
    WriteComparisonPictures(outcome.pictures, "page", theirs, ours);
  }
  return outcome;
}

}  // namespace

std::string MatrixRow::Name() const {
  return backend + "_" + mode + (mono ? "_mono_" : "_colour_") + document + (quality.empty() ? "" : "_" + quality);
}

std::vector<MatrixRow> QualityRows(const std::string& backend, const std::string& quality) {
  std::vector<MatrixRow> rows;
  for (const char* name : kQualityDocuments) {
    const Document* d = FindQualityDocument(name);
    if (!d) continue;
    for (const bool mono : {false, true}) {
      if (mono && !d->mono) continue;
      for (const char* mode : d->modes) rows.push_back({backend, d->group, d->name, mode, mono, quality});
    }
  }
  return rows;
}

void PrintTo(const MatrixRow& row, std::ostream* out) { *out << row.Name(); }

std::vector<MatrixRow> MatrixRows(const std::string& backend, const std::string& group) {
  std::vector<MatrixRow> rows;
  if (group == "document") {
    for (const PdfDocument& d : kPdfDocuments) {
      for (const char* quality : {"", "draft"}) {
        for (const bool mono : {false, true}) {
          for (const char* mode : {"vector", "raster", "raster_text"}) rows.push_back({backend, group, d.name, mode, mono, quality});
        }
      }
    }
    return rows;
  }
  for (const Document& d : Documents()) {
    if (group != d.group) continue;
    for (const bool mono : {false, true}) {
      if (mono && !d.mono) continue;
      for (const char* mode : d.modes) rows.push_back({backend, group, d.name, mode, mono});
    }
  }
  return rows;
}

namespace {

const char* Find(const std::vector<Known>& table, const std::string& row) {
  for (const Known& k : table) {
    if (fnmatch(k.rows, row.c_str(), 0) == 0) return k.reason;
  }
  return nullptr;
}

}  // namespace

const char* KnownDifference(const std::string& row) { return Find(kKnownDifferences, row); }

const char* KnownToneDifference(const std::string& row) { return Find(kKnownToneDifferences, row); }

RowOutcome RunMatrixRow(const MatrixRow& row, bool pictures) {
  RowOutcome outcome;
  std::string why;
  if (Gpcl6Path(&why).empty()) {
    outcome.skip = why;
    return outcome;
  }
  if (row.group == "document") return RunDocumentRow(row, pictures);
  // The document printed last, kept for its other rows (a test program
  // runs the rows document by document); the others' pages are let go.
  static std::map<std::string, std::unique_ptr<DocumentJobs>> printed;
  if (printed.count(row.backend + "/" + row.document) == 0) printed.clear();
  const Document* document = row.quality.empty() ? FindDocument(row.document) : FindQualityDocument(row.document);
  if (!document) {
    outcome.problem = "no document " + row.document;
    return outcome;
  }
  if (!row.quality.empty()) return RunQualityRow(row, *document, pictures);
  std::unique_ptr<DocumentJobs>& jobs = printed[row.backend + "/" + row.document];
  if (!jobs) jobs = std::make_unique<DocumentJobs>(row.backend, *document);
  const std::string key = JobKey(row.backend, row.mode, row.mono), referenceKey = ReferenceKey(row.backend, row.mode, row.mono, *document);
  const PrintedJob& job = jobs->Job(key);
  const PrintedJob& reference = jobs->Job(referenceKey);
  for (const auto& [name, j] : {std::pair<std::string, const PrintedJob&>{"the reference " + referenceKey, reference},
                                {"the job", job}}) {
    if (!j.problem.empty()) {
      outcome.problem += name + ": " + j.problem + "\n";
    } else if (!j.render.ok) {
      outcome.problem += name + ": " + j.render.problem + "\n";
    }
    if (!j.missingText.empty()) outcome.problem += name + ": Ghostscript reads none of\n" + j.missingText;
    if (!j.pastPrintable.empty()) outcome.problem += name + ": " + j.pastPrintable;
  }
  if (document->weighedOnly) {
    outcome.comparison.ok = true;
    outcome.ink = outcome.comparison;
  } else {
    outcome.comparison = ComparePages(reference.render.pages, job.render.pages, kLimit);
    // The ink alone (no block's tone can differ by more than 255 levels).
    outcome.ink = outcome.comparison.ok ? outcome.comparison
                                        : ComparePages(reference.render.pages, job.render.pages, kLimit, 2, 255);
  }
  if (outcome.problem.empty()) {
    outcome.problem = Weigh(document->weighed, document->dpi, reference.render.pages, job.render.pages);
  }
  if (pictures && (!outcome.problem.empty() || !outcome.comparison.ok)) {
    outcome.pictures = PictureFolder() + "/" + row.Name();
    WriteComparisonPictures(outcome.pictures, "page", reference.render.pages, job.render.pages);
  }
  return outcome;
}

namespace {

// The parts of the test page its pattern brush fills, inside their edges
// (1/100 inch from the sheet's corner): a block transfer and an ellipse.
constexpr Weighed kTileAreas[] = {{"the pattern copy", 450, 875, 520, 920},
                                  {"the patterned ellipse", 620, 975, 700, 1005}};

// The period in pixels of the tile's two colours (a yellow and a red of
// little green) along one row: the smallest shift under which all but 2 %
// of the row keeps its colour; 0 for none up to 64.
int RowPeriod(const GreyPage& page, int y, int x0, int x1) {
  std::vector<uint8_t> red;
  for (int x = x0; x < x1; ++x) red.push_back(page.rgb[3 * (static_cast<size_t>(y) * page.width + x) + 1] < 130);
  const int n = static_cast<int>(red.size());
  for (int p = 1; p <= 64 && 2 * p < n; ++p) {
    int differ = 0;
    for (int i = 0; i + p < n; ++i) differ += red[i] != red[i + p];
    if (differ * 50 <= n - p) return p;
  }
  return 0;
}

// The period most rows of a part give; 0 where they find none.
int TilePeriod(const GreyPage& page, const Weighed& part, int dpi) {
  if (page.rgb.size() != page.pixels.size() * 3) return 0;
  const int x0 = std::clamp(part.left * dpi / 100, 0, page.width), x1 = std::clamp(part.right * dpi / 100, x0, page.width);
  const int y0 = std::clamp(part.top * dpi / 100, 0, page.height), y1 = std::clamp(part.bottom * dpi / 100, y0, page.height);
  std::map<int, int> votes;
  for (int y = y0; y < y1; y += 2) ++votes[RowPeriod(page, y, x0, x1)];
  int period = 0, most = 0;
  for (const auto& [p, count] : votes) {
    if (count > most) period = p, most = count;
  }
  return period;
}

// The horizontal and the vertical hatch of the test page, inside their
// edges: where their lines lie, which a hatch tiled from another origin
// moves by a few dots while the pictures stay alike within their reach.
struct HatchArea {
  Weighed part;
  bool acrossRows;  // lines along the rows: their place is a row
};
constexpr HatchArea kHatchAreas[] = {{{"the horizontal hatch", 560, 780, 610, 830}, true},
                                     {{"the vertical hatch", 635, 780, 685, 830}, false}};

// The first row (or column) of a hatch area whose mean is dark, counted
// from the area's edge; -1 for none.
int HatchLine(const GreyPage& page, const HatchArea& area, int dpi) {
  const Weighed& part = area.part;
  const int x0 = std::clamp(part.left * dpi / 100, 0, page.width), x1 = std::clamp(part.right * dpi / 100, x0, page.width);
  const int y0 = std::clamp(part.top * dpi / 100, 0, page.height), y1 = std::clamp(part.bottom * dpi / 100, y0, page.height);
  const int lines = area.acrossRows ? y1 - y0 : x1 - x0, along = area.acrossRows ? x1 - x0 : y1 - y0;
  for (int i = 0; i < lines && along > 0; ++i) {
    long sum = 0;
    for (int j = 0; j < along; ++j) {
      const int x = area.acrossRows ? x0 + j : x0 + i, y = area.acrossRows ? y0 + i : y0 + j;
      sum += page.pixels[static_cast<size_t>(y) * page.width + x];
    }
    if (sum < 128L * along) return i;
  }
  return -1;
}

struct TileJob {
  std::string problem;
  std::vector<int> periods;  // one for each of kTileAreas
  std::vector<int> hatches;  // one for each of kHatchAreas
};

// The tile periods of the test page printed by one back end's job (a job
// key) at a quality, rendered at the job's resolution. Kept for the rows
// that share the job: only the figures, not the pages.
const TileJob& Tiles(const std::string& key, const std::string& quality) {
  static std::map<std::string, TileJob> measured;
  const std::string id = key + "/" + quality;
  if (const auto found = measured.find(id); found != measured.end()) return found->second;
  TileJob& tiles = measured[id];
  const size_t a = key.find('_'), b = key.rfind('_');
  std::string mode = key.substr(a + 1, b - a - 1);
  if (mode == "raster_text") mode = "raster-text";
  std::vector<std::string> args{"--test-page", "--backend", key.substr(0, a), "--graphics", mode};
  if (!quality.empty()) args.insert(args.end(), {"--quality", quality});
  std::string bytes;
  tiles.problem = RunZkprint(args, SharedHome(), bytes);
  if (!tiles.problem.empty()) return tiles;
  const int dpi = quality == "draft" ? kDraftDpi : kFineDpi;
  RenderResult render = RenderJob(bytes, dpi, 1);
  if (!render.ok || render.pages.empty()) {
    tiles.problem = render.ok ? "no page" : render.problem;
    return tiles;
  }
  for (const Weighed& area : kTileAreas) tiles.periods.push_back(TilePeriod(render.pages[0], area, dpi));
  for (const HatchArea& area : kHatchAreas) tiles.hatches.push_back(HatchLine(render.pages[0], area, dpi));
  return tiles;
}

}  // namespace

std::vector<MatrixRow> TileRows(const std::string& backend) {
  std::vector<MatrixRow> rows;
  for (const char* quality : {"", "draft"}) {
    for (const char* mode : {"vector", "raster", "raster_text"}) {
      rows.push_back({backend, "testpage", "tile", mode, false, quality});
    }
  }
  return rows;
}

void CheckTileRow(const MatrixRow& row) {
  std::string why;
  if (Gpcl6Path(&why).empty()) GTEST_SKIP() << why;
  const Document* page = FindDocument("testpage");
  ASSERT_NE(page, nullptr);
  const std::string key = JobKey(row.backend, row.mode, false);
  const std::string referenceKey = ReferenceKey(row.backend, row.mode, false, *page);
  const TileJob& job = Tiles(key, row.quality);
  const TileJob& reference = Tiles(referenceKey, row.quality);
  std::string problem;
  if (!reference.problem.empty()) problem += "the reference " + referenceKey + ": " + reference.problem + "\n";
  if (!job.problem.empty()) problem += "the job: " + job.problem + "\n";
  std::string figures;
  const int dpi = row.quality == "draft" ? kDraftDpi : kFineDpi;
  const bool measured = problem.empty();
  for (size_t i = 0; measured && i < std::size(kTileAreas); ++i) {
    const int ours = job.periods.at(i), theirs = reference.periods.at(i);
    char line[200];
    std::snprintf(line, sizeof line, "%s: a period of %d px at %d dpi, the reference's %d\n", kTileAreas[i].what,
                  ours, dpi, theirs);
    figures += line;
    if (theirs == 0) problem += std::string(kTileAreas[i].what) + ": the reference shows no tile\n";
    if (ours != theirs) problem += line;
  }
  // Hatches lie where the reference's do, a dot of rasterisation aside.
  for (size_t i = 0; measured && i < std::size(kHatchAreas); ++i) {
    const int ours = job.hatches.at(i), theirs = reference.hatches.at(i);
    char line[200];
    std::snprintf(line, sizeof line, "%s: its first line %d px into the area at %d dpi, the reference's %d\n",
                  kHatchAreas[i].part.what, ours, dpi, theirs);
    figures += line;
    if (theirs < 0) problem += std::string(kHatchAreas[i].part.what) + ": the reference shows no line\n";
    if (ours < 0 || std::abs(ours - theirs) > 1) problem += line;
  }
  const char* known = KnownDifference(row.Name());
  if (known) {
    if (problem.empty()) {
      GTEST_SKIP() << row.Name() << " now prints like its reference (" << figures
                   << "): take it out of the known differences (" << known << ")";
    }
    GTEST_SKIP() << "known difference: " << known << ": " << problem;
  }
  EXPECT_TRUE(problem.empty()) << row.Name() << ": " << problem;
}

void CheckNupHatchPeriod(const std::string& backend) {
  std::string why;
  if (Gpcl6Path(&why).empty()) GTEST_SKIP() << why;
  // The vertical hatch of the first cell, inside its edges.
  constexpr Weighed kHatch{"the vertical hatch of the first cell", 172, 201, 183, 211};
  constexpr int kPeriod = 8;
  std::string bytes;
  const std::string problem = RunZkprint(
      {"--test-page", "--backend", backend, "--nup", "16", "--quality", "draft"}, SharedHome(), bytes);
  ASSERT_TRUE(problem.empty()) << problem;
  const RenderResult render = RenderJob(bytes, kDraftDpi, 1);
  ASSERT_TRUE(render.ok && !render.pages.empty()) << render.problem;
  EXPECT_EQ(TilePeriod(render.pages[0], kHatch, kDraftDpi), kPeriod)
      << backend << ": " << kHatch.what << ", in px at " << kDraftDpi << " dpi";
}

namespace {

// The test page's geometric dashes (round caps, 6 units wide) as grid
// units: its grid is 800 x 1050 units over the printable area.
struct DashedLine {
  const char* what;
  double y;                    // the line's centre, in grid units
  std::vector<double> lengths;  // dash, gap, dash, gap ...
};
const DashedLine kDashedLines[] = {{"the dashes 20, 10", 265, {20, 10}}, {"the dashes 30, 8, 4, 8", 290, {30, 8, 4, 8}}};
constexpr double kDashWidth = 6, kDashLeft = 420, kDashRight = 770;

// The runs of ink along a row of a page (any of the rows a pixel above and
// below), each its first column and length, between two columns.
std::vector<std::pair<int, int>> InkRuns(const GreyPage& page, int y, int x0, int x1) {
  std::vector<std::pair<int, int>> runs;
  const auto ink = [&](int x) {
    for (int dy = -1; dy <= 1; ++dy) {
      if (page.pixels[static_cast<size_t>(y + dy) * page.width + x] < kInkBelow) return true;
    }
    return false;
  };
  for (int x = x0; x < x1;) {
    if (!ink(x)) {
      ++x;
      continue;
    }
    const int first = x;
    while (x < x1 && ink(x)) ++x;
    runs.emplace_back(first, x - first);
  }
  return runs;
}

}  // namespace

void CheckTestPageDashes(const std::string& backend) {
  std::string why;
  if (backend != "ps" && Gpcl6Path(&why).empty()) GTEST_SKIP() << why;
  std::string bytes;
  const std::string problem = RunZkprint({"--test-page", "--backend", backend}, SharedHome(), bytes);
  ASSERT_TRUE(problem.empty()) << problem;
  const RenderResult render = RenderJob(bytes, kFineDpi, 1);
  ASSERT_TRUE(render.ok && !render.pages.empty()) << render.problem;
  const GreyPage& page = render.pages[0];
  // The printable area at 600 dpi, 4800 x 6180 dots: the grid's height
  // decides its unit.
  const double unit = 6180.0 / 1050;
  for (const DashedLine& line : kDashedLines) {
    const int y = static_cast<int>(std::lround(kMarginTop + line.y * unit));
    const auto runs = InkRuns(page, y, static_cast<int>(kMarginLeft + kDashLeft * unit) - 40,
                              static_cast<int>(kMarginLeft + kDashRight * unit) + 40);
    const size_t n = line.lengths.size() / 2;
    ASSERT_GE(runs.size(), 3 * n) << backend << ": " << line.what << " at row " << y;
    // The first and last dashes meet the line's ends; the others are
    // whole. The first dash of the line is the pattern's first.
    double period = 0;
    for (double length : line.lengths) period += length * unit;
    for (size_t i = 1; i + 1 < runs.size(); ++i) {
      const size_t k = i % n;
      // A whole pattern on, the same dash: the pattern's length within a
      // dot, which dashes rounded down one by one fall short of.
      if (i + n + 1 < runs.size()) {
        EXPECT_NEAR(runs[i + n].first - runs[i].first, period, 1.0)
            << backend << ": " << line.what << ", dash " << i << " to the same a pattern on, in dots at 600 dpi";
      }
      // From one dash's start to the next: the dash and its gap, within a
      // dot and the half a dot each edge may round; ends of a round cap
      // may take a dot more each.
      const double step = (line.lengths[2 * k] + line.lengths[2 * k + 1]) * unit;
      EXPECT_NEAR(runs[i + 1].first - runs[i].first, step, 1.5)
          << backend << ": " << line.what << ", dash " << i << " to the next, in dots at 600 dpi";
      const double dash = (line.lengths[2 * k] + kDashWidth) * unit;
      EXPECT_NEAR(runs[i].second, dash, 2.0) << backend << ": " << line.what << ", dash " << i << "'s ink";
    }
  }
}

void CheckMadeBoldEvenly(const std::string& backend) {
  std::string why;
  if (Gpcl6Path(&why).empty()) GTEST_SKIP() << why;
  // "made bold" in the first cell of the test page 16-up (1/100 inch from
  // the sheet's corner): eight letters apart by white columns at 600 dpi.
  constexpr Weighed kMadeBold{"the made-bold text of the first cell", 129, 192, 151, 198};
  constexpr size_t kLetters = 8;
  constexpr double kSpread = 1.25;
  std::vector<GreyPage> crops[2];
  const std::string backends[2] = {"pcl5", backend};
  for (int i = 0; i < 2; ++i) {
    std::string bytes;
    const std::string problem =
        RunZkprint({"--test-page", "--nup", "16", "--backend", backends[i]}, SharedHome(), bytes);
    ASSERT_TRUE(problem.empty()) << problem;
    const RenderResult render = RenderJob(bytes, kFineDpi, 1);
    ASSERT_TRUE(render.ok && !render.pages.empty()) << render.problem;
    crops[i] = Cropped(render.pages, kMadeBold, kFineDpi);
  }
  const GreyPage &reference = crops[0][0], &job = crops[1][0];
  ASSERT_EQ(reference.width, job.width);
  const auto column = [](const GreyPage& page, int x) {
    int ink = 0;
    for (int y = 0; y < page.height; ++y) ink += page.pixels[static_cast<size_t>(y) * page.width + x] < kInkBelow;
    return ink;
  };
  // The letters, as the reference's white columns part them.
  std::vector<std::pair<int, int>> letters;
  for (int x = 0; x < reference.width;) {
    if (column(reference, x) == 0) {
      ++x;
      continue;
    }
    const int first = x;
    while (x < reference.width && column(reference, x) > 0) ++x;
    letters.emplace_back(first, x);
  }
  ASSERT_EQ(letters.size(), kLetters) << "the PCL 5 job's letters of " << kMadeBold.what;
  // Each letter's ink against the reference's: one weight for all.
  double least = 1e9, most = 0;
  std::string figures;
  for (size_t i = 0; i < letters.size(); ++i) {
    const int from = i == 0 ? 0 : (letters[i - 1].second + letters[i].first) / 2;
    const int to = i + 1 == letters.size() ? reference.width : (letters[i].second + letters[i + 1].first) / 2;
    double ours = 0, theirs = 0;
    for (int x = from; x < to; ++x) ours += column(job, x), theirs += column(reference, x);
    const double ratio = ours / theirs;
    least = std::min(least, ratio);
    most = std::max(most, ratio);
    figures += " " + std::to_string(ratio).substr(0, 4);
  }
  EXPECT_LE(most, kSpread * least) << backend << ": each letter's ink of " << kMadeBold.what
                                   << " against PCL 5's:" << figures;
}

void CheckMatrixRow(const MatrixRow& row) {
  // The pictures of a row that fails, and those of the known differences
  // when asked for: writing them all takes longer than the renders.
  const char* known = KnownDifference(row.Name());
  const char* knownTone = known ? nullptr : KnownToneDifference(row.Name());
  const char* asked = std::getenv("ZK_TEST_PICTURES");
  const RowOutcome outcome = RunMatrixRow(row, !known || (asked && *asked));
  if (!outcome.skip.empty()) GTEST_SKIP() << outcome.skip;
  const bool alike = outcome.problem.empty() && outcome.comparison.ok;
  const std::string figures = outcome.problem + outcome.comparison.message +
                              (outcome.pictures.empty() ? "" : " (pictures in " + outcome.pictures + ")");
  if (known) {
    // A row that now prints right is said, not failed: the table is
    // mended by whoever reads the message, while mends land side by side.
    if (alike) {
      GTEST_SKIP() << row.Name() << " now prints like its reference (" << figures
                   << "): take it out of the known differences (" << known << ")";
    }
    GTEST_SKIP() << "known difference: " << known << ": " << figures;
  }
  if (knownTone && outcome.problem.empty() && outcome.ink.ok) {
    if (alike) {
      GTEST_SKIP() << row.Name() << " now prints in its reference's tone (" << figures
                   << "): take it out of the known tone differences (" << knownTone << ")";
    }
    GTEST_SKIP() << "known tone difference: " << knownTone << ": " << figures;
  }
  EXPECT_TRUE(alike) << row.Name() << ": " << figures;
}

}  // namespace zktest
