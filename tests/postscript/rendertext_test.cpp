// PostScript jobs of text files in many scripts, with tabs, a form feed and
// 5,000 distinct glyphs, rendered by the interpreter a printer would use and
// compared with its vector job, and the vector job with the PCL 5 raster-
// text job (tests/support/rendermatrix.cpp holds the documents and the known
// differences).
#include <gtest/gtest.h>

#include "support/rendermatrix.h"

namespace {
namespace rendertext_test {

class PostScriptRenderText : public ::testing::TestWithParam<zktest::MatrixRow> {};

TEST_P(PostScriptRenderText, PrintsLikeItsReference) { zktest::CheckMatrixRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Matrix, PostScriptRenderText, ::testing::ValuesIn(zktest::MatrixRows("ps", "text")),
                         [](const ::testing::TestParamInfo<zktest::MatrixRow>& info) { return info.param.Name(); });

}  // namespace rendertext_test
}  // namespace
