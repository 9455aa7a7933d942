#include "support/render.h"

#include <cairo.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "support/bytes.h"
#include "support/gsrun.h"
#include "support/tempdir.h"

#include <zlib.h>

namespace zktest {

namespace {

std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (const char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

// The lines of an interpreter's output that say something went wrong:
// errors and warnings, and fonts it had to look for or stand in (a job
// carries its own). A PostScript job's own page messages are not.
std::string Complaints(const std::string& messages) {
  static const char* const kWords[] = {"error", "warning", "substitut", "can't find", "cannot find", "unknown"};
  std::string found;
  std::istringstream in(messages);
  std::string line;
  while (std::getline(in, line)) {
    std::string lower = line;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* word : kWords) {
      if (lower.find(word) != std::string::npos) {
        found += line + "\n";
        break;
      }
    }
  }
  return found;
}

// A pixmap (P6) of 8-bit samples, averaged down by factor, its colours
// kept and taken to grey as the interpreters' grey devices do.
bool ReadPnm(const std::string& path, GreyPage& page, int factor) {
  if (!ReadPixmap(path, factor, page.width, page.height, page.rgb)) return false;
  page.pixels.resize(page.rgb.size() / 3);
  for (size_t i = 0; i < page.pixels.size(); ++i) {
    const uint8_t* p = &page.rgb[3 * i];
    page.pixels[i] = static_cast<uint8_t>((p[0] * 299 + p[1] * 587 + p[2] * 114 + 500) / 1000);
  }
  return true;
}

// The pages written to files named prefix + number + ".pix" in dir, in
// page order.
bool ReadPages(const std::string& dir, const std::string& prefix, int dpi, int factor, std::vector<GreyPage>& pages) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".pix") == 0) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());  // numbers of one width
  for (const std::string& name : names) {
    GreyPage page;
    if (!ReadPnm(dir + "/" + name, page, factor)) return false;
    page.dpi = dpi;
    pages.push_back(std::move(page));
  }
  return true;
}

GreyPage Grey(const GsPage& page, int dpi) {
  GreyPage grey;
  grey.width = page.width;
  grey.height = page.height;
  grey.dpi = dpi;
  grey.pixels.resize(page.pixels.size());
  grey.rgb.resize(3 * page.pixels.size());
  for (size_t i = 0; i < page.pixels.size(); ++i) {
    const uint32_t p = page.pixels[i];
    grey.pixels[i] = static_cast<uint8_t>((Red(p) * 299 + Green(p) * 587 + Blue(p) * 114 + 500) / 1000);
    grey.rgb[3 * i] = static_cast<uint8_t>(Red(p));
    grey.rgb[3 * i + 1] = static_cast<uint8_t>(Green(p));
    grey.rgb[3 * i + 2] = static_cast<uint8_t>(Blue(p));
  }
  return grey;
}

RenderResult FromGs(const GsResult& gs, int dpi) {
  RenderResult r;
  r.interpreter = "gs";
  r.messages = gs.messages;
  for (const GsPage& page : gs.pages) r.pages.push_back(Grey(page, dpi));
  const std::string complaints = Complaints(gs.messages);
  if (gs.exitCode != 0) {
    r.problem = "gs exited with " + std::to_string(gs.exitCode) + ":\n" + gs.messages;
  } else if (!complaints.empty()) {
    r.problem = "gs complained:\n" + complaints;
  }
  r.ok = r.problem.empty();
  return r;
}

