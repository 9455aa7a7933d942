/*
 * Changes the medium or the scale of pages so that their margins fall differently. Both filters
 * pick a mode at the document start, settle a transform at the page start, write it into the page
 * state and concatenate it into the other commands that follow. The first also replaces the page
 * medium with one built from the media pool and reuses its result while the medium stays the same.
 * The second counts the sides of each sheet, so it depends on seeing page starts in order. Scale
 * queries compute afresh and leave these members alone.
 */
#include "filters/margins.h"

#include <algorithm>
#include <cmath>

#include "config/gconfig.h"
#include "config/gpoint.h"
#include "config/gstate.h"
#include "filters/jobkeys.h"
#include "jobstream/doccmd.h"
#include "jobstream/jobctx.h"
#include "jobstream/pagecmd.h"
#include "rw/kmreal.h"

RW_DEFINE_COLLECTABLE(GEmulateMarginsFilter, GEmulateMarginsFilter::kClassId,
                      "GEmulateMarginsFilter")
RW_DEFINE_COLLECTABLE(GSymetricalDuplexFilter, GSymetricalDuplexFilter::kClassId,
                      "GSymetricalDuplexFilter")

using zkfilter::kInstalledOptionsKey;
using zkfilter::kDuplexKey;
using zkfilter::kMediumKey;

// ------------------------------------------------------------------ margins emulation

GEmulateMarginsFilter::~GEmulateMarginsFilter() = default;

bool GEmulateMarginsFilter::IsKindOf(RWClassID id) const {
  return id == kClassId || GLayoutFilter::IsKindOf(id);
}

GMediaPool* GEmulateMarginsFilter::Pool() const {
  // A pool given through SetMediaPool wins over the job's. With neither, the result is null, which
  // Emulate treats like a medium the pool does not have.
  if (pool_) return pool_;
  return context_ ? context_->GetMediaPool() : nullptr;
}

GEmulateMarginsFilter::Emulation GEmulateMarginsFilter::Emulate(const GMedia& m, GMediaPool* pool,
                                                                int32_t mode, bool symmetric) {
  Emulation result;
  result.medium = m;
  result.transform = GTransformAttribute(0, 0, 0, 1.0f, 1.0f, kTransformKey);
  const auto x = static_cast<int16_t>(m.GetXResolution()), y = static_cast<int16_t>(m.GetYResolution());
  // Ids from 0x4000 up are looked up under kCustomEntry instead of their own id, still at the
  // page's orientation and resolution.
  const bool custom = m.GetMediaId() >= 0x4000;
  const GMedia* entry =
      pool ? pool->FindMedia(custom ? kCustomEntry : m.GetMediaId(), m.GetOrientation(), x, y) : nullptr;
  if (!entry) return result;
  if (custom) {
    // The custom paper keeps its size and takes the entry's margins.
    const GShortPoint size = *m.GetPageSize();
    const GShortPoint entrySize = *entry->GetPageSize(), entryExtent = *entry->GetPrintableExtent();
    // An entry's size less its extent is the sum of its two margins. With an entry 5100 wide and
    // 4900 printable, a custom width of 3000 gets an extent of 3000 - 200 = 2800.
    const GShortPoint extent(Clamp16(int64_t{size.x} - (entrySize.x - entryExtent.x)),
                             Clamp16(int64_t{size.y} - (entrySize.y - entryExtent.y)));
    result.medium = GMedia(*m.GetName(), size, extent, *entry->GetPrintableOrigin(), m.GetOrientation(),
                           m.GetMediaId(), m.GetXResolution(), m.GetYResolution(), m.GetKey(),
                           m.GetExtraCode(), m.GetAltName()->Data(), m.GetDeviceName()->Data());
  } else {
    // The entry replaces the page medium whole, so the page's own device name has to be put back.
    result.medium = *entry;
    result.medium.SetDeviceName(*m.GetDeviceName());
  }
  // Any mode but 0 takes only the medium, and the transform stays the identity set at the top.
  if (mode != 0) return result;
  const GShortPoint size = *m.GetPageSize();
  int64_t eox = result.medium.GetPrintableOrigin()->x, eoy = result.medium.GetPrintableOrigin()->y;
  int64_t erm = result.medium.GetFarMargins().x, ebm = result.medium.GetFarMargins().y;
  // Both margins of an axis take the larger one: 100 and 200 on a width of 5100 become 200 and
  // 200, which leaves an area of 4700 instead of 4800.
  if (symmetric) {
    eox = erm = std::max(eox, erm);
    eoy = ebm = std::max(eoy, ebm);
  }
  const GShortPoint area(Clamp16(size.x - erm - eox), Clamp16(size.y - ebm - eoy));
  result.transform = ShrinkInto(size, {Clamp16(eox), Clamp16(eoy)}, area, size,
                                *m.GetPrintableOrigin(), *m.GetPrintableExtent());
  return result;
}

