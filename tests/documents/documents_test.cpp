// Reading documents: their kind from their content, their pages and sizes,
// and the refusal of what cannot be printed.
#include <gtest/gtest.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "documents/document.h"
#include "documents/imagedoc.h"
#include "support/docfiles.h"
#include "support/zkrun.h"

namespace {
namespace documents_test {

using zkdoc::Kind;

// bytes as an open file: a pipe fed by a thread (read as it comes), or a
// file that can seek.
int Feed(const std::string& bytes, bool pipe) {
  if (!pipe) {
    char name[] = "/tmp/zkdocXXXXXX";
    const int fd = mkstemp(name);
    unlink(name);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) || lseek(fd, 0, SEEK_SET) != 0) {
      return -1;
    }
    return fd;
  }
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  std::thread([bytes, in = ends[1]] {
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t put = write(in, bytes.data() + at, bytes.size() - at);
      if (put <= 0) break;
      at += size_t(put);
    }
    close(in);
  }).detach();
  return ends[0];
}

std::unique_ptr<zkdoc::Document> OpenBytes(const std::string& bytes, std::string* why, bool pipe = false) {
  return zkdoc::Open(Feed(bytes, pipe), "doc", why);
}

TEST(Documents, KindComesFromTheContent) {
  const struct {
    std::string bytes;
    Kind kind;
  } cases[] = {
      {"%PDF-1.7\n", Kind::kPdf},
      // A PDF reader takes the header within the first kilobyte.
      {std::string(100, ' ') + "%PDF-1.4", Kind::kPdf},
      {std::string(1100, ' ') + "%PDF-1.4", Kind::kText},
      {std::string("\xFF\xD8\xFF\xE0", 4), Kind::kJpeg},
      {std::string("\x89PNG\r\n\x1A\n", 8), Kind::kPng},
      {std::string("\x89PNG\r\n", 6), Kind::kUnknown},
      {"RaS2", Kind::kPwgRaster},
      {std::string("UNIRAST\0", 8), Kind::kUrf},
      {"UNIRAST", Kind::kText},
      {"plain words\n", Kind::kText},
      {"caf\xC3\xA9", Kind::kText},
      // A character cut by the end of what was read may go on after it.
      {"caf\xC3", Kind::kText},
      {"caf\xE9 au lait", Kind::kUnknown},
      {"over\xC0\xAF", Kind::kUnknown},
      {"surrogate \xED\xA0\x80", Kind::kUnknown},
      {std::string("nul\0byte", 8), Kind::kUnknown},
      {"", Kind::kUnknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zkdoc::Sniff(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.kind)
        << "'" << c.bytes.substr(0, 20) << "' is " << zkdoc::KindName(c.kind);
  }
  EXPECT_STREQ(zkdoc::KindName(Kind::kUrf), "Apple raster");
  EXPECT_STREQ(zkdoc::KindName(Kind::kPwgRaster), "PWG raster");
}

// Each picture is one page of its own size: pixels at its resolution, or a
// point a pixel when it says none; from a file or a pipe alike.
TEST(Documents, PicturesArePagesOfTheirOwnSize) {
  const zktest::Picture at150 = zktest::Picture::Marked(300, 150, 150);
  const zktest::Picture none = zktest::Picture::Marked(144, 72, 0);
  const struct {
    std::string bytes;
    Kind kind;
    double width, height;
  } cases[] = {
      {zktest::PngFile(at150), Kind::kPng, 144, 72},
      {zktest::PngFile(none), Kind::kPng, 144, 72},
      {zktest::JpegFile(at150), Kind::kJpeg, 144, 72},
      {zktest::JpegFile(at150, true), Kind::kJpeg, 144, 72},
      {zktest::JpegFile(none), Kind::kJpeg, 144, 72},
  };
  for (const auto& c : cases) {
    for (const bool pipe : {false, true}) {
      std::string why;
      auto document = OpenBytes(c.bytes, &why, pipe);
      ASSERT_TRUE(document) << why;
      EXPECT_EQ(document->DocumentKind(), c.kind);
      EXPECT_EQ(document->Pages(), 1);
      zkdoc::PageInfo page;
      ASSERT_TRUE(document->Next(&page, &why)) << why;
      EXPECT_NEAR(page.width, c.width, 0.5) << zkdoc::KindName(c.kind);
      EXPECT_NEAR(page.height, c.height, 0.5);
      EXPECT_FALSE(document->Next(&page, &why));
      EXPECT_EQ(why, "");
    }
  }
}

// A raster stream's pages come one after another, each of its own size;
// pages skipped are read past.
TEST(Documents, RasterStreamsArePagesOfTheirSizes) {
  const std::vector<zktest::Picture> pages = {zktest::Picture::Marked(85, 110, 10),
                                              zktest::Picture::Marked(110, 85, 10),
                                              zktest::Picture::Marked(60, 60, 20)};
  for (const bool urf : {false, true}) {
    std::string why;
    auto document = OpenBytes(zktest::RasterFile(pages, urf), &why, true);
    ASSERT_TRUE(document) << why;
    EXPECT_EQ(document->DocumentKind(), urf ? Kind::kUrf : Kind::kPwgRaster);
    zkdoc::PageInfo page;
    const double sizes[][2] = {{612, 792}, {792, 612}, {216, 216}};
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(document->Next(&page, &why)) << i << ": " << why;
      EXPECT_EQ(page.index, i);
      EXPECT_NEAR(page.width, sizes[i][0], 0.01);
      EXPECT_NEAR(page.height, sizes[i][1], 0.01);
      if (i == 1) document->Skip();
    }
    EXPECT_FALSE(document->Next(&page, &why));
    EXPECT_EQ(why, "") << (urf ? "urf" : "pwg");
  }
}

