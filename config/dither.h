// GDitherMatrix: a threshold matrix of byte cells made for one device
// resolution and tagged with three selection keys. The printer model holds a
// list of them; at document start the back ends pick one for the page's
// resolution and the job's settings (SelectDitherMatrix) and read its cells.
#pragma once

#include "persist/fields.h"

#include <cstdint>
#include <vector>

#include "persist/pobject.h"

class GCountedPtrVector;

class GDitherMatrix : public MPersistentObject {
  RW_DECLARE_COLLECTABLE(GDitherMatrix)

 public:
  static constexpr RWClassID kClassId = 774;
  static constexpr uint32_t kVersion = 3;
  // Key C of a matrix that only the universal selection finds.
  static constexpr int16_t kUniversal = -1;

  // 0 x 0, no cells, every field 0.
  GDitherMatrix() = default;
  // Width and height are the low bytes of their arguments; width x height
  // cells are copied (zeros without cells); both resolutions take
  // resolution; keys and extra value 0.
  GDitherMatrix(uint32_t width, uint32_t height, const uint8_t* cells, uint16_t resolution,
                uint32_t key);
  // As above with both resolutions and the keys; keys A and B are the low
  // bytes of their arguments.
  GDitherMatrix(uint32_t width, uint32_t height, const uint8_t* cells, uint16_t xResolution,
                uint16_t yResolution, uint32_t keyA, uint32_t keyB, int16_t keyC, uint32_t key);
  // Key 0 and a new serial; every other field and a copy of the cells.
  GDitherMatrix(const GDitherMatrix& other);
  // Every field but the key and serial.
  GDitherMatrix& operator=(const GDitherMatrix& other);
  ~GDitherMatrix() override;

  // Width and height outside 1..255 (other than the empty 0 x 0) fail the
  // restore and leave the matrix as it was; versions 1 and 2 restore the
  // fields they had.
  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;

  uint8_t GetWidth() const { return static_cast<uint8_t>(width_); }
  uint8_t GetHeight() const { return static_cast<uint8_t>(height_); }
  uint16_t GetXResolution() const { return xResolution_; }
  uint16_t GetYResolution() const { return yResolution_; }
  uint8_t GetKeyA() const { return static_cast<uint8_t>(keyA_); }
  uint8_t GetKeyB() const { return static_cast<uint8_t>(keyB_); }
  int16_t GetKeyC() const { return keyC_; }
  uint32_t GetExtraValue() const { return extraValue_; }
  void SetExtraValue(uint32_t value) { extraValue_ = value; }
  // The cells, row by row (width x height bytes).
  const std::vector<uint8_t>& GetCells() const { return cells_; }

  // The cell of row and column; 0 outside the matrix.
  uint8_t GetCell(uint8_t row, uint8_t column) const;
  // Writes the row into destination rotated to start at column (taken
  // modulo the width): cells column..width-1, then 0..column-1. Writes at
  // most size bytes and answers how many; 0 for a row outside the matrix.
  uint32_t CopyRotatedRow(uint8_t* destination, uint32_t size, uint8_t column, uint8_t row) const;
  // Copies the first a x b cells (no more than the matrix holds nor size
  // bytes) and answers how many.
  uint32_t CopyCells(uint8_t* destination, uint32_t size, uint8_t a, uint8_t b) const;

 private:
  int16_t width_ = 0;
  int16_t height_ = 0;
  std::vector<uint8_t> cells_;  // width x height bytes, row-major
  uint16_t xResolution_ = 0;
  uint16_t yResolution_ = 0;
  uint16_t keyA_ = 0;  // holds a byte
  uint16_t keyB_ = 0;  // holds a byte
  int16_t keyC_ = 0;
  uint32_t extraValue_ = 0;
};

// Whether a back end dithers its grey pictures with the matrix itself:
// only a matrix of 64 cells or more (65 levels) keeps a ramp's greys and a
// one-dot grey line. A coarser one (a 4 x 4, 17 levels, at 300 dpi) prints
// a ramp in bands and a grey line solid or not at all: the printer's own
// screen takes the greys.
bool DithersFinely(const GDitherMatrix* matrix);

// The first matrix after position start (exclusive: -1 starts with the
// first) of candidates that is made for exactly the resolutions asked for
// and whose keys match: keys A and B equal or either of them 0; key C, with
// the universal flag, the candidate's must be -1; without it, equal or
// either 0. Entries that are not dither matrices are passed over. Null
// when none matches; the answer is borrowed from the list.
GDitherMatrix* SelectDitherMatrix(uint16_t xResolution, uint16_t yResolution, uint8_t keyA,
                                  uint8_t keyB, int16_t keyC, const GCountedPtrVector& candidates,
                                  int32_t start, bool universal);
