/*
 * Routes the commands of a print job to two direct members, those under kPJLKey and kBackEndKey,
 * and looks after the output channel between document start and document end. HandleCommand picks
 * the order of calls by the command's class: the start takes the channel before the members run,
 * the end gives it up after them. pjl_ and backEnd_ are shortcuts into the child list, so
 * FindMembers has to run after the children change.
 */
#include "jobstream/printer.h"

#include "config/gstate.h"
#include "config/valattr.h"
#include "jobstream/docchan.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "jobstream/pagecmd.h"
#include "jobstream/pdlgen.h"
#include "jobstream/pjl.h"
#include "persist/outchan.h"

RW_DEFINE_COLLECTABLE(GPrinter, GPrinter::kClassId, "GPrinter")

namespace {

uint32_t StateKeyOf(const GCommand* command) {
  const GState* state = command ? command->GetState() : nullptr;
  return state ? state->GetKey() : 0;
}

}  // namespace

GPrinter::GPrinter() { ConfigurationChanged(this); }

GPrinter::GPrinter(uint32_t key) : GPeripheralComposite(key) { ConfigurationChanged(this); }

GPrinter::GPrinter(const RWCString& name, GState* initialState, GConfiguration* configuration,
                   uint32_t key)
    : GPeripheralComposite(name, initialState, configuration, key, 0, 6, 2) {
  ConfigurationChanged(this);
}

GPrinter::GPrinter(const GPrinter& other)
    : GPeripheralComposite(other), printerMode_(other.printerMode_) {
  // The pointers in other lead to its own children, so this node looks up its members afresh.
  FindMembers();
}

bool GPrinter::IsKindOf(RWClassID id) const {
  return id == kClassId || GPeripheralComposite::IsKindOf(id);
}

bool GPrinter::IsEqualTo(const MPersistentObject* other) const {
  if (other == this) return true;
  return GPeripheralComposite::IsEqualTo(other) &&
         printerMode_ == static_cast<const GPrinter*>(other)->printerMode_;
}

// The first child with a matching key wins; a key without a child leaves its pointer null, which
// the routing takes as an absent member.
void GPrinter::FindMembers() {
  // Only direct members count: the search does not go down the tree.
  pjl_ = nullptr;
  backEnd_ = nullptr;
  for (uint32_t i = 0; i < GetChildCount(); ++i) {
    GPeripheral* member = MemberAt(i);
    if (!member) continue;
    if (!pjl_ && member->GetKey() == kPJLKey) pjl_ = member;
    if (!backEnd_ && member->GetKey() == kBackEndKey) backEnd_ = member;
  }
}

// ------------------------------------------------------------ membership

void GPrinter::Add(MPersistentObject* child) {
  GPeripheral* member = AsPeripheral(child);
  if (member && member->IsKindOf(GPDLGenerator::kKindId)) {
    // The back end's name travels in the shared state.
    if (GState* state = member->GetCurrentState()) {
      state->Add(new GStringAttribute(member->GetName(), kBackEndNameKey));
    }
  }
  GPeripheralComposite::Add(child);
}

MPersistentObject* GPrinter::Remove(const MPersistentObject* object) {
  MPersistentObject* removed = GPeripheralComposite::Remove(object);
  FindMembers();
  return removed;
}

MPersistentObject* GPrinter::RemoveByKey(uint32_t key) {
  MPersistentObject* removed = GPeripheralComposite::RemoveByKey(key);
  FindMembers();
  return removed;
}

MPersistentObject* GPrinter::RemoveByClassId(RWClassID id) {
  MPersistentObject* removed = GPeripheralComposite::RemoveByClassId(id);
  FindMembers();
  return removed;
}

void GPrinter::ConfigurationChanged(GPeripheral* changed) {
  FindMembers();
  RebuildConfiguration();
  ShareStatesWithMembers();
  GPeripheral::ConfigurationChanged(changed);
}

uint16_t GPrinter::ApplyPendingState(uint32_t) { return 0; }

