// GCopyPageFilter: makes a document's copies in the driver rather than in
// the printer, for documents whose setting 907 selects the entry "LOW" of
// the printer's table 906. It tells the printer to print one copy, spools
// every page (".cpg", font state ".cft") and at the document end sends the
// document with each page repeated as often as copies were asked for,
// every repeat the same spooled page: on one-sided sheets each page's
// copies in a row; on sheets the printer prints on both sides (253) each
// sheet's copies in a row, a sheet with one page given a blank back; a
// booklet's copies whole booklets, one after the other. After the first
// half of a manually duplexed job it sends what it collected and, at the
// document end, what came after.
//
// Stored form: the peripheral part and u32 version 1.
#pragma once

#include <cstdint>
#include <vector>

#include "filters/spool.h"
#include "persist/fields.h"

class GCopyPageFilter : public GSpoolingFilter {
  RW_DECLARE_COLLECTABLE(GCopyPageFilter)

 public:
  static constexpr RWClassID kClassId = 1113;
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kSelectionKey = 907;
  static constexpr uint32_t kSelectionTableKey = 906;
  static constexpr uint32_t kCopiesKey = 291;
  static constexpr uint32_t kCollatedCopiesKey = 247;
  static constexpr uint32_t kPageCopiesKey = 257;
  static constexpr uint32_t kDuplexKey = 253;

  GCopyPageFilter();
  GCopyPageFilter(const RWCString& name, GState* initialState, GConfiguration* configuration,
                  uint32_t key);
  GCopyPageFilter(const GCopyPageFilter& other);
  ~GCopyPageFilter() override;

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

  int16_t Copies() const { return copies_; }
  bool FirstHalfSent() const { return firstHalfSent_; }

 protected:
  void TakeApartChild(GCommand* child, GCommandRef& outgoing) override;
  void TakenPageStart(GCommand* holder) override;
  void TakenPage(GCommand* page) override;
  void Abandon() override;
  // A page's copies are one entry of the page list standing for them all,
  // and one child of the replay list (a GRepeatedList): the memory of a
  // document follows its pages, not its pages times their copies.
  void AppendPage(GCommand* page) override;
  void ReplayPages(GCommandComposite& replay) override;
  GCommandComposite* MakeReplayList() const override;

 private:
  // The page's copy count from its page end (1 left there), else the
  // document's.
  int16_t CopiesOf(GCommand* page);
  // Whether a page whose start has state goes on a sheet printed on both
  // sides.
  bool TwoSided(GState& state) const;
  // The pages a sheet at a time (two, or one and a blank back), each
  // sheet's copies in a row.
  void ReplaySheets(GRepeatedList& replay);

  // The entries each page of the page list stands for, in its order.
  std::vector<uint32_t> repeats_;
  // Whether each page of the page list goes on a two-sided sheet.
  std::vector<bool> twoSided_;
  bool pageTwoSided_ = false;  // the page being collected
  int16_t duplex_ = 0;          // the document's
  bool booklet_ = false;
  // A first half was sent or is being sent: the printer prints one side.
  bool byHand_ = false;
  int16_t copies_ = 1;
  bool firstHalfSeen_ = false;
  bool firstHalfSent_ = false;
};
