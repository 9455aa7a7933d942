// PostScript jobs of PDF documents, the test corpus and real documents from
// Debian's packages (scripts/docs), printed through zkprint in every
// graphics mode, colour and black and white, normal and draft, and
// compared with poppler's rendering of the same pages
// (tests/support/rendermatrix.cpp holds the documents and their pages).
#include <gtest/gtest.h>

#include "support/rendermatrix.h"

namespace {
namespace renderdocument_test {

class PostScriptRenderDocument : public ::testing::TestWithParam<zktest::MatrixRow> {};

TEST_P(PostScriptRenderDocument, PrintsLikePopplersRendering) { zktest::CheckMatrixRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Matrix, PostScriptRenderDocument, ::testing::ValuesIn(zktest::MatrixRows("ps", "document")),
                         [](const ::testing::TestParamInfo<zktest::MatrixRow>& info) { return info.param.Name(); });

}  // namespace renderdocument_test
}  // namespace
