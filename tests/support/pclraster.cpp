/*
 * Replays a reading's raster commands into images of unpacked rows, palettes and user patterns.
 * Widths, palette, method and cursor are kept as running state; "*rA" copies them into a new
 * image, "*bW" adds rows and "*rC" files the image. A seed row, the last row decoded, links the
 * row methods, since a delta row is built on it. The first error is kept with its offset and
 * decoding goes on.
 */
#include "support/pclraster.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "harness/pcl5dec.h"

namespace zktest {

// This sets the row length in DecodeRaster as well as how pixels are read, so both have to agree
// on it. Ids not listed count as 1 bit a pixel.
int32_t PclPaletteBits(int32_t palette) {
  switch (palette) {
    case 4:
    case 7:
      return 1;
    case 5:
    case 8:
      return 4;
    case 6:
    case 9:
      return 8;
    case 1:
    case 2:
    case 3:
      return 24;
    default:
      return 1;
  }
}

namespace {

// A row kept as a copy of row, in one of the spare rows when there is one.
// Copied through memcpy: under the address sanitizer a vector's copy goes
// through its byte-by-byte memmove, which took much of the time of decoding
// a page's bands.
void KeepRow(PclRows& rows, const std::vector<uint8_t>& row, PclRows& spare) {
  if (spare.empty()) {
    rows.emplace_back(row.size());
  } else {
    rows.push_back(std::move(spare.back()));
    spare.pop_back();
    // A spare row may have had another length. Its old bytes need no clearing, as the copy below
    // overwrites the whole row.
    rows.back().resize(row.size());
  }
  if (!row.empty()) std::memcpy(rows.back().data(), row.data(), row.size());
}

int32_t Big16(const std::vector<uint8_t>& d, size_t at) {
  return at + 1 < d.size() ? (d[at] << 8 | d[at + 1]) : 0;
}

// Format 20 is 1 bit a pixel with a 12-byte header; others take the depth from byte 2 after an
// 8-byte header. 8 bits, width 10 and height 2 need 8 + 20 = 28 bytes, and any other size is
// refused with the fields already filled but no rows.
bool DecodePattern(const std::vector<uint8_t>& d, PclPattern& p) {
  if (d.size() < 8) return false;
  p.format = d[0];
  p.bits = p.format == 20 ? 1 : d[2];
  p.height = Big16(d, 4);
  p.width = Big16(d, 6);
  const size_t header = p.format == 20 ? 12 : 8;
  const size_t rowBytes = (size_t(p.bits) * size_t(p.width) + 7) / 8;
  if (d.size() != header + rowBytes * size_t(p.height)) return false;
  for (int32_t r = 0; r < p.height; ++r) {
    const auto* at = d.data() + header + rowBytes * size_t(r);
    p.rows.emplace_back(at, at + rowBytes);
  }
  return true;
}

}  // namespace

PclRaster DecodeRaster(const PclReading& reading) {
  PclRaster out;
  DecodeRaster(reading, out);
  return out;
}

void DecodeRaster(const PclReading& reading, PclRaster& out) {
  // The rows out held are written over: a page's bands are a hundred
  // megabytes, whose fresh memory costs more than decoding them.
  PclRows spare;
  // The rows have to be moved out before out is reset below, which would free their memory.
  for (PclRasterImage& image : out.images) {
    for (std::vector<uint8_t>& row : image.rows) spare.push_back(std::move(row));
  }
  out = PclRaster();
  int32_t width = 0, height = -1, method = 0, palette = 0, patternId = 0;
  int32_t a = 0, b = 0, c = 0;
  int32_t x = 0, y = 0;
  bool scales = false;
  double scaledWidth = 0, scaledHeight = 0;
  bool inImage = false;
  PclRasterImage image;
  std::vector<uint8_t> seed;
  auto fail = [&](const std::string& why, const PclCommand& cmd) {
    if (out.error.empty()) out.error = why + " at " + std::to_string(cmd.offset);
  };
  for (const PclCommand& cmd : reading.commands) {
    const std::string name = cmd.Name();
    const int32_t v = cmd.Integer();
    if (name == "*pX") {
      x = cmd.HasSign() ? x + v : v;
    } else if (name == "*pY") {
      y = cmd.HasSign() ? y + v : v;
    } else if (name == "&pS") {
      palette = v;
    } else if (name == "*vA") {
      a = v;
    } else if (name == "*vB") {
      b = v;
    } else if (name == "*vC") {
      c = v;
    } else if (name == "*vI") {
      // Filed under the palette selected at this moment. Each component keeps only its low 8 bits.
      out.palettes[palette][v] = {uint8_t(a), uint8_t(b), uint8_t(c)};
      ++out.entriesProgrammed;
    } else if (name == "*rF") {
      ++out.presentations;
    } else if (name == "*rS") {
      width = v;
    } else if (name == "*rT") {
      height = v;
    } else if (name == "*tH" || name == "*tV") {
      // Either command marks the next image as scaled by the printer; the mark lasts until "*rC",
      // the sizes until they are set again.
      scales = true;
      (name == "*tH" ? scaledWidth : scaledHeight) = std::strtod(cmd.value.c_str(), nullptr);
    } else if (name == "*tR") {
      out.resolution = v;
    } else if (name == "*bM") {
      method = v;
    } else if (name == "*rA") {
      inImage = true;
      // An image still open is dropped here. The settings are copied, so later changes affect only
      // the next image, except the method, which is read at each block.
      image = PclRasterImage();
      image.width = width;
      image.height = height;
      image.palette = palette;
      image.startMode = v;
      image.x = x;
      image.y = y;
      image.printerScales = scales;
      image.resolution = out.resolution;
      image.scaledWidth = scaledWidth;
      image.scaledHeight = scaledHeight;
      // Rounded up to whole bytes: 13 pixels of 4 bits take 7. Starting at zero gives a first
      // delta row a blank row to build on.
      seed.assign((size_t(PclPaletteBits(palette)) * size_t(width) + 7) / 8, 0);
    } else if (name == "*bW") {
      if (!inImage) {
        fail("raster data outside an image", cmd);
        continue;
      }
      image.method = method;
      ++image.blocks;
      const uint8_t* data = cmd.data.data();
      const size_t size = cmd.data.size();
      switch (method) {
        case 0: {
          // Short data leaves zeros at the end of the row and long data is cut. The seed takes the
          // row too, so a delta row may follow.
          std::fill(seed.begin(), seed.end(), uint8_t{0});
          if (size && !seed.empty()) std::memcpy(seed.data(), data, std::min(size, seed.size()));
          KeepRow(image.rows, seed, spare);
          break;
        }
        case 2: {
          std::vector<uint8_t> row;
          if (!DecodePackBits(data, size, row)) fail("bad PackBits row", cmd);
          // Brought to the image's row length, so that the copy into the seed stays within both.
          row.resize(seed.size(), 0);
          if (!seed.empty()) std::memcpy(seed.data(), row.data(), seed.size());
          image.rows.push_back(std::move(row));
          break;
        }
        case 3:
          // The seed is changed in place and is itself the new row, so it is copied, not moved. A
          // bad row is kept too, which holds the later rows at their height.
          if (!DecodeDeltaRow(data, size, seed)) fail("bad delta row", cmd);
          KeepRow(image.rows, seed, spare);
          break;
        case 5:
          // One block can hold many rows, so the decoder gets the image's row list itself.
          if (!DecodeAdaptive(data, size, seed, image.rows)) fail("bad adaptive block", cmd);
          // Each block stands alone.
          std::fill(seed.begin(), seed.end(), uint8_t{0});
          break;
        default:
          fail("unknown raster method", cmd);
      }
    } else if (name == "*rC") {
      // Only a closed image reaches out; one still open when the commands end is left out.
      if (inImage) out.images.push_back(std::move(image));
      inImage = false;
      scales = false;
    } else if (name == "*cG") {
      patternId = v;
    } else if (name == "*cW") {
      PclPattern p;
      p.id = patternId;
      // A pattern that fails to decode is still added, with its id and without rows.
      if (!DecodePattern(cmd.data, p)) fail("bad user pattern", cmd);
      out.patterns.push_back(p);
    }
  }
}

}  // namespace zktest