// gpcl6 on the jobs (indexes into all) in one run; the output file switch
// before each job gives its pages names of their own.
void RunGpcl6(const std::string& gpcl6, const std::vector<std::string>& all, const std::vector<size_t>& which, int dpi,
              int fineness, std::vector<RenderResult>& results) {
  TempDir dir;
  // In colour, for the tone of each channel; images smoothed (see
  // RenderJobs).
  std::string command =
      Quoted(gpcl6) + " -dNOPAUSE -dBATCH -dSAFER -dDOINTERPOLATE " + PixmapDevice(dpi, fineness);
  for (const size_t i : which) {
    const std::string input = dir.File(std::to_string(i) + ".prn");
    WriteFile(input, all[i]);
    command += " -sOutputFile=" + Quoted(dir.File("job" + std::to_string(i) + "-%05d.pix")) + " " + Quoted(input);
  }
  std::string messages;
  const int status = RunShell(command + " </dev/null 2>&1", messages);
  const std::string complaints = Complaints(messages);
  if (which.size() > 1 && (status != 0 || !complaints.empty())) {
    for (const size_t i : which) RunGpcl6(gpcl6, all, {i}, dpi, fineness, results);
    return;
  }
  for (const size_t i : which) {
    RenderResult& r = results[i];
    r.interpreter = "gpcl6";
    r.messages = messages;
    if (status != 0) {
      r.problem = "gpcl6 exited with " + std::to_string(status) + ":\n" + messages;
    } else if (!complaints.empty()) {
      r.problem = "gpcl6 complained:\n" + messages;
    }
    // The pages it did write, for a look.
    if (!ReadPages(dir.Path(), "job" + std::to_string(i) + "-", dpi, fineness, r.pages) && r.problem.empty()) {
      r.problem = "gpcl6 wrote a page that is not a pixmap";
    }
    r.ok = r.problem.empty();
  }
}

}  // namespace

