// PCL XL jobs of the test page, one and three pages, rendered by the
// interpreter a printer would use and compared with the PostScript job
// through Ghostscript (tests/support/rendermatrix.cpp holds the documents
// and the known differences).
#include <gtest/gtest.h>

#include "support/rendermatrix.h"

namespace {
namespace rendertestpage_test {

class PclXlRenderTestPage : public ::testing::TestWithParam<zktest::MatrixRow> {};

TEST_P(PclXlRenderTestPage, PrintsLikeItsReference) { zktest::CheckMatrixRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Matrix, PclXlRenderTestPage, ::testing::ValuesIn(zktest::MatrixRows("pclxl", "testpage")),
                         [](const ::testing::TestParamInfo<zktest::MatrixRow>& info) { return info.param.Name(); });

// The pattern brush's tile at the job's resolution, dot for dot.
class PclXlRenderTile : public ::testing::TestWithParam<zktest::MatrixRow> {};

TEST_P(PclXlRenderTile, PrintsItsDotsAsItsReference) { zktest::CheckTileRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Tile, PclXlRenderTile, ::testing::ValuesIn(zktest::TileRows("pclxl")),
                         [](const ::testing::TestParamInfo<zktest::MatrixRow>& info) { return info.param.Name(); });

// A shrunk page's hatches in whole device dots, as every back end prints
// them.
TEST(PclXlRenderNupHatch, RepeatsInWholeDotsAt16UpDraft) { zktest::CheckNupHatchPeriod("pclxl"); }

// Dash patterns print their lengths.
TEST(PclXlRenderDashes, StepTheirPatternsLengthsWithinADot) { zktest::CheckTestPageDashes("pclxl"); }

// Simulated bold on a shrunk page weighs alike in every letter.
TEST(PclXlRenderMadeBold, ThickensEveryLetterAlikeAt16Up) { zktest::CheckMadeBoldEvenly("pclxl"); }

}  // namespace rendertestpage_test
}  // namespace
