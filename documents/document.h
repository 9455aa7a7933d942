// Documents a person prints: a file read from its content (PDF, JPEG, PNG,
// PWG and Apple raster, plain text) and drawn page by page on the engine
// host of a printer context, as an application draws it. Neither zkprint
// nor the printer application knows a format; this layer knows no IPP.
//
//   std::string why;
//   auto doc = zkdoc::Open(fd, "report.pdf", &why);      // null: why says
//   for (int i = 0; doc->Next(&page, &why); ++i) {        // in order
//     ... choose paper and placement from page.size ...
//     host.StartPage();
//     doc->Draw(host, placement, &why);                   // false fails the job
//     host.EndPage();
//   }
//
// Every reader here takes untrusted bytes: a malformed file is refused
// with one line saying what is wrong, never a crash or an endless loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/enghost.h"
#include "platform/engine/engfont.h"

namespace zkdoc {

enum class Kind { kUnknown, kPdf, kJpeg, kPng, kPwgRaster, kUrf, kText };

// The kind of a document from its first bytes (its name is not looked at).
// Text is UTF-8 without NUL bytes in what was given; anything else unknown.
Kind Sniff(const uint8_t* bytes, size_t size);
// "PDF", "JPEG", "PNG", "PWG raster", "Apple raster", "text", "unknown".
const char* KindName(Kind kind);

// One page as the reader sees it, before it is placed on paper.
struct PageInfo {
  int index = 0;          // from 0, in document order
  double width = 0;       // points, as the page is seen (after /Rotate and
  double height = 0;      // the crop box); landscape when width > height
  int resolution = 0;     // a raster page's own dots an inch (0: vector)
};

// Where a page goes on the device's page: device pixel (x, y) =
// (originX + scale * u, originY + scale * v) for a point (u, v) of the page
// as seen, in points from its top-left corner, y down. Drawing stays inside
// clip (device pixels, right and bottom exclusive).
struct Placement {
  double scale = 1;
  double originX = 0;
  double originY = 0;
  RECTL clip{};
  SIZEL resolution{600, 600};  // the device's dots an inch
  bool mono = false;           // the job prints in greys
};

// How plain text is set: it is laid out on the device's own page.
struct TextStyle {
  std::u16string family = u"DejaVu Sans Mono";
  double points = 10;
};

class Document {
 public:
  virtual ~Document() = default;
  virtual Kind DocumentKind() const = 0;
  // The number of pages, or -1 where it is known only at the end (a text
  // or raster stream read as it comes).
  virtual int Pages() const = 0;
  // Moves to the next page: true with its info; false at the end (why
  // empty) or when the page cannot be read (why says so, with the page).
  virtual bool Next(PageInfo* page, std::string* why) = 0;
  // Skips the current page without drawing it (page ranges).
  virtual void Skip() {}
  // Draws the current page on the host's open page; false (why set) when it
  // cannot be drawn: the job fails, nothing is printed blank.
  virtual bool Draw(zkeng::Host& host, const Placement& where, std::string* why) = 0;
  // Text has no page size of its own: it is laid out on host's printable
  // area (its pages are the device's page, drawn where the layout put them,
  // whatever the placement), and needs the host before the first Next.
  // Other kinds do without.
  virtual void SetDevice(zkeng::Host& host, const TextStyle& style) {
    (void)host;
    (void)style;
  }
};

// Reads a document from an open file (a regular file, or a pipe read as it
// comes, where the format allows; the document owns fd from then on); name
// is how messages show it. Null with why ("NAME: not a PDF, JPEG, PNG,
// raster or text file", "NAME: damaged PDF: ...") when it cannot be
// printed; why always starts with the name.
std::unique_ptr<Document> Open(int fd, const std::string& name, std::string* why);

}  // namespace zkdoc