std::string Gpcl6Path(std::string* why) {
  const char* env = std::getenv("ZK_GPCL6");
  if (env && *env) {
    if (access(env, X_OK) == 0) return env;
    if (why) *why = std::string("ZK_GPCL6 names ") + env + ", which is not a program";
    return "";
  }
  const char* data = std::getenv("ZK_TEST_DATA");
  std::string candidate;
  if (data && *data) {
    // tests/data of the source tree: the shared tools sit beside the tree.
    candidate = (std::filesystem::path(data) / ".." / ".." / ".." / "shared" / "tools" / "gpcl6").lexically_normal();
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  if (why) {
    *why = "no gpcl6 (GhostPCL): set ZK_GPCL6" + (candidate.empty() ? std::string() : " or put it at " + candidate);
  }
  return "";
}

std::string JobLanguage(const std::string& job) {
  static const std::string kEnter = "@PJL ENTER LANGUAGE";
  const size_t at = job.find(kEnter);
  // The PJL comes first: an "ENTER" deep in the data is not it.
  if (at != std::string::npos && at < 65536) {
    size_t p = at + kEnter.size();
    while (p < job.size() && (job[p] == ' ' || job[p] == '=')) ++p;
    std::string language;
    while (p < job.size() && std::isalnum(static_cast<unsigned char>(job[p]))) {
      language += static_cast<char>(std::toupper(static_cast<unsigned char>(job[p++])));
    }
    return language;
  }
  return job.compare(0, 2, "%!") == 0 ? "POSTSCRIPT" : "PCL";
}

namespace {

std::vector<RenderResult> RenderUncached(const std::vector<std::string>& jobs, int dpi, int fineness) {
  std::vector<RenderResult> results(jobs.size());
  std::vector<size_t> pcl, ps;
  for (size_t i = 0; i < jobs.size(); ++i) (JobLanguage(jobs[i]) == "POSTSCRIPT" ? ps : pcl).push_back(i);
  if (!pcl.empty()) {
    std::string why;
    const std::string gpcl6 = Gpcl6Path(&why);
    if (gpcl6.empty()) {
      for (const size_t i : pcl) results[i].problem = why;
    } else {
      // PCL 5 jobs in one run. A PCL XL job that gpcl6 refuses ends the run
      // with a message that names no job: each runs alone.
      std::vector<size_t> batch;
      for (const size_t i : pcl) {
        if (JobLanguage(jobs[i]) == "PCLXL") {
          RunGpcl6(gpcl6, jobs, {i}, dpi, fineness, results);
        } else {
          batch.push_back(i);
        }
      }
      if (!batch.empty()) RunGpcl6(gpcl6, jobs, batch, dpi, fineness, results);
    }
  }
  if (!ps.empty()) {
    std::vector<std::string> psJobs;
    for (const size_t i : ps) psJobs.push_back(jobs[i]);
    std::vector<GsResult> gs = RunGhostscriptJobs(psJobs, dpi, true, fineness);
    // One run's messages are every job's: where they complain, each job
    // again alone to tell which.
    if (psJobs.size() > 1 && !Complaints(gs.front().messages).empty()) {
      for (size_t k = 0; k < psJobs.size(); ++k) gs[k] = RunGhostscript(psJobs[k], dpi, false, true, true, fineness);
    }
    for (size_t k = 0; k < ps.size(); ++k) results[ps[k]] = FromGs(gs[k], dpi);
  }
  return results;
}

// Renders kept in the build tree, keyed by the job's bytes and how it was
// rendered: the test programs of the three back ends render the same
// reference jobs, and ctest runs them side by side. A key's lock is held
// while it is rendered, so a program that needs the same render waits for
// it rather than repeating it; keys are locked in order, so two programs
// never wait for each other. Fine renders of whole pages are large and
// rarely shared: only pages up to kCachedDpi are kept.
constexpr int kCachedDpi = 150;
// Renders made by an older build of this file are not taken.
constexpr const char* kRenderVersion = __DATE__ " " __TIME__;

uint64_t Fnv(const std::string& bytes, uint64_t h) {
  for (const unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ULL;
  return h;
}

std::string FileStamp(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return "-";
  return std::to_string(st.st_size) + "." + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

std::string CacheKey(const std::string& job, int dpi, int fineness) {
  static const std::string interpreters = [] {
    std::string gs;
    if (const char* path = std::getenv("PATH")) {
      std::istringstream dirs(path);
      for (std::string dir; std::getline(dirs, dir, ':');) {
        if (access((dir + "/gs").c_str(), X_OK) == 0) {
          gs = dir + "/gs";
          break;
        }
      }
    }
    return FileStamp(Gpcl6Path()) + "|" + FileStamp(gs) + "|" + kRenderVersion;
  }();
  const std::string how = std::to_string(dpi) + "x" + std::to_string(fineness) + "|" + interpreters;
  char key[80];
  std::snprintf(key, sizeof key, "%016llx%016llx-%zx", static_cast<unsigned long long>(Fnv(job + how, 0xcbf29ce484222325ULL)),
                static_cast<unsigned long long>(Fnv(how + job, 0x84222325cbf29ce4ULL)), job.size());
  return key;
}

const std::string& CacheDir() {
  static const std::string dir = [] {
    const char* off = std::getenv("ZK_RENDER_CACHE");
    if (off && std::string(off) == "0") return std::string();
    const std::string d = BuildTree() + "/render-cache";
    std::error_code ec;
    std::filesystem::create_directories(d, ec);
    if (ec) return std::string();
    // A build tree's renders of older builds are of no use: past 2 GB, what
    // no program has written for an hour goes.
    std::uintmax_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(d, ec)) total += entry.file_size(ec);
    if (total > (std::uintmax_t{2} << 30)) {
      const auto hourAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
      for (const auto& entry : std::filesystem::directory_iterator(d, ec)) {
        if (entry.last_write_time(ec) < hourAgo) std::filesystem::remove(entry.path(), ec);
      }
    }
    return d;
  }();
  return dir;
}

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
}

bool GetU32(const std::string& in, size_t& at, uint32_t& v) {
  if (in.size() - at < 4 || at > in.size()) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  at += 4;
  return true;
}

void PutBlock(std::string& out, const std::vector<uint8_t>& bytes) {
  uLongf packed = compressBound(bytes.size());
  std::string z(packed, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &packed, bytes.data(), bytes.size(), 1);
  PutU32(out, static_cast<uint32_t>(bytes.size()));
  PutU32(out, static_cast<uint32_t>(packed));
  out.append(z.data(), packed);
}

bool GetBlock(const std::string& in, size_t& at, std::vector<uint8_t>& bytes) {
  uint32_t size = 0, packed = 0;
  if (!GetU32(in, at, size) || !GetU32(in, at, packed) || in.size() - at < packed) return false;
  bytes.resize(size);
  uLongf got = size;
  if (uncompress(bytes.data(), &got, reinterpret_cast<const Bytef*>(in.data() + at), packed) != Z_OK || got != size) {
    return false;
  }
  at += packed;
  return true;
}

std::string Serialise(const RenderResult& r) {
  std::string out = "ZKRC1";
  PutU32(out, static_cast<uint32_t>(r.interpreter.size()));
  out += r.interpreter;
  PutU32(out, static_cast<uint32_t>(r.pages.size()));
  for (const GreyPage& page : r.pages) {
    PutU32(out, static_cast<uint32_t>(page.width));
    PutU32(out, static_cast<uint32_t>(page.height));
    PutU32(out, static_cast<uint32_t>(page.dpi));
    PutBlock(out, page.pixels);
    PutBlock(out, page.rgb);
  }
  return out;
}

bool Deserialise(const std::string& in, RenderResult& r) {
  if (in.compare(0, 5, "ZKRC1") != 0) return false;
  size_t at = 5;
  uint32_t n = 0, pages = 0;
  if (!GetU32(in, at, n) || in.size() - at < n) return false;
  r.interpreter = in.substr(at, n);
  at += n;
  if (!GetU32(in, at, pages)) return false;
  for (uint32_t i = 0; i < pages; ++i) {
    GreyPage page;
    uint32_t w = 0, h = 0, dpi = 0;
    if (!GetU32(in, at, w) || !GetU32(in, at, h) || !GetU32(in, at, dpi)) return false;
    page.width = static_cast<int>(w);
    page.height = static_cast<int>(h);
    page.dpi = static_cast<int>(dpi);
    if (!GetBlock(in, at, page.pixels) || !GetBlock(in, at, page.rgb)) return false;
    if (page.pixels.size() != static_cast<size_t>(w) * h) return false;
    r.pages.push_back(std::move(page));
  }
  r.ok = true;
  return at == in.size();
}

}  // namespace

std::vector<RenderResult> RenderJobs(const std::vector<std::string>& jobs, int dpi, int fineness) {
  const std::string& dir = CacheDir();
  if (dir.empty() || dpi > kCachedDpi) return RenderUncached(jobs, dpi, fineness);
  std::map<std::string, std::vector<size_t>> byKey;  // in key order: the order locks are taken in
  for (size_t i = 0; i < jobs.size(); ++i) byKey[CacheKey(jobs[i], dpi, fineness)].push_back(i);
  std::vector<RenderResult> results(jobs.size());
  std::vector<int> locks;
  std::vector<std::string> missing;
  std::vector<const std::string*> missingKeys;
  for (const auto& [key, at] : byKey) {
    const int lock = open((dir + "/" + key + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0) {
      flock(lock, LOCK_EX);
      locks.push_back(lock);
    }
    RenderResult cached;
    if (Deserialise(ReadFile(dir + "/" + key), cached)) {
      for (const size_t i : at) results[i] = cached;
    } else {
      missing.push_back(jobs[at.front()]);
      missingKeys.push_back(&key);
    }
  }
  const std::vector<RenderResult> rendered = RenderUncached(missing, dpi, fineness);
  for (size_t k = 0; k < rendered.size(); ++k) {
    const std::string& key = *missingKeys[k];
    for (const size_t i : byKey[key]) results[i] = rendered[k];
    // Only a clean render is kept: a complaint is rendered again, so that
    // its messages are its own run's.
    if (!rendered[k].ok) continue;
    const std::string temporary = dir + "/" + key + ".tmp" + std::to_string(getpid());
    if (WriteFile(temporary, Serialise(rendered[k]))) {
      std::rename(temporary.c_str(), (dir + "/" + key).c_str());
    } else {
      std::remove(temporary.c_str());
    }
  }
  for (const int lock : locks) close(lock);
  return results;
}

RenderResult RenderJob(const std::string& job, int dpi, int fineness) { return RenderJobs({job}, dpi, fineness).front(); }

namespace {

// The marks of a page spread by reach pixels each way: a square of
// (2 reach + 1) pixels round every pixel of a mark.
std::vector<uint8_t> Spread(const GreyPage& page, int reach) {
  const int w = page.width, h = page.height;
  std::vector<uint8_t> across(page.pixels.size()), spread(page.pixels.size());
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = &page.pixels[static_cast<size_t>(y) * w];
    uint8_t* out = &across[static_cast<size_t>(y) * w];
    int last = -1000000;  // the last x with ink
    for (int x = 0; x < w + reach; ++x) {
      if (x < w && row[x] < kMarkBelow) last = x;
      // Ink within reach of at: the last ink up to at + reach is no
      // further left than at - reach.
      const int at = x - reach;
      if (at >= 0) out[at] = x - last <= 2 * reach ? 1 : 0;
    }
  }
  for (int x = 0; x < w; ++x) {
    int last = -1000000;
    for (int y = 0; y < h + reach; ++y) {
      if (y < h && across[static_cast<size_t>(y) * w + x]) last = y;
      const int at = y - reach;
      if (at >= 0) spread[static_cast<size_t>(at) * w + x] = y - last <= 2 * reach ? 1 : 0;
    }
  }
  return spread;
}

// a's ink and its outline (ink beside a pixel that is not: the whole of
// text and lines, the rim of a fill), and how much of each has no mark of
// b near.
struct Unmatched {
  long ink = 0, inkAlone = 0, outline = 0, outlineAlone = 0;
  Unmatched(const GreyPage& a, const GreyPage& b, const std::vector<uint8_t>& bSpread) {
    const auto inkAt = [&](int x, int y) {
      return x >= 0 && y >= 0 && x < a.width && y < a.height &&
             a.pixels[static_cast<size_t>(y) * a.width + x] < kInkBelow;
    };
    for (int y = 0; y < a.height; ++y) {
      for (int x = 0; x < a.width; ++x) {
        if (!inkAt(x, y)) continue;
        const bool rim = !inkAt(x - 1, y) || !inkAt(x + 1, y) || !inkAt(x, y - 1) || !inkAt(x, y + 1);
        const bool alone = x >= b.width || y >= b.height || !bSpread[static_cast<size_t>(y) * b.width + x];
        ++ink;
        inkAlone += alone;
        outline += rim;
        outlineAlone += rim && alone;
      }
    }
  }
  static double Share(long part, long whole) { return whole ? static_cast<double>(part) / whole : 0; }
};

std::string Percent(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%", share * 100);
  return text;
}

// Interpreters round a sheet's size to whole pixels each their own way (an
// A4 sheet at 100 dpi is 826.7 x 1169.3 pixels: gpcl6 gives 826 x 1169,
// Ghostscript 827 x 1170): a pixel more or less is the same sheet, whose
// marks are compared over the part both have.
constexpr int kSheetRounding = 1;

bool SameSize(int wa, int ha, int wb, int hb) {
  return std::abs(wa - wb) <= kSheetRounding && std::abs(ha - hb) <= kSheetRounding;
}

GreyPage Turned(const GreyPage& page, bool clockwise) {
  GreyPage t;
  t.width = page.height;
  t.height = page.width;
  t.dpi = page.dpi;
  t.pixels.resize(page.pixels.size());
  t.rgb.resize(page.rgb.size());
  const bool colour = !page.rgb.empty();
  for (int y = 0; y < page.height; ++y) {
    for (int x = 0; x < page.width; ++x) {
      const int tx = clockwise ? page.height - 1 - y : y, ty = clockwise ? x : page.width - 1 - x;
      const size_t to = static_cast<size_t>(ty) * t.width + tx, from = static_cast<size_t>(y) * page.width + x;
      t.pixels[to] = page.pixels[from];
      if (colour) std::copy_n(&page.rgb[3 * from], 3, &t.rgb[3 * to]);
    }
  }
  return t;
}

struct ToneBlock {
  int x = 0, y = 0, side = 0;
  int diff = 0;  // b's mean less a's, in the channel that differs most
  int channel = -1;
};

// Where a page is even: every pixel within reach spans at most
// kEvenSpread levels, in grey or, where the page is in colour, in each of
// red, green and blue (yellow on white is an edge in blue alone). An edge
// that another interpreter or mode puts a pixel or two away (the ink
// comparison's concern) changes nothing there.
constexpr int kEvenSpread = 40;

std::vector<uint8_t> Even(const GreyPage& page, int width, int height, int reach, bool colour) {
  const size_t w = static_cast<size_t>(width);
  std::vector<uint8_t> low(w * static_cast<size_t>(height)), high(low.size()), even(low.size(), 1);
  std::vector<uint8_t> line(w), lo(w), hi(w);
  // In colour, red, green and blue (grey, their weighted mean, spans no
  // more than the widest of them); else grey. Row by row across, then down
  // over whole rows, so that the loops run over contiguous bytes.
  for (int plane = colour ? 1 : 0; plane < (colour ? 4 : 1); ++plane) {
    for (int y = 0; y < height; ++y) {
      const size_t from = static_cast<size_t>(y) * page.width;
      if (plane == 0) {
        std::copy_n(&page.pixels[from], w, line.data());
      } else {
        for (size_t x = 0; x < w; ++x) line[x] = page.rgb[3 * (from + x) + plane - 1];
      }
      uint8_t* __restrict const l = &low[static_cast<size_t>(y) * w];
      uint8_t* __restrict const h = &high[static_cast<size_t>(y) * w];
      const uint8_t* __restrict const across = line.data();
      std::fill(l, l + w, uint8_t{255});
      std::fill(h, h + w, uint8_t{0});
      for (int d = -reach; d <= reach; ++d) {
        for (int x = std::max(0, -d); x < std::min(width, width - d); ++x) {
          l[x] = std::min(l[x], across[x + d]);
          h[x] = std::max(h[x], across[x + d]);
        }
      }
    }
    uint8_t* __restrict const down = lo.data();
    uint8_t* __restrict const up = hi.data();
    for (int y = 0; y < height; ++y) {
      std::fill(lo.begin(), lo.end(), uint8_t{255});
      std::fill(hi.begin(), hi.end(), uint8_t{0});
      for (int k = std::max(0, y - reach); k <= std::min(height - 1, y + reach); ++k) {
        const uint8_t* __restrict const l = &low[static_cast<size_t>(k) * w];
        const uint8_t* __restrict const h = &high[static_cast<size_t>(k) * w];
        for (size_t x = 0; x < w; ++x) {
          down[x] = std::min(down[x], l[x]);
          up[x] = std::max(up[x], h[x]);
        }
      }
      uint8_t* __restrict const e = &even[static_cast<size_t>(y) * w];
      for (size_t x = 0; x < w; ++x) {
        e[x] = static_cast<uint8_t>(e[x] & (up[x] - down[x] <= kEvenSpread));
      }
    }
  }
  return even;
}

// The tone of a's blocks against b's: the mean of each block over the
// pixels where both are even, in each channel where both are in colour. A
// block with less than a quarter of it even (text, lines, hatching, and a
// pattern or halftone, whose mean depends on how the interpreter samples
// it at this resolution) is left to the ink comparison.
std::vector<ToneBlock> CompareTone(const GreyPage& a, const GreyPage& b, int reach) {
  const int width = std::min(a.width, b.width), height = std::min(a.height, b.height);
  const int side = std::max(4, (a.dpi > 0 ? a.dpi : 100) / kToneBlocksPerInch);
  if (width < side || height < side) return {};
  const bool colour = !a.rgb.empty() && !b.rgb.empty();
  std::vector<uint8_t> even = Even(a, width, height, reach, colour);
  const std::vector<uint8_t> evenB = Even(b, width, height, reach, colour);
  for (size_t i = 0; i < even.size(); ++i) even[i] &= evenB[i];
  std::vector<ToneBlock> blocks;
  for (int y0 = 0; y0 + side <= height; y0 += side) {
    for (int x0 = 0; x0 + side <= width; x0 += side) {
      int64_t sumA[3] = {}, sumB[3] = {};
      int64_t count = 0;
      for (int y = y0; y < y0 + side; ++y) {
        const size_t rowA = static_cast<size_t>(y) * a.width, rowB = static_cast<size_t>(y) * b.width;
        for (int x = x0; x < x0 + side; ++x) {
          if (!even[static_cast<size_t>(y) * width + x]) continue;
          ++count;
          if (colour) {
            for (int c = 0; c < 3; ++c) {
              sumA[c] += a.rgb[3 * (rowA + x) + c];
              sumB[c] += b.rgb[3 * (rowB + x) + c];
            }
          } else {
            sumA[0] += a.pixels[rowA + x];
            sumB[0] += b.pixels[rowB + x];
          }
        }
      }
      if (count * 4 < int64_t{side} * side) continue;
      ToneBlock block{x0, y0, side, 0, -1};
      for (int c = 0; c < (colour ? 3 : 1); ++c) {
        const int d = static_cast<int>(std::lround(static_cast<double>(sumB[c] - sumA[c]) / count));
        if (c == 0 || std::abs(d) > std::abs(block.diff)) {
          block.diff = d;
          block.channel = colour ? c : -1;
        }
      }
      blocks.push_back(block);
    }
  }
  if (std::getenv("ZK_TONE_COUNT")) std::fprintf(stderr, "tone blocks compared: %zu of %d\n", blocks.size(), (width / side) * (height / side));
  return blocks;
}

const char* ChannelName(int channel) {
  static const char* const kNames[] = {"red", "green", "blue"};
  return channel >= 0 && channel < 3 ? kNames[channel] : "grey";
}

}  // namespace

std::vector<GreyPage> Aligned(const std::vector<GreyPage>& a, const std::vector<GreyPage>& b, int reach) {
  std::vector<GreyPage> aligned = b;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const GreyPage& pa = a[i];
    const GreyPage& pb = b[i];
    if (SameSize(pa.width, pa.height, pb.width, pb.height) || !SameSize(pa.width, pa.height, pb.height, pb.width)) {
      continue;
    }
    // The same sheet, one interpreter's picture turned a quarter: the turn
    // that matches more of the ink.
    const std::vector<uint8_t> spreadA = Spread(pa, reach);
    double best = 2;
    for (const bool clockwise : {true, false}) {
      GreyPage turned = Turned(pb, clockwise);
      const Unmatched ab(pa, turned, Spread(turned, reach)), ba(turned, pa, spreadA);
      const double share = Unmatched::Share(ab.inkAlone, ab.ink) + Unmatched::Share(ba.inkAlone, ba.ink);
      if (share < best) {
        best = share;
        aligned[i] = std::move(turned);
      }
    }
  }
  return aligned;
}

