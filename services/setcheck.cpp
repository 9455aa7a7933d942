/*
 * Keeps printer settings within their limits and merges a caller's edited settings tree into the
 * stored one. LimitsOf finds the limits for a key, Allows tests a value against them, and the tree
 * walk puts the fallback in place of a refused value. The merges compare the trees before and
 * after the edit and apply just the differences, so stored entries the caller did not touch keep
 * their own state. Refused values and overfull lists are noted in one shared, locked store until
 * TakeRefusals collects them.
 */
#include "services/setcheck.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "config/attrcomp.h"
#include "config/formtray.h"
#include "config/gconfig.h"
#include "config/rangeattr.h"
#include "config/valattr.h"
#include "rw/rwerr.h"
#include "services/drvsrvcs.h"
#include "services/svctree.h"

namespace zksvc {

namespace {

constexpr int16_t kFirstCustomPaper = 0x4000;
// 0x4000 is 16384, so the custom ids run from 16384 to 17383, 1000 in all.
constexpr int16_t kLastCustomPaper = 17383;
// Trees nest a few groups deep; a forged one is not walked without end.
constexpr int kMaxDepth = 16;

// A set narrows the range further: orientation spans 0 to 270 but takes only 0, 90, 180 and 270.
// setCount is needed because unused places in set are 0, which can also be a real value.
struct FixedLimits {
  uint32_t key;
  const char* name;
  int32_t low, high;
  int16_t set[6];  // the values taken, when setCount is not 0
  uint8_t setCount;
  int16_t fallback;
};

// The settings whose values the model fixes, as the command line takes them.
const FixedLimits kFixed[] = {
    {266, "pages per sheet", 1, 16, {1, 2, 4, 6, 9, 16}, 6, 1},
    {268, "page order", 0, 3, {}, 0, 0},
    {267, "page borders", 0, 1, {}, 0, 0},
    {255, "graphics mode", 0, 3, {}, 0, 0},
    {264, "first page on other paper", 0, 1, {}, 0, 0},
    {265, "orientation", 0, 270, {0, 90, 180, 270}, 4, 0},
    {270, "print on other paper", 0, 1, {}, 0, 0},
    {271, "fit to other paper", 0, 1, {}, 0, 0},
    {279, "booklet", 0, 2, {}, 0, 0},
    {296, "colour mode", 0, 3, {}, 0, 0},
    {710, "reverse order", 0, 1, {}, 0, 0},
    {711, "emulated margins", 0, 1, {}, 0, 0},
    {713, "symmetric margins", 0, 1, {}, 0, 0},
    {901, "print quality", -1, 1, {}, 0, 0},
    {920, "back cover", 0, 255, {0, 1, 2, 255}, 4, 0},
};

// The settings whose range is a range of the printer's configuration.
struct RangeLimits {
  uint32_t key;
  const char* name;
  // Key of the configuration entry that holds the range, as opposed to key, which is the setting
  // being checked.
  uint32_t rangeKey;
  bool zeroTaken;  // 0 stands for "not set"
};
const RangeLimits kRanges[] = {
    // The sheet sets the scale to 0 (none) while several pages share a sheet.
    {269, "scale", 200, true},
    {291, "copies", 199, true},
    {390, "watermark size", 391, false},
};

// The paper ids: the model's own papers and the spooler's forms.
struct PaperLimits {
  uint32_t key;
  const char* name;
};
const PaperLimits kPapers[] = {{260, "paper"}, {272, "fit-to paper"}, {280, "booklet paper"}};

// Null means that no table has the key, and the tree walk then leaves the value alone.
const char* NameOf(uint32_t key) {
  for (const auto& f : kFixed) {
    if (f.key == key) return f.name;
  }
  for (const auto& r : kRanges) {
    if (r.key == key) return r.name;
  }
  for (const auto& p : kPapers) {
    if (p.key == key) return p.name;
  }
  return nullptr;
}

struct Notes {
  std::mutex mutex;
  // Texts stay here after pending is collected, so a repeated refusal is noted only once in the
  // life of the store.
  std::set<std::string> seen;
  std::vector<std::string> pending;
};

// The notes go with the library (the kernel-mode library's static objects
// end at its disable) or with the program.
Notes& TheNotes() {
  static Notes notes;
  return notes;
}

}  // namespace

// The tables share no key, so their order does not matter. A key in none of them gets the
// default-built limits back untouched.
SettingLimits LimitsOf(GDriverServices* services, uint32_t key) {
  SettingLimits limits;
  for (const auto& f : kFixed) {
    if (f.key != key) continue;
    limits.known = true;
    limits.low = f.low;
    limits.high = f.high;
    limits.set.assign(f.set, f.set + f.setCount);
    limits.fallback = f.fallback;
    return limits;
  }
  for (const auto& r : kRanges) {
    if (r.key != key) continue;
    GConfiguration* configuration = services ? services->GetPrinterConfiguration() : nullptr;
    MPersistentObject* found = configuration ? configuration->FindByKey(r.rangeKey) : nullptr;
    // The class test guards the cast; a missing entry or one of another class counts as no range.
    auto* range = found && found->IsKindOf(GRangeAttribute::kClassId) ? static_cast<GRangeAttribute*>(found) : nullptr;
    limits.known = true;
    // Without the model's range, what a 16-bit setting can hold above 0.
    limits.low = range ? range->GetMinimum() : 1;
    limits.high = range ? range->GetMaximum() : 0x7FFF;
    // With no range to take a value from, the fallback is the low end, 1.
    limits.fallback = range ? range->GetValue() : static_cast<int16_t>(limits.low);
    limits.zeroTaken = r.zeroTaken;
    return limits;
  }
  for (const auto& p : kPapers) {
    if (p.key != key) continue;
    limits.known = true;
    // These bounds are only the outer test for a paper id; PaperKnown then decides whether an id
    // between them exists.
    limits.low = 1;
    limits.high = kLastCustomPaper;
    limits.fallback = services ? services->GetDefaultPaperId() : 1;
    return limits;
  }
  return limits;
}

bool Allows(const SettingLimits& limits, int32_t value) {
  // Zero is tested ahead of the range, so a scale of 0 passes even when the low end is 1, while a
  // watermark size of 0 is refused there.
  if (!limits.known || (limits.zeroTaken && value == 0)) return true;
  if (value < limits.low || value > limits.high) return false;
  // An empty set means the whole range is taken. Three pages per sheet lies within 1 to 16 but is
  // refused, as 3 is not in the set.
  return limits.set.empty() || std::find(limits.set.begin(), limits.set.end(), value) != limits.set.end();
}

namespace {

// A paper id names one of the model's papers, or a form of the spooler.
bool PaperKnown(GDriverServices* services, int16_t id) {
  // Custom ids are accepted by range alone, without a look at the form mapping.
  if (id >= kFirstCustomPaper && id <= kLastCustomPaper) return true;
  // With no form mapping to ask, any positive id is accepted.
  if (!services || !services->GetFormMapping()) return id >= 1;
  uint16_t form = 0;
  // The qualified name calls the GDriverServices version itself, even if a derived class overrides
  // it.
  return services->GDriverServices::PaperIdToFormIndex(id, form) == 1;
}

bool IsPaperKey(uint32_t key) {
  for (const auto& p : kPapers) {
    if (p.key == key) return true;
  }
  return false;
}

uint32_t CheckGroup(MPersistentObject* group, GDriverServices* services, const char* source, int depth) {
  // The tree handed in is depth 0, so groups down to depth 16 are checked and deeper ones are left
  // as they are.
  if (!group || depth > kMaxDepth) return 0;
  uint32_t replaced = 0;
  // Returning false would end the walk, so the callback returns true on every path, including
  // skips and replacements.
  ForEachChild(group, [&](MPersistentObject* child) {
    if (child->IsComposite()) {
      replaced += CheckGroup(child, services, source, depth + 1);
      return true;
    }
    // The exact class is required by the static cast below; leaves of other classes are passed
    // over.
    if (child->ClassId() != GValueAttribute::kClassId) return true;
    const char* name = NameOf(child->GetKey());
    if (!name) return true;
    auto* value = static_cast<GValueAttribute*>(child);
    const SettingLimits limits = LimitsOf(services, child->GetKey());
    const int16_t v = value->GetValue();
    const bool ok = Allows(limits, v) && (!IsPaperKey(child->GetKey()) || PaperKnown(services, v));
    if (ok) return true;
    // v was read before this, so the note can still name the refused value: a booklet setting of 5
    // becomes 0 and is noted as "booklet 5 is out of range, 0 used".
    value->SetValue(limits.fallback);
    ++replaced;
    NoteRefusal(std::string(source) + ": " + name + " " + std::to_string(v) + " is out of range, " +
                std::to_string(limits.fallback) + " used");
    return true;
  });
  return replaced;
}

}  // namespace

// Returns how many values were replaced, nested groups included.
uint32_t CheckSettingValues(MPersistentObject* tree, GDriverServices* services, const char* source) {
  return CheckGroup(tree, services, source ? source : "settings", 0);
}

bool CutList(MPersistentObject* list, uint32_t limit, const char* what, uint32_t stored) {
  auto* composite = dynamic_cast<GAttributeComposite*>(list);
  // The larger of the two counts decides: 10 children with stored at 40 and a limit of 32 count as
  // 40. A list that is not a composite counts as 0, which cannot exceed the limit, so composite is
  // never null past the next line.
  const uint32_t count = std::max(composite ? composite->GetChildCount() : 0, composite ? stored : 0);
  if (count <= limit) return false;
  composite->DropChildrenFrom(limit);
  NoteRefusal(std::string("the printer's ") + what + " holds " + std::to_string(count) + " entries, more than " +
              std::to_string(limit) + ": the first " + std::to_string(limit) + " are used");
  return true;
}

namespace {

// An entry whose name is missing or is not a string gets an empty name, so all such entries match
// one another in FindEntry.
std::string EntryName(MPersistentObject* entry, uint32_t nameKey) {
  const MPersistentObject* name = entry ? entry->FindByKey(nameKey) : nullptr;
  return name && name->ClassId() == GStringAttribute::kClassId
             ? std::string(static_cast<const GStringAttribute*>(name)->GetValue().Data())
             : std::string();
}

MPersistentObject* FindEntry(MPersistentObject* list, const std::string& name, uint32_t nameKey) {
  MPersistentObject* found = nullptr;
  ForEachChild(list, [&](MPersistentObject* entry) {
    if (EntryName(entry, nameKey) == name) found = entry;
    return found == nullptr;
  });
  return found;
}

}  // namespace

void MergeNamedList(MPersistentObject* stored, MPersistentObject* before, MPersistentObject* after,
                    uint32_t nameKey, uint32_t limit, const char* what) {
  if (!stored || !after) return;
  // Removals come first so that the room they free is there for additions: with a limit of 10 and
  // 10 stored, dropping one entry and adding another still fits.
  ForEachChild(before, [&](MPersistentObject* entry) {
    const std::string name = EntryName(entry, nameKey);
    if (!FindEntry(after, name, nameKey)) {
      if (MPersistentObject* gone = FindEntry(stored, name, nameKey)) MPersistentObject::DeleteIfUnheld(stored->Remove(gone));
    }
    return true;
  });
  ForEachChild(after, [&](MPersistentObject* entry) {
    const std::string name = EntryName(entry, nameKey);
    MPersistentObject* was = FindEntry(before, name, nameKey);
    // An entry the caller left alone is skipped, so the stored one stays even if it has changed
    // since.
    if (was && was->IsEqualTo(entry)) return true;
    // Replacing an entry does not lengthen the list, so the limit is tested only for a name that
    // is new to stored.
    if (MPersistentObject* old = FindEntry(stored, name, nameKey)) {
      MPersistentObject::DeleteIfUnheld(stored->Remove(old));
    } else if (stored->GetChildCount() >= limit) {
      NoteRefusal(std::string("the printer's ") + what + " is full (" + std::to_string(limit) + "): \"" + name +
                  "\" is not stored");
      return true;
    }
    // The copy gives stored an object of its own, while entry stays in the caller's tree.
    stored->Add(entry->DeepCopy());
    return true;
  });
}

namespace {

// The first direct child of group with key, or null.
MPersistentObject* DirectChild(MPersistentObject* group, uint32_t key) {
  MPersistentObject* found = nullptr;
  ForEachChild(group, [&](MPersistentObject* child) {
    if (child->GetKey() == key) found = child;
    return found == nullptr;
  });
  return found;
}

bool SameKindOfGroup(const MPersistentObject* a, const MPersistentObject* b) {
  // Tray tables are kept out because they are merged tray by tray, not child by child.
  return a && b && a->ClassId() == b->ClassId() && dynamic_cast<const GAttributeComposite*>(a) &&
         !dynamic_cast<const GFormToTrayDatabase*>(a);
}

// The trays whose assignment turned before into after take it in stored.
void MergeTrays(GFormToTrayDatabase& stored, const GFormToTrayDatabase& before, const GFormToTrayDatabase& after) {
  std::vector<int16_t> trays;
  before.CollectTrays(trays);
  after.CollectTrays(trays);
  // unique drops only neighbouring duplicates, hence the sort. Trays 1 and 2 before and 2 and 3
  // after give 1, 2, 3: tray 1 is removed, 3 is set, and 2 is set only if its form or media type
  // differs.
  std::sort(trays.begin(), trays.end());
  trays.erase(std::unique(trays.begin(), trays.end()), trays.end());
  for (int16_t tray : trays) {
    const GFormToTrayAssociation* was = before.FindByTray(tray);
    const GFormToTrayAssociation* now = after.FindByTray(tray);
    if (was && now && was->GetForm() == now->GetForm() && was->GetMediaType() == now->GetMediaType()) continue;
    if (now) {
      stored.SetAssignment(tray, now->GetForm(), now->GetMediaType());
    } else {
      stored.RemoveTray(tray);
    }
  }
}

}  // namespace

void MergeGroupChanges(MPersistentObject* stored, MPersistentObject* before, MPersistentObject* after,
                       uint32_t listKey, uint32_t nameKey, uint32_t limit, const char* what) {
  if (!stored || !after || !stored->IsComposite()) return;
  // Children the caller removed go from the stored group.
  std::vector<uint32_t> removed;
  ForEachChild(before, [&](MPersistentObject* was) {
    if (!DirectChild(after, was->GetKey())) removed.push_back(was->GetKey());
    return true;
  });
  // The keys were gathered first, so stored is altered only once the walk is over.
  for (uint32_t key : removed) {
    if (MPersistentObject* gone = DirectChild(stored, key)) MPersistentObject::DeleteIfUnheld(stored->Remove(gone));
  }
  std::vector<MPersistentObject*> changed;
  ForEachChild(after, [&](MPersistentObject* now) {
    MPersistentObject* was = before ? DirectChild(before, now->GetKey()) : nullptr;
    // A child with no counterpart in before counts as changed, so without a before tree every
    // child of after is applied.
    if (!was || !was->IsEqualTo(now)) changed.push_back(now);
    return true;
  });
  for (MPersistentObject* now : changed) {
    const uint32_t key = now->GetKey();
    MPersistentObject* was = before ? DirectChild(before, key) : nullptr;
    MPersistentObject* old = DirectChild(stored, key);
    auto* oldTable = dynamic_cast<GFormToTrayDatabase*>(old);
    auto* wasTable = dynamic_cast<GFormToTrayDatabase*>(was);
    auto* nowTable = dynamic_cast<GFormToTrayDatabase*>(now);
    // All three tables are needed to tell which trays the caller changed; if one is missing, the
    // later branches decide.
    if (oldTable && wasTable && nowTable) {
      MergeTrays(*oldTable, *wasTable, *nowTable);
    } else if (key == listKey && was && old && now->IsComposite() && old->IsComposite()) {
      MergeNamedList(old, was, now, nameKey, limit, what);
    } else if (SameKindOfGroup(old, now) && SameKindOfGroup(was, now)) {
      // Going down a level keeps a change to one member from overwriting its stored neighbours.
      MergeGroupChanges(old, was, now, listKey, nameKey, limit, what);
    } else if (old) {
      // Reached by single values and by groups that lack a matching counterpart in before or
      // stored; the caller's version wins whole.
      stored->Replace(old, now);
    } else {
      stored->Add(now->DeepCopy());
    }
  }
}

void NoteRefusal(const std::string& text) {
  Notes& notes = TheNotes();
  {
    std::lock_guard<std::mutex> lock(notes.mutex);
    // insert reports false for a text already seen, which ends the call before anything is queued
    // or reported.
    if (!notes.seen.insert(text).second) return;
    notes.pending.push_back(text);
  }
  // Reported after the lock is released, because the mutex is not recursive and an error handler
  // that came back into these functions would otherwise block.
  RWReportInputError(RWEnvironmentError(text.c_str()));
}

std::vector<std::string> TakeRefusals() {
  Notes& notes = TheNotes();
  std::lock_guard<std::mutex> lock(notes.mutex);
  std::vector<std::string> taken;
  // The swap empties pending in one step under the lock, so each note is handed out once.
  taken.swap(notes.pending);
  return taken;
}

}  // namespace zksvc
