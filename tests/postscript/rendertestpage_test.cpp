// PostScript jobs of the test page, one and three pages, rendered by the
// interpreter a printer would use and compared with its vector job, and the
// vector job with the PCL 5 raster-text job (tests/support/rendermatrix.cpp
// holds the documents and the known differences).
#include <gtest/gtest.h>

#include "support/rendermatrix.h"

namespace {
namespace rendertestpage_test {

class PostScriptRenderTestPage : public ::testing::TestWithParam<zktest::MatrixRow> {};

TEST_P(PostScriptRenderTestPage, PrintsLikeItsReference) { zktest::CheckMatrixRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Matrix, PostScriptRenderTestPage, ::testing::ValuesIn(zktest::MatrixRows("ps", "testpage")),
                         [](const ::testing::TestParamInfo<zktest::MatrixRow>& info) { return info.param.Name(); });

// The pattern brush's tile at the job's resolution, dot for dot.
class PostScriptRenderTile : public ::testing::TestWithParam<zktest::MatrixRow> {};

TEST_P(PostScriptRenderTile, PrintsItsDotsAsItsReference) { zktest::CheckTileRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Tile, PostScriptRenderTile, ::testing::ValuesIn(zktest::TileRows("ps")),
                         [](const ::testing::TestParamInfo<zktest::MatrixRow>& info) { return info.param.Name(); });

// A shrunk page's hatches in whole device dots, as every back end prints
// them.
TEST(PostScriptRenderNupHatch, RepeatsInWholeDotsAt16UpDraft) { zktest::CheckNupHatchPeriod("ps"); }

// Dash patterns print their lengths.
TEST(PostScriptRenderDashes, StepTheirPatternsLengthsWithinADot) { zktest::CheckTestPageDashes("ps"); }

// Simulated bold on a shrunk page weighs alike in every letter.
TEST(PostScriptRenderMadeBold, ThickensEveryLetterAlikeAt16Up) { zktest::CheckMadeBoldEvenly("ps"); }

}  // namespace rendertestpage_test
}  // namespace
