// PDF documents, read and drawn by poppler's output-device interface.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "documents/document.h"

namespace zkdoc {

// A PDF from an open file (the document owns fd); null with why when it is
// damaged, encrypted, empty or otherwise cannot be printed.
std::unique_ptr<Document> OpenPdf(int fd, const std::string& name, std::string* why);

// The documents keep their fonts' files decoded between pages within a
// budget of bytes, the least recently drawn going back to the file beyond
// it (a file larger than the budget is not kept). Sets the budget from
// now on and answers the most bytes a document kept at a page's start
// since the last call.
constexpr size_t kFontFileBudget = size_t{8} << 20;
size_t SetPdfFontFileBudget(size_t bytes);

// The embedded faces a document prints as the engine's private fonts keep
// their bytes within a budget, the least recently drawn letting go of them
// between pages (read from the document again when drawn again). Sets the
// budget and answers the most bytes a document kept after a page since
// the last call.
constexpr size_t kPrivateFontBudget = size_t{256} << 10;
size_t SetPdfPrivateFontBudget(size_t bytes);

// An area the engine cannot draw is rendered by poppler (flattened) in
// strips of rows, each within this many bytes of poppler's bitmap (4 a
// pixel: its colours and alpha) unless that took more than 16 strips, and
// drawn in its place, so that a large area is not held whole. Sets the
// bound and answers the one before.
constexpr size_t kFlattenedStripBytes = size_t{2} << 20;
size_t SetPdfFlattenedStripBytes(size_t bytes);

}  // namespace zkdoc
