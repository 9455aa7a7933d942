// PCL XL jobs of text files in many scripts, with tabs, a form feed and
// 5,000 distinct glyphs, rendered by the interpreter a printer would use and
// compared with the PostScript job through Ghostscript
// (tests/support/rendermatrix.cpp holds the documents and the known
// differences).
#include <gtest/gtest.h>

#include "support/rendermatrix.h"

namespace {
namespace rendertext_test {

class PclXlRenderText : public ::testing::TestWithParam<zktest::MatrixRow> {};

TEST_P(PclXlRenderText, PrintsLikeItsReference) { zktest::CheckMatrixRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Matrix, PclXlRenderText, ::testing::ValuesIn(zktest::MatrixRows("pclxl", "text")),
                         [](const ::testing::TestParamInfo<zktest::MatrixRow>& info) { return info.param.Name(); });

}  // namespace rendertext_test
}  // namespace