void GEmulateMarginsFilter::ComputeEmulation(const GMedia& m) {
  // Only the medium is compared, not the mode or the symmetry. Whoever changes those must also
  // reset pageMedium_, as StartDocument does, or the next page reuses a result made for the old
  // mode.
  if (pageMedium_.IsEqualTo(&m)) return;
  pageMedium_ = m;
  Emulation emulation = Emulate(m, Pool(), mode_, symmetric_ != 0);
  emulated_ = emulation.medium;
  transform_ = emulation.transform;
}

void GEmulateMarginsFilter::StartDocument(GCommand* start) {
  context_ = JobContext(static_cast<GDocumentStart*>(start)->GetServices());
  mode_ = 0;
  transform_ = Identity();
  pageMedium_ = GMedia();
  emulated_ = GMedia();
  GState* state = start->GetState();
  // The emulate key is tested first and wins when both are 1. The other branch can leave
  // symmetric_ as it was, since Emulate returns in mode 1 before reading it.
  if (ValueOf(state, kEmulateKey, 0) == 1) {
    altered_ = kActiveFeatures;
    symmetric_ = 1;
    Enable();
  } else if (ValueOf(state, kSymmetricKey, 0) == 1) {
    altered_ = kActiveFeatures;
    mode_ = 1;
    Enable();
  } else {
    altered_ = 0;
    Disable();
  }
}

void GEmulateMarginsFilter::StartPage(GCommand* start) {
  const GMedia* present = MediumOf(start->GetState(), kMediumKey);
  if (!present) return;
  GState* state = WritableState(start);
  if (!state) return;
  // A copy, because the medium in the state is removed below and may be deleted there, while its
  // old values are still needed for InnerOf.
  const GMedia m(*MediumOf(state, kMediumKey));
  ComputeEmulation(m);
  MPersistentObject::DeleteIfUnheld(state->RemoveByKey(kMediumKey));
  auto* medium = new GMedia(emulated_);
  // The emulated medium can carry the pool entry's key; under that key, later lookups by
  // kMediumKey would not find it.
  medium->SetKey(kMediumKey);
  state->Add(medium);
  const GTransformAttribute inner = InnerOf(state, &m);
  PutTransform(state, mode_ == 0 ? PlaceInner(transform_, inner, {}) : inner);
  start->SetChanged();
}

GCommandRef& GEmulateMarginsFilter::HandleCommand(GCommandRef& command) {
  GCommand* current = command.Get();
  if (!current) return command;
  switch (current->ClassId()) {
    case GDocumentStart::kClassId:
      StartDocument(current);
      break;
    case GPageStart::kClassId:
      StartPage(current);
      break;
    case GDocumentEnd::kClassId:
      altered_ = kIdleFeatures;
      break;
    default:
      // Page starts do not come here, as StartPage has already placed them; a second concatenation
      // would shrink them twice.
      if (mode_ == 0) ConcatenateInState(current, transform_);
      break;
  }
  return command;
}

GPageScale GEmulateMarginsFilter::GetPageScale(GState* documentState, GState* pageState, uint32_t,
                                               int32_t queryKind) {
  if (queryKind == 3) return {0.0f, 0.0f};
  const GMedia* m = MediumOf(pageState, kMediumKey);
  // Reads the document state passed in rather than mode_, then uses mode 0 with symmetry, the same
  // choice StartDocument makes for this key.
  if (ValueOf(documentState, kEmulateKey, 0) != 1 || !m) return {1.0f, 1.0f};
  const GTransformAttribute t = Emulate(*m, Pool(), 0, true).transform;
  return {t.GetXScale(), t.GetYScale()};
}

