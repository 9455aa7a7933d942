/*
 * Tracks the printer memory that downloaded fonts take and gives it back through the owning back
 * end. AddSize charges the owner, Unload releases the recorded size, and the list picks which
 * state to evict by its use stamp. States are shared through counted references, so Clear detaches
 * each one before dropping its reference, and another holder is left with a state that no longer
 * points at the back end.
 */
#include "jobstream/dlstate.h"

#include <limits>

#include "jobstream/pdlgen.h"

GFontDownloadState::~GFontDownloadState() = default;

void GFontDownloadState::AddSize(uint32_t n) {
  // Held at the top rather than wrapped: a wrapped size would give back
  // less than was charged.
  const uint32_t room = std::numeric_limits<uint32_t>::max() - size_;
  // At size 0xFFFFFFF0 the room is 15, so adding 32 stops at 0xFFFFFFFF.
  size_ += n < room ? n : room;
  if (owner_) owner_->ReservePrinterMemory(n);
}

void GFontDownloadState::Unload() {
  if (size_ == 0) return;
  if (owner_) {
    // The owner is called while the size, glyph count and codes are still in place.
    if (kind_ != kResident) owner_->RemoveFont(this);
    owner_->ReleasePrinterMemory(size_);
  }
  size_ = 0;
  glyphCount_ = 0;
  codes_.Clear();
}

GFontDownloadStateRef::GFontDownloadStateRef(GFontDownloadState* state) : state_(state) {
  // The state's count starts at 0, so its first reference takes it to 1; the state must come from
  // new, as the last reference deletes it.
  ++state_->references_;
}

GFontDownloadStateRef::~GFontDownloadStateRef() {
  if (--state_->references_ == 0) delete state_;
}

GDownloadedFontList::~GDownloadedFontList() { Clear(); }

void GDownloadedFontList::Clear() {
  Node* node = head_;
  head_ = tail_ = nullptr;
  while (node) {
    Node* next = node->next;
    node->state->Detach();
    delete node->state;
    delete node;
    node = next;
  }
}

uint32_t GDownloadedFontList::GetTotalSize() const {
  uint64_t total = 0;
  for (const Node* n = head_; n; n = n->next) total += n->state->GetSize();
  return total > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                       : static_cast<uint32_t>(total);
}

void GDownloadedFontList::Append(const FontMetricRecord& metrics, const FontStyleRecord& style,
                                 GFontDownloadStateRef* state) {
  if (!state) return;
  auto* node = new Node{nullptr, state, metrics, style};
  if (tail_) tail_->next = node;
  else head_ = node;
  tail_ = node;
}

uint32_t GDownloadedFontList::EvictOne() {
  Node* chosen = nullptr;
  for (Node* n = head_; n; n = n->next) {
    if (!IsEvictable(*n->state) || n->state->GetSize() == 0) continue;
    // The strict comparison keeps the earlier node on a tie: stamps 7, 3, 3 choose the second.
    if (!chosen || n->state->GetUseStamp() < chosen->state->GetUseStamp()) chosen = n;
  }
  if (!chosen) return 0;
  // Read before Unload, which sets it to 0.
  const uint32_t size = chosen->state->GetSize();
  chosen->state->Unload();
  return size;
}

bool GDownloadedFontList::IsEvictable(const GFontDownloadStateRef& state) const {
  const int32_t kind = state.GetKind();
  return kind == GFontDownloadState::kBitmap || kind == GFontDownloadState::kTrueType;
}

GFontDownloadStateRef* GDownloadedFontList::FindMatch(GFont*) { return nullptr; }

void GDownloadedFontList::UnloadAll() {
  for (Node* n = head_; n; n = n->next) n->state->Unload();
}
