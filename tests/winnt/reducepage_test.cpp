// The test page through the reference chain, read back from its PCL 5 job,
// draws what it draws when the reducing filter is taken out of the model:
// every run of rectangle fills paints the same colours in the same places,
// and everything else the page draws comes in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "model/refmodel.h"
#include "persist/pcomposite.h"
#include "support/pcl5reader.h"
#include "support/rendjob.h"
#include "tools/zkprint/testpage.h"

namespace {
namespace reducepage_test {

// The reference model without one filter, written over a driver data file.
bool WriteModelWithout(RWClassID filter, const std::string& path) {
  MPersistentComposite* model = zkmodel::BuildReferenceModel();
  MPersistentObject* chain = model ? model->FindByKey(zkmodel::kConfigurationRootKey) : nullptr;
  if (!chain) {
    delete model;
    return false;
  }
  MPersistentObject::DeleteIfUnheld(chain->RemoveByClassId(filter));
  const bool good = zkmodel::WriteModel(model, path) == 1;
  delete model;
  return good;
}

// A one-page job in vector graphics; what the page draws comes from draw.
template <class Draw>
std::string PrintPage(bool withoutReducing, Draw draw) {
  zktest::RenderingJob job;
  const std::vector<uint8_t> dm = job.DevMode(zktest::GraphicsSettings(1));
  EXPECT_FALSE(dm.empty());
  if (withoutReducing) {
    EXPECT_TRUE(WriteModelWithout(1112, job.Printer().Store().File("driver.zkd")));
  }
  if (!job.Open(dm)) {
    ADD_FAILURE() << job.Host().Failure();
    return {};
  }
  zkeng::Host& host = job.Host();
  EXPECT_TRUE(host.StartDoc(u"Test page")) << host.Failure();
  EXPECT_TRUE(host.StartPage()) << host.Failure();
  EXPECT_TRUE(draw(host)) << host.Failure();
  EXPECT_TRUE(host.EndPage()) << host.Failure();
  EXPECT_TRUE(host.EndDoc()) << host.Failure();
  host.Disable();
  return job.JobBytes();
}

std::string PrintTestPage(bool withoutReducing) {
  return PrintPage(withoutReducing, [](zkeng::Host& host) { return DrawTestPage(host, 1); });
}

struct Fill {
  double left, top, right, bottom;
  std::string colour;
};

// The GL/2 drawing of a job split into runs of rectangle fills ("RR",
// "RQ" from the pen's place, in the selected pen's colour) and the other
// instructions, which end a run.
struct Split {
  std::vector<std::vector<Fill>> runs;
  std::vector<std::string> others;
};

std::string Text(const zktest::GL2Instruction& i) {
  std::string text = i.mnemonic;
  for (double n : i.numbers) text += " " + std::to_string(n);
  return text + i.text;
}

Split SplitDrawing(const zktest::PclReading& reading) {
  Split split;
  for (const zktest::PclPage& page : reading.pages) {
    std::map<int, std::string> colours;
    int pen = 1;
    double x = 0, y = 0;
    std::vector<Fill> run;
    std::vector<std::string> pending;  // pen choices and moves not yet known to be a fill's
    for (const zktest::GL2Instruction& i : page.gl2) {
      const std::string& m = i.mnemonic;
      const auto& n = i.numbers;
      if (m == "SP") pen = n.empty() ? 0 : static_cast<int>(n[0]);
      if (m == "PC" && n.size() >= 4) {
        colours[static_cast<int>(n[0])] = std::to_string(n[1]) + "," + std::to_string(n[2]) + "," + std::to_string(n[3]);
      }
      if (m == "PU" && n.size() >= 2) {
        x = n[n.size() - 2];
        y = n[n.size() - 1];
      }
      if (m == "SP" || m == "PC" || m == "PU" || (m == "IW" && n.empty())) {
        pending.push_back(Text(i));
        continue;
      }
      if ((m == "RR" || m == "RQ") && n.size() >= 2) {
        run.push_back({std::min(x, x + n[0]), std::min(y, y + n[1]), std::max(x, x + n[0]), std::max(y, y + n[1]),
                       colours[pen]});
        pending.clear();
        continue;
      }
      if (!run.empty()) split.runs.push_back(run);
      run.clear();
      split.others.insert(split.others.end(), pending.begin(), pending.end());
      pending.clear();
      split.others.push_back(Text(i));
    }
    if (!run.empty()) split.runs.push_back(run);
  }
  return split;
}

// The colour each run leaves in every cell of the grid its edges make,
// comparing two runs over the edges of both. Each fill paints the cells
// whose centres lie inside it, later fills over earlier ones; a run of a
// few hundred fills makes a grid of some hundred thousand cells, so the
// colours are numbered and the cells painted fill by fill with plain
// pointers (this file is built without optimisation).
bool SamePaint(const std::vector<Fill>& a, const std::vector<Fill>& b, std::string& where) {
  std::set<double> xs, ys;
  for (const auto* run : {&a, &b}) {
    for (const Fill& f : *run) {
      xs.insert({f.left, f.right});
      ys.insert({f.top, f.bottom});
    }
  }
  const std::vector<double> vx(xs.begin(), xs.end()), vy(ys.begin(), ys.end());
  if (vx.size() < 2 || vy.size() < 2) return true;
  const size_t columns = vx.size() - 1, rows = vy.size() - 1;
  std::vector<std::string> names{"none"};
  std::map<std::string, int> ids{{"none", 0}};
  // A cell's centre lies inside a fill when the cell's edges are among or
  // between the fill's: the fill's edges are grid lines.
  auto paint = [&](const std::vector<Fill>& run) {
    std::vector<int> grid(columns * rows, 0);
    int* const cells = grid.data();
    for (const Fill& f : run) {
      const auto id = ids.emplace(f.colour, int(names.size()));
      if (id.second) names.push_back(f.colour);
      const size_t left = size_t(std::lower_bound(vx.begin(), vx.end(), f.left) - vx.begin());
      const size_t right = size_t(std::lower_bound(vx.begin(), vx.end(), f.right) - vx.begin());
      const size_t top = size_t(std::lower_bound(vy.begin(), vy.end(), f.top) - vy.begin());
      const size_t bottom = size_t(std::lower_bound(vy.begin(), vy.end(), f.bottom) - vy.begin());
      for (size_t i = left; i < right; ++i) {
        for (int *cell = cells + i * rows + top, *end = cells + i * rows + bottom; cell < end; ++cell) {
          *cell = id.first->second;
        }
      }
    }
    return grid;
  };
  const std::vector<int> pa = paint(a), pb = paint(b);
  const int* const ca = pa.data();
  const int* const cb = pb.data();
  for (size_t cell = 0; cell < columns * rows; ++cell) {
    if (ca[cell] == cb[cell]) continue;
    const size_t i = cell / rows, j = cell % rows;
    const double px = (vx[i] + vx[i + 1]) / 2, py = (vy[j] + vy[j + 1]) / 2;
    where = std::to_string(px) + ", " + std::to_string(py) + ": " + names[size_t(ca[cell])] + " against " +
            names[size_t(cb[cell])];
    return false;
  }
  return true;
}

size_t Fills(const Split& split) {
  size_t n = 0;
  for (const auto& run : split.runs) n += run.size();
  return n;
}

TEST(ReducedTestPage, OverlappingFillsThroughTheRenderingLibraryAreCut) {
  auto draw = [](zkeng::Host& host) {
    zkeng::PathSpec red, blue;
    red.Rectangle(0, 0, 400, 300);
    blue.Rectangle(100, 100, 500, 400);
    return host.FillPath(red, nullptr, zkeng::BrushSpec::Solid(0x0000FF)) &&
           host.FillPath(blue, nullptr, zkeng::BrushSpec::Solid(0xFF0000));
  };
  const zktest::PclReading reduced = zktest::ReadPcl(PrintPage(false, draw));
  const zktest::PclReading whole = zktest::ReadPcl(PrintPage(true, draw));
  ASSERT_TRUE(reduced.Ok()) << reduced.error;
  ASSERT_TRUE(whole.Ok()) << whole.error;
  const Split a = SplitDrawing(reduced), b = SplitDrawing(whole);
  ASSERT_EQ(a.runs.size(), 1u);
  ASSERT_EQ(b.runs.size(), 1u);
  // The red fill loses what the blue one covers: two strips of it remain.
  EXPECT_EQ(Fills(b), 2u);
  EXPECT_EQ(Fills(a), 3u);
  std::string where;
  EXPECT_TRUE(SamePaint(a.runs[0], b.runs[0], where)) << where;
  EXPECT_EQ(a.others, b.others);
}

// Soft fonts are numbered for the whole process, so two prints of one page
// select theirs by other numbers: the label fonts compare by the order in
// which each print first selects them.
std::vector<std::string> FontsByFirstUse(std::vector<std::string> commands) {
  std::map<std::string, size_t> order;
  for (std::string& c : commands) {
    if (c.rfind("FI ", 0) != 0) continue;
    const auto found = order.emplace(c, order.size()).first;
    c = "FI #" + std::to_string(found->second);
  }
  return commands;
}

TEST(ReducedTestPage, DrawsWhatTheUnreducedPageDraws) {
  const zktest::PclReading reduced = zktest::ReadPcl(PrintTestPage(false));
  const zktest::PclReading whole = zktest::ReadPcl(PrintTestPage(true));
  ASSERT_TRUE(reduced.Ok()) << reduced.error << " at " << reduced.errorOffset;
  ASSERT_TRUE(whole.Ok()) << whole.error << " at " << whole.errorOffset;
  ASSERT_EQ(reduced.pages.size(), 1u);
  ASSERT_EQ(whole.pages.size(), 1u);
  EXPECT_EQ(reduced.pages[0].rasterBlocks, whole.pages[0].rasterBlocks);

  const Split a = SplitDrawing(reduced), b = SplitDrawing(whole);
  EXPECT_EQ(FontsByFirstUse(a.others), FontsByFirstUse(b.others));
  ASSERT_EQ(a.runs.size(), b.runs.size());
  ASSERT_FALSE(a.runs.empty());
  for (size_t r = 0; r < a.runs.size(); ++r) {
    std::string where;
    EXPECT_TRUE(SamePaint(a.runs[r], b.runs[r], where)) << "run " << r << " at " << where;
  }
}

}  // namespace reducepage_test
}  // namespace
