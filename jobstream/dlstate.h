// What a back end sent of a font to the printer. GFontDownloadState keeps
// the font's name at the printer, its kind, the bytes it occupies in the
// printer's memory (charged to and given back to the back end's budget),
// when it was last used and which codes were sent; the font record holds
// it through a counted GFontDownloadStateRef. Each back end keeps its
// downloaded fonts in a GDownloadedFontList, from which it evicts the least
// recently used downloaded font when printer memory runs short.
#pragma once

#include <cstdint>

#include "jobstream/codemap.h"
#include "jobstream/font.h"
#include "rw/cstring.h"

class GPDLGenerator;

class GFontDownloadState {
 public:
  // Kinds.
  static constexpr int32_t kResident = 1;  // never removed from the printer
  static constexpr int32_t kBitmap = 2;
  static constexpr int32_t kTrueType = 3;

  explicit GFontDownloadState(GPDLGenerator* owner = nullptr) : owner_(owner) {}
  GFontDownloadState(const GFontDownloadState&) = delete;
  GFontDownloadState& operator=(const GFontDownloadState&) = delete;
  virtual ~GFontDownloadState();

  // The downloaded-font list lets go of the font. The owner is forgotten
  // too: the back end may end while the font record still holds the state.
  virtual void Detach() {
    attached_ = 0;
    owner_ = nullptr;
  }
  virtual void SetKind(int32_t kind) { kind_ = kind; }
  // Charges n more bytes to the owner's printer memory.
  virtual void AddSize(uint32_t n);
  virtual void SetTag(uint32_t tag) { tag_ = tag; }
  // Removes the font from the printer (unless resident), gives its bytes
  // back and forgets its glyphs; nothing for a font of size 0.
  virtual void Unload();
  virtual void SetPrinterFontId(int16_t id) { printerFontId_ = id; }
  virtual void AddGlyphCount(int16_t n) { glyphCount_ = static_cast<int16_t>(glyphCount_ + n); }
  virtual void SetUseStamp(uint32_t stamp) { useStamp_ = stamp; }
  virtual void SetExtra(uint32_t extra) { extra_ = extra; }
  virtual void AddCode(uint16_t code) { codes_.Add(code); }
  virtual void RemoveCode(uint16_t code) { codes_.Remove(code); }
  virtual int32_t GetKind() const { return kind_; }
  virtual uint32_t GetSize() const { return size_; }
  virtual int32_t IsAttached() const { return attached_; }
  virtual uint32_t GetTag() const { return tag_; }
  virtual uint32_t GetUseStamp() const { return useStamp_; }
  virtual int16_t GetPrinterFontId() const { return printerFontId_; }
  virtual int16_t GetGlyphCount() const { return glyphCount_; }
  virtual uint32_t GetExtra() const { return extra_; }
  virtual bool HasCode(uint16_t code) const { return codes_.Contains(code); }
  virtual int32_t ForEachCode(GCodeSet::Visitor visit, void* data) const { return codes_.ForEach(visit, data); }

  const RWCString& GetName() const { return name_; }
  void SetName(const RWCString& name) { name_ = name; }
  GPDLGenerator* GetOwner() const { return owner_; }

  // References onto the state (GFontDownloadStateRef).
  uint32_t GetReferenceCount() const { return references_; }

 private:
  friend class GFontDownloadStateRef;

  GPDLGenerator* owner_;  // borrowed
  RWCString name_;
  uint32_t tag_ = 0;
  int32_t attached_ = 1;
  int16_t printerFontId_ = -1;
  int16_t glyphCount_ = 0;
  uint32_t size_ = 0;
  uint32_t useStamp_ = 0;
  int32_t kind_ = 0;
  uint32_t extra_ = 0;
  GCodeSet codes_;
  uint32_t references_ = 0;
};

// A counted reference: the last one deletes the state.
class GFontDownloadStateRef {
 public:
  explicit GFontDownloadStateRef(GFontDownloadState* state);
  GFontDownloadStateRef(const GFontDownloadStateRef& other) : GFontDownloadStateRef(other.state_) {}
  GFontDownloadStateRef& operator=(const GFontDownloadStateRef&) = delete;
  virtual ~GFontDownloadStateRef();

  GFontDownloadState* GetState() const { return state_; }