// What cannot be printed is refused with one line naming the file, and
// a page whose bytes end early fails when it is read.
TEST(Documents, BadDocumentsAreRefused) {
  const std::string png = zktest::PngFile(zktest::Picture::Marked(64, 64, 72));
  const std::string jpeg = zktest::JpegFile(zktest::Picture::Marked(64, 64, 72));
  const struct {
    std::string bytes;
    const char* says;
  } cases[] = {
      {"", "doc: the file is empty"},
      {std::string("\x01\x02\x03\x00", 4), "doc: not a PDF, JPEG, PNG, raster or text file"},
      {png.substr(0, png.size() / 2), "doc: damaged PNG"},
      {png.substr(0, 40), "doc: damaged PNG"},
      {jpeg.substr(0, 4), "doc: damaged JPEG"},
      {std::string("\xFF\xD8\xFF\xD9", 4), "doc: damaged JPEG"},
      // The stream is read as it comes: its first page is missed when read.
      {"RaS2", "the raster stream has no page"},
      // An Apple raster stream's page count is part of its start.
      {std::string("UNIRAST\0", 8), "doc: damaged raster stream"},
      {std::string("UNIRAST\0\0\0\0\0", 12), "the raster stream has no page"},
  };
  for (const auto& c : cases) {
    std::string why;
    auto document = OpenBytes(c.bytes, &why);
    std::string nextWhy;
    zkdoc::PageInfo page;
    if (document) document->Next(&page, &nextWhy);
    const std::string said = document ? nextWhy : why;
    EXPECT_EQ(said.rfind(c.says, 0), 0u) << "said '" << said << "' for " << c.says;
    EXPECT_EQ(said.find('\n'), std::string::npos) << said;
  }
  // A raster page cut short fails its drawing, not the page before.
  const std::string raster = zktest::RasterFile({zktest::Picture::Marked(20, 20, 10), zktest::Picture::Marked(20, 20, 10)});
  std::string why;
  auto document = OpenBytes(raster.substr(0, raster.size() - 5), &why);
  ASSERT_TRUE(document) << why;
  zkdoc::PageInfo page;
  ASSERT_TRUE(document->Next(&page, &why));
  document->Skip();
  ASSERT_TRUE(document->Next(&page, &why)) << why;
  EXPECT_FALSE(document->Next(&page, &why));
  EXPECT_NE(why.find("ends inside the page"), std::string::npos) << why;
}

// A raster stream whose only page, or second page, has a 32-bit field of
// its header (at offset from the header's start) forged.
std::string ForgedRaster(bool urf, bool onSecondPage, size_t at, uint32_t value) {
  const zktest::Picture page = zktest::Picture::Marked(4, 3, 10);
  std::string forged = zktest::RasterFile({page}, urf);
  const size_t start = urf ? 12 : 4;
  for (size_t i = 0; i < 4; ++i) forged[start + at + i] = static_cast<char>(value >> (24 - 8 * i));
  return onSecondPage ? zktest::RasterFile({page}, urf) + forged.substr(start) : forged;
}

