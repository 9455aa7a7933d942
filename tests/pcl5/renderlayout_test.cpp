// PCL 5 jobs of scaling, another paper, landscape, watermark, reverse order,
// copies and manual duplex, rendered by the interpreter a printer would use
// and compared with the PostScript job through Ghostscript
// (tests/support/rendermatrix.cpp holds the documents and the known
// differences).
#include <gtest/gtest.h>

#include "support/rendermatrix.h"

namespace {
namespace renderlayout_test {

class Pcl5RenderLayout : public ::testing::TestWithParam<zktest::MatrixRow> {};

TEST_P(Pcl5RenderLayout, PrintsLikeItsReference) { zktest::CheckMatrixRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Matrix, Pcl5RenderLayout, ::testing::ValuesIn(zktest::MatrixRows("pcl5", "layout")),
                         [](const ::testing::TestParamInfo<zktest::MatrixRow>& info) { return info.param.Name(); });

}  // namespace renderlayout_test
}  // namespace
