// PostScript jobs of pages on a sheet (2, 4, 16, with and without borders)
// and booklets, rendered by the interpreter a printer would use and compared
// with its vector job, and the vector job with the PCL 5 raster-text job
// (tests/support/rendermatrix.cpp holds the documents and the known
// differences).
#include <gtest/gtest.h>

#include "support/rendermatrix.h"

namespace {
namespace rendernup_test {

class PostScriptRenderNup : public ::testing::TestWithParam<zktest::MatrixRow> {};

TEST_P(PostScriptRenderNup, PrintsLikeItsReference) { zktest::CheckMatrixRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Matrix, PostScriptRenderNup, ::testing::ValuesIn(zktest::MatrixRows("ps", "nup")),
                         [](const ::testing::TestParamInfo<zktest::MatrixRow>& info) { return info.param.Name(); });

}  // namespace rendernup_test
}  // namespace