// Every page of bytes, drawn, in a child whose address space cannot hold
// what libcups would allocate by a forged header: the last thing said.
std::string LastWordUnderAMemoryLimit(const std::string& bytes) {
  int ends[2];
  if (pipe(ends) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    if (!zktest::kAddressSanitizer) {
      // What the process maps now, and 256 MB more.
      long pages = 0;
      std::ifstream("/proc/self/statm") >> pages;
      const rlim_t limit = rlim_t(pages) * sysconf(_SC_PAGESIZE) + (256u << 20);
      const rlimit cap{limit, limit};
      setrlimit(RLIMIT_AS, &cap);
    }
    std::string why;
    auto document = OpenBytes(bytes, &why);
    zkdoc::PageInfo page;
    zkeng::Host host;
    // The rows are read whether or not this host, which has no page,
    // takes the picture.
    while (document && document->Next(&page, &why)) {
      zkdoc::Placement where;
      where.clip = RECTL{0, 0, 100, 100};
      std::string drawn;
      document->Draw(host, where, &drawn);
    }
    const ssize_t put = write(ends[1], why.data(), why.size());
    _exit(put == ssize_t(why.size()) ? 0 : 1);
  }
  close(ends[1]);
  std::string said;
  char chunk[256];
  for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) > 0;) said.append(chunk, size_t(got));
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? said : "the child failed";
}

// libcups sizes its row buffers by a page header's bytes a row as it reads
// the header: every header's sizes are checked before it does, on the
// first page and on a later one, PWG and Apple raster alike.
TEST(Documents, RasterHeadersAreCheckedBeforeLibcupsReadsThem) {
  const size_t width = offsetof(cups_page_header2_t, cupsWidth);
  const size_t rowBytes = offsetof(cups_page_header2_t, cupsBytesPerLine);
  const size_t bitsPerPixel = offsetof(cups_page_header2_t, cupsBitsPerPixel);
  const struct {
    const char* what;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"4 GB rows, first page", ForgedRaster(false, false, rowBytes, 0xFFFFFFF0),
       "page 1: the raster's rows (4294967280 bytes of 4 pixels, 24 bits a pixel) do not match its width"},
      {"4 GB rows, second page", ForgedRaster(false, true, rowBytes, 0xFFFFFFF0),
       "page 2: the raster's rows (4294967280 bytes of 4 pixels, 24 bits a pixel) do not match its width"},
      {"255 bits a pixel", ForgedRaster(false, true, bitsPerPixel, 255), "page 2: the raster's rows (12 bytes"},
      // Within the pixel limit, a row's width is capped on its own.
      {"a row of 200000 pixels", ForgedRaster(false, true, width, 200000),
       "page 2: the raster page is 200000 pixels wide, more than the 131072 printed in a row"},
      // Apple raster's header holds no row size: libcups works it out from
      // the width, at byte 12.
      {"Apple raster, 2 G pixels a row", ForgedRaster(true, true, 12, 0x7FFFFFFF),
       "page 2: the raster page is 2147483647 x 3 pixels, more than the"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string said = LastWordUnderAMemoryLimit(c.bytes);
    EXPECT_EQ(said.rfind(c.says, 0), 0u) << said;
  }
}

// A picture claiming more pixels than a page prints is refused before any
// is allocated.
TEST(Documents, HugePicturesAreRefused) {
  const uint64_t limit = zkdoc::PixelLimit();
  zkdoc::SetPixelLimit(1000);
  std::string why;
  EXPECT_FALSE(OpenBytes(zktest::PngFile(zktest::Picture::Marked(40, 30, 72)), &why));
  EXPECT_NE(why.find("40 x 30 pixels"), std::string::npos) << why;
  EXPECT_FALSE(OpenBytes(zktest::JpegFile(zktest::Picture::Marked(40, 30, 72)), &why));
  EXPECT_NE(why.find("40 x 30 pixels"), std::string::npos) << why;
  zkdoc::SetPixelLimit(limit);
}

}  // namespace documents_test
}  // namespace
