/*
 * Answers a numbered value request in three stages: choose the attribute tree to read, fetch the
 * raw attribute, and convert it to an interface code. DispatchExtensionValue pairs the caller's
 * tree with the manager's host record in a Context, sends some ids to functions of their own and
 * looks the others up in kSimple. Context::Source prefers the caller's tree; without one, the
 * class of the current command decides between that command's state and the host's settings.
 * Getters write to a local value, so the caller's output changes only on ZKEXT_OK.
 */
#include "services/extvalue.h"

#include <cstring>
#include <iterator>

#include "config/command.h"
#include "config/gstate.h"
#include "config/media.h"
#include "config/periph.h"
#include "config/rangeattr.h"
#include "config/valattr.h"
#include "services/extmgr.h"
#include "services/svctree.h"
#include "services/zkext.h"

namespace zkext {

// Searches the table in order and answers 59 for an id it does not list: 1 gives 31, while 9 has
// no row and gives 59.
uint16_t PaperCode(int32_t paperId) {
  static constexpr struct {
    int16_t id;
    uint16_t code;
  } kCodes[] = {{1, 31},  {6, 32},  {8, 40},  {13, 42}, {14, 43}, {15, 41}, {16, 44},
                {17, 34}, {21, 35}, {22, 36}, {23, 33}, {27, 37}, {39, 38}, {40, 39},
                {41, 47}, {42, 48}, {43, 50}, {44, 49}, {55, 46}};
  for (const auto& row : kCodes) {
    if (row.id == paperId) return row.code;
  }
  return 59;
}

// Tries the table, then the range 21 to 26, and finally passes the number through, so an unlisted
// tray such as 7 stays 7.
uint16_t TrayCode(int32_t tray) {
  static constexpr struct {
    int16_t tray;
    uint16_t code;
  } kCodes[] = {{1, 116}, {2, 126},  {3, 117},  {4, 127},  {5, 128},
                {6, 115}, {13, 118}, {18, 114}, {19, 113}, {20, 119}};
  for (const auto& row : kCodes) {
    if (row.tray == tray) return row.code;
  }
  // These six trays map to consecutive codes: 21 gives 120 and 26 gives 125.
  if (tray >= 21 && tray <= 26) return static_cast<uint16_t>(tray + 99);
  return static_cast<uint16_t>(tray);
}

// Matches the whole name, case included, so "plain" is not "Plain" and falls to 83. Some media
// have two spellings, which share one code.
uint16_t MediaTypeCode(const RWCString& name) {
  static constexpr struct {
    const char* name;
    uint16_t code;
  } kCodes[] = {{"Bond", 84},         {"Card Stock", 85},  {"Color", 86},
                {"Labels", 87},       {"Letterhead", 88},  {"Plain", 89},
                {"Preprinted", 90},   {"Prepunched", 91},  {"Recycled", 92},
                {"Rough", 93},        {"Transparency", 94}, {"Vellum", 95},
                {"Heavy", 96},        {"Glossy", 97},      {"Gloss", 97},
                {"28lb Type1", 98},   {"28 lb Type1", 98}, {"28lb Type2", 99},
                {"28 lb Type2", 99},  {"Envelope", 100}};
  for (const auto& row : kCodes) {
    // Comparing lengths first keeps memcmp inside both texts and stops a prefix from matching a
    // longer name.
    if (name.Length() == std::strlen(row.name) &&
        std::memcmp(name.Data(), row.name, name.Length()) == 0) {
      return row.code;
    }
  }
  return 83;
}

}  // namespace zkext

namespace {

using zksvc::ChildOf;

constexpr RWClassID kDocumentStart = 705;
constexpr RWClassID kPageStart = 709;
constexpr RWClassID kPageEnd = 710;
constexpr RWClassID kKestrel = 767;
constexpr RWClassID kPcl5e = 788;

// Where a getter looks, by the command being processed (no settings tree).
enum class Lookup {
  kState,                  // start commands: their state; page end: settings
  kPageStartState,         // page start: its state; the other two: settings
  kPageStartFromSettings,  // document start: its state; the other two: settings
  kSettings,               // the driver's settings for all three
  kTreeOrDriver,           // the driver's settings whatever the command
};

// Both pointers are borrowed for one request. The host must not be null, since the methods use it
// unchecked; DispatchExtensionValue tests it before building a Context.
struct Context {
  MPersistentObject* tree;  // the user-interface side's settings, or null
  GExtensionHostRecord* host;

