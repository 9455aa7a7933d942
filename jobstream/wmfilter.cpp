/*
 * Adds a watermark to the pages of a document as its commands pass through. The document start
 * loads the settings and decides between every page, the first page and none. A chosen page's
 * start copies its medium, and its end builds the mark from that medium and replaces the page-end
 * command with a composite of mark and page end. Document end, abort and destruction drop what is
 * left. The mode, the page count and the pending mark are shared between these steps, so commands
 * must arrive in document order.
 */
#include "jobstream/wmfilter.h"

#include <algorithm>

#include "config/gstate.h"
#include "config/valattr.h"
#include "jobstream/cmdcomp.h"
#include "jobstream/doccmd.h"
#include "jobstream/graphic.h"
#include "jobstream/jobcmd.h"
#include "jobstream/jobctx.h"
#include "jobstream/pagecmd.h"

RW_DEFINE_COLLECTABLE(GWatermarkFilter, GWatermarkFilter::kClassId, "GWatermarkFilter")

namespace {

// A null group, a missing key and an object of another kind all give null.
const GValueAttribute* ValueAt(const MPersistentObject* group, uint32_t key) {
  MPersistentObject* found = group ? group->FindByKey(key) : nullptr;
  return found && found->IsKindOf(GValueAttribute::kClassId)
             ? static_cast<const GValueAttribute*>(found)
             : nullptr;
}

// Yields 0 for an absent value as well as for a stored 0. LoadSettings therefore asks ValueAt for
// keys 381 and 382, where 0 is a real choice.
int16_t Value(const MPersistentObject* group, uint32_t key) {
  const GValueAttribute* value = ValueAt(group, key);
  return value ? value->GetValue() : 0;
}

RWWString Text(const MPersistentObject* group, uint32_t key) {
  MPersistentObject* found = group ? group->FindByKey(key) : nullptr;
  if (!found || !found->IsKindOf(GStringAttribute::kClassId)) return RWWString();
  return RWWString::FromMultibyte(static_cast<GStringAttribute*>(found)->GetValue().Data());
}

}  // namespace

GWatermarkFilter::GWatermarkFilter() : GPeripheral(RWCString(), nullptr, nullptr, 0, 64, 6, 2) {}

GWatermarkFilter::GWatermarkFilter(const RWCString& name, GState* initialState,
                                   GConfiguration* configuration, uint32_t key)
    : GPeripheral(name, initialState, configuration, key, 64, 6, 2) {}

// Only the base part is copied; the mark, font and media of the other filter stay with it, so two
// filters do not release the same ones.
GWatermarkFilter::GWatermarkFilter(const GWatermarkFilter& other) : GPeripheral(other) {}

GWatermarkFilter::~GWatermarkFilter() { ForgetJob(); }

bool GWatermarkFilter::IsKindOf(RWClassID id) const {
  return id == kClassId || GPeripheral::IsKindOf(id);
}

void GWatermarkFilter::ForgetJob() {
  DiscardWatermark();
  current_.reset();
  next_.reset();
}

// ---------------------------------------------------------------- commands

GCommandRef& GWatermarkFilter::HandleCommand(GCommandRef& command) {
  GCommand* current = command.Get();
  if (!current) return command;
  switch (current->ClassId()) {
    case GDocumentStart::kClassId:
    case GDocumentEnd::kClassId:
    case GManualDuplexFirstHalf::kClassId:
      return GPeripheral::HandleCommand(command);
    case GPageStart::kClassId:
      PageStart(current);
      return command;
    case GPageEnd::kClassId:
      return PageEnd(command);
    case GJobAbort::kClassId:
      // The abort goes on; what this job left here goes now.
      HandleJobAbort(static_cast<GJobAbort*>(current));
      return command;
    default:
      return command;
  }
}

uint16_t GWatermarkFilter::HandleDocumentStart(GDocumentStart* command) {
  pageCount_ = 0;
  // What an earlier document left (no end reached this filter) goes.
  ForgetJob();
  // Set after ForgetJob, which uses the previous services, and before LoadSettings, which leaves
  // the mode off when there are none.
  services_ = command ? dynamic_cast<GJobSettingsContext*>(command->GetServices()) : nullptr;
  GState* state = command ? command->GetState() : nullptr;
  LoadSettings(state ? state->FindByKey(kGroupKey) : nullptr);
  if (mode_ == kOff) Disable();
  return 0;
}

uint16_t GWatermarkFilter::HandleDocumentEnd(GDocumentEnd*) {
  EndJob();
  return 0;
}

uint16_t GWatermarkFilter::HandleJobAbort(GJobAbort*) {
  EndJob();
  return 0;
}

// PageStart counts before it asks, and PageEnd asks with the same count, so both ends of a page
// get the same answer.
bool GWatermarkFilter::IsChosenPage() const {
  return mode_ == kEveryPage || (mode_ == kFirstPage && pageCount_ == 1);
}

void GWatermarkFilter::PageStart(GCommand* command) {
  ++pageCount_;
  if (!IsChosenPage()) return;
  // The medium of this page, or none: a page without one gets no watermark.
  next_.reset();
  GState* state = command->GetState();
  MPersistentObject* medium = state ? state->FindByKey(kMediumKey) : nullptr;
  if (medium && medium->IsKindOf(GMedia::kClassId)) {
    next_ = std::make_unique<GMedia>(*static_cast<GMedia*>(medium));
    if (!current_) current_ = std::make_unique<GMedia>(*next_);
  }
}

