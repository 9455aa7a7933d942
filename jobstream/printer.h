// GPrinter: the printer node, last node of the peripheral tree. It holds
// the job-language peripheral (member key 106) and the page-description back
// end (member key 101), decides the order in which they see the job's
// commands, owns the job's output channel when it opened it, and replaces
// its back end (or its PJL generator) when another one is applied to it.
#pragma once

#include <cstdint>

#include "config/command.h"
#include "jobstream/pcomp.h"

class GPrinter : public GPeripheralComposite {
  RW_DECLARE_COLLECTABLE(GPrinter)

 public:
  static constexpr RWClassID kClassId = 761;
  static constexpr uint32_t kVersion = 1;
  static constexpr uint32_t kBackEndKey = 101;
  static constexpr uint32_t kPJLKey = 106;
  // The state attribute that names a back end.
  static constexpr uint32_t kBackEndNameKey = 373;

  GPrinter();
  explicit GPrinter(uint32_t key);
  GPrinter(const RWCString& name, GState* initialState, GConfiguration* configuration,
           uint32_t key);
  GPrinter(const GPrinter& other);
  ~GPrinter() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;

  void Add(MPersistentObject* child) override;
  MPersistentObject* Remove(const MPersistentObject* object) override;
  MPersistentObject* RemoveByKey(uint32_t key) override;
  MPersistentObject* RemoveByClassId(RWClassID id) override;
  GCommand* ProcessCommand(GCommand* command) override;
  // A list goes to the back end child by child (and a spooled page lets
  // its decoded commands go once sent).
  bool TakesListsChildByChild() const override { return true; }
  GCommandRef& HandleCommand(GCommandRef& command) override;
  uint16_t ApplyPendingState(uint32_t key) override;
  void ConfigurationChanged(GPeripheral* changed) override;
  uint16_t HandleDocumentStart(GDocumentStart* command) override;
  uint16_t HandleDocumentEnd(GDocumentEnd* command) override;
  uint16_t HandleManualDuplexFirstHalf(GManualDuplexFirstHalf* command) override;
  uint16_t HandlePageEnd(GPageEnd* command) override;
  uint16_t HandleJobAbort(GJobAbort* command) override;
  uint16_t HandlePJL(GPJL* pjl) override;

  bool IsPrinterModeOne() const { return printerMode_ == 1; }
  int32_t GetPrinterMode() const { return printerMode_; }
  void SetPrinterMode(int32_t mode) { printerMode_ = mode; }
  GPeripheral* GetPJL() const { return pjl_; }
  GPeripheral* GetBackEnd() const { return backEnd_; }
  // Puts made (which this node takes) in place of the member with key
  // (101 or 106) and its state attribute. The back ends' handlers use it.
  uint16_t ReplaceMember(uint32_t key, GPeripheral* made);

 private:
  void FindMembers();
  // The member's pending attributes of that state key, then its answer.
  static void PassTo(GPeripheral* member, uint32_t stateKey, GCommandRef& command);
  // Ends, aborts or only deletes the channel this node opened; the
  // document start that carried it forgets it, so that a replay of that
  // start opens a channel rather than reaching the deleted one.
  enum class ChannelEnd { kEnd, kAbort, kDrop };
  uint16_t LetChannelGo(ChannelEnd how);

  int32_t printerMode_ = 2;
  GPeripheral* pjl_ = nullptr;      // held by the member list
  GPeripheral* backEnd_ = nullptr;  // held by the member list
  GCommandRef channelCarrier_;      // the start carrying the channel this node opened
};
