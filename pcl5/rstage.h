// Stages of the raster pipeline. An image reaches a back end row by row
// through a chain: a source that extracts rows of a bitmap, an optional
// scaling (or unscaled) stage, an optional crop, an optional threshold to
// one bit per pixel, and a row encoder. Each stage reads from its upstream
// into buffers sized once at Prepare; nothing is allocated per row.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pcl5/rbitmap.h"

class GPaletteTable;
class GGrayConversion;
class GDitherMatrix;

// What ReadRow reports besides the bytes: the row number, the length (0
// when no rows remain), and how often the row is emitted, each emission
// covering rowsPerEmission image rows.
struct GRasterRowInfo {
  int32_t row = 0;
  uint32_t length = 0;
  uint8_t emissions = 1;
  uint8_t rowsPerEmission = 1;
};

class GRasterStage {
 public:
  // Results of ReadRow.
  static constexpr uint32_t kRowRead = 0;
  // The buffer is smaller than RowBytes: enlarge it and read again; no
  // row was consumed.
  static constexpr uint32_t kRowNeedsBuffer = 1;
  // The row could not be produced (a short upstream row, a library error);
  // the image ends here and the fault has been reported.
  static constexpr uint32_t kRowFailed = 2;

  GRasterStage() = default;
  GRasterStage(const GRasterStage&) = delete;
  GRasterStage& operator=(const GRasterStage&) = delete;
  virtual ~GRasterStage();

  // Produces the next row into buffer, which holds capacity bytes.
  virtual uint32_t ReadRow(uint8_t* buffer, uint32_t capacity, GRasterRowInfo& info) = 0;
  // Skips rows at the start, or advances.
  virtual void SetStartRow(uint32_t rows);
  // When the next row is known to be the row produced last, byte for byte
  // (a blank row after a blank one), consumes it without writing it and
  // answers true with its info; false, consuming nothing, otherwise.
  virtual bool SkipRepeatedRow(GRasterRowInfo& info);
  // Sizes the stage from its upstream; false when it cannot work.
  virtual bool Prepare();
  // The largest row the stage produces.
  virtual uint32_t RowBytes() const;
  virtual GRasterRect Bounds() const;
  virtual uint8_t BitsPerPixel() const;
  virtual const GPaletteTable* Palette() const;

  // The upstream is borrowed: the chain owns every stage.
  void SetUpstream(GRasterStage* upstream) { upstream_ = upstream; }
  GRasterStage* GetUpstream() const { return upstream_; }
  bool IsReady() const { return ready_; }

 protected:
  // The upstream's next row, as it is (none without an upstream).
  uint32_t PassRow(uint8_t* buffer, uint32_t capacity, GRasterRowInfo& info);
  // Reads one upstream row into buffer, growing it when the upstream asks.
  uint32_t ReadUpstream(std::vector<uint8_t>& buffer, GRasterRowInfo& info);

  GRasterStage* upstream_ = nullptr;
  bool ready_ = false;
  uint32_t rowBytes_ = 0;
};

// Reports a row shorter than its stage declared and answers kRowFailed.
uint32_t GRefuseShortRow(uint32_t got, uint32_t expected);

// Rows of a bitmap's source rectangle. Source modes 0, 1 and 4 read 24-bit
// pixels as grey; mode 1 inverts the palette (or the grey bytes), mode 4
// inverts every byte.
class GRasterSource : public GRasterStage {
 public:
  GRasterSource(GRasterBitmap* bitmap, const GRasterRect& source, uint8_t mode);
  ~GRasterSource() override;

  uint32_t ReadRow(uint8_t* buffer, uint32_t capacity, GRasterRowInfo& info) override;
  void SetStartRow(uint32_t rows) override;
  bool SkipRepeatedRow(GRasterRowInfo& info) override;
  bool Prepare() override;
  uint32_t RowBytes() const override { return rowBytes_; }
  GRasterRect Bounds() const override { return source_; }
  uint8_t BitsPerPixel() const override { return bits_; }
  const GPaletteTable* Palette() const override;

 private:
  GRasterBitmap* bitmap_;
  GRasterRect source_;
  uint8_t mode_;
  uint8_t bits_ = 0;
  bool greyRead_ = false;
  uint32_t next_ = 0;
  uint32_t lastLength_ = 0;  // of the row before next_, 0 when none was read
  std::unique_ptr<GPaletteTable> inverted_;
};

// A stage that reports a target rectangle as its bounds.
class GRectStage : public GRasterStage {
 public:
  explicit GRectStage(const GRasterRect& target) : target_(target) {}
  GRasterRect Bounds() const override { return target_; }

 protected:
  GRasterRect target_;
};

// Scales the upstream's rows to the target size: pixels repeated or dropped
// across a row, rows repeated (as emissions) or skipped down the image.
class GScalingStage : public GRectStage {
 public:
  explicit GScalingStage(const GRasterRect& target) : GRectStage(target) {}

