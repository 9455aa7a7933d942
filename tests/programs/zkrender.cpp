// Renders jobs through the interpreter a printer would use and compares
// them as the tests do, for a look by hand:
//   zkrender [--dpi N] [--fine N] [--limit PERCENT] [--tone LEVELS] [--out DIR] [--pictures] REFERENCE.prn [JOB.prn]
// With one job its pages are written as pictures; with two the second is
// compared with the first, and the pictures are written when they differ
// (always with --pictures). Exit status 0 alike, 1 different, 2 not rendered.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/render.h"

namespace {

// Hands back the status it is given, so main can end with one return statement: a bad command line
// prints to stderr and exits 2, while --help passes stdout and 0.
int Usage(FILE* to = stderr, int status = 2) {
  std::fprintf(to,
               "usage: zkrender [--dpi N] [--fine N] [--limit PERCENT] [--tone LEVELS] [--out DIR] [--pictures] REFERENCE.prn [JOB.prn]\n"
               "Renders the jobs (gpcl6 for PCL 5 and PCL XL, gs for PostScript) and compares the second\n"
               "with the first: the share of each one's ink with no ink of the other within 2 pixels, and\n"
               "the mean of each quarter-inch block in red, green and blue (within 12 levels of 255).\n"
               "--fine N renders at N times the resolution and averages each N x N pixels into one,\n"
               "as the picture matrix does (3 at 100 dpi).\n"
               "Pictures (a = reference, b = job, diff: red = reference only, blue = job only, green\n"
               "frame = a block of another tone) go to DIR\n"
               "(./zkrender-pictures) when the jobs differ, or always with --pictures or one job.\n"
               "gpcl6: $ZK_GPCL6, else ../shared/tools/gpcl6 beside the source tree.\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // The final 0 keeps a ZK_TEST_DATA already set in the environment; the built-in path only fills
  // the gap. It is set ahead of every zktest call.
  setenv("ZK_TEST_DATA", ZK_DEFAULT_TEST_DATA, 0);
  int dpi = 100;
  int fine = 1;
  // Held in percent as typed and divided by 100 for ComparePages, so the default 4 is passed as
  // 0.04.
  double limit = 4;
  int tone = zktest::kToneLevels;
  std::string out = "zkrender-pictures";
  bool pictures = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that takes a value matches only when another argument follows. A trailing --dpi
    // therefore falls through to the leading-dash branch and prints the usage. The increment of i
    // consumes the value, so it is not read again as a file name.
    if ((arg == "--dpi" || arg == "--fine" || arg == "--limit" || arg == "--tone" || arg == "--out") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--tone") tone = std::atoi(value.c_str());
      if (arg == "--dpi") dpi = std::atoi(value.c_str());
      if (arg == "--fine") fine = std::atoi(value.c_str());
      if (arg == "--limit") limit = std::atof(value.c_str());
      if (arg == "--out") out = value;
    } else if (arg == "-h" || arg == "--help") {
      return Usage(stdout, 0);
    } else if (arg == "--pictures") {
      pictures = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage();
    } else {
      files.push_back(arg);
    }
  }
  // atoi gives 0 for text that is no number, so --dpi abc is turned away here by the lower bound
  // of 10, and --fine abc by that of 1.
  if (files.empty() || files.size() > 2 || dpi < 10 || dpi > 1200 || fine < 1 || fine > 8) return Usage();
  std::vector<std::string> jobs;
  for (const std::string& file : files) {
    jobs.push_back(zktest::ReadFile(file));
    // An empty string counts as a failed read, so a file of zero bytes also ends here with status
    // 2.
    if (jobs.back().empty()) {
      std::fprintf(stderr, "zkrender: cannot read %s\n", file.c_str());
      return 2;
    }
  }
  // The loop below relies on results in the order of the jobs: files, jobs and renders share one
  // index.
  const std::vector<zktest::RenderResult> renders = zktest::RenderJobs(jobs, dpi, fine);
  bool rendered = true;
  for (size_t i = 0; i < renders.size(); ++i) {
    std::printf("%s: %s (%s), %zu pages\n", files[i].c_str(), zktest::JobLanguage(jobs[i]).c_str(),
                renders[i].interpreter.c_str(), renders[i].pages.size());
    // A failure is only noted here, so the other job is still reported and the pictures are still
    // written before the exit status tells of it.
    if (!renders[i].ok) {
      std::printf("  not rendered right: %s\n", renders[i].problem.c_str());
      rendered = false;
    }
  }
  if (renders.size() == 1) {
    // The job stands on both sides, as there is no second one to set against it.
    zktest::WriteComparisonPictures(out, "job", renders[0].pages, renders[0].pages);
    std::printf("pictures in %s\n", out.c_str());
    return rendered ? 0 : 2;
  }
  // The 2 is the distance in pixels named in the usage text. It and tone are passed again to
  // WriteComparisonPictures below; keep them equal, or the pictures would mark other differences
  // than the figures report.
  const zktest::Comparison c = zktest::ComparePages(renders[0].pages, renders[1].pages, limit / 100, 2, tone);
  for (size_t i = 0; i < c.pages.size(); ++i) {
    const zktest::PageFigures& f = c.pages[i];
    // Shares are fractions, so 0.0123 prints as 1.23 %.
    std::printf("page %zu: ink %ld / %ld; reference's ink missing %.2f %% (outline %.2f %%), ink not in the "
                "reference %.2f %% (outline %.2f %%)%s; tone: %d blocks beyond %d levels, at most %d (%s) at (%d, %d)\n",
                i + 1, f.inkA, f.inkB, f.aNotInB * 100, f.aOutlineNotInB * 100, f.bNotInA * 100, f.bOutlineNotInA * 100,
                f.sizeDiffers ? ", sizes differ" : "", f.toneBlocks, tone, f.toneDiff,
                f.toneChannel.empty() ? "grey" : f.toneChannel.c_str(), f.toneX, f.toneY);
  }
  std::printf("%s: %s\n", c.ok ? "alike" : "DIFFERENT", c.message.c_str());
  if (!c.ok || pictures) {
    zktest::WriteComparisonPictures(out, "page", renders[0].pages, renders[1].pages, 2, tone);
    std::printf("pictures in %s\n", out.c_str());
  }
  // A failed rendering outranks the comparison: even pages found alike exit with 2, not 0.
  if (!rendered) return 2;
  return c.ok ? 0 : 1;
}
