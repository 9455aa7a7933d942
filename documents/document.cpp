/*
 * Finds out what a file is from its first bytes and hands it to the matching reader. Open peeks at
 * the input, Sniff names the kind, and the kind decides how the rest is read: a PDF gets a rewound
 * descriptor, a picture is loaded whole into memory, and raster and text take over the input
 * itself. Failures come back as null, with a message that starts with the file's name.
 */
#include "documents/document.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "documents/imagedoc.h"
#include "documents/input.h"
#include "documents/pdfdoc.h"
#include "documents/textdoc.h"

namespace zkdoc {

namespace {

// The bytes read to find a document's kind.
constexpr size_t kSniffBytes = 4096;
// The most a picture file may take in memory.
constexpr size_t kMaxPictureBytes = size_t(256) << 20;

// The size is tested first, so input shorter than the magic is no match and is not read past its
// end.
bool StartsWith(const uint8_t* bytes, size_t size, const char* magic, size_t length) {
  return size >= length && std::memcmp(bytes, magic, length) == 0;
}

// UTF-8 without NUL bytes; a sequence cut by the end of what was given
// counts, as the rest of it may follow.
bool IsText(const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size;) {
    const uint8_t b = bytes[i];
    if (b == 0) return false;
    // The lead byte gives the sequence length: E2 82 AC has n = 3, and i moves on by 3. Bytes 80
    // to C1 and F5 to FF start no valid sequence and give 0.
    const size_t n = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3
                                : (b >= 0xF0 && b <= 0xF4)   ? 4
                                                             : 0;
    if (n == 0) return false;
    for (size_t k = 1; k < n; ++k) {
      // With E2 82 as the last two bytes, k = 2 runs off the end and the input still counts as
      // text.
      if (i + k >= size) return true;
      const uint8_t t = bytes[i + k];
      if ((t & 0xC0) != 0x80) return false;
      // The shortest form only, and no surrogates or values past U+10FFFF.
      if (k == 1 && ((b == 0xE0 && t < 0xA0) || (b == 0xED && t >= 0xA0) || (b == 0xF0 && t < 0x90) ||
                     (b == 0xF4 && t >= 0x90))) {
        return false;
      }
    }
    i += n;
  }
  return true;
}

}  // namespace

// The order matters: "RaS2" is also valid UTF-8, so the text test must come last.
Kind Sniff(const uint8_t* bytes, size_t size) {
  if (size == 0 || !bytes) return Kind::kUnknown;
  // A PDF reader takes the header anywhere in the first kilobyte.
  const size_t pdfWindow = size < 1024 ? size : 1024;
  // The last start tried in a full window is 1019. Adding 5 to i, instead of taking it from the
  // unsigned size, keeps inputs under 5 bytes from wrapping around.
  for (size_t i = 0; i + 5 <= pdfWindow; ++i) {
    if (std::memcmp(bytes + i, "%PDF-", 5) == 0) return Kind::kPdf;
  }
  if (StartsWith(bytes, size, "\xFF\xD8\xFF", 3)) return Kind::kJpeg;
  if (StartsWith(bytes, size, "\x89PNG\r\n\x1A\n", 8)) return Kind::kPng;
  if (StartsWith(bytes, size, "RaS2", 4)) return Kind::kPwgRaster;
  // The eighth byte compared is the literal's closing NUL, which is part of the magic.
  if (StartsWith(bytes, size, "UNIRAST", 8)) return Kind::kUrf;
  return IsText(bytes, size) ? Kind::kText : Kind::kUnknown;
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kPdf: return "PDF";
    case Kind::kJpeg: return "JPEG";
    case Kind::kPng: return "PNG";
    case Kind::kPwgRaster: return "PWG raster";
    case Kind::kUrf: return "Apple raster";
    case Kind::kText: return "text";
    case Kind::kUnknown: break;
  }
  return "unknown";
}

std::unique_ptr<Document> Open(int fd, const std::string& name, std::string* why) {
  std::string reason;
  // Readers write to the local reason, so they have a string to fill even when the caller passes a
  // null why.
  const auto refuse = [&](const std::string& what) -> std::unique_ptr<Document> {
    if (why) *why = name + ": " + what;
    return nullptr;
  };
  auto input = std::make_unique<Input>(fd);
  if (!input->Peek(kSniffBytes)) return refuse(std::string("cannot be read: ") + std::strerror(errno));
  // Use head only before input is reset or moved in the switch below.
  const std::vector<uint8_t>& head = input->Head();
  if (head.empty()) return refuse("the file is empty");
  const Kind kind = Sniff(head.data(), head.size());
  std::unique_ptr<Document> document;
  switch (kind) {
    case Kind::kPdf: {
      const int whole = input->Rewound(&reason);
      if (whole < 0) return refuse(reason);
      input.reset();
      // A message that already starts with the name is passed on as it is; refuse would put the
      // name in front twice.
      document = OpenPdf(whole, name, &reason);
      // Every message starts with the file's name, whoever wrote it.
      if (!document && reason.rfind(name + ":", 0) == 0) {
        if (why) *why = reason;
        return nullptr;
      }
      break;
    }
    case Kind::kJpeg:
    case Kind::kPng: {
      std::vector<uint8_t> bytes;
      // The limit is 256 MiB, or 268435456 bytes; the reader's reason completes the sentence begun
      // here.
      if (!input->ReadAll(bytes, kMaxPictureBytes, &reason)) return refuse("the picture " + reason);
      input.reset();
      document = kind == Kind::kJpeg ? OpenJpeg(bytes, &reason) : OpenPng(bytes, &reason);
      break;
    }
    case Kind::kPwgRaster:
    case Kind::kUrf: document = OpenRaster(std::move(input), kind, &reason); break;
    case Kind::kText: document = OpenText(std::move(input)); break;
    case Kind::kUnknown: return refuse("not a PDF, JPEG, PNG, raster or text file");
  }
  if (!document) return refuse(reason);
  return document;
}

}  // namespace zkdoc