  uint32_t ReadRow(uint8_t* buffer, uint32_t capacity, GRasterRowInfo& info) override;
  // Passes over output rows (counted from the target's top, as the rows
  // read are), skipping the source rows they take.
  void SetStartRow(uint32_t rows) override;
  bool Prepare() override;
  uint32_t RowBytes() const override { return rowBytes_; }

  // The source column each target column takes (for tests and tools).
  const std::vector<uint32_t>& ColumnMap() const { return columns_; }

 private:
  void ScaleRow(const uint8_t* in, uint8_t* out) const;
  // Steps down the image by one source row (enlarging: the output rows it
  // takes, returned) or one output row (shrinking: the source rows it
  // takes, in rows; 1 returned).
  uint32_t NextStep(int32_t& rows);

  int32_t sw_ = 0, sh_ = 0, tw_ = 0, th_ = 0;
  uint8_t bits_ = 0;
  bool horizontal_ = false;
  bool vertical_ = false;
  bool shrinkV_ = false;
  int32_t carry_ = 0;
  int32_t produced_ = 0;      // output rows handed out
  uint32_t pending_ = 0;      // emissions of the last row still owed
  uint32_t skipped_ = 0;      // emissions of the next source row passed over
  uint32_t lastLength_ = 0;
  std::vector<uint32_t> columns_;
  std::vector<uint8_t> input_;
  std::vector<uint8_t> repeat_;  // the last row, while emissions are owed
};

// Passes the upstream's rows, reporting its own rectangle.
class GUnscaledStage : public GRectStage {
 public:
  explicit GUnscaledStage(const GRasterRect& target) : GRectStage(target) {}
  uint32_t ReadRow(uint8_t* buffer, uint32_t capacity, GRasterRowInfo& info) override;
  void SetStartRow(uint32_t rows) override;
  bool SkipRepeatedRow(GRasterRowInfo& info) override;
};

// Cuts the upstream's rows to a single-rectangle clip.
class GCropStage : public GRasterStage {
 public:
  explicit GCropStage(const GRasterClip* clip) : clip_(clip) {}

  uint32_t ReadRow(uint8_t* buffer, uint32_t capacity, GRasterRowInfo& info) override;
  bool Prepare() override;
  uint32_t RowBytes() const override { return rowBytes_; }
  GRasterRect Bounds() const override { return crop_; }

 private:
  const GRasterClip* clip_;
  GRasterRect crop_;
  int32_t startRow_ = 0;  // 32-bit: a crop far down a tall image must not wrap
  int32_t endRow_ = 0;
  int32_t next_ = 0;  // the row below the last one given
  uint32_t byteOffset_ = 0;
  uint32_t bitShift_ = 0;
  uint32_t croppedBytes_ = 0;
  uint32_t inputNeed_ = 0;  // bytes of an upstream row the crop reads
  uint8_t lastMask_ = 0;
  bool started_ = false;
};

// A stage that carries a target size.
class GSizedStage : public GRasterStage {
 public:
  GSizedStage(uint16_t width, uint16_t height) : width_(width), height_(height) {}

 protected:
  uint16_t width_;
  uint16_t height_;
};

// Dithers 1-, 4- or 8-bit rows to one bit per pixel against a threshold
// matrix; bit 1 (white) where the pixel's grey reaches the threshold.
class GThresholdStage : public GSizedStage {
 public:
  GThresholdStage(const GRasterRect& target, const GDitherMatrix* matrix,
                  const GGrayConversion* grey);
  ~GThresholdStage() override;

  uint32_t ReadRow(uint8_t* buffer, uint32_t capacity, GRasterRowInfo& info) override;
  bool Prepare() override;
  uint32_t RowBytes() const override { return rowBytes_; }
  uint8_t BitsPerPixel() const override { return 1; }
  const GPaletteTable* Palette() const override;

 private:
  void Threshold(int32_t row, uint8_t* out);

  const GDitherMatrix* matrix_;
  const GGrayConversion* grey_;
  uint8_t greyTable_[256] = {};
  bool identity_ = true;
  GRasterRect target_;
  uint8_t bits_ = 0;
  uint32_t pixels_ = 0;
  uint32_t inputBytes_ = 0;  // bytes of a full input row
  uint32_t columnPhase_ = 0;
  uint32_t rowPhase_ = 0;
  std::vector<uint8_t> input_;
  std::vector<uint8_t> thresholds_;  // one matrix row repeated over the width
  int32_t thresholdRow_ = -1;        // the matrix row thresholds_ holds
  GRasterRowInfo held_;              // the input row being repeated
  uint32_t repeats_ = 0;             // rows the held input still stands for
  uint32_t repeatIndex_ = 0;
  std::unique_ptr<GPaletteTable> palette_;
};