GCommandRef& GWatermarkFilter::PageEnd(GCommandRef& command) {
  if (!IsChosenPage()) return command;
  // The move leaves next_ empty. If this page had no medium, current_ becomes null too and
  // BuildWatermark makes nothing, so an earlier page's medium is not reused.
  current_ = std::move(next_);
  if (!pending_) BuildWatermark();
  if (!pending_) return command;
  auto* composite = new GCommandComposite;
  // The mark goes in ahead of the page end, so it comes while the page is still open.
  composite->Add(pending_);
  // The composite has the mark now; clearing the pointer keeps later cleanup off it and makes the
  // next chosen page build its own.
  pending_ = nullptr;
  // Added before Reset, so the composite already has the page end when the reference switches away
  // from it.
  composite->Add(command.Get());
  command.Reset(composite);
  return command;
}

// ---------------------------------------------------------------- the watermark

uint16_t GWatermarkFilter::LoadSettings(const MPersistentObject* group) {
  mode_ = kOff;
  active_ = 0;
  MPersistentObject::DeleteIfUnheld(pending_);
  pending_ = nullptr;
  if (!services_) return 0;
  if (const GValueAttribute* mode = ValueAt(group, 382)) {
    // 0 marks every page and 1 the first; other values, like a missing key, leave the mode off.
    mode_ = mode->GetValue() == 0 ? kEveryPage : mode->GetValue() == 1 ? kFirstPage : kOff;
  }
  if (mode_ == kOff) return 0;
  const GValueAttribute* selected = ValueAt(group, 381);
  // Key 381 must be present and 0; otherwise the mode read above is withdrawn and the remaining
  // settings are not read.
  if (!selected || selected->GetValue() != 0) {
    mode_ = kOff;
    return 0;
  }
  active_ = 1;
  ReadWatermarkSettings(group);
  return 0;
}

void GWatermarkFilter::ReadWatermarkSettings(const MPersistentObject* group) {
  GWatermarkDescription& d = description_;
  d = GWatermarkDescription();
  d.text = Text(group, 385);
  d.textLength = static_cast<int32_t>(d.text.Length());
  d.fontName = Text(group, 386);
  d.value392 = Value(group, 392);
  d.value387 = Value(group, 387);
  // The style is a set of bits: 5 (binary 0101) gives weight 700 and underline, without italic or
  // strike-out.
  const int16_t style = Value(group, 388);
  d.weight = (style & 1) ? 700 : 400;
  d.italic = (style >> 1) & 1;
  d.underline = (style >> 2) & 1;
  d.strikeOut = (style >> 3) & 1;
  d.pointSize = Value(group, 390);
  d.greyLevel = Value(group, 403);
  d.value396 = Value(group, 396);
  d.value397 = Value(group, 397);
  d.value393 = Value(group, 393);
  d.value394 = Value(group, 394);
  d.colour = ComputeWatermarkColor(d.greyLevel, Value(group, 398) != 0, Value(group, 399) != 0,
                                   Value(group, 400) != 0);
}

// Tints the grey by raising the chosen channels to 255: grey 128 with red alone gives (255, 128,
// 128). With none or all three chosen, or when the services want black text, the plain grey is
// returned.
GRGBColor GWatermarkFilter::ComputeWatermarkColor(int16_t grey, bool red, bool green, bool blue) {
  const auto v = static_cast<uint8_t>(std::clamp<int16_t>(grey, 0, 255));
  // At grey 255 the unchosen channels drop to 232; otherwise red alone would give (255, 255, 255)
  // and the tint would vanish.
  const uint8_t l = v == 255 ? 232 : v;
  const GRGBColor plain(v, v, v, 255);
  if (services_ && services_->IsTextBlack()) return plain;
  const auto channel = [l](bool on) { return on ? uint8_t{255} : l; };
  if ((red && green && blue) || (!red && !green && !blue)) return plain;
  return GRGBColor(channel(red), channel(green), channel(blue), 255);
}

void GWatermarkFilter::BuildWatermark() {
  MPersistentObject::DeleteIfUnheld(pending_);
  pending_ = nullptr;
  // The font's height comes from the page's medium: without one, no mark.
  if (!active_ || !services_ || !current_) return;
  if (!font_) {
    // Converts points to device units at the medium's resolution, as a negative height: 600 per
    // inch and 48 points give 600 * 48 / -72 = -400. Multiplying first keeps the precision; the
    // division truncates toward zero.
    description_.fontHeight =
        static_cast<int32_t>(current_->GetXResolution()) * description_.pointSize / -72;
    font_ = services_->MakeWatermarkFont(description_, *current_->GetPageSize(), fontValue_);
  }
  if (!font_) return;
  pending_ = services_->MakeWatermarkGraphic(description_.text, font_, fontValue_,
                                             description_.colour, *current_,
                                             description_.value387);
  // Released whether or not a graphic was made. The next mark gets a new font, sized for its own
  // page's medium.
  services_->ReleaseWatermarkFont(font_);
  font_ = nullptr;
}

void GWatermarkFilter::DiscardWatermark() {
  MPersistentObject::DeleteIfUnheld(pending_);
  pending_ = nullptr;
  // The font goes back to the services that made it, so this must run before services_ is
  // replaced.
  if (active_ && font_ && services_) services_->ReleaseWatermarkFont(font_);
  font_ = nullptr;
}

void GWatermarkFilter::EndJob() {
  DiscardWatermark();
  current_.reset();
  next_.reset();
}

// ---------------------------------------------------------------- stored form

ZK_DEFINE_STORED_FIELDS(GWatermarkFilter, GPeripheral)

template <class Ar>
void GWatermarkFilter::StoredFields(Ar& ar) {
  // The filter stores no settings of its own. Reading resets the running state, and the next
  // document start fills it; a version that is not accepted leaves everything untouched.
  if (!ar.Version(kVersion)) return;
  if constexpr (Ar::kReading) {
    services_ = nullptr;
    pageCount_ = 0;
    mode_ = kOff;
    active_ = 0;
    font_ = nullptr;
  }
}
