#include "jobstream/duplexplan.h"

#include <cstring>
#include <memory>

#include "config/media.h"
#include "config/valattr.h"
#include "jobstream/pdlvalue.h"
#include "persist/pobject.h"

namespace zkjob {

namespace {

// Calls visit with each media id of the list until it answers false.
template <class Visit>
void ForEachMediaId(MPersistentObject* media, Visit visit) {
  if (!media || !media->IsComposite()) return;
  std::unique_ptr<GCompositeIterator> it(media->CreateIterator());
  while (it && it->Advance()) {
    MPersistentObject* child = it->Current();
    if (child && child->IsKindOf(GValueAttribute::kClassId) &&
        !visit(static_cast<GValueAttribute*>(child)->GetValue())) {
      return;
    }
  }
}

}  // namespace

DuplexPlan PlanDuplex(const MPersistentObject* state, const MPersistentObject* printer) {
  DuplexPlan plan;
  if (zkpdl::ValueOr(state, kDuplexKey, 0) == 0) return plan;
  MPersistentObject* found = state->FindByKey(kMediumKey);
  const GMedia* medium =
      found && found->IsKindOf(GMedia::kClassId) ? static_cast<GMedia*>(found) : nullptr;
  const int16_t mediaId = medium ? medium->GetMediaId() : 0;
  const char* name = medium ? medium->GetDeviceName()->Data() : "";
  // Transparencies and labels are never turned by hand.
  const bool turnable = std::strcmp(name, "Transparency") != 0 && std::strcmp(name, "Labels") != 0;
  const int32_t kind = zkpdl::ValueOr(printer, kDuplexKindKey, 0);
  const int16_t unit = zkpdl::ValueOr(printer, kDuplexUnitKey, 1);
  MPersistentObject* media = printer ? printer->FindByKey(kPrinterMediaKey) : nullptr;
  if (kind == 0) {
    // The printer turns the sheets itself, when it can take this medium.
    if (unit != 1) {
      plan.oneSided = true;
    } else if (media) {
      bool taken = false;
      ForEachMediaId(media, [&](int16_t id) {
        taken = turnable && id == mediaId;
        return !taken;
      });
      plan.oneSided = !taken;
    }
  } else if (unit != 0) {
    // A printer with a unit: by hand the media the unit does not take, and
    // those the job keeps off it.
    if (media) {
      int16_t keepOff = 0;
      const bool present = zkpdl::Value(state, kKeepOffKey, keepOff);
      ForEachMediaId(media, [&](int16_t id) {
        if (id != mediaId) {
          if (turnable) plan.byHand = true;
          return true;
        }
        plan.byHand = present && keepOff == 1 && turnable;
        return false;
      });
      plan.oneSided = plan.byHand || !turnable;
    }
  } else {
    // No unit: the person turns what may be turned, nobody the rest.
    plan.byHand = turnable;
    plan.oneSided = !turnable;
  }
  return plan;
}

}  // namespace zkjob
