#include "support/gsrun.h"

#include <cairo.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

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

GsResult RunGhostscript(const std::string& job, int dpi, bool text) {
  GsResult result;
  TempDir dir;
  const std::string input = dir.File("job.ps");
  {
    std::ofstream out(input, std::ios::binary);
    out << PostScriptOfJob(job);
  }
  const std::string output = text ? dir.File("page.txt") : dir.File("page%03d.png");
  std::ostringstream command;
  command << "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=" << (text ? "txtwrite" : "png16m")
          << " -r" << dpi << " -sOutputFile='" << output << "' '" << input << "' 2>&1";
  FILE* pipe = popen(command.str().c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.messages.append(buffer, n);
  const int status = pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (text) {
    std::ifstream in(output, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    result.text = all.str();
    return result;
  }
  for (int i = 1;; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "page%03d.png", i);
    cairo_surface_t* surface = cairo_image_surface_create_from_png(dir.File(name).c_str());
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(surface);
      break;
    }
    cairo_surface_flush(surface);
    GsPage page;
    page.width = cairo_image_surface_get_width(surface);
    page.height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    page.pixels.resize(static_cast<size_t>(page.width) * static_cast<size_t>(page.height));
    for (int y = 0; y < page.height; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
      for (int x = 0; x < page.width; ++x) {
        page.pixels[static_cast<size_t>(y) * static_cast<size_t>(page.width) + static_cast<size_t>(x)] =
            row[x] & 0xFFFFFF;
      }
    }
    cairo_surface_destroy(surface);
    result.pages.push_back(std::move(page));
  }
  return result;
}

}  // namespace zktest
