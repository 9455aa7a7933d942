/*
 * Hands document and page boundary commands to the extension manager and puts its answer in the
 * command's place. A document start has to come first, since TakeJob gets the manager from it;
 * without a manager, page commands pass as they are. Both filters share PageEvent and differ in
 * its late flag, 0 for GAAFilter1 and 1 for GAAFilter2. GAAFilter2 also has its own
 * ProcessCommand, which runs HandleCommand on the boundaries found inside spooled pages.
 */
#include "filters/aafilter.h"

#include "filters/cmddisk.h"
#include "jobstream/cmdcomp.h"
#include "jobstream/doccmd.h"
#include "jobstream/pagecmd.h"
#include "services/drvsrvcs.h"
#include "services/extmgr.h"

RW_DEFINE_COLLECTABLE(GAAFilter1, GAAFilter1::kClassId, "GAAFilter1")
RW_DEFINE_COLLECTABLE(GAAFilter2, GAAFilter2::kClassId, "GAAFilter2")

GAddOnDataFilter::~GAddOnDataFilter() = default;

// The cast is unchecked, so callers test the class id first. Both pointers are overwritten at each
// document start, with null when there are no services, so a manager never carries over to the
// next job.
void GAddOnDataFilter::TakeJob(GCommand* documentStart) {
  context_ = static_cast<GDocumentStart*>(documentStart)->GetServices();
  manager_ = context_ ? context_->GetExtensionManager() : nullptr;
}

// Anything but a page start goes to MakeCommandsForPage, so callers pass page starts and page ends
// only. A null answer, or the command itself, leaves the reference as it was.
void GAddOnDataFilter::PageEvent(GCommandRef& command, int32_t late) {
  GCommand* current = command.Get();
  if (!manager_ || !current) return;
  GCommand* result = current->ClassId() == GPageStart::kClassId ? manager_->MakeCommands(current, late)
                                                                 : manager_->MakeCommandsForPage(current, late);
  // A composite holds the command; the hold here can go.
  if (result && result != current) command.Reset(result);
}

// ------------------------------------------------------------------ early

GAAFilter1::~GAAFilter1() = default;

bool GAAFilter1::IsKindOf(RWClassID id) const { return id == kClassId || GPeripheral::IsKindOf(id); }

GCommandRef& GAAFilter1::HandleCommand(GCommandRef& command) {
  GCommand* current = command.Get();
  if (!current) return command;
  switch (current->ClassId()) {
    case GDocumentStart::kClassId:
      TakeJob(current);
      // TakeJob has to run first: GetExtensionManager returns what it has just stored.
      if (GExtensionManager* manager = GetExtensionManager()) manager->CollectValues(current);
      break;
    case GPageStart::kClassId:
    case GPageEnd::kClassId:
      PageEvent(command, 0);
      break;
    default:
      break;
  }
  return command;
}

// ------------------------------------------------------------------ late

GAAFilter2::~GAAFilter2() = default;

bool GAAFilter2::IsKindOf(RWClassID id) const { return id == kClassId || GPeripheral::IsKindOf(id); }

GCommandRef& GAAFilter2::HandleCommand(GCommandRef& command) {
  GCommand* current = command.Get();
  if (!current) return command;
  switch (current->ClassId()) {
    case GDocumentStart::kClassId:
      TakeJob(current);
      break;
    case GDocumentEnd::kClassId:
      // The manager is only told of the document end; the reference is not replaced here.
      if (GExtensionManager* manager = GetExtensionManager()) manager->NotifyCommand(current);
      break;
    case GPageStart::kClassId:
    case GPageEnd::kClassId:
      PageEvent(command, 1);
      break;
    default:
      break;
  }
  return command;
}

// The returned pointer can differ from the argument, because HandleCommand may put a composite
// into held.
GCommand* GAAFilter2::ProcessCommand(GCommand* command) {
  if (!command) return nullptr;
  GCommandRef held(command);
  if (!IsEnabled()) return held.Release();
  // Cleared before the switch, so that the mark SetChanged puts on a spooled page below outlasts
  // this call.
  command->ClearChanged();
  switch (command->ClassId()) {
    case GCommandComposite::kClassId:
      HandleComposite(held);
      break;
    case GCommandCompositeOnDisk::kClassId: {
      // A page spooled by an earlier filter: its job commands are edited
      // where they lie.
      auto* page = static_cast<GCommandCompositeOnDisk*>(command);
      // Page start, page end, then document end: the manager gets the page events before the
      // notice that the document ends. A class the page does not contain is skipped.
      for (RWClassID id : {GPageStart::kClassId, GPageEnd::kClassId, GDocumentEnd::kClassId}) {
        const GObjectRef found = page->FindByClassIdCounted(id);
        GCommandRef inner(AsCommand(found.Get()));
        if (!inner) continue;
        HandleCommand(inner);
        page->ReplaceByClassIdCounted(id, GObjectRef(inner.Get()));
        page->SetChanged();
      }
      if (!page->HasError()) page->Close();
      break;
    }
    case GDocumentStart::kClassId:
    case GDocumentEnd::kClassId:
    case GPageStart::kClassId:
    case GPageEnd::kClassId:
      HandleCommand(held);
      break;
    default:
      break;
  }
  return held.Release();
}
