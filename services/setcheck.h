// The one check of setting values that come in from outside the command
// line's own options: a device mode, a Quick Set, a stored default, the
// property sheet's answer. A value outside the range the printer's model
// gives, or outside the set of values a setting takes, is put back to its
// default and named once per process; it never reaches a job.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class GDriverServices;
class MPersistentObject;

namespace zksvc {

// The allowed values of one setting.
struct SettingLimits {
  bool known = false;  // false: the setting is not checked here
  int32_t low = 0, high = 0;
  bool zeroTaken = false;    // 0 ("not set") is taken besides low..high
  std::vector<int16_t> set;  // when not empty, the only values taken
  int16_t fallback = 0;      // the default that replaces a refused value
};

// The limits of setting key for services' printer (ranges from its model's
// configuration; services may be null, then the fixed limits only).
SettingLimits LimitsOf(GDriverServices* services, uint32_t key);
bool Allows(const SettingLimits& limits, int32_t value);

// Checks every value of tree that has limits, wherever in the tree it is;
// a refused value is replaced by the default and noted as
// "<source>: <setting> <value> is out of range, <default> used". Answers the
// number replaced.
uint32_t CheckSettingValues(MPersistentObject* tree, GDriverServices* services, const char* source);

// Cuts a stored list (a composite) to its first limit members; the rest is
// noted once as "the printer's <what> holds N entries, more than LIMIT: the
// first LIMIT are used". Answers true when it cut.
// stored: the count the stored list gave when its reader read past the
// entries beyond the limit (GStoredListLimit).
bool CutList(MPersistentObject* list, uint32_t limit, const char* what, uint32_t stored = 0);

// Takes into stored (a list of named entries, each naming itself in the
// narrow text of nameKey) what turned before into after: the entries
// removed (or renamed away) and those added or changed. The rest of stored
// is another process's and stays. A new entry past limit is left out and
// noted. before may be null (nothing was read).
void MergeNamedList(MPersistentObject* stored, MPersistentObject* before, MPersistentObject* after,
                    uint32_t nameKey, uint32_t limit, const char* what);

// Takes into stored (a settings group as stored now) what turned before
// (the group as the caller read it) into after (as the caller left it),
// child by child by key and down groups: values the caller changed, added
// or removed; in a form-to-tray table the trays whose assignment changed;
// in a list of named entries (listKey, each naming itself in nameKey) the
// entries, as MergeNamedList does. What the caller left alone stays as
// stored, another process's change.
void MergeGroupChanges(MPersistentObject* stored, MPersistentObject* before, MPersistentObject* after,
                       uint32_t listKey, uint32_t nameKey, uint32_t limit, const char* what);

// The limits of the printer's lists.
constexpr uint32_t kWatermarkLimit = 31;
constexpr uint32_t kQuickSetLimit = 11;  // ten of the user's and the factory entry
constexpr uint32_t kCustomSizeLimit = 999;  // the paper ids 16385 to 17383

// Notes of refused values and cut lists, each text kept once per process;
// Take answers those not yet taken.
void NoteRefusal(const std::string& text);
std::vector<std::string> TakeRefusals();

}  // namespace zksvc
