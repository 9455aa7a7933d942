// The raster chain of one image: source, optional scaling or unscaled
// stage, optional crop, optional threshold, and the row encoder, each
// reading from the one before. The chain is itself a stage; reading it reads
// the last stage that could be prepared.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pcl5/rencode.h"

class GDitherMatrix;
class GGrayConversion;

class GRasterChain : public GRasterStage {
 public:
  // Source modes: 0 grey, 1 grey inverted, 2 colour as stored, 3 colour
  // red-green-blue, 4 inverted (masks). Scaling selectors: 0 scale only
  // when the image shrinks or scaling is forced (the printer enlarges);
  // 1 always scale and threshold to one bit; 2 as 1 when the target holds
  // fewer pixels than the source holds bits. With a clip, target becomes
  // the clipped rectangle. The chain owns the encoder; bitmap, clip,
  // matrix and grey conversion are borrowed for the chain's life.
  GRasterChain(GRasterBitmap* bitmap, const GRasterRect& source, GRasterRect& target,
               const GRasterClip* clip, uint8_t sourceMode, uint8_t scalingSelector,
               const GDitherMatrix* matrix, GRasterEncoder* encoder, bool forcedScaling,
               const GGrayConversion* grey);
  ~GRasterChain() override;

  uint32_t ReadRow(uint8_t* buffer, uint32_t capacity, GRasterRowInfo& info) override;
  void SetStartRow(uint32_t rows) override;

  // The encoder when it could be prepared; null when the chain delivers
  // the rows of the stage before it unencoded.
  GRasterEncoder* Encoder() const { return encoder_; }
  // The working stages, source first.
  std::vector<const GRasterStage*> Stages() const;

 private:
  GRasterClip clip_;
  std::vector<std::unique_ptr<GRasterStage>> stages_;
  std::unique_ptr<GRasterStage> idleEncoder_;
  GRasterEncoder* encoder_ = nullptr;
};
