#include "support/gsrun.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cairo.h>

#include "support/bytes.h"
#include "support/render.h"
#include "support/tempdir.h"

namespace zktest {

std::string PostScriptOfJob(const std::string& job) {
  static const std::string kUEL = "\x1b%-12345X";
  std::string s = job;
  // PJL header: the universal exit and "@PJL" lines up to the language.
  while (s.compare(0, kUEL.size(), kUEL) == 0 || s.compare(0, 4, "@PJL") == 0) {
    if (s.compare(0, kUEL.size(), kUEL) == 0) {
      s.erase(0, kUEL.size());
      continue;
    }
    const size_t end = s.find('\n');
    s.erase(0, end == std::string::npos ? s.size() : end + 1);
  }
  if (!s.empty() && s[0] == '\x04') s.erase(0, 1);
  if (s.compare(0, 2, "\x01M") == 0) {
    s.erase(0, 2);
    // The printer's channel takes the quoting off binary data: 0x01 and
    // the byte XOR 0x40 stand for the byte.
    std::string plain;
    plain.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '\x01' && i + 1 < s.size()) {
        plain.push_back(static_cast<char>(s[++i] ^ 0x40));
      } else {
        plain.push_back(s[i]);
      }
    }
    s.swap(plain);
  }
  // The trailing PJL: from the last universal exit on.
  const size_t tail = s.rfind(kUEL);
  if (tail != std::string::npos) s.erase(tail);
  return s;
}

uint32_t GsPage::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFFFF;
  return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
}

// The next number of a portable pixmap's header, past white space and
// comments; -1 if there is none.
long PnmHeaderNumber(const unsigned char* s, size_t size, size_t& at) {
  while (at < size) {
    if (s[at] == '#') {
      while (at < size && s[at] != '\n') ++at;
    } else if (std::isspace(s[at])) {
      ++at;
    } else {
      break;
    }
  }
  long n = -1;
  while (at < size && std::isdigit(s[at]) && n < 1000000) n = (n < 0 ? 0 : n * 10) + (s[at++] - '0');
  return n;
}

std::vector<uint8_t> AverageDown(const unsigned char* rgb, int& width, int& height, int factor) {
  const int w = width, h = height;
  if (factor < 1 || w <= 0 || h <= 0) return {};
  width = (w + factor - 1) / factor;
  height = (h + factor - 1) / factor;
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3);
  std::vector<uint32_t> sums(static_cast<size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    std::fill(sums.begin(), sums.end(), 0u);
    const int rows = std::min(factor, h - y * factor);
    for (int r = 0; r < rows; ++r) {
      const unsigned char* p = rgb + (static_cast<size_t>(y) * factor + r) * w * 3;
      for (int x = 0; x < w; ++x, p += 3) {
        uint32_t* sum = &sums[static_cast<size_t>(x / factor) * 3];
        sum[0] += p[0];
        sum[1] += p[1];
        sum[2] += p[2];
      }
    }
    uint8_t* o = &out[static_cast<size_t>(y) * width * 3];
    for (int x = 0; x < width; ++x) {
      const uint32_t n = static_cast<uint32_t>(rows * std::min(factor, w - x * factor));
      for (int c = 0; c < 3; ++c) o[3 * x + c] = static_cast<uint8_t>((sums[3 * static_cast<size_t>(x) + c] + n / 2) / n);
    }
  }
  return out;
}

std::string PixmapDevice(int dpi, int fineness) {
  if (fineness <= 1) return "-sDEVICE=ppmraw -r" + std::to_string(dpi);
  return "-sDEVICE=png16m -r" + std::to_string(dpi * fineness) + " -dDownScaleFactor=" + std::to_string(fineness);
}

namespace {

bool ReadPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgb) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
  const cairo_format_t format = cairo_image_surface_get_format(image);
  bool ok = cairo_surface_status(image) == CAIRO_STATUS_SUCCESS &&
            (format == CAIRO_FORMAT_RGB24 || format == CAIRO_FORMAT_ARGB32);
  if (ok) {
    cairo_surface_flush(image);
    width = cairo_image_surface_get_width(image);
    height = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    uint8_t* out = rgb.data();
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
      for (int x = 0; x < width; ++x, out += 3) {
        out[0] = static_cast<uint8_t>(row[x] >> 16);
        out[1] = static_cast<uint8_t>(row[x] >> 8);
        out[2] = static_cast<uint8_t>(row[x]);
      }
    }
  }
  cairo_surface_destroy(image);
  return ok;
}

}  // namespace

// Mapped rather than read: a page at 600 dpi is 100 MB.
bool ReadPixmap(const std::string& path, int factor, int& width, int& height, std::vector<uint8_t>& rgb) {
  {
    unsigned char magic[8] = {};
    FILE* f = std::fopen(path.c_str(), "rb");
    const size_t got = f ? std::fread(magic, 1, sizeof magic, f) : 0;
    if (f) std::fclose(f);
    if (got == sizeof magic && std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0) return ReadPng(path, width, height, rgb);
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  void* map = MAP_FAILED;
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  }
  close(fd);
  if (map == MAP_FAILED) return false;
  const size_t size = static_cast<size_t>(st.st_size);
  const auto* file = static_cast<const unsigned char*>(map);
  bool ok = false;
  size_t at = 2;
  if (size > 2 && file[0] == 'P' && file[1] == '6') {
    const long w = PnmHeaderNumber(file, size, at), h = PnmHeaderNumber(file, size, at);
    const long maxval = PnmHeaderNumber(file, size, at);
    ++at;  // the one white-space byte before the samples
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (w > 0 && h > 0 && maxval == 255 && at <= size && size - at >= 3 * count) {
      width = static_cast<int>(w);
      height = static_cast<int>(h);
      if (factor > 1) {
        rgb = AverageDown(file + at, width, height, factor);
      } else {
        rgb.assign(file + at, file + at + 3 * count);
      }
      ok = true;
    }
  }
  munmap(map, size);
  return ok;
}