void WhitenOutside(GreyPage& page, int left, int top, int right, int bottom) {
  const bool colour = !page.rgb.empty();
  for (int y = 0; y < page.height; ++y) {
    const size_t at = static_cast<size_t>(y) * page.width;
    for (int x = 0; x < page.width; ++x) {
      if (x >= left && x < right && y >= top && y < bottom) continue;
      page.pixels[at + x] = 255;
      if (colour) std::fill_n(&page.rgb[3 * (at + x)], 3, uint8_t{255});
    }
  }
}

Comparison ComparePages(const std::vector<GreyPage>& a, const std::vector<GreyPage>& unaligned, double limit,
                        int reach, int toneLevels) {
  const std::vector<GreyPage> b = Aligned(a, unaligned, reach);
  Comparison c;
  c.pagesA = a.size();
  c.pagesB = b.size();
  std::string failures;
  if (a.size() != b.size()) {
    failures += std::to_string(a.size()) + " pages against " + std::to_string(b.size()) + "; ";
  }
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    PageFigures f;
    const Unmatched ab(a[i], b[i], Spread(b[i], reach)), ba(b[i], a[i], Spread(a[i], reach));
    f.inkA = ab.ink;
    f.inkB = ba.ink;
    f.aNotInB = Unmatched::Share(ab.inkAlone, ab.ink);
    f.bNotInA = Unmatched::Share(ba.inkAlone, ba.ink);
    f.aOutlineNotInB = Unmatched::Share(ab.outlineAlone, ab.outline);
    f.bOutlineNotInA = Unmatched::Share(ba.outlineAlone, ba.outline);
    f.sizeDiffers = !SameSize(a[i].width, a[i].height, b[i].width, b[i].height);
    for (const ToneBlock& block : CompareTone(a[i], b[i], reach)) {
      if (std::abs(block.diff) > toneLevels) ++f.toneBlocks;
      if (std::abs(block.diff) > std::abs(f.toneDiff)) {
        f.toneDiff = block.diff;
        f.toneChannel = ChannelName(block.channel);
        f.toneX = block.x;
        f.toneY = block.y;
      }
    }
    c.worst = std::max({c.worst, f.aNotInB, f.bNotInA, f.aOutlineNotInB, f.bOutlineNotInA});
    c.worstTone = std::max(c.worstTone, std::abs(f.toneDiff));
    const std::string page = "page " + std::to_string(i + 1) + ": ";
    if (f.sizeDiffers) {
      failures += page + std::to_string(a[i].width) + "x" + std::to_string(a[i].height) + " against " +
                  std::to_string(b[i].width) + "x" + std::to_string(b[i].height) + " pixels; ";
    }
    if (f.aNotInB > limit || f.aOutlineNotInB > limit) {
      failures += page + Percent(f.aNotInB) + " of the reference's ink (" + Percent(f.aOutlineNotInB) +
                  " of its outline) missing; ";
    }
    if (f.bNotInA > limit || f.bOutlineNotInA > limit) {
      failures += page + Percent(f.bNotInA) + " of the ink (" + Percent(f.bOutlineNotInA) +
                  " of its outline) not in the reference; ";
    }
    if (f.toneBlocks > 0) {
      failures += page + std::to_string(f.toneBlocks) + " blocks of another tone, at most " +
                  std::to_string(std::abs(f.toneDiff)) + " levels " + (f.toneDiff < 0 ? "darker" : "lighter") +
                  " in " + f.toneChannel + " at (" + std::to_string(f.toneX) + ", " + std::to_string(f.toneY) + "); ";
    }
    c.pages.push_back(f);
  }
  c.ok = failures.empty();
  c.message = c.ok ? std::to_string(a.size()) + " pages alike, worst " + Percent(c.worst) + ", tone within " +
                         std::to_string(c.worstTone) + " levels"
                   : failures.substr(0, failures.size() - 2);
  return c;
}

