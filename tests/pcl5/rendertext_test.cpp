// PCL 5 jobs of text files in many scripts, with tabs, a form feed and 5,000
// distinct glyphs, rendered by the interpreter a printer would use and
// compared with the PostScript job through Ghostscript
// (tests/support/rendermatrix.cpp holds the documents and the known
// differences).
#include <gtest/gtest.h>

#include "support/rendermatrix.h"

namespace {
namespace rendertext_test {

class Pcl5RenderText : public ::testing::TestWithParam<zktest::MatrixRow> {};

TEST_P(Pcl5RenderText, PrintsLikeItsReference) { zktest::CheckMatrixRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Matrix, Pcl5RenderText, ::testing::ValuesIn(zktest::MatrixRows("pcl5", "text")),
                         [](const ::testing::TestParamInfo<zktest::MatrixRow>& info) { return info.param.Name(); });

}  // namespace rendertext_test
}  // namespace
