// Restores an object from the native binary stream form and, when it is a
// command or a peripheral, puts it to work: commands travel through a chain
// of peripherals; a restored peripheral receives a job of commands and is
// reset, copied and compared. Restored states and owner lists are forged
// freely by the input.
#include <memory>
#include <sstream>
#include <string>

#include "config/gstate.h"
#include "config/valattr.h"
#include "harness/harness.h"
#include "harness/objstore.h"
#include "jobstream/cmdcomp.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobcmd.h"
#include "jobstream/pagecmd.h"
#include "jobstream/xform.h"
#include "config/command.h"
#include "config/periph.h"
#include "rw/bstream.h"
#include "rw/rwstore.h"

namespace {

// Takes everything, fails page ends with code 3.
class FailingNode : public GPeripheral {
 public:
  uint32_t GetAlteredFeatures() override { return 0; }
  uint16_t HandlePageEnd(GPageEnd* c) override {
    GPeripheral::HandlePageEnd(c);
    return 3;
  }
};

// Sends command through the peripherals in turn; the result is dropped.
void Send(GCommand* command, GPeripheral* const* chain, int n) {
  GCommandRef held(command);
  for (int i = 0; i < n; ++i) held.Reset(chain[i]->ProcessCommand(held.Get()));
}

GState* Bundle(int16_t base) {
  auto* bundle = new GState(GPeripheral::kGraphicsBundleKey);
  bundle->Add(new GValueAttribute(base, 1));
  bundle->Add(new GTransformAttribute(base, 0, 0, 1.0f, 1.0f));
  bundle->Add(new GValueAttribute(static_cast<int16_t>(base + 1), 2));
  return bundle;
}

void ExerciseCommand(GCommand* command) {
  std::unique_ptr<MPersistentObject> copy(command->DeepCopy());
  if (copy) (void)copy->IsEqualTo(command);
  (void)command->ContentsSize();
  FailingNode first;
  FailingNode second;
  second.Disable();
  GPeripheral* chain[] = {&first, &second, &first};
  Send(command, chain, 3);
  second.Enable();
  Send(command, chain, 3);
  command->OwnData();
}

void ExercisePeripheral(GPeripheral* peripheral) {
  FailingNode other;
  GPeripheral* chain[] = {peripheral, &other};
  Send(new GDocumentStart(u"doc", u"out", nullptr, 0), chain, 2);
  auto* start = new GPageStart(0);
  start->GetState()->Add(new GValueAttribute(7, 1));
  Send(start, chain, 2);
  auto* drawing = new GNullCommand;
  drawing->AdoptState(Bundle(1));
  Send(drawing, chain, 2);
  auto* list = new GCommandComposite;
  list->Add(new GPageStart(0));
  auto* inner = new GNullCommand;
  inner->AdoptState(Bundle(2));
  list->Add(inner);
  list->Add(new GPageEnd(0));
  list->Add(new GJobAbort(0));
  Send(list, chain, 2);
  Send(new GDocumentEnd, chain, 2);
  Send(new GJobAbort, chain, 2);

  for (uint32_t key : {243u, 244u, 246u, 256u, 300u}) {
    (void)peripheral->GetState(key);
    (void)peripheral->ApplyPendingState(key);
  }
  (void)peripheral->ApplyTo(&other);
  peripheral->ConfigurationChanged(peripheral);
  std::unique_ptr<MPersistentObject> copy(peripheral->DeepCopy());
  if (copy) (void)copy->IsEqualTo(peripheral);
  peripheral->RebuildAddOns();
  peripheral->ReleaseAddOns();
  peripheral->Reset();
  (void)peripheral->ContentsSize();
}

}  // namespace

ZkFuzzOutcome ZkFuzzPipeline(const uint8_t* data, size_t size) {
  // The same form as the object reader's: it must round-trip before the work.
  const ZkFuzzOutcome outcome = ZkFuzzObjBinary(data, size);
  RWRestoredObjects restored;
  RWCollectable* object = nullptr;
  {
    std::stringbuf buffer(std::string(reinterpret_cast<const char*>(data), size), std::ios::in);
    RWBinaryInStream in(&buffer);
    ReadObjectPointerFromStream(in, object);
  }
  if (!object) {
    if (!restored.Objects().empty()) __builtin_trap();
    return outcome;
  }
  // The restored object is the collector's: the work holds it meanwhile so
  // that no holder deletes it.
  if (MPersistentObject* persistent = AsPersistent(object)) {
    persistent->IncrementReference();
    if (auto* peripheral = dynamic_cast<GPeripheral*>(persistent)) {
      ExercisePeripheral(peripheral);
    } else if (GCommand* command = AsCommand(persistent)) {
      ExerciseCommand(command);
    }
    persistent->DecrementReference();
  }
  restored.DeleteAll();
  return outcome;
}
