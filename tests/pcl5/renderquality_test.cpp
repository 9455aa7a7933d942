// PCL 5 jobs at draft and best quality: draft pages rendered at 300
// dpi and compared with the reference's draft job and with the same job at
// normal quality; best jobs compared with normal's
// (tests/support/rendermatrix.cpp holds the documents).
#include <gtest/gtest.h>

#include "support/rendermatrix.h"

namespace {
namespace renderquality_test {

class Pcl5RenderQuality : public ::testing::TestWithParam<zktest::MatrixRow> {};

TEST_P(Pcl5RenderQuality, PrintsLikeItsReference) { zktest::CheckMatrixRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Draft, Pcl5RenderQuality, ::testing::ValuesIn(zktest::QualityRows("pcl5", "draft")),
                         [](const ::testing::TestParamInfo<zktest::MatrixRow>& info) { return info.param.Name(); });
INSTANTIATE_TEST_SUITE_P(Best, Pcl5RenderQuality, ::testing::ValuesIn(zktest::QualityRows("pcl5", "best")),
                         [](const ::testing::TestParamInfo<zktest::MatrixRow>& info) { return info.param.Name(); });

}  // namespace renderquality_test
}  // namespace
