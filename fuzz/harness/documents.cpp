// Documents of every kind but PDF (which has a target of its own) read from
// the input as from a file.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "documents/document.h"
#include "documents/imagedoc.h"
#include "harness/harness.h"

ZkFuzzOutcome ZkFuzzDocuments(const uint8_t* data, size_t size) {
  // Pictures claim any size: pages of 65536 pixels are enough to read, and
  // keep the runs quick.
  zkdoc::SetPixelLimit(1 << 16);
  const zkdoc::Kind kind = zkdoc::Sniff(data, size);
  if (kind == zkdoc::Kind::kPdf) return kZkRefused;
  const int fd = memfd_create("fuzzdoc", MFD_CLOEXEC);
  zkfuzz::Check(fd >= 0);
  zkfuzz::Check(size == 0 || write(fd, data, size) == static_cast<ssize_t>(size));
  lseek(fd, 0, SEEK_SET);
  std::string why;
  std::unique_ptr<zkdoc::Document> document = zkdoc::Open(fd, "input", &why);
  if (!document) {
    // Refused with one line naming the input.
    zkfuzz::Check(why.rfind("input: ", 0) == 0 && why.find('\n') == std::string::npos);
    return kZkRefused;
  }
  zkfuzz::Check(document->DocumentKind() == kind);
  zkeng::Host host;
  zkdoc::PageInfo page;
  for (int i = 0; document->Next(&page, &why); ++i) {
    zkfuzz::Check(page.index == i && std::isfinite(page.width) && std::isfinite(page.height) && page.width > 0 &&
                  page.height > 0);
    if (i % 2) {
      document->Skip();
    } else {
      zkdoc::Placement where;
      where.clip = RECTL{0, 0, 100, 100};
      document->Draw(host, where, &why);
    }
  }
  return kZkRoundTripped;
}
