// PostScript jobs on every paper of the model, two of them turned,
// rendered by Ghostscript and compared with the PCL 5 job through the
// interpreter a printer would use (tests/support/rendermatrix.cpp holds
// the documents and the known differences).
#include <gtest/gtest.h>

#include "support/rendermatrix.h"

namespace {
namespace renderpaper_test {

class PostScriptRenderPaper : public ::testing::TestWithParam<zktest::MatrixRow> {};

TEST_P(PostScriptRenderPaper, PrintsLikeItsReference) { zktest::CheckMatrixRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Matrix, PostScriptRenderPaper, ::testing::ValuesIn(zktest::MatrixRows("ps", "paper")),
                         [](const ::testing::TestParamInfo<zktest::MatrixRow>& info) { return info.param.Name(); });

}  // namespace renderpaper_test
}  // namespace
