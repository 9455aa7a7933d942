// GManualDuplexFilter: two-sided printing on a printer that turns no
// sheets itself. It spools every page (".dpg", font state ".dft") and sends
// the document in two passes, one side of the sheets each: the first when
// the first half of the job ends (GManualDuplexFirstHalf, after which the
// user turns the paper over), the second with the document end. Which
// pages form each pass, in which order, follows from the output bin and
// the paper source; the pages of one side are turned by 180 degrees.
// Transparencies and labels are never printed this way.
//
// Stored form: the peripheral part, u32 version 1, the stored tray (i16).
#pragma once

#include <cstdint>
#include <vector>

#include "filters/spool.h"
#include "persist/countptr.h"
#include "persist/fields.h"

class GManualDuplexFilter : public GSpoolingFilter {
  RW_DECLARE_COLLECTABLE(GManualDuplexFilter)

 public:
  static constexpr RWClassID kClassId = 1110;
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kDuplexKey = 253;
  static constexpr uint32_t kDuplexKindKey = 245;
  static constexpr uint32_t kDuplexUnitKey = 204;
  static constexpr uint32_t kPrinterMediaKey = 188;
  static constexpr uint32_t kPaperUnitsKey = 90;
  static constexpr uint32_t kOutputBinKey = 248;
  static constexpr uint32_t kTrayKey = 258;
  static constexpr uint32_t kMessageKey = 800;
  static constexpr uint32_t kMessageKindKey = 801;

  GManualDuplexFilter();
  GManualDuplexFilter(const RWCString& name, GState* initialState, GConfiguration* configuration,
                      uint32_t key, int16_t storedTray = 0);
  GManualDuplexFilter(const GManualDuplexFilter& other);
  ~GManualDuplexFilter() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint32_t GetAlteredFeatures() override { return IsCollecting() ? 4 : 0; }

  GCommand* ProcessCommand(GCommand* command) override;
  GCommandRef& HandleCommand(GCommandRef& command) override;
  uint16_t HandleDocumentStart(GDocumentStart* start) override;
  bool WouldCollect(GDocumentStart* start) const override;
  uint16_t HandleDocumentEnd(GDocumentEnd* end) override;
  uint16_t HandleManualDuplexFirstHalf(GManualDuplexFirstHalf* half) override;
  uint16_t HandlePageStart(GPageStart* start) override;
  uint16_t HandlePageEnd(GPageEnd* end) override;

  // The 1-based page-list positions a pass kind sends, in order: 0 odd
  // rising, 1 odd falling, 2 even rising, 3 even falling.
  static std::vector<uint32_t> PassPositions(int32_t kind, uint32_t count);

  // Whether the side at 0-based index of the page list is printed turned
  // by 180 degrees: a side of the pass that does not take the tray, unless
  // the document binds on the paper's short edge (duplex value 1). The
  // stack goes back in by the other end, so the turn decides the binding.
  static bool TurnsSide(int32_t secondPassKind, uint32_t index, int16_t duplexValue) {
    return static_cast<uint32_t>(secondPassKind >> 1) != (index & 1) && duplexValue != 1;
  }

  // The passes a document takes: from the printer configuration's paper
  // units, the tray the document starts from, its output bin and the
  // configuration's duplex kind (3: as the output bin stacks the sheets).
  struct Passes {
    int32_t first = 0;
    int32_t second = 0;
    int32_t duplexKind = 0;     // 3 replaced by the output bin's kind
    bool knownTray = false;      // the tray is one of the printer's
    int32_t startCapacity = -1;  // then its capacity in sheets
  };
  static Passes ChoosePasses(MPersistentObject* printerConfiguration, int16_t tray, int16_t outputBin,
                             int32_t duplexKind);

  int16_t StoredTray() const { return storedTray_; }
  int32_t FirstPassKind() const { return firstPass_; }
  int32_t SecondPassKind() const { return secondPass_; }
  int32_t DuplexKind() const { return duplexKind_; }
  int32_t StartTrayCapacity() const { return startCapacity_; }
  uint32_t PageCount() const { return count_; }

 protected:
  void TakeApartChild(GCommand* child, GCommandRef& outgoing) override;
  void TakenPageStart(GCommand* holder) override;
  void TakenPage(GCommand* page) override;
  void Abandon() override;

 private:
  // The page start's tray and turn for the page after count_ pages; at the
  // first page also the trays and the passes.
  bool PreparePageStart(GState& state);
  void ChoosePasses();
  // Adds the pages of a pass to the replay composite, each with its tray.
  void SendPass(int32_t kind);
  // Adds the pages to replay in their order, one side a sheet, the first
  // turned ones (prepared as sides of the passes) turned back as drawn.
  void SendInOrder(GCommandComposite& replay, uint32_t prepared);
  void Clear();
  // Asks each page start in command (a page start, a composite, a spooled
  // page) for one side a sheet.
  static void AskOneSided(GCommand* command);
  // Takes the first halves out of a replay list.
  static void DropFirstHalf(GCommand* command);

  int16_t storedTray_ = 0;
  int16_t laterTray_ = 0;
  GCountedPtr firstPageState_;
  uint32_t count_ = 0;
  int16_t outputBin_ = 0;
  int16_t currentTray_ = 0;
  int16_t startTray_ = 0;
  int16_t duplexValue_ = 0;
  int32_t duplexKind_ = 0;
  int32_t firstPass_ = 0;
  int32_t secondPass_ = 0;
  int32_t startCapacity_ = -1;
  int16_t firstPageTray_ = 0;
  bool firstHalfSent_ = false;
  uint32_t passSides_ = 0;  // pages the first half closed (the passes' sides)
  bool onePass_ = false;    // one side: no second pass
  bool oneSided_ = false;  // the document start made the document one-sided
};
