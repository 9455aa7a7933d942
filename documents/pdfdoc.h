// PDF documents, read and drawn by poppler's output-device interface.
#pragma once

#include <memory>
#include <string>

#include "documents/document.h"

namespace zkdoc {

// A PDF from an open file (the document owns fd); null with why when it is
// damaged, encrypted, empty or otherwise cannot be printed.
std::unique_ptr<Document> OpenPdf(int fd, const std::string& name, std::string* why);

}  // namespace zkdoc
