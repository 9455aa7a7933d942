// The small commands of a job: GJobAbort ends a job early; GErrorCommand
// carries a failure code and the command that failed down the pipeline;
// GNoCommand is what a filter answers to swallow a command; GNullCommand
// does nothing at all.
#pragma once

#include <cstdint>

#include "config/command.h"
#include "persist/fields.h"

// Commands without fields of their own: the same object, or the same
// class and the command rule, make two equal.
class GJobAbort : public GCommand {
  RW_DECLARE_COLLECTABLE(GJobAbort)

 public:
  static constexpr RWClassID kClassId = 713;

  explicit GJobAbort(uint32_t key = 0) : GCommand(key) {}
  GJobAbort(const GJobAbort& other) = default;
  ~GJobAbort() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t DispatchTo(GPeripheral* peripheral) override;
};

class GErrorCommand : public GCommand {
  RW_DECLARE_COLLECTABLE(GErrorCommand)

 public:
  static constexpr RWClassID kClassId = 714;

  // Code 0 and no failed command.
  explicit GErrorCommand(uint32_t key = 0) : GCommand(key) {}
  // Holds the failed command (one more holder).
  GErrorCommand(uint16_t code, GCommand* failed, uint32_t key);
  GErrorCommand(const GErrorCommand& other) = default;
  ~GErrorCommand() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // Also equal codes and the same failed command object.
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t DispatchTo(GPeripheral* peripheral) override;

  uint16_t GetErrorCode() const { return code_; }
  void SetErrorCode(uint16_t code) { code_ = code; }
  // Sets the code and answers the previous one.
  uint16_t ExchangeErrorCode(uint16_t code);
  // Borrowed.
  GCommand* GetFailedCommand() const { return failed_.Get(); }
  void SetFailedCommand(GCommand* failed) { failed_.Reset(failed); }
  // Hands the hold to the caller; the error command keeps none.
  GCommandRef TakeFailedCommand();

 private:
  uint16_t code_ = 0;
  GCommandRef failed_;
};

// Swallows a command: dispatches to nothing, answers 0, and never holds a
// state (one offered is not kept; a stored one fails the restore).
class GNoCommand : public GCommand {
  RW_DECLARE_COLLECTABLE(GNoCommand)

 public:
  static constexpr RWClassID kClassId = 715;

  explicit GNoCommand(uint32_t key = 0) : GCommand(key) {}
  GNoCommand(const GNoCommand& other) = default;
  ~GNoCommand() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  // Deletes what it is given (unless it has holders elsewhere).
  void AdoptState(MPersistentObject* state) override;
  // Drops the offered state without keeping it.
  void SetState(const GCountedPtr&) override {}
  uint16_t DispatchTo(GPeripheral*) override { return 0; }

 protected:
  bool KeepsStoredState() const override { return false; }
};

class GNullCommand : public GCommand {
  RW_DECLARE_COLLECTABLE(GNullCommand)

 public:
  static constexpr RWClassID kClassId = 712;

  explicit GNullCommand(uint32_t key = 0) : GCommand(key) {}
  GNullCommand(const GNullCommand& other) = default;
  ~GNullCommand() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint16_t DispatchTo(GPeripheral*) override { return 0; }
};
