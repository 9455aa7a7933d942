// PCL 5 jobs of the test page, one and three pages, rendered by the
// interpreter a printer would use and compared with the PostScript job
// through Ghostscript (tests/support/rendermatrix.cpp holds the documents
// and the known differences).
#include <gtest/gtest.h>

#include "support/rendermatrix.h"

namespace {
namespace rendertestpage_test {

class Pcl5RenderTestPage : public ::testing::TestWithParam<zktest::MatrixRow> {};

TEST_P(Pcl5RenderTestPage, PrintsLikeItsReference) { zktest::CheckMatrixRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Matrix, Pcl5RenderTestPage, ::testing::ValuesIn(zktest::MatrixRows("pcl5", "testpage")),
                         [](const ::testing::TestParamInfo<zktest::MatrixRow>& info) { return info.param.Name(); });

// The pattern brush's tile at the job's resolution, dot for dot.
class Pcl5RenderTile : public ::testing::TestWithParam<zktest::MatrixRow> {};

TEST_P(Pcl5RenderTile, PrintsItsDotsAsItsReference) { zktest::CheckTileRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Tile, Pcl5RenderTile, ::testing::ValuesIn(zktest::TileRows("pcl5")),
                         [](const ::testing::TestParamInfo<zktest::MatrixRow>& info) { return info.param.Name(); });

// A shrunk page's hatches in whole device dots, as every back end prints
// them.
TEST(Pcl5RenderNupHatch, RepeatsInWholeDotsAt16UpDraft) { zktest::CheckNupHatchPeriod("pcl5"); }

// Dash patterns print their lengths.
TEST(Pcl5RenderDashes, StepTheirPatternsLengthsWithinADot) { zktest::CheckTestPageDashes("pcl5"); }

}  // namespace rendertestpage_test
}  // namespace