GCommand* GPrinter::ProcessCommand(GCommand* command) {
  // A reference of its own keeps the command alive across the base call, whose answer may be a
  // different command.
  GCommandRef sent(command);
  GCommandRef result;
  result.Reset(GPeripheral::ProcessCommand(command));
  // No stage walks a list after the printer: what it kept for the walks
  // goes now, while it is fresh, and not with the whole job at its end.
  if (sent && sent->IsComposite()) sent->SentOn();
  sent.Reset();
  return result.Release();
}

// --------------------------------------------------------------- routing

void GPrinter::PassTo(GPeripheral* member, uint32_t stateKey, GCommandRef& command) {
  if (!member || !command) return;
  member->ApplyPendingState(stateKey);
  // The answer replaces the command, so the next member gets what this one returned; after a null
  // answer the later calls do nothing.
  command.Reset(member->ProcessCommand(command.Get()));
}

GCommandRef& GPrinter::HandleCommand(GCommandRef& command) {
  GCommand* dispatching = command.Get();
  if (!dispatching) return command;
  const uint32_t stateKey = StateKeyOf(dispatching);
  const bool hasState = dispatching->GetState() != nullptr;
  // Members hold no reference of this node's list: keep them alive here.
  const GCountedPtr keepPJL(pjl_);
  const GCountedPtr keepBackEnd(backEnd_);
  // The locals fix the members for the whole command: if handling it replaces pjl_ or backEnd_,
  // the remaining steps still use the old ones.
  GPeripheral* pjl = pjl_;
  GPeripheral* backEnd = backEnd_;
  // Code 0 leaves the command alone; any other code wraps whatever command holds at that moment in
  // a GErrorCommand, which travels on instead.
  const auto fail = [&command](uint16_t code) {
    if (code != 0) command.Reset(new GErrorCommand(code, command.Get(), 0));
  };
  switch (dispatching->ClassId()) {
    case GDocumentStart::kClassId: {
      if (pjl) pjl->RebuildAddOns();
      if (backEnd) backEnd->RebuildAddOns();
      // The channel must be in place before the PJL member writes its header, and the header must
      // precede the back end's output. If this step fails, the members receive the GErrorCommand
      // instead of the start.
      fail(HandleDocumentStart(static_cast<GDocumentStart*>(dispatching)));
      PassTo(pjl, stateKey, command);
      PassTo(backEnd, stateKey, command);
      break;
    }
    case GDocumentEnd::kClassId: {
      // The reverse of the start: the back end finishes first, so that the PJL trailer follows its
      // output. An end without a state skips both members but still reaches HandleDocumentEnd.
      if (hasState) {
        PassTo(backEnd, stateKey, command);
        PassTo(pjl, stateKey, command);
      }
      // A member that failed the end (its output was cut short) must not
      // see the job handed on as printed: the channel is aborted instead.
      if (command && command->ClassId() == GErrorCommand::kClassId) {
        HandleJobAbort(nullptr);  // the failure already travels
      } else {
        fail(HandleDocumentEnd(static_cast<GDocumentEnd*>(dispatching)));
      }
      if (backEnd) backEnd->ReleaseAddOns();
      if (pjl) pjl->ReleaseAddOns();
      break;
    }
    case GJobAbort::kClassId: {
      // Unlike the document end, an abort reaches the members even without a state, and no pending
      // state is applied first. A null answer from the back end skips the PJL member, but not
      // HandleJobAbort.
      if (backEnd && command) command.Reset(backEnd->ProcessCommand(command.Get()));
      if (pjl && command) command.Reset(pjl->ProcessCommand(command.Get()));
      fail(HandleJobAbort(static_cast<GJobAbort*>(dispatching)));
      if (backEnd) backEnd->ReleaseAddOns();
      if (pjl) pjl->ReleaseAddOns();
      break;
    }
    case GPageEnd::kClassId: {
      if (hasState) {
        PassTo(backEnd, stateKey, command);
        PassTo(pjl, stateKey, command);
      }
      fail(HandlePageEnd(static_cast<GPageEnd*>(dispatching)));
      break;
    }
    default: {
      // The remaining commands go to the back end alone, through DispatchTo; its code decides
      // whether the command travels on as it is or wrapped as an error.
      if (!backEnd) break;
      if (hasState) backEnd->ApplyPendingState(stateKey);
      fail(dispatching->DispatchTo(backEnd));
      break;
    }
  }
  return command;
}