  virtual int32_t GetKind() const { return state_->GetKind(); }
  virtual uint32_t GetSize() const { return state_->GetSize(); }
  virtual uint32_t GetTag() const { return state_->GetTag(); }
  virtual int16_t GetPrinterFontId() const { return state_->GetPrinterFontId(); }
  virtual int16_t GetGlyphCount() const { return state_->GetGlyphCount(); }
  virtual uint32_t GetUseStamp() const { return state_->GetUseStamp(); }
  virtual uint32_t GetExtra() const { return state_->GetExtra(); }
  virtual bool HasCode(uint16_t code) const { return state_->HasCode(code); }
  virtual int32_t ForEachCode(GCodeSet::Visitor visit, void* data) const { return state_->ForEachCode(visit, data); }
  virtual int32_t IsAttached() const { return state_->IsAttached(); }
  virtual void Detach() { state_->Detach(); }
  virtual void SetKind(int32_t kind) { state_->SetKind(kind); }
  virtual void AddSize(uint32_t n) { state_->AddSize(n); }
  virtual void SetTag(uint32_t tag) { state_->SetTag(tag); }
  virtual void Unload() { state_->Unload(); }
  virtual void SetPrinterFontId(int16_t id) { state_->SetPrinterFontId(id); }
  virtual void AddGlyphCount(int16_t n) { state_->AddGlyphCount(n); }
  virtual void SetUseStamp(uint32_t stamp) { state_->SetUseStamp(stamp); }
  virtual void SetExtra(uint32_t extra) { state_->SetExtra(extra); }
  virtual void AddCode(uint16_t code) { state_->AddCode(code); }
  virtual void RemoveCode(uint16_t code) { state_->RemoveCode(code); }

  const RWCString& GetName() const { return state_->GetName(); }
  void SetName(const RWCString& name) { state_->SetName(name); }

 private:
  GFontDownloadState* state_;
};

// A back end's downloaded fonts, in the order they were appended.
class GDownloadedFontList {
 public:
  GDownloadedFontList() = default;
  GDownloadedFontList(const GDownloadedFontList&) = delete;
  GDownloadedFontList& operator=(const GDownloadedFontList&) = delete;
  // Clear.
  virtual ~GDownloadedFontList();

  // The bytes all listed fonts occupy.
  virtual uint32_t GetTotalSize() const;
  // Takes the reference over and copies both records.
  virtual void Append(const FontMetricRecord& metrics, const FontStyleRecord& style,
                      GFontDownloadStateRef* state);
  // Unloads the downloaded font used least recently (on equal stamps the
  // one appended first) and answers the bytes it freed; 0 when there is
  // none to evict. The font stays listed with size 0.
  virtual uint32_t EvictOne();
  virtual void UnloadAll();
  // The listed state that serves the font, attached to it; the back ends
  // supply the rule (none here).
  virtual GFontDownloadStateRef* FindMatch(GFont* font);
  // Detaches every font and drops its reference.
  void Clear();

  struct Node {
    Node* next = nullptr;
    GFontDownloadStateRef* state = nullptr;  // owned
    FontMetricRecord metrics;
    FontStyleRecord style;
  };
  const Node* GetHead() const { return head_; }

 protected:
  // Whether EvictOne may take the font: here the downloaded kinds 2 and 3;
  // a back end whose kinds differ says its own.
  virtual bool IsEvictable(const GFontDownloadStateRef& state) const;

  // The back ends' rule for a listed font (node, with its state) serving a
  // font of metrics m and style s that would go as kind expected: the same
  // face, italic flag, weight and character set; then a printer font that
  // scales or has the same size, a TrueType font of the same direction, a
  // bitmap font of the same size. A TrueType font that went as bitmaps
  // serves its own size only. sameSize(m, s, nm, ns) tells what a font that
  // does not scale must share; scalable(description) whether a printer
  // font scales.
  template <class State, class SameSize, class Scalable>
  static bool Serves(const Node& node, const State& state, const FontMetricRecord& m, const FontStyleRecord& s,
                     int32_t expected, SameSize sameSize, Scalable scalable) {
    const FontMetricRecord& nm = node.metrics;
    if (!(m.faceName == nm.faceName) || m.italic != nm.italic || m.weight != nm.weight ||
        m.characterSet != nm.characterSet) {
      return false;
    }
    const int32_t kind = state.GetKind();
    if (kind == expected) {
      switch (kind) {
        case GFontDownloadState::kResident: {
          const auto* description = state.GetDeviceFont();
          return (description && scalable(*description)) || sameSize(m, s, nm, node.style);
        }
        case GFontDownloadState::kTrueType:
          return m.vertical == nm.vertical;
        default:
          return sameSize(m, s, nm, node.style);
      }
    }
    return expected == GFontDownloadState::kTrueType && kind == GFontDownloadState::kBitmap &&
           state.IsTrueTypeAsBitmap() && sameSize(m, s, nm, node.style);
  }

 private:
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
};
