// PCL 5 jobs of pages on a sheet (2, 4, 16, with and without borders) and
// booklets, rendered by the interpreter a printer would use and compared
// with the PostScript job through Ghostscript
// (tests/support/rendermatrix.cpp holds the documents and the known
// differences).
#include <gtest/gtest.h>

#include "support/rendermatrix.h"

namespace {
namespace rendernup_test {

class Pcl5RenderNup : public ::testing::TestWithParam<zktest::MatrixRow> {};

TEST_P(Pcl5RenderNup, PrintsLikeItsReference) { zktest::CheckMatrixRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Matrix, Pcl5RenderNup, ::testing::ValuesIn(zktest::MatrixRows("pcl5", "nup")),
                         [](const ::testing::TestParamInfo<zktest::MatrixRow>& info) { return info.param.Name(); });

}  // namespace rendernup_test
}  // namespace
