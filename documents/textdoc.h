// Plain text as a document (see Document::SetDevice).
#pragma once

#include <memory>

#include "documents/document.h"
#include "documents/input.h"

namespace zkdoc {

std::unique_ptr<Document> OpenText(std::unique_ptr<Input> input);

}  // namespace zkdoc
