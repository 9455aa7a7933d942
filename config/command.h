// GCommand: the abstract base of every element of a job's command stream
// (document and page starts and ends, aborts, errors, pass-through data,
// command lists, display-list graphics). A command carries the state that
// goes with it (a graphics bundle, a document or a page state) and a
// changed flag; it reaches a peripheral through ProcessCommand and
// dispatches itself to the peripheral's handler for its class.
//
// GCommandRef: the counted holder through which peripherals pass commands
// to HandleCommand and HandleComposite.
#pragma once

#include <cstdint>

#include "persist/countptr.h"
#include "persist/fields.h"
#include "persist/pobject.h"

class GPeripheral;
class GState;

class GCommand : public MPersistentObject {
 public:
  // Kind id only: the abstract base is never stored under its own id.
  static constexpr RWClassID kKindId = 601;
  static constexpr uint32_t kVersion = 1;

  explicit GCommand(uint32_t key = 0);
  // Holds state (one more holder).
  GCommand(GState* state, uint32_t key);
  // Key 0 and a serial of its own; the state is shared; not changed.
  GCommand(const GCommand& other);
  // Shares the other's state; the persistable part is not assigned.
  GCommand& operator=(const GCommand& other);
  ~GCommand() override;

  ZK_DECLARE_STORED_FIELDS
  bool IsKindOf(RWClassID id) const override;
  // Equal keys, and the same state object or two equal states.
  bool IsEqualTo(const MPersistentObject* other) const override;
  uint32_t GetNodeCount() const override { return 1; }
  GCompositeIterator* CreateIterator() override;

  virtual bool IsValid() const { return true; }
  // Holds state in place of the present one (a state the command holds
  // already is never passed). Only states are held: any other object is
  // deleted unless it has holders elsewhere; null leaves no state.
  virtual void AdoptState(MPersistentObject* state);
  // Shares the referenced state (nothing when it is the one held).
  virtual void SetState(const GCountedPtr& state);
  // Hands the state to the caller, who takes over the hold; the command is
  // left without one.
  virtual GState* TakeState();
  virtual GCountedPtr GetStateRef() const;
  // Makes the command independent of borrowed data; nothing in the base.
  virtual void OwnData() {}
  // The printer has sent the command on, at the end of every stage: what it
  // holds only for the stages' walks may go. Nothing in the base.
  virtual void SentOn() {}
  // Calls the peripheral's handler for the command's class; its code.
  virtual uint16_t DispatchTo(GPeripheral* peripheral) = 0;

  // The state, borrowed.
  GState* GetState() const;
  bool IsChanged() const { return changed_ != 0; }
  void SetChanged() { changed_ = 1; }
  void ClearChanged() { changed_ = 0; }

 protected:
  // Holds state without the checks of AdoptState.
  void HoldState(GState* state);
  // Whether the data's state is kept; a command that holds none fails the
  // restore when one is stored. The default keeps any state.
  virtual bool KeepsStoredState() const { return true; }

 private:
  GCountedPtr state_;
  int32_t changed_ = 0;
};

// The command as a command, or null when it is another kind of object.
GCommand* AsCommand(MPersistentObject* object);

class GCommandRef {
 public:
  GCommandRef() = default;
  // Holds command (none for null).
  explicit GCommandRef(GCommand* command);
  GCommandRef(const GCommandRef& other);
  GCommandRef& operator=(const GCommandRef& other) {
    Assign(other);
    return *this;
  }
  // Drops the hold; the last holder deletes the command.
  ~GCommandRef();

  // Holds the other's command (nothing when it is the same).
  void Assign(const GCommandRef& other);
  // Holds command instead; answers the previous one when this was its last
  // holder (the caller deletes it), else null.
  GCommand* Exchange(GCommand* command);
  // Holds command instead, deleting the previous one after its last holder.
  void Reset(GCommand* command = nullptr);
  // Gives up the hold without deleting and answers the command: a command
  // nobody else holds goes to the caller.
  GCommand* Release();

  GCommand* Get() const { return command_; }
  GCommand* operator->() const { return command_; }
  explicit operator bool() const { return command_ != nullptr; }

 private:
  GCommand* command_ = nullptr;
};
