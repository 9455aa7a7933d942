// PCL XL jobs of scaling, another paper, landscape, watermark, reverse
// order, copies and manual duplex, rendered by the interpreter a printer
// would use and compared with the PostScript job through Ghostscript
// (tests/support/rendermatrix.cpp holds the documents and the known
// differences).
#include <gtest/gtest.h>

#include "support/rendermatrix.h"

namespace {
namespace renderlayout_test {

class PclXlRenderLayout : public ::testing::TestWithParam<zktest::MatrixRow> {};

TEST_P(PclXlRenderLayout, PrintsLikeItsReference) { zktest::CheckMatrixRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Matrix, PclXlRenderLayout, ::testing::ValuesIn(zktest::MatrixRows("pclxl", "layout")),
                         [](const ::testing::TestParamInfo<zktest::MatrixRow>& info) { return info.param.Name(); });

}  // namespace renderlayout_test
}  // namespace