namespace {

// A page as gs's ppmraw device writes it, averaged down by factor.
bool ReadPpm(const std::string& path, GsPage& page, int factor) {
  std::vector<uint8_t> rgb;
  if (!ReadPixmap(path, factor, page.width, page.height, rgb)) return false;
  page.pixels.resize(rgb.size() / 3);
  for (size_t i = 0; i < page.pixels.size(); ++i) {
    page.pixels[i] = uint32_t{rgb[3 * i]} << 16 | uint32_t{rgb[3 * i + 1]} << 8 | rgb[3 * i + 2];
  }
  return true;
}

// Runs gs with the arguments after the common ones; the exit code and what
// gs printed go into result. A quiet gs says nothing of the fonts it stands
// in for those a job lacks; otherwise it adds its banner and the fonts it
// loads.
void RunGs(const std::string& arguments, GsResult& result, bool quiet) {
  const std::string command = std::string("gs ") + (quiet ? "-q " : "") + "-dNOPAUSE -dBATCH -dSAFER " + arguments + " 2>&1";
  result.exitCode = RunShell(command, result.messages);
}

// The pages gs wrote to the files named prefix followed by a page number,
// in page order; false if one is not a pixmap.
bool ReadPages(const TempDir& dir, const std::string& prefix, std::vector<GsPage>& pages, int factor) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".pix") == 0) {
      names.push_back(name);
    }
  }
  // The numbers have the same width: the names sort in page order.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    GsPage page;
    if (!ReadPpm(dir.File(name), page, factor)) return false;
    pages.push_back(std::move(page));
  }
  return true;
}

}  // namespace

GsResult RunGhostscript(const std::string& job, int dpi, bool text, bool fontMessages, bool smooth, int fineness) {
  GsResult result;
  TempDir dir;
  const std::string input = dir.File("job.ps");
  WriteFile(input, PostScriptOfJob(job));
  // Raw pixels: at 600 dpi, writing and reading back a compressed picture
  // took three times as long as the rendering itself.
  const std::string output = text ? dir.File("page.txt") : dir.File("page%05d.pix");
  RunGs((text ? "-sDEVICE=txtwrite -r" + std::to_string(dpi) : PixmapDevice(dpi, fineness)) +
            (smooth ? " -dDOINTERPOLATE" : "") + " -sOutputFile='" + output + "' '" + input + "'",
        result, !fontMessages);
  if (text) {
    result.text = ReadFile(output);
    return result;
  }
  ReadPages(dir, "page", result.pages, fineness);
  return result;
}

std::vector<GsResult> RunGhostscriptJobs(const std::vector<std::string>& jobs, int dpi, bool smooth, int fineness) {
  std::vector<GsResult> results(jobs.size());
  TempDir dir;
  // Each job between a save and a restore of its own, as a printer runs
  // one job after another, so that nothing one defines serves the next;
  // ahead of it the device is told the job's own file names.
  const auto pattern = [&](size_t i) { return dir.File("job" + std::to_string(i) + "-%05d.pix"); };
  std::string arguments = "--permit-file-write='" + dir.Path() + "/' " + PixmapDevice(dpi, fineness) +
                          (smooth ? " -dDOINTERPOLATE" : "") + " -sOutputFile='" + pattern(0) + "'";
  const std::string end = dir.File("end.ps");
  WriteFile(end, "clear cleardictstack userdict /zkjobsave get restore\n");
  for (size_t i = 0; i < jobs.size(); ++i) {
    const std::string begin = dir.File("begin" + std::to_string(i) + ".ps"), input = dir.File(std::to_string(i) + ".ps");
    std::string name;
    for (const char c : pattern(i)) {
      if (c == '(' || c == ')' || c == '\\') name += '\\';
      name += c;
    }
    WriteFile(begin, "<< /OutputFile (" + name + ") >> setpagedevice\nuserdict /zkjobsave save put\n");
    WriteFile(input, PostScriptOfJob(jobs[i]));
    arguments += " '" + begin + "' '" + input + "' '" + end + "'";
  }
  GsResult all;
  RunGs(arguments, all, false);
  bool read = all.exitCode == 0;
  for (size_t i = 0; read && i < jobs.size(); ++i) {
    results[i].exitCode = 0;
    results[i].messages = all.messages;
    read = ReadPages(dir, "job" + std::to_string(i) + "-", results[i].pages, fineness);
  }
  if (read) return results;
  // A job that fails stops gs: each job again on its own, for the result
  // that tells which one failed and why.
  for (size_t i = 0; i < jobs.size(); ++i) results[i] = RunGhostscript(jobs[i], dpi, false, true, smooth, fineness);
  return results;
}

}  // namespace zktest
