// The page commands of a job: GPageStart and GPageEnd on their abstract
// base GPageCommand. A page command carries the page state, a GState with
// key 256.
#pragma once

#include <cstdint>

#include "config/command.h"
#include "persist/fields.h"

class GPageCommand : public GCommand {
 public:
  static constexpr RWClassID kKindId = 708;
  static constexpr uint32_t kStateKey = 256;
  static constexpr uint32_t kVersion = 1;

  // Without a state an empty one is made; a given state gets key 256.
  explicit GPageCommand(uint32_t key = 0);
  GPageCommand(GState* state, uint32_t key);
  GPageCommand(const GPageCommand& other) = default;
  ~GPageCommand() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // The same object, or the same class and the command rule.
  bool IsEqualTo(const MPersistentObject* other) const override;
  // Takes only a GState (key set to 256); anything else is deleted unless
  // it has holders elsewhere, and the present state stays.
  void AdoptState(MPersistentObject* state) override;
};

class GPageStart : public GPageCommand {
  RW_DECLARE_COLLECTABLE(GPageStart)

 public:
  static constexpr RWClassID kClassId = 709;

  explicit GPageStart(uint32_t key = 0) : GPageCommand(key) {}
  GPageStart(GState* state, uint32_t key) : GPageCommand(state, key) {}
  GPageStart(const GPageStart& other) = default;
  ~GPageStart() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  uint16_t DispatchTo(GPeripheral* peripheral) override;
};

class GPageEnd : public GPageCommand {
  RW_DECLARE_COLLECTABLE(GPageEnd)

 public:
  static constexpr RWClassID kClassId = 710;

  explicit GPageEnd(uint32_t key = 0) : GPageCommand(key) {}
  GPageEnd(GState* state, uint32_t key) : GPageCommand(state, key) {}
  GPageEnd(const GPageEnd& other) = default;
  ~GPageEnd() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  uint16_t DispatchTo(GPeripheral* peripheral) override;
};
