// Ghostscript as an independent checker: a job's PostScript, with the PJL
// around it, a leading control-D, the binary-protocol switch and its quoting
// taken off, runs in gs; the pages come back as pixels or as the text gs
// finds on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zktest {

// The PostScript of a job: PJL lines, the universal exit, control-D and
// the 0x01 'M' switch taken off, and after it the 0x01 quoting undone.
std::string PostScriptOfJob(const std::string& job);

struct GsPage {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB, row by row
  // The pixel at (x, y) in PostScript points from the top left (the
  // page's own size in points is height / scale).
  uint32_t At(int x, int y) const;
};

struct GsResult {
  int exitCode = -1;
  std::string messages;  // what gs printed
  std::vector<GsPage> pages;
  std::string text;      // with text = true
};

// Renders the job at dpi; text = true runs the text extraction instead.
// gs runs quiet, unless fontMessages: then its messages also say which
// fonts it could not find and stood in ("Substituting font ...").
// smooth: images are rendered as the mean of the pixels each device pixel
// covers (interpolated), not by the one pixel at its centre. fineness: the
// pages are rendered at fineness times dpi and each square of fineness x
// fineness pixels averaged into one (AverageDown).
GsResult RunGhostscript(const std::string& job, int dpi = 36, bool text = false, bool fontMessages = false,
                        bool smooth = false, int fineness = 1);

// Renders several jobs at dpi in one run of gs, each job in a save and
// restore of its own and its pages apart from the others': starting gs
// takes longer than rendering most pages of a test. If gs fails, each job
// runs again on its own, so that the results say which failed and why.
// The messages say which fonts gs had to stand in.
std::vector<GsResult> RunGhostscriptJobs(const std::vector<std::string>& jobs, int dpi = 36, bool smooth = false,
                                         int fineness = 1);

// The next number of a portable pixmap's header (P5, P6) from at, past
// white space and comments; -1 if there is none.
long PnmHeaderNumber(const unsigned char* s, size_t size, size_t& at);

// A picture of width x height pixels (red, green, blue a pixel, row by
// row) at 1/factor of its resolution: each square of factor x factor
// pixels becomes their mean, rounded, as the eye sees a page's fine dots;
// the squares cut by the right and bottom edges are the mean of the
// pixels they have. Sets width and height to the new size.
std::vector<uint8_t> AverageDown(const unsigned char* rgb, int& width, int& height, int factor);

// The interpreters' output device for pages at dpi rendered fineness times
// finer: a raw pixmap at dpi itself, else a PNG the interpreter averages
// down as AverageDown does (a raw page at 600 dpi is 100 MB on disk).
std::string PixmapDevice(int dpi, int fineness);

// A page as PixmapDevice's device wrote it, as red, green, blue a pixel: a
// binary portable pixmap of 8-bit samples (P6), averaged down by factor
// (1: as it is), or a PNG, already averaged; false if the file is neither.
bool ReadPixmap(const std::string& path, int factor, int& width, int& height, std::vector<uint8_t>& rgb);

// Colour helpers.
inline int Red(uint32_t p) { return static_cast<int>(p >> 16 & 0xFF); }
inline int Green(uint32_t p) { return static_cast<int>(p >> 8 & 0xFF); }
inline int Blue(uint32_t p) { return static_cast<int>(p & 0xFF); }

}  // namespace zktest
