// PCL XL jobs at draft and best quality: draft pages rendered at 300
// dpi and compared with the reference's draft job and with the same job at
// normal quality; best jobs compared with normal's
// (tests/support/rendermatrix.cpp holds the documents).
#include <gtest/gtest.h>

#include "support/rendermatrix.h"

namespace {
namespace renderquality_test {

class PclXlRenderQuality : public ::testing::TestWithParam<zktest::MatrixRow> {};

TEST_P(PclXlRenderQuality, PrintsLikeItsReference) { zktest::CheckMatrixRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Draft, PclXlRenderQuality, ::testing::ValuesIn(zktest::QualityRows("pclxl", "draft")),
                         [](const ::testing::TestParamInfo<zktest::MatrixRow>& info) { return info.param.Name(); });
INSTANTIATE_TEST_SUITE_P(Best, PclXlRenderQuality, ::testing::ValuesIn(zktest::QualityRows("pclxl", "best")),
                         [](const ::testing::TestParamInfo<zktest::MatrixRow>& info) { return info.param.Name(); });

}  // namespace renderquality_test
}  // namespace
