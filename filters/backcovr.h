// GBackCoverFilter: ends a document with an empty back-cover page from a
// chosen tray and medium. It spools nothing: it watches the page starts
// as they pass and adds the pages at the document end. In two-sided
// printing it first adds an empty page when the last sheet's back is
// still free (an odd side count, or a change of medium or tray on the
// way), so that the cover is a sheet of its own.
//
// Document settings: 920 the mode (0 off, 1 a cover like the first page,
// 2 a cover from 921 and 973; other values as 1), 921 the cover tray,
// 973 the cover medium's name, 253 duplex.
// Stored form: the peripheral part and u32 version 1.
#pragma once

#include <cstdint>

#include "config/periph.h"
#include "persist/countptr.h"
#include "persist/fields.h"
#include "rw/cstring.h"

class GBackCoverFilter : public GPeripheral {
  RW_DECLARE_COLLECTABLE(GBackCoverFilter)

 public:
  static constexpr RWClassID kClassId = 1111;
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kModeKey = 920;
  static constexpr uint32_t kCoverTrayKey = 921;
  static constexpr uint32_t kCoverMediumKey = 973;

  GBackCoverFilter() = default;
  explicit GBackCoverFilter(uint32_t key) : GPeripheral(key) {}
  // The peripheral part only.
  GBackCoverFilter(const GBackCoverFilter& other) : GPeripheral(other) {}
  ~GBackCoverFilter() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;

  void MergeState(GState*) override {}
  uint16_t ApplyPendingState(uint32_t) override { return 0; }
  GCommandRef& HandleCommand(GCommandRef& command) override;
  uint16_t HandleDocumentStart(GDocumentStart* start) override;
  uint32_t GetAlteredFeatures() override { return 0; }

  int16_t Mode() const { return mode_; }
  uint32_t SideCount() const { return sides_; }
  int16_t CoverTray() const { return coverTray_; }
  const RWCString& CoverMediumName() const { return coverMedium_; }

 private:
  void StartPage(GCommand* start);
  // The pages the document ends with, then the document end.
  void EndDocument(GCommandRef& command);

  GCountedPtr lastPage_;
  uint32_t sides_ = 0;
  int16_t mode_ = 0;
  int16_t duplex_ = 0;
  bool hasCoverTray_ = false;
  int16_t coverTray_ = 0;
  bool hasCoverMedium_ = false;
  RWCString coverMedium_;
  int16_t lastMediaId_ = 0;
  int16_t lastTray_ = 0;
  RWCString lastMedium_;
};