ZK_DEFINE_STORED_FIELDS(GEmulateMarginsFilter, GPeripheral)

template <class Ar>
void GEmulateMarginsFilter::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  // Only the version is stored. Reading clears the page medium along with the results, so the
  // cache test in ComputeEmulation cannot match an earlier page.
  if constexpr (Ar::kReading) {
    mode_ = 0;
    transform_ = Identity();
    pageMedium_ = GMedia();
    emulated_ = GMedia();
  }
}

// ------------------------------------------------------------------ symmetrical duplex

GSymetricalDuplexFilter::~GSymetricalDuplexFilter() = default;

bool GSymetricalDuplexFilter::IsKindOf(RWClassID id) const {
  return id == kClassId || GLayoutFilter::IsKindOf(id);
}

bool GSymetricalDuplexFilter::IsIdentity() const {
  const GTransformAttribute identity = Identity();
  return transform_.IsEqualTo(&identity);
}

// One scale serves both axes, taken from the axis that needs the stronger shrink. Width 5050,
// origin 400 and extent 4000 leave a far margin of 650, so t is 250 and sx is 1 - 250/4000 =
// 0.9375. If that is the smaller scale, the extent becomes 3750 and both margins 650.
GTransformAttribute GSymetricalDuplexFilter::Shrink(const GMedia& page) {
  const KMDouble pw = page.GetPageSize()->x, ph = page.GetPageSize()->y;
  const KMDouble ex = page.GetPrintableExtent()->x, ey = page.GetPrintableExtent()->y;
  const KMDouble ox = page.GetPrintableOrigin()->x, oy = page.GetPrintableOrigin()->y;
  // The extents are divisors below, so this test has to come first.
  if (ex <= 0 || ey <= 0) return Identity();
  // Far margin less near margin, each way.
  const auto t = static_cast<int16_t>(page.GetPageSize()->x - 2 * page.GetPrintableOrigin()->x -
                                      page.GetPrintableExtent()->x);
  const auto u = static_cast<int16_t>(page.GetPageSize()->y - 2 * page.GetPrintableOrigin()->y -
                                      page.GetPrintableExtent()->y);
  // Widening to 32 bits before abs keeps -32768 from overflowing.
  const KMDouble sx = t == 0 ? KMDouble(1) : 1.0 - KMDouble(std::abs(int32_t{t})) / ex;
  const KMDouble sy = u == 0 ? KMDouble(1) : 1.0 - KMDouble(std::abs(int32_t{u})) / ey;
  // As std::max(0.0, std::min(sx, sy)).
  const KMDouble least = sy < sx ? sy : sx;
  // A margin difference larger than the extent gives a negative scale, as 1 - 150/100 = -0.5,
  // which is raised to 0.
  const KMDouble s = KMDouble(0) < least ? least : KMDouble(0);
  GTransformAttribute result = Identity();
  result.SetScale(RealOfExact(s), RealOfExact(s));
  // The offset is the centred margin less the scaled origin, because scaling moves the origin too.
  // In the example above that is 650 - 375 = 275.
  result.SetOffset(Clamp16(int64_t{Truncate((pw - ex * s) * 0.5)} - Truncate(ox * s)),
                   Clamp16(int64_t{Truncate((ph - ey * s) * 0.5)} - Truncate(oy * s)));
  return result;
}

