// PCL 5 text: 3,000 characters in 60 strings of 50, set in DejaVu whose
// TrueType soft font and characters the printer already holds, through
// GPcl5e::HandleTextString into a sink that drops the bytes.
//   TextFixedPitch: a fixed-pitch face, each string in one write.
//   TextProportional: a proportional face, each character after a cursor
//     move, collected in the text buffer.
// Reference of both: the same characters written each after a cursor move
// made with std::to_chars into a buffer. The goal is at most 2x.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "harness/imagefont.h"
#include "jobstream/textgfx.h"
#include "jobstream/textstr.h"
#include "pcl5/pcl5e.h"

namespace {
namespace pcl5text_bench {

constexpr int32_t kStrings = 60;
constexpr int32_t kLength = 50;
constexpr int32_t kLineHeight = 120;

std::vector<uint8_t> FileBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The back end writing into nothing: it counts what it would send.
class DroppingPcl5e : public GPcl5e {
 public:
  uint64_t bytes = 0;
  void FlushBuffer(XLStream*, uint32_t, const uint8_t*, int32_t length) override {
    if (length > 0) bytes += static_cast<uint64_t>(length);
  }
};

struct Face {
  const char* path;
  bool fixed;
  int16_t advance;  // the fixed pitch, or the mean of the proportional steps
};

// The strings' characters and each one's advance.
std::string Line(int32_t n) {
  static const std::string kText =
      "The quick brown fox jumps over the lazy dog; Pack my box with five dozen liquor jugs. ";
  std::string line;
  for (int32_t i = 0; i < kLength; ++i) line.push_back(kText[static_cast<size_t>(n * 7 + i) % kText.size()]);
  return line;
}

int16_t Advance(const Face& face, char c) {
  if (face.fixed) return face.advance;
  return static_cast<int16_t>(face.advance + (c % 5) * 6 - 12);
}

struct Job {
  std::vector<uint8_t> image;
  std::unique_ptr<ZkImageFont> font;
  std::vector<std::unique_ptr<GTextStringGraphic>> strings;
  DroppingPcl5e pcl;

  explicit Job(const Face& face) : image(FileBytes(face.path)) {
    FontMetricRecord m;
    m.xResolution = m.yResolution = 600;
    m.height = 100;  // 12 pt
    m.ascent = 76;
    m.weight = 400;
    m.characterSet = 2;
    m.fixedPitch = face.fixed ? 1 : 0;
    m.averageWidth = face.advance;
    m.maxWidth = 120;
    m.firstChar = 32;
    m.lastChar = 255;
    m.faceName = face.fixed ? "DejaVu Sans Mono" : "DejaVu Sans";
    font = std::make_unique<ZkImageFont>(image.data(), static_cast<uint32_t>(image.size()), m);
    for (int32_t n = 0; n < kStrings; ++n) {
      const std::string line = Line(n);
      std::vector<int16_t> advances;
      for (const char c : line) advances.push_back(Advance(face, c));
      auto g = std::make_unique<GTextStringGraphic>(new ZkImageFont(*font), 2, line.data(), advances.data(), 0,
                                                    static_cast<uint32_t>(line.size()),
                                                    GShortPoint{200, static_cast<int16_t>(300 + n * kLineHeight)},
                                                    nullptr, nullptr);
      g->GetText()->OwnData();
      strings.push_back(std::move(g));
    }
    // The soft font and every character are at the printer.
    Print();
  }

  void Print() {
    for (const auto& g : strings) pcl.HandleTextString(g.get());
    pcl.Flush();
  }
};

void TextReference(benchmark::State& state, const Face& face) {
  std::vector<std::string> lines;
  for (int32_t n = 0; n < kStrings; ++n) lines.push_back(Line(n));
  std::vector<char> buffer(kLength * 32);
  uint64_t sent = 0;
  for (auto _ : state) {
    sent = 0;
    for (int32_t n = 0; n < kStrings; ++n) {
      char* at = buffer.data();
      char* const end = buffer.data() + buffer.size();
      int32_t x = 200;
      const int32_t y = 300 + n * kLineHeight;
      for (const char c : lines[static_cast<size_t>(n)]) {
        std::memcpy(at, "\x1b*p", 3);
        at = std::to_chars(at + 3, end, x).ptr;
        *at++ = 'x';
        at = std::to_chars(at, end, y).ptr;
        *at++ = 'Y';
        *at++ = c;
        x += Advance(face, c);
      }
      sent += static_cast<uint64_t>(at - buffer.data());
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kStrings * kLength);
  state.counters["bytes"] = static_cast<double>(sent);
}

void TextPcl5(benchmark::State& state, const Face& face) {
  Job job(face);
  for (auto _ : state) {
    job.pcl.bytes = 0;
    job.Print();
  }
  state.SetItemsProcessed(state.iterations() * kStrings * kLength);
  state.counters["bytes"] = static_cast<double>(job.pcl.bytes);
}

const Face kFixed{"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", true, 60};
const Face kProportional{"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", false, 55};

BENCHMARK_CAPTURE(TextReference, fixed, kFixed)->Name("TextFixedPitch:ref");
BENCHMARK_CAPTURE(TextPcl5, fixed, kFixed)->Name("TextFixedPitch:pcl5");
BENCHMARK_CAPTURE(TextReference, proportional, kProportional)->Name("TextProportional:ref");
BENCHMARK_CAPTURE(TextPcl5, proportional, kProportional)->Name("TextProportional:pcl5");

}  // namespace pcl5text_bench
}  // namespace
