// GBookletFilter: turns a job into a booklet, sheets printed on both
// sides with two pages a side, folded in the middle and nested. Every page
// is spooled (".pg" / ".fnt") under the page lock from its start to its
// end; at the document end the pages are padded to a multiple of four with
// blank pages, put in booklet order, the first sheets made to agree in
// paper source and medium, and the job goes on in one composite in place
// of the document end (or of the end of a manual duplex job's first half).
// An embedded n-up filter at two pages a sheet turns and scales each page
// onto its sheet when a walk of that composite first reaches it: later
// stages that take the composite a page at a time get each page imposed,
// walk it and send it while it is fresh.
//
// Stored form: the peripheral part and u32 version 1 (its value is not
// checked); nothing of the job is stored.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "filters/spool.h"
#include "persist/countptr.h"
#include "persist/fields.h"

class GCommandComposite;
class GNupFilter;

class GBookletFilter : public GSpoolingFilter {
  RW_DECLARE_COLLECTABLE(GBookletFilter)

 public:
  static constexpr RWClassID kClassId = 1105;
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kBookletKey = 279;
  static constexpr uint32_t kSheetOrderKey = 288;
  static constexpr uint32_t kBookletMediumKey = 281;
  static constexpr uint32_t kAlteredFeatures = 62;

  GBookletFilter();
  explicit GBookletFilter(uint32_t key);
  // The peripheral part only: the copy holds no job.
  GBookletFilter(const GBookletFilter& other);
  ~GBookletFilter() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;

  // Deletes the embedded n-up filter too.
  void Reset() override;
  void MergeState(GState*) override {}
  uint16_t ApplyPendingState(uint32_t) override { return 0; }
  bool CanComputePageScale() override { return true; }
  // The embedded n-up filter's scale for the document as this filter
  // rewrote it; (0, 0) for query kind 3 or without a document.
  GPageScale GetPageScale(GState* documentState, GState* pageState, uint32_t pageNumber,
                          int32_t queryKind) override;
  uint32_t GetAlteredFeatures() override { return altered_; }

  // Whether the document starting with state is made a booklet: booklet
  // printing asked for, and no PostScript options.
  static bool Imposes(GState* state, GDriverServices* services);

  // An upstream filter's replay reaching the filter before its document
  // start is taken apart and its pages collected.
  GCommand* ProcessCommand(GCommand* command) override;
  GCommandRef& HandleCommand(GCommandRef& command) override;
  uint16_t HandleDocumentStart(GDocumentStart* start) override;
  bool WouldCollect(GDocumentStart* start) const override;
  uint16_t HandleDocumentEnd(GDocumentEnd* end) override;
  uint16_t HandleManualDuplexFirstHalf(GManualDuplexFirstHalf* half) override;
  uint16_t HandlePageStart(GPageStart* start) override;
  // Keeps what the page ended with for the blank pages.
  uint16_t HandlePageEnd(GPageEnd* end) override;

  // The pages a booklet of received pages takes, blanks included: whole
  // sheets of four, but one page is a single side with nothing on its back
  // (no sheet to turn, by a duplex unit or by hand).
  static uint32_t PaddedCount(uint32_t received) { return received == 1 ? 2 : (received + 3) / 4 * 4; }
  // The page indices of a booklet of n pages (PaddedCount), two a side, in
  // the order the sides go out: outermost sheet first, or innermost first.
  // Mode 2 mirrors the two pages of every side.
  static std::vector<uint32_t> OrderOutsideIn(uint32_t n, int16_t mode);
  static std::vector<uint32_t> OrderInsideOut(uint32_t n, int16_t mode);

  // The embedded n-up filter ("Booklet::NupFilter"), made on first need.
  GNupFilter* GetNupFilter();
  int16_t Mode() const { return mode_; }
  int16_t SheetOrder() const { return sheetOrder_; }
  bool HasFirstPageState() const { return !firstPageState_.IsEmpty(); }

 protected:
  // The pages in booklet order, the first sheets' media matched.
  void ReplayPages(GCommandComposite& replay) override;
  // A list whose walks impose its children through the embedded n-up.
  GCommandComposite* MakeReplayList() const override;
  void Abandon() override;
  void TakeApartChild(GCommand* child, GCommandRef& outgoing) override;

 private:
  // Pads and orders the job, closing ending it, and hands the embedded
  // n-up filter to the list that imposes it.
  uint16_t Impose(GCommand* closing);
  // Makes the pages of a side (the lower-numbered one first) agree with the first sheets.
  struct SheetMedia;
  void MatchSheetMedia(uint32_t side, GCommand* first, bool received, GCommand* second,
                       SheetMedia& media);
  // A blank page: a page start with a copy of the first page's state, a
  // page end with a copy of what the last page ended with.
  GCommand* BlankPage() const;
  // Keeps a copy of the page end's state (none: kept as it was).
  void KeepEndState(const GCommand* end);
  // A collected page's start: 253 set to 2, the first page's state kept.
  void PreparePageState(GCommand* pageStart);
  // Puts the document's booklet settings into its state.
  void RewriteDocument(GDocumentStart* start);
  void ForgetJob();

  int16_t mode_ = 0;
  int16_t sheetOrder_ = 0;
  uint32_t altered_ = 0;
  bool firstHalf_ = false;
  uint32_t blankPages_ = 0;  // padding at the end of the page list
  GCountedPtr firstPageState_;
  // The state the last page collected ended with (its copy count): a
  // blank page ends with it too, so that a side a blank page closes asks
  // the printer for what its other page did, and a copy filter after the
  // booklet finds the count there.
  GCountedPtr lastEndState_;
  GCountedPtr documentCopy_;
  GCommandRef gathering_;  // a page an upstream replay spreads over children
  std::unique_ptr<GNupFilter> nup_;
};
