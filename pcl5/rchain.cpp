/*
 * Builds the stages that carry one image from its bitmap to encoded rows, then passes row requests
 * to the last of them. The constructor first lists the stages that the selector, sizes and clip
 * call for, then prepares them source first, linking each to the last one that succeeded. A stage
 * that cannot be prepared is dropped and the next reads past it. The encoder is tried last.
 */
#include "pcl5/rchain.h"

#include "config/dither.h"
#include "config/grayconv.h"

namespace {

// An empty rectangle must give 0, since a negative width would become a huge unsigned factor.
uint64_t Area(const GRasterRect& r) {
  return r.IsEmpty() ? 0 : uint64_t(r.Width()) * uint64_t(r.Height());
}

}  // namespace

GRasterChain::GRasterChain(GRasterBitmap* bitmap, const GRasterRect& source, GRasterRect& target,
                           const GRasterClip* clip, uint8_t sourceMode, uint8_t scalingSelector,
                           const GDitherMatrix* matrix, GRasterEncoder* encoder, bool forcedScaling,
                           const GGrayConversion* grey) {
  // Owned from the start, so the encoder is freed even if building a stage throws.
  std::unique_ptr<GRasterEncoder> ownedEncoder(encoder);
  if (clip) clip_ = *clip;
  // The crop stage gets the chain's own copy of the clip, not the caller's.
  const GRasterClip* ourClip = clip ? &clip_ : nullptr;
  uint64_t bits = 0;
  if (bitmap) {
    bitmap->SetGreyConverter(grey);
    bits = bitmap->GetBitsPerPixel();
    // Grey reads deliver one byte for a 24-bit pixel, so the size test below must count 8 bits.
    if ((sourceMode == 0 || sourceMode == 1 || sourceMode == 4) && bits > 8) bits = 8;
  }
  std::vector<std::unique_ptr<GRasterStage>> wanted;
  wanted.push_back(std::make_unique<GRasterSource>(bitmap, source, sourceMode));

  GRasterRect clipped = target;
  if (clip && clip->hasBounds) clipped = IntersectRasterRect(target, clip->bounds);
  // Full-width products: 16-bit ones wrap for any image over 256 x 256.
  const uint64_t s = Area(source), t = Area(clipped);
  const bool resized = target.Width() != source.Width() || target.Height() != source.Height();
  auto scaleStage = [&](bool scale) -> std::unique_ptr<GRasterStage> {
    if (scale) return std::make_unique<GScalingStage>(target);
    return std::make_unique<GUnscaledStage>(target);
  };
  // For selector 2, a 100 x 100 source read as grey holds 80000 bits: a 200 x 200 target (40000
  // pixels) is thresholded, a 300 x 300 one (90000) is not and gets no scaling stage either.
  const bool threshold = scalingSelector == 1 || (scalingSelector == 2 && t < s * bits);
  if (threshold) {
    wanted.push_back(scaleStage(resized));
    if (clip) {
      wanted.push_back(std::make_unique<GCropStage>(ourClip));
      target = clipped;
    }
    wanted.push_back(std::make_unique<GThresholdStage>(target, matrix, grey));
  } else if (scalingSelector == 0 && (t < s || forcedScaling)) {
    // The clipped area decides: 100 x 100 drawn at 400 x 400 with 50 x 50 visible is scaled, as
    // 2500 < 10000. The stage is built before target is cut, so it is given the whole rectangle.
    // Target is cut only where a crop stage is added.
    wanted.push_back(scaleStage(resized || clip != nullptr));
    if (clip) {
      wanted.push_back(std::make_unique<GCropStage>(ourClip));
      target = clipped;
    }
  }

  GRasterStage* previous = nullptr;
  for (auto& stage : wanted) {
    stage->SetUpstream(previous);
    // A stage must know its upstream before Prepare; one that fails stays in wanted and is freed
    // when the constructor ends.
    if (stage->Prepare()) {
      previous = stage.get();
      stages_.push_back(std::move(stage));
    }
  }
  if (ownedEncoder) {
    ownedEncoder->SetUpstream(previous);
    if (previous && ownedEncoder->Prepare()) {
      encoder_ = ownedEncoder.get();
      previous = encoder_;
      stages_.push_back(std::move(ownedEncoder));
    } else {
      // Kept, not deleted: the caller may still hold it.
      ownedEncoder->SetUpstream(nullptr);
      idleEncoder_ = std::move(ownedEncoder);
    }
  }
  upstream_ = previous;
  ready_ = previous != nullptr;
}

// Frees the stages last to first, so that none outlives the one it reads from.
GRasterChain::~GRasterChain() {
  while (!stages_.empty()) stages_.pop_back();
}

uint32_t GRasterChain::ReadRow(uint8_t* buffer, uint32_t capacity, GRasterRowInfo& info) {
  return PassRow(buffer, capacity, info);
}

void GRasterChain::SetStartRow(uint32_t rows) {
  if (upstream_) upstream_->SetStartRow(rows);
}

// The pointers are valid only while the chain lives; an encoder that could not be prepared is not
// among them.
std::vector<const GRasterStage*> GRasterChain::Stages() const {
  std::vector<const GRasterStage*> out;
  for (const auto& s : stages_) out.push_back(s.get());
  return out;
}
