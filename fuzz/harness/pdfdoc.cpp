// A PDF made of the input, opened and every page of it (the first few)
// drawn through poppler by the document layer onto a host with no device:
// the drawing calls are refused, so each page answers false, but poppler
// interprets the whole content and the layer converts every path, clip,
// image, mask and glyph it meets. A refused document says why.
#include <fontconfig/fontconfig.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define ZK_PDF_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZK_PDF_LSAN 1
#endif
#endif
#ifdef ZK_PDF_LSAN
#include <sanitizer/lsan_interface.h>
#endif

#include "documents/pdfdoc.h"
#include "harness/harness.h"
#include "rw/rwerr.h"

namespace zkfuzz {

void LoadFontconfig() {
  static const bool loaded = [] {
#ifdef ZK_PDF_LSAN
    __lsan_disable();
#endif
    const bool ok = FcInit();
#ifdef ZK_PDF_LSAN
    __lsan_enable();
#endif
    return ok;
  }();
  (void)loaded;
}

}  // namespace zkfuzz

ZkFuzzOutcome ZkFuzzPdfDocument(const uint8_t* data, size_t size) {
  zkfuzz::LoadFontconfig();
  RWClearInputErrors();
  const int fd = memfd_create("fuzzpdf", MFD_CLOEXEC);
  if (fd < 0) return kZkRefused;
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) {
      close(fd);
      return kZkRefused;
    }
    done += static_cast<size_t>(n);
  }
  lseek(fd, 0, SEEK_SET);
  std::string why;
  auto doc = zkdoc::OpenPdf(fd, "fuzzed.pdf", &why);
  if (!doc) {
    if (why.empty() || why.find('\n') != std::string::npos) __builtin_trap();
    RWReportInputError(RWEnvironmentError(why.c_str()));
    return kZkRefused;
  }
  zkeng::Host host;
  zkdoc::Placement where;
  where.scale = 0.5;
  where.clip = RECTL{0, 0, 400, 400};
  zkdoc::PageInfo page;
  for (int n = 0; n < 4 && doc->Next(&page, &why); ++n) {
    if (!(page.width > 0 && page.height > 0)) __builtin_trap();
    std::string failed;
    // Refused by the host, which has no page open.
    (void)doc->Draw(host, where, &failed);
  }
  return kZkRoundTripped;
}
