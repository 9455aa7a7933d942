// PCL 5 jobs on every paper of the model, two of them turned, rendered by
// the interpreter a printer would use and compared with the PostScript
// job through Ghostscript (tests/support/rendermatrix.cpp holds the
// documents and the known differences).
#include <gtest/gtest.h>

#include "support/rendermatrix.h"

namespace {
namespace renderpaper_test {

class Pcl5RenderPaper : public ::testing::TestWithParam<zktest::MatrixRow> {};

TEST_P(Pcl5RenderPaper, PrintsLikeItsReference) { zktest::CheckMatrixRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Matrix, Pcl5RenderPaper, ::testing::ValuesIn(zktest::MatrixRows("pcl5", "paper")),
                         [](const ::testing::TestParamInfo<zktest::MatrixRow>& info) { return info.param.Name(); });

}  // namespace renderpaper_test
}  // namespace