namespace {

bool WritePng(const std::string& path, int width, int height, const std::vector<uint32_t>& rgb) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return false;
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    std::copy_n(&rgb[static_cast<size_t>(y) * width], width, reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride));
  }
  cairo_surface_mark_dirty(surface);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

std::vector<uint32_t> Rgb(const GreyPage& page) {
  std::vector<uint32_t> rgb(page.pixels.size());
  const bool colour = !page.rgb.empty();
  for (size_t i = 0; i < rgb.size(); ++i) {
    rgb[i] = colour ? uint32_t{page.rgb[3 * i]} << 16 | uint32_t{page.rgb[3 * i + 1]} << 8 | page.rgb[3 * i + 2]
                    : page.pixels[i] * 0x010101u;
  }
  return rgb;
}

}  // namespace

bool WriteComparisonPictures(const std::string& dir, const std::string& name, const std::vector<GreyPage>& a,
                             const std::vector<GreyPage>& unaligned, int reach, int toneLevels) {
  const std::vector<GreyPage> b = Aligned(a, unaligned, reach);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  bool ok = true;
  const GreyPage blank;
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::string n = std::to_string(i + 1) + ".png";
    const GreyPage& pa = i < a.size() ? a[i] : blank;
    const GreyPage& pb = i < b.size() ? b[i] : blank;
    if (i < a.size()) ok = WritePng(dir + "/" + name + "-a-" + n, pa.width, pa.height, Rgb(pa)) && ok;
    if (i < b.size()) ok = WritePng(dir + "/" + name + "-b-" + n, pb.width, pb.height, Rgb(pb)) && ok;
    // Red: a's ink with none of b's near; blue: the other way; grey: both.
    const int w = std::max(pa.width, pb.width), h = std::max(pa.height, pb.height);
    if (w == 0 || h == 0) continue;
    const std::vector<uint8_t> spreadA = pa.width ? Spread(pa, reach) : std::vector<uint8_t>();
    const std::vector<uint8_t> spreadB = pb.width ? Spread(pb, reach) : std::vector<uint8_t>();
    std::vector<uint32_t> diff(static_cast<size_t>(w) * h, 0xFFFFFF);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const bool inA = x < pa.width && y < pa.height && pa.pixels[static_cast<size_t>(y) * pa.width + x] < kInkBelow;
        const bool inB = x < pb.width && y < pb.height && pb.pixels[static_cast<size_t>(y) * pb.width + x] < kInkBelow;
        const bool nearA = x < pa.width && y < pa.height && spreadA[static_cast<size_t>(y) * pa.width + x];
        const bool nearB = x < pb.width && y < pb.height && spreadB[static_cast<size_t>(y) * pb.width + x];
        uint32_t& p = diff[static_cast<size_t>(y) * w + x];
        if (inA && !nearB) {
          p = 0xE00000;
        } else if (inB && !nearA) {
          p = 0x0000E0;
        } else if (inA || inB) {
          p = 0xB0B0B0;
        }
      }
    }
    // Green: the frame of a block of another tone.
    if (pa.width && pb.width) {
      for (const ToneBlock& block : CompareTone(pa, pb, reach)) {
        if (std::abs(block.diff) <= toneLevels) continue;
        for (int k = 0; k < block.side; ++k) {
          for (const auto& [x, y] : {std::pair{block.x + k, block.y}, std::pair{block.x + k, block.y + block.side - 1},
                                     std::pair{block.x, block.y + k}, std::pair{block.x + block.side - 1, block.y + k}}) {
            diff[static_cast<size_t>(y) * w + x] = 0x00B000;
          }
        }
      }
    }
    ok = WritePng(dir + "/" + name + "-diff-" + n, w, h, diff) && ok;
  }
  return ok;
}

std::string PictureFolder() {
  const char* env = std::getenv("ZK_TEST_PICTURES");
  if (env && *env) return env;
  return BuildTree() + "/test-pictures";
}

int RunShell(const std::string& command, std::string& output) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zktest
