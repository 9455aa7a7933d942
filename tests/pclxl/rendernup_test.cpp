// PCL XL jobs of pages on a sheet (2, 4, 16, with and without borders) and
// booklets, rendered by the interpreter a printer would use and compared
// with the PostScript job through Ghostscript
// (tests/support/rendermatrix.cpp holds the documents and the known
// differences).
#include <gtest/gtest.h>

#include "support/rendermatrix.h"

namespace {
namespace rendernup_test {

class PclXlRenderNup : public ::testing::TestWithParam<zktest::MatrixRow> {};

TEST_P(PclXlRenderNup, PrintsLikeItsReference) { zktest::CheckMatrixRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Matrix, PclXlRenderNup, ::testing::ValuesIn(zktest::MatrixRows("pclxl", "nup")),
                         [](const ::testing::TestParamInfo<zktest::MatrixRow>& info) { return info.param.Name(); });

}  // namespace rendernup_test
}  // namespace