  // Without a command the class is 0, which equals none of the three printing classes, so Printing
  // is then false.
  RWClassID CommandClass() const {
    return host->command ? host->command->ClassId() : RWClassID{0};
  }
  bool Printing() const {
    const RWClassID c = CommandClass();
    return c == kDocumentStart || c == kPageStart || c == kPageEnd;
  }
  MPersistentObject* State() const { return host->command ? host->command->GetState() : nullptr; }

  // The tree to search, or null when the getter has nothing to look at.
  MPersistentObject* Source(Lookup lookup) const {
    // The caller's tree overrides both the lookup kind and the command.
    if (tree) return tree;
    // This comes before the printing test, so these settings can be read even while no command, or
    // one of another class, is being processed.
    if (lookup == Lookup::kTreeOrDriver) return host->settings;
    const RWClassID c = CommandClass();
    if (!Printing()) return nullptr;
    switch (lookup) {
      case Lookup::kState: return c == kPageEnd ? host->settings : State();
      // Id 110, for example, reads the command's state at a page start but the host's settings at
      // a document start or page end.
      case Lookup::kPageStartState: return c == kPageStart ? State() : host->settings;
      case Lookup::kPageStartFromSettings:
        return c == kDocumentStart ? State() : host->settings;
      case Lookup::kSettings:
      case Lookup::kTreeOrDriver: return host->settings;
    }
    return nullptr;
  }
  // The media 259 of a start command's state (no tree), else null.
  GMedia* StartMedia() const {
    // A page end is left out here, so callers need another route for it.
    const RWClassID c = CommandClass();
    if (tree || (c != kDocumentStart && c != kPageStart)) return nullptr;
    return ChildOf<GMedia>(State(), 259);
  }
};

// The 16-bit value of a value or range attribute under the key (inside
// group when not 0).
bool ReadValue(const MPersistentObject* source, uint32_t group, uint32_t key, int16_t& value) {
  // A missing source, group or key all end in the same false answer, and value then keeps what the
  // caller put there.
  if (group != 0) source = source ? source->FindByKey(group) : nullptr;
  MPersistentObject* node = source ? source->FindByKey(key) : nullptr;
  if (!node) return false;
  // Only these two attribute classes yield a number; a node of another class under the key counts
  // as missing.
  if (node->IsKindOf(GValueAttribute::kClassId)) {
    value = static_cast<GValueAttribute*>(node)->GetValue();
    return true;
  }
  if (node->IsKindOf(GRangeAttribute::kClassId)) {
    value = static_cast<GRangeAttribute*>(node)->GetValue();
    return true;
  }
  return false;
}

// Hands back the address of the text that GetValue refers to, without copying it, so the callers
// convert it at once. Null means there is no such string attribute.
const RWCString* ReadText(const MPersistentObject* source, uint32_t key) {
  const GStringAttribute* text = ChildOf<GStringAttribute>(source, key);
  return text ? &text->GetValue() : nullptr;
}

struct CodePair {
  int16_t value;
  uint16_t code;
};

// A value without a pair passes through as its raw 16 bits, so an extension may receive a number
// that is no table code: 45 degrees stays 45, and -1 becomes 65535.
uint16_t MapOrKeep(const CodePair* pairs, size_t count, int16_t value) {
  for (size_t i = 0; i < count; ++i) {
    if (pairs[i].value == value) return pairs[i].code;
  }
  return static_cast<uint16_t>(value);
}

constexpr CodePair kOrientation[] = {{0, 71}, {90, 72}, {180, 73}, {270, 74}};
// The codes are not one run: 4 gives 149 while 5 gives 135, so they cannot be computed from the
// value.
constexpr CodePair kQuality[] = {{0, 131}, {1, 132}, {2, 133}, {3, 134},
                                 {4, 149}, {5, 135}, {6, 136}};
constexpr CodePair kDuplex[] = {{0, 0}, {1, 152}, {2, 153}};
constexpr CodePair kBinding[] = {{0, 0}, {1, 161}, {2, 162}};
// One page per sheet gives 0, and a count without a pair, such as 3, is passed on as 3.
constexpr CodePair kPagesPerSheet[] = {{1, 0}, {2, 172}, {4, 173}, {6, 174}, {9, 175}, {16, 176}};
constexpr CodePair kPageOrder[] = {{0, 181}, {1, 182}, {2, 183}, {3, 184}};
constexpr CodePair kSubKind[] = {{0, 192}, {1, 193}, {2, 194}, {3, 195},
                                 {4, 196}, {5, 197}, {6, 198}, {7, 199}};

enum class Convert { kValue, kOne, kPaper, kTray, kMediaType, kMap };

// A getter that reads one attribute and converts it.
struct Simple {
  uint32_t id;
  uint32_t key;
  uint32_t group;  // 365 or 329 when the key lies in that group
  Lookup lookup;
  Convert convert;
  // Only Convert::kMap reads the pairs; the other rows hold null and 0.
  const CodePair* pairs;
  size_t pairCount;
};

// The table must be named as an array, because sizeof on a pointer would give a wrong pair count.
#define ZK_MAP(table) Convert::kMap, table, sizeof(table) / sizeof(table[0])
#define ZK_PLAIN(kind) kind, nullptr, 0

// Each id appears once, and ids that DispatchExtensionValue tests by itself never get this far, so
// a row for one of those would have no effect. As an example, id 170 at a document start looks for
// key 266 inside group 329 of the command's state, and a value of 4 there is answered as 173.
constexpr Simple kSimple[] = {
    {81, 262, 0, Lookup::kSettings, ZK_PLAIN(Convert::kMediaType)},
    {82, 973, 0, Lookup::kSettings, ZK_PLAIN(Convert::kMediaType)},
    {110, 258, 0, Lookup::kPageStartState, ZK_PLAIN(Convert::kTray)},
    {111, 263, 0, Lookup::kSettings, ZK_PLAIN(Convert::kTray)},
    {112, 921, 0, Lookup::kSettings, ZK_PLAIN(Convert::kTray)},
    {130, 248, 0, Lookup::kPageStartFromSettings, ZK_MAP(kQuality)},
    {150, 253, 0, Lookup::kState, ZK_MAP(kDuplex)},
    {160, 279, 0, Lookup::kPageStartFromSettings, ZK_MAP(kBinding)},
    {165, 280, 0, Lookup::kSettings, ZK_PLAIN(Convert::kPaper)},
    {170, 266, 329, Lookup::kPageStartFromSettings, ZK_MAP(kPagesPerSheet)},
    {180, 268, 329, Lookup::kPageStartFromSettings, ZK_MAP(kPageOrder)},
    {190, 278, 0, Lookup::kPageStartFromSettings, ZK_PLAIN(Convert::kValue)},
    {191, 289, 0, Lookup::kPageStartFromSettings, ZK_MAP(kSubKind)},
    {220, 270, 0, Lookup::kPageStartFromSettings, ZK_PLAIN(Convert::kOne)},
    {224, 271, 0, Lookup::kPageStartFromSettings, ZK_PLAIN(Convert::kOne)},
    {230, 269, 0, Lookup::kPageStartFromSettings, ZK_PLAIN(Convert::kValue)},
    {240, 291, 0, Lookup::kPageStartFromSettings, ZK_PLAIN(Convert::kValue)},
    {250, 272, 0, Lookup::kSettings, ZK_PLAIN(Convert::kPaper)},
    {260, 239, 365, Lookup::kTreeOrDriver, ZK_PLAIN(Convert::kOne)},
    {261, 308, 365, Lookup::kTreeOrDriver, ZK_PLAIN(Convert::kOne)},
    {262, 925, 365, Lookup::kTreeOrDriver, ZK_PLAIN(Convert::kValue)},
    {263, 307, 365, Lookup::kTreeOrDriver, ZK_PLAIN(Convert::kValue)},
    {264, 310, 365, Lookup::kTreeOrDriver, ZK_PLAIN(Convert::kOne)},
    {265, 252, 0, Lookup::kPageStartFromSettings, ZK_PLAIN(Convert::kValue)},
};

#undef ZK_MAP
#undef ZK_PLAIN

uint16_t RunSimple(const Simple& getter, const Context& context, uint16_t& out) {
  MPersistentObject* source = context.Source(getter.lookup);
  // A media type is stored as text, which ReadValue would reject, so it is read and answered
  // before the numeric path.
  if (getter.convert == Convert::kMediaType) {
    const RWCString* text = ReadText(source, getter.key);
    if (!text) return ZKEXT_MISSING;
    out = zkext::MediaTypeCode(*text);
    return ZKEXT_OK;
  }
  int16_t value = 0;
  if (!ReadValue(source, getter.group, getter.key, value)) return ZKEXT_MISSING;
  switch (getter.convert) {
    case Convert::kValue: out = static_cast<uint16_t>(value); break;
    // Only exactly 1 counts as on; 2 or -1 gives 0.
    case Convert::kOne: out = value == 1 ? 1 : 0; break;
    case Convert::kPaper: out = zkext::PaperCode(value); break;
    case Convert::kTray: out = zkext::TrayCode(value); break;
    case Convert::kMap: out = MapOrKeep(getter.pairs, getter.pairCount, value); break;
    // Already answered above; the case only completes the switch.
    case Convert::kMediaType: break;
  }
  return ZKEXT_OK;
}

// Looks at the host's generator alone, so the answer depends on neither the caller's tree nor the
// current command.
uint16_t Generator(const Context& context, uint16_t& out) {
  const GPeripheral* generator = context.host->generator;
  if (!generator) return ZKEXT_MISSING;
  // The order matters for a generator that is of both kinds: this test wins.
  if (generator->IsKindOf(kKestrel)) {
    out = ZKEXT_LANGUAGE_PCLXL;
  } else if (generator->IsKindOf(kPcl5e)) {
    out = ZKEXT_LANGUAGE_PCL5;
  } else {
    return ZKEXT_MISSING;
  }
  return ZKEXT_OK;
}

uint16_t Paper(const Context& context, uint16_t& out) {
  int16_t paper = 0;
  if (GMedia* media = context.StartMedia()) {
    // Without a tree, only a page end may read key 260. For other commands the source is null and
    // ReadValue fails, so a start command whose state has no media answers missing instead of
    // trying that key.
    paper = media->GetMediaId();
  } else if (!ReadValue(context.tree || context.CommandClass() == kPageEnd
                            ? context.Source(Lookup::kState)
                            : nullptr,
                        0, 260, paper)) {
    return ZKEXT_MISSING;
  }
  out = zkext::PaperCode(paper);
  return ZKEXT_OK;
}

uint16_t MediaGeometry(uint32_t id, const Context& context, uint16_t& out) {
  // The sizes come from the media object of a print run, so a request with a settings tree is
  // refused with a code of its own, not as missing.
  if (context.tree) return ZKEXT_OTHER_SIDE;
  const GMedia* media = ChildOf<GMedia>(context.Source(Lookup::kState), 259);
  if (!media) return ZKEXT_MISSING;
  const GShortPoint page = *media->GetPageSize();
  const GShortPoint origin = *media->GetPrintableOrigin();
  const GShortPoint extent = *media->GetPrintableExtent();
  int32_t value = 0;
  switch (id) {
    case 60: value = page.x; break;
    case 61: value = page.y; break;
    case 62: value = extent.x; break;
    case 63: value = extent.y; break;
    case 64: value = origin.y; break;
    // The far margin is what the origin and extent leave over: a page height of 3300 with origin
    // 50 and extent 3200 leaves 50.
    case 65: value = page.y - origin.y - extent.y; break;
    case 66: value = origin.x; break;
    // The dispatcher passes only 60 to 67, so this is id 67.
    default: value = page.x - origin.x - extent.x; break;
  }
  out = static_cast<uint16_t>(value);
  return ZKEXT_OK;
}

uint16_t Orientation(const Context& context, uint16_t& out) {
  int16_t degrees = 0;
  if (GMedia* media = context.StartMedia()) {
    // Unlike Paper, a start command without media still falls back to an attribute, key 265 in its
    // own state.
    degrees = static_cast<int16_t>(media->GetOrientation());
  } else if (!ReadValue(context.Source(Lookup::kState), 0, 265, degrees)) {
    return ZKEXT_MISSING;
  }
  out = MapOrKeep(kOrientation, std::size(kOrientation), degrees);
  return ZKEXT_OK;
}

uint16_t MediaTypeName(const Context& context, uint16_t& out) {
  if (GMedia* media = context.StartMedia()) {
    // Start commands are matched by the media's device name, the other routes by the text under
    // key 261.
    out = zkext::MediaTypeCode(*media->GetDeviceName());
    return ZKEXT_OK;
  }
  const RWCString* name = ReadText(context.Source(Lookup::kState), 261);
  if (!name) return ZKEXT_MISSING;
  out = zkext::MediaTypeCode(*name);
  return ZKEXT_OK;
}

uint16_t Resolution(const Context& context, uint16_t& out) {
  MPersistentObject* source = context.Source(Lookup::kState);
  int16_t x = 0, y = 0, kind = 0;
  // All three attributes of group 249 must be present, even where the kind does not affect the
  // answer.
  if (!ReadValue(source, 249, 323, x) || !ReadValue(source, 249, 324, y) ||
      !ReadValue(source, 249, 325, kind)) {
    return ZKEXT_MISSING;
  }
  if (x == 300 && y == 300 && kind == 1) {
    out = 201;
  } else if (x == 600 && y == 600 && kind == 1) {
    out = 202;
  } else if (x == 600 && y == 600 && kind == 2) {
    out = 204;
  } else if (x == 1200 && y == 1200) {
    // The kind is ignored here, whereas at 600 by 600 it chooses between 202 and 204.
    out = 203;
  } else {
    // Other combinations answer the horizontal figure alone: 300 by 600 gives 300, and so does 300
    // by 300 with kind 2.
    out = static_cast<uint16_t>(x);
  }
  return ZKEXT_OK;
}

uint16_t PrinterMemoryChoice(const Context& context, uint16_t& out) {
  int16_t choice = 0;
  // An absent choice is not an error: like -1 it answers 211, and key 444 is then not consulted.
  if (!ReadValue(context.Source(Lookup::kTreeOrDriver), 365, 442, choice) || choice == -1) {
    out = 211;
    return ZKEXT_OK;
  }
  int16_t value = 0;
  // This second read depends on the command, so it can fail while nothing is being printed
  // although the first one succeeded.
  if (!ReadValue(context.Source(Lookup::kPageStartFromSettings), 0, 444, value)) {
    return ZKEXT_MISSING;
  }
  out = value == -1 ? 211 : static_cast<uint16_t>(value);
  return ZKEXT_OK;
}

// Always answers 0: collation on or off.
uint16_t Collate(const Context& context, uint16_t& out) {
  int16_t value = 0;
  if (context.tree) {
    // The tree holds a flag that must be 1, while the printing side below tests a number that must
    // exceed 1, so 3 there gives 1. A missing attribute gives 0 on both sides.
    out = ReadValue(context.tree, 0, 292, value) && value == 1 ? 1 : 0;
  } else {
    out = context.Printing() && ReadValue(context.host->settings, 0, 247, value) && value > 1
              ? 1
              : 0;
  }
  return ZKEXT_OK;
}

}  // namespace

