// GReverseFilter: prints a document last page first. It spools every page
// (".rpg", font state ".rft") and at the document end, or at the end of the
// first half of a manually duplexed job, sends one composite: the document
// start, the pages from last to first, the closing command. For duplex
// documents on letterhead it adds blank pages so that each page keeps its
// side of the sheet once the order is reversed. The page lock is held from
// each page start to its page end.
//
// Stored form: the peripheral part and u32 version 1.
#pragma once

#include <cstdint>

#include "filters/spool.h"
#include "persist/countptr.h"
#include "persist/fields.h"
#include "rw/cstring.h"

class GReverseFilter : public GSpoolingFilter {
  RW_DECLARE_COLLECTABLE(GReverseFilter)

 public:
  static constexpr RWClassID kClassId = 1109;
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kReverseKey = 710;
  static constexpr uint32_t kTrayKey = 258;

  GReverseFilter();
  GReverseFilter(const RWCString& name, GState* initialState, GConfiguration* configuration,
                 uint32_t key);
  GReverseFilter(const GReverseFilter& other);
  ~GReverseFilter() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  uint32_t GetAlteredFeatures() override { return IsCollecting() ? 4 : 0; }

  GCommand* ProcessCommand(GCommand* command) override;
  uint16_t HandleDocumentStart(GDocumentStart* start) override;
  bool WouldCollect(GDocumentStart* start) const override;
  uint16_t HandleDocumentEnd(GDocumentEnd* end) override;
  uint16_t HandleManualDuplexFirstHalf(GManualDuplexFirstHalf* half) override;
  uint16_t HandlePageStart(GPageStart* start) override;
  uint16_t HandlePageEnd(GPageEnd* end) override;

  bool HandlesLetterhead() const { return letterhead_; }
  const GState* FirstPageState() const;

 protected:
  void ReplayPages(GCommandComposite& replay) override;
  void TakeApartChild(GCommand* child, GCommandRef& outgoing) override;
  void TakenPageStart(GCommand* holder) override;
  void Abandon() override;

 private:
  // Keeps a copy of the first page's state for the blank pages.
  void KeepFirstPageState(const GState* state);
  // The document end and the first half: the pages, last first, then the
  // closing command.
  void Finish(GCommand* closing);

  bool letterhead_ = false;
  GCountedPtr firstPageState_;
  int16_t lastTray_ = 0;
  bool blankPage_ = false;
  RWCString lastMedium_;
};
