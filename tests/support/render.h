// The judge of a page: a job as the printer gets it (PJL around PCL 5, PCL
// XL or PostScript) rendered by an interpreter a printer would use, gpcl6
// for the PCL languages and Ghostscript for PostScript, to pictures,
// and two renders of one document compared mark by mark and block by block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zktest {

struct GreyPage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // 0 black .. 255 white, row by row
  // The same pixels in colour, red, green and blue a pixel, where the page
  // was rendered in colour; empty otherwise.
  std::vector<uint8_t> rgb;
  int dpi = 0;  // what it was rendered at; 0: not known (taken as 100)
};

struct RenderResult {
  bool ok = false;               // rendered, and the interpreter said nothing wrong
  std::string interpreter;       // "gpcl6" or "gs"
  std::string messages;          // what the interpreter printed
  std::string problem;           // why ok is false
  std::vector<GreyPage> pages;
};

// Runs a shell command; what it writes on standard output is appended to
// output (the command adds "2>&1" for both streams). Its exit code, or -1
// where it could not start or did not exit.
int RunShell(const std::string& command, std::string& output);

// The GhostPCL interpreter: $ZK_GPCL6, else ../shared/tools/gpcl6 beside the
// project's source tree (found through $ZK_TEST_DATA); "" if neither is
// there, and then why in *why.
std::string Gpcl6Path(std::string* why = nullptr);

// "PCL", "PCLXL" or "POSTSCRIPT": the language the job's PJL enters (a job
// without PJL that starts "%!" is PostScript, any other PCL).
std::string JobLanguage(const std::string& job);

// Renders jobs at dpi, each job's pages apart from the others', in colour.
// Images are smoothed to the resolution (each pixel the mean of what it
// covers), as a printer's dots are to the eye: a raster page's fine
// patterns, sampled a pixel in six at 100 dpi, would take one of their
// colours at random. The jobs
// of one interpreter go through one run of it; where that run complains,
// each of its jobs runs again alone, so that each result says what is wrong
// with its own job. A PCL job without gpcl6 comes back not ok, its problem
// saying so. With fineness above 1 the interpreters render at fineness
// times dpi and each square of fineness x fineness pixels is averaged into
// one pixel of the page at dpi: the page's tone as the eye sees a
// printer's fine dots, where an interpreter's rules for which pixels a thin
// line, a glyph's edge or a pattern's dot takes at dpi would decide it.
std::vector<RenderResult> RenderJobs(const std::vector<std::string>& jobs, int dpi = 100, int fineness = 1);
RenderResult RenderJob(const std::string& job, int dpi = 100, int fineness = 1);

// Ink, which the other render must match: a pixel darker than kInkBelow.
// It matches any mark of the other, a pixel darker than kMarkBelow: a grey
// one interpreter or mode renders a shade lighter than the other, or a
// halftone, is not a missing mark.
constexpr int kInkBelow = 160;
constexpr int kMarkBelow = 232;

// Tone: the mean of every block of a page (a quarter of an inch square)
// must be the reference's within kToneLevels of 255, in each of red, green
// and blue where both pages are in colour, else in grey. Ink that matches
// (a grey one interpreter renders a shade lighter) may still print a block
// too light or too dark. The means are taken where both pages are even (no
// edge within the ink comparison's reach), so that an edge a pixel or two
// away, or a line a pixel thinner, is no difference in tone; blocks of
// lines, text or patterns alone are left to the ink comparison.
constexpr int kToneLevels = 12;
constexpr int kToneBlocksPerInch = 4;

struct PageFigures {
  long inkA = 0, inkB = 0;  // pixels of ink
  double aNotInB = 0;       // share of a's ink with no mark of b within reach
  double bNotInA = 0;
  // The same shares of the outline of the ink (ink beside white): large
  // fills no longer outweigh text and lines.
  double aOutlineNotInB = 0;
  double bOutlineNotInA = 0;
  bool sizeDiffers = false;
  // The block whose tone differs most: by how many levels (b darker is
  // negative), in which channel ("grey", "red", "green", "blue"), its
  // top left corner in pixels; and how many blocks differ beyond the limit.
  int toneDiff = 0;
  std::string toneChannel;
  int toneX = 0, toneY = 0;
  int toneBlocks = 0;
};

struct Comparison {
  size_t pagesA = 0, pagesB = 0;
  std::vector<PageFigures> pages;  // the pages both have
  bool ok = false;                 // same page count and size (a pixel of rounding aside), every share within the limit
  std::string message;             // which page and direction failed, and by how much; else the worst figure
  double worst = 0;                // the largest share of any page, either way
  int worstTone = 0;               // the largest tone difference of any block, in levels
};

// b's pages, each turned a quarter where it is a's page turned (interpreters
// differ in which way up they give a landscape sheet): the turn that
// matches more of a's ink.
std::vector<GreyPage> Aligned(const std::vector<GreyPage>& a, const std::vector<GreyPage>& b, int reach = 2);

// Compares render a (the reference) with render b (aligned): for each page,
// the share of either's ink, and of its outline, that has no mark of the
// other within reach pixels (horizontally and vertically), against limit
// (0.04 is 4 %), and the tone of its blocks against toneLevels. Sheets a
// pixel apart in width or height (interpreters round a sheet's size their
// own ways) are compared over the part both have.
Comparison ComparePages(const std::vector<GreyPage>& a, const std::vector<GreyPage>& b, double limit = 0.04,
                        int reach = 2, int toneLevels = kToneLevels);

// Whitens a page outside [left, right) x [top, bottom): marks a printer
// cannot print (its unprintable margin) are left out of a comparison.
void WhitenOutside(GreyPage& page, int left, int top, int right, int bottom);

// Writes a's and b's (aligned) pages (in colour where rendered so) and a
// picture of their differences (ink of a alone red, of b alone blue, of
// both grey; a block whose tone differs beyond toneLevels framed in green)
// as PNG files into dir (made if need be): name-a-1.png, name-b-1.png,
// name-diff-1.png ... Returns false if one cannot be written.
bool WriteComparisonPictures(const std::string& dir, const std::string& name, const std::vector<GreyPage>& a,
                             const std::vector<GreyPage>& b, int reach = 2, int toneLevels = kToneLevels);

// Where a test leaves the pictures of a failed comparison: $ZK_TEST_PICTURES,
// else test-pictures in the build tree.
std::string PictureFolder();

}  // namespace zktest