uint16_t DispatchExtensionValue(uint32_t valueId, uint16_t* out, MPersistentObject* settings,
                                void* manager) {
  // The cast is unchecked, so the caller must pass a GExtensionManager or null.
  auto* owner = static_cast<GExtensionManager*>(manager);
  GExtensionHostRecord* host = owner ? owner->GetHostRecord() : nullptr;
  if (!host || !out) return ZKEXT_MISSING;
  const Context context{settings, host};
  uint16_t value = 0;
  uint16_t result = ZKEXT_UNKNOWN_VALUE;
  if (valueId == 10) {
    result = Generator(context, value);
  } else if (valueId == 30) {
    result = Paper(context, value);
  } else if (valueId >= 60 && valueId <= 67) {
    result = MediaGeometry(valueId, context, value);
  } else if (valueId == 70) {
    result = Orientation(context, value);
  } else if (valueId == 80) {
    result = MediaTypeName(context, value);
  } else if (valueId == 200) {
    result = Resolution(context, value);
  } else if (valueId == 210) {
    result = PrinterMemoryChoice(context, value);
  } else if (valueId == 245) {
    result = Collate(context, value);
  } else {
    for (const Simple& getter : kSimple) {
      if (getter.id == valueId) {
        result = RunSimple(getter, context, value);
        break;
      }
    }
  }
  // The getters' result is copied out only on success, which keeps the caller's variable intact on
  // every other code.
  if (result == ZKEXT_OK) *out = value;
  return result;
}
