// PostScript jobs of scaling, another paper, landscape, watermark, reverse
// order, copies and manual duplex, rendered by the interpreter a printer
// would use and compared with its vector job, and the vector job with the
// PCL 5 raster-text job (tests/support/rendermatrix.cpp holds the documents
// and the known differences).
#include <gtest/gtest.h>

#include "support/rendermatrix.h"

namespace {
namespace renderlayout_test {

class PostScriptRenderLayout : public ::testing::TestWithParam<zktest::MatrixRow> {};

TEST_P(PostScriptRenderLayout, PrintsLikeItsReference) { zktest::CheckMatrixRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Matrix, PostScriptRenderLayout, ::testing::ValuesIn(zktest::MatrixRows("ps", "layout")),
                         [](const ::testing::TestParamInfo<zktest::MatrixRow>& info) { return info.param.Name(); });

}  // namespace renderlayout_test
}  // namespace
