#include "documents/pdfdoc.h"

#include <unistd.h>

namespace zkdoc {

std::unique_ptr<Document> OpenPdf(int fd, const std::string& name, std::string* why) {
  if (fd >= 0) close(fd);
  if (why) *why = name + ": PDF documents cannot be printed yet";
  return nullptr;
}

}  // namespace zkdoc