void GSymetricalDuplexFilter::StartDocument(GCommand* start) {
  back_ = 0;
  GJobSettingsContext* context = JobContext(static_cast<GDocumentStart*>(start)->GetServices());
  GConfiguration* configuration = context ? context->GetPrinterConfiguration() : nullptr;
  bool present = false;
  int16_t unit = ValueOf(configuration, kDuplexUnitKey, 0, &present);
  // The installed options are asked only when the configuration lacks the key; a 0 found there
  // directly stands.
  if (!present && configuration) {
    unit = ValueOf(configuration->FindByKey(kInstalledOptionsKey), kDuplexUnitKey, 0);
  }
  GState* state = start->GetState();
  bool hasMode = false;
  const int16_t mode = ValueOf(state, kModeKey, 0, &hasMode);
  if (unit == 0 || !state || !hasMode) {
    Disable();
    return;
  }
  // A document without a duplex setting keeps the value left from before.
  duplex_ = ValueOf(state, kDuplexKey, duplex_);
  mode_ = mode;
  Enable();
}

bool GSymetricalDuplexFilter::StartPage(GCommandRef& command) {
  GCommand* start = command.Get();
  // Reset before any exit: each false return leaves the identity here, so HandleCommand then adds
  // nothing to the page start.
  transform_ = Identity();
  GState* present = start->GetState();
  if (present) {
    bool has = false;
    const int16_t duplex = ValueOf(present, kDuplexKey, 0, &has);
    // A nonzero value is taken only when a new sheet begins, while 0 counts at once. If page 1
    // says 1 and pages 2 and 3 say 2, page 2 still runs under 1 and page 3 takes 2.
    if (has && (duplex == 0 || back_ == 0)) duplex_ = duplex;
  }
  if (!present || duplex_ == 0) {
    back_ = 0;
    return false;
  }
  // At entry, 1 means the sheet already has its first side. The switch comes before the mode test,
  // so sides are counted in every mode.
  back_ = back_ ? 0 : 1;
  // Any other mode leaves the pages as they are.
  if (mode_ != 0) return false;
  GState* state = WritableState(start);
  if (!state) return false;
  const GMedia* page = MediumOf(state, kMediumKey);
  if (page) transform_ = Shrink(*page);
  const GTransformAttribute placed = PlaceInner(transform_, InnerOf(state, page), {});
  PutTransform(state, placed);
  command.Reset(WithPlacement(start, placed));
  return true;
}

GCommandRef& GSymetricalDuplexFilter::HandleCommand(GCommandRef& command) {
  GCommand* current = command.Get();
  if (!current) return command;
  if (current->ClassId() == GDocumentStart::kClassId) {
    StartDocument(current);
    return command;
  }
  // On true the reference may hold a new command, so current must not be used again. On false it
  // was not replaced, and the next line may still use it.
  if (current->ClassId() == GPageStart::kClassId && StartPage(command)) return command;
  if (duplex_ != 0 && !IsIdentity()) ConcatenateInState(current, transform_);
  return command;
}

GPageScale GSymetricalDuplexFilter::GetPageScale(GState* documentState, GState* pageState, uint32_t,
                                                 int32_t queryKind) {
  if (queryKind == 3) return {0.0f, 0.0f};
  // The document asked about may not have reached this filter yet (a
  // booklet before it holds the document start until the end): the mode is
  // the document's, not the one left from the last document seen.
  bool hasMode = false;
  const int16_t mode = documentState ? ValueOf(documentState, kModeKey, 0, &hasMode) : mode_;
  if (!pageState || (documentState && !hasMode) || mode != 0) return {1.0f, 1.0f};
  // A page that states no duplex value is judged by the last one this filter took.
  const int16_t duplex = ValueOf(pageState, kDuplexKey, duplex_);
  const GMedia* page = MediumOf(pageState, kMediumKey);
  if (duplex == 0 || !page) return {1.0f, 1.0f};
  const GTransformAttribute t = Shrink(*page);
  return {t.GetXScale(), t.GetYScale()};
}

ZK_DEFINE_STORED_FIELDS(GSymetricalDuplexFilter, GPeripheral)

template <class Ar>
void GSymetricalDuplexFilter::StoredFields(Ar& ar) {
  if (!ar.Version(kVersion)) return;
  // Clearing back_ and duplex_ makes a filter read from storage start on a fresh sheet, one-sided
  // until a document or page says otherwise.
  if constexpr (Ar::kReading) {
    transform_ = Identity();
    duplex_ = 0;
    mode_ = 0;
    back_ = 0;
  }
}