// The node's own handlers dispatch to nothing: HandleCommand calls them.
uint16_t GPrinter::HandleDocumentStart(GDocumentStart* command) {
  if (!command) return 0;
  GOutputChannel* carried = command->GetChannel();
  if (!(carried && carried == GetOutputChannel() && OwnsOutputChannel())) {
    // A channel still owned from before goes; the same start replayed for
    // a later pass of its document goes on into the channel it carries.
    LetChannelGo(ChannelEnd::kDrop);
    const uint16_t code = GTakeDocumentChannel(*this, *command);
    // Recorded before the code is looked at, so that even after a failure LetChannelGo can clear
    // the channel pointer in this start command.
    if (OwnsOutputChannel() && command->GetChannel() == GetOutputChannel()) channelCarrier_.Reset(command);
    if (code != 0) return code;
  }
  EnterDocument();
  return 0;
}

GPrinter::~GPrinter() {
  // The start command may outlive this node and must not go on carrying a channel the node has let
  // go.
  if (channelCarrier_) LetChannelGo(ChannelEnd::kDrop);
}

uint16_t GPrinter::LetChannelGo(ChannelEnd how) {
  GOutputChannel* channel = GetOutputChannel();
  auto* carrier = static_cast<GDocumentStart*>(channelCarrier_.Get());
  if (carrier && carrier->GetChannel() == channel) carrier->SetChannel(nullptr);
  channelCarrier_.Reset();
  if (!OwnsOutputChannel()) {
    SetOutputChannel(nullptr, false);
    return 0;
  }
  uint16_t code = 0;
  // kDrop matches neither line: the channel goes without End or Abort, and the answer stays 0.
  if (how == ChannelEnd::kEnd) code = channel->End();
  if (how == ChannelEnd::kAbort) code = channel->Abort();
  SetOutputChannel(nullptr, false);
  return code;
}

uint16_t GPrinter::HandleDocumentEnd(GDocumentEnd*) {
  const uint16_t code = OwnsOutputChannel() ? LetChannelGo(ChannelEnd::kEnd) : 0;
  LeaveDocument();
  return code;
}

uint16_t GPrinter::HandleJobAbort(GJobAbort*) {
  LeaveDocument();
  if (!OwnsOutputChannel()) return 0;
  return LetChannelGo(ChannelEnd::kAbort);
}

uint16_t GPrinter::HandleManualDuplexFirstHalf(GManualDuplexFirstHalf*) { return 0; }

uint16_t GPrinter::HandlePageEnd(GPageEnd*) {
  GOutputChannel* channel = GetOutputChannel();
  // Without a channel the answer is 1, which HandleCommand turns into a GErrorCommand.
  return channel ? channel->CheckState() : 1;
}

// ------------------------------------------------------------ replacement

uint16_t GPrinter::ReplaceMember(uint32_t key, GPeripheral* made) {
  if (GState* state = GetCurrentState()) {
    if (MPersistentObject* old = state->RemoveByKey(key)) MPersistentObject::DeleteIfUnheld(old);
  }
  GPeripheral* present = key == kPJLKey ? pjl_ : key == kBackEndKey ? backEnd_ : nullptr;
  if (MPersistentObject* old = present ? Remove(present) : nullptr) {
    MPersistentObject::DeleteIfUnheld(old);
  }
  // A null made only takes the old member out and leaves its place empty.
  if (made) {
    made->SetKey(key);
    Add(made);
  }
  // Add does not call FindMembers, so this call is what points pjl_ or backEnd_ at the new member.
  ConfigurationChanged(this);
  return 0;
}

uint16_t GPrinter::HandlePJL(GPJL* pjl) {
  // The node adds a copy, not the object passed in; null leaves the present member in place.
  return pjl ? ReplaceMember(kPJLKey, new GPJL(*pjl)) : 0;
}

// ------------------------------------------------------------ stored form

ZK_DEFINE_STORED_FIELDS(GPrinter, GPeripheralComposite)

template <class Ar>
void GPrinter::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  ar(printerMode_);
  // The member pointers are not stored, so they are looked up again after reading.
  if constexpr (Ar::kReading) FindMembers();
}
