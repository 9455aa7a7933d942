// Images on the page: GRasterGraphic draws the source rectangle of a bitmap
// (image pixels) into the destination rectangle (device units), with an
// optional mask; the back end scales it. GPreScaledRasterGraphic carries a
// bitmap that already has the destination's size. ClipRectangles cuts both
// rectangles to a clip, narrowing the source in proportion.
#pragma once

#include <cstdint>

#include "jobstream/bitmap.h"
#include "jobstream/geom.h"
#include "jobstream/graphic.h"
#include "persist/fields.h"

class GClip;

// A raster graphic that is one horizontal strip of a larger block (a band
// of the page drawn a few rows at a time): the back end writes the block's
// rows as they come and closes the block after the last strip. The strips
// of a block arrive in order, one after another, each with the block's
// destination. Held in memory only: a stored graphic is a whole image.
struct GRasterBandPart {
  GRect block;  // destination of the whole block
  bool first = false;
  bool last = false;
};

class GRasterGraphic : public GGraphic {
  RW_DECLARE_COLLECTABLE(GRasterGraphic)

 public:
  static constexpr RWClassID kClassId = 604;

  GRasterGraphic() = default;
  // Shares the image and the mask.
  GRasterGraphic(const GBitmap& image, GGraphicBundle* bundle, const GRect& source,
                 const GRect& destination, const GBitmap& mask);
  GRasterGraphic(const GBitmap& image, const GRect& source, const GRect& destination,
                 const GBitmap& mask, GGraphicBundle* bundle, uint32_t key);
  GRasterGraphic(const GRasterGraphic& other) = default;
  ~GRasterGraphic() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // Same class, the command rule, equal images, rectangles and masks.
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t DispatchTo(GPeripheral* peripheral) override;
  // The image and the mask own their pixel data (a failed copy drops them,
  // reported).
  void OwnData() override;
  virtual bool IsPreScaled() const { return false; }
  // How many times finer than its destination a pre-scaled graphic's pixels
  // are (small text at a draft resolution): the source a whole multiple of
  // the destination, the same both ways; 1 for any other graphic.
  int32_t Fineness() const;
  // Takes the image and the mask packed where that makes them smaller: a
  // graphic kept on disk for later (the back ends unpack them).
  void PackImages();

  // Puts other handles (of the same pictures) in the place of the image and
  // the mask.
  void SetImages(const GBitmap& image, const GBitmap& mask) {
    image_ = image;
    mask_ = mask;
  }

  GBitmap GetBitmap() const { return image_; }
  GBitmap GetMask() const { return mask_; }
  GRect GetSourceRect() const { return source_; }
  GRect GetDestinationRect() const { return destination_; }

  // The parts of source and destination left by the clip (none: all).
  // Answers 1 when the cut falls on whole source pixels, 0 when the
  // destination was widened to whole source pixels; empty rectangles mean
  // nothing to draw.
  int32_t ClipRectangles(const GClip* clip, GRect& source, GRect& destination) const;

  // The block this graphic is a strip of; null for a whole image.
  const GRasterBandPart* GetBandPart() const { return hasPart_ ? &part_ : nullptr; }
  void SetBandPart(const GRasterBandPart& part) {
    part_ = part;
    hasPart_ = true;
  }

 private:
  GRasterBandPart part_;
  bool hasPart_ = false;
  GBitmap image_;
  GRect source_;
  GRect destination_;
  GBitmap mask_;
};

// Stored exactly as a GRasterGraphic; only the class id differs.
class GPreScaledRasterGraphic : public GRasterGraphic {
  RW_DECLARE_COLLECTABLE(GPreScaledRasterGraphic)

 public:
  static constexpr RWClassID kClassId = 609;

  GPreScaledRasterGraphic() = default;
  GPreScaledRasterGraphic(const GBitmap& image, GGraphicBundle* bundle, const GRect& source,
                          const GRect& destination, const GBitmap& mask)
      : GRasterGraphic(image, bundle, source, destination, mask) {}
  GPreScaledRasterGraphic(const GPreScaledRasterGraphic& other) = default;
  ~GPreScaledRasterGraphic() override;

  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  bool IsPreScaled() const override { return true; }
};
