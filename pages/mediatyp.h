// Media types: the name tokens the settings store and the media ids the
// pages work with (also the ids of their display strings), the Paper
// page's media type list, and the Form/Tray Assignments of the NT Forms
// page, which record the paper size and the media type loaded in each tray.
#pragma once

#include <cstdint>
#include <vector>

#include "pages/ctlwrap.h"
#include "pages/feature.h"
#include "rw/cstring.h"
#include "rw/wstring.h"

namespace zkmedia {
constexpr int16_t kPlainId = 11101;
constexpr int16_t kLastMakerId = 11138;
constexpr int16_t kFirstCustomId = 11144;
constexpr int16_t kUnspecifiedId = 11913;
constexpr uint32_t kFirstNameKey = 261, kOtherNameKey = 262, kBackNameKey = 973;
constexpr uint32_t kTrayShownKey = 511;
constexpr size_t kPaperPageCustomTypes = 5;

// Token to id, for each of the printer's media types (the maker's, the
// names the filters know, "Unspecified"); 11144 for any other name.
int16_t MediaIdOfToken(const char* token);
// Id to token: the table's token; "Plain" for other ids up to 11138; any
// other id keeps text (a custom type's own name).
RWCString MediaTokenOfId(int16_t id, const RWCString& text);
bool IsKnownMediaId(int16_t id);
// The Paper page's list: every media type the printer takes.
const std::vector<int16_t>& PaperPageMediaIds();
// The NT Forms page's list: 11101, 11124 to 11131, 11133.
const std::vector<int16_t>& ListedMediaIds();
}  // namespace zkmedia

// The custom media types (string children of group 701), in order.
class GCustomTypeIterator {
 public:
  explicit GCustomTypeIterator(GUISession* session) : session_(session) {}
  void Restart() { next_ = 0; }
  // The next custom type's name; false at the end.
  bool Next(RWCString& name);

 private:
  GUISession* session_;
  uint32_t next_ = 0;
};

class GMediaTypeFeature : public GFeature {
 public:
  explicit GMediaTypeFeature(GUISession* session) : GFeature(session), custom_(session) {}

  int16_t GetState() override;
  virtual int32_t WasChanged();
  // The display text of the current view's token (its own text for a
  // custom type).
  virtual RWWString GetCurrentName();
  virtual void SetCurrent(const RWWString& text, int16_t id);

  GCustomTypeIterator& CustomTypes() { return custom_; }

 private:
  int16_t View();

  GCustomTypeIterator custom_;
};

class GMediaTypeWrapper : public GControlWrapper {
 public:
  GMediaTypeWrapper(const GControlHelpPair* table, GMediaTypeFeature* feature);
  ~GMediaTypeWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnAttach() override;
  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;

 private:
  void Fill();

  GMediaTypeFeature* media_;
  GComboBox combo_;
};

class GFormToTrayLinkFeature : public GFeature {
 public:
  using FormCallback = int32_t (*)(int32_t count, int16_t paperId, const RWWString& name, void* data);

  explicit GFormToTrayLinkFeature(GUISession* session) : GFeature(session), custom_(session) {}

  // The installed paper sources' trays in order, with their texts.
  void ListTrays(std::vector<int16_t>& ids, std::vector<RWWString>* names);
  // The spooler's forms usable at the document's resolution and orientation.
  void EnumerateForms(FormCallback callback, void* data);
  // The tray's (form, media id); (0, 11913) when it has none.
  void GetAssignment(int16_t tray, int16_t& form, int16_t& mediaId);
  void Assign(int16_t tray, int16_t form, int16_t mediaId);
  void ClearAll();
  int16_t GetTray();
  void SetTray(int16_t tray);
  bool TypeRefused(int16_t mediaId);
  bool SizeRefused(int16_t paperId, int16_t tray);
  int16_t DefaultPaperSize();

  GCustomTypeIterator& CustomTypes() { return custom_; }

 private:
  // Edits a copy of setting 510 and puts it back, recorded.
  template <class Edit>
  void EditTable(Edit edit);

  GCustomTypeIterator custom_;
};

class GFormToTrayLinkWrapper : public GControlWrapper {
 public:
  // Controls: tray list 12003, size list 12006, type list 12008, "Clear
  // All" 12009.
  GFormToTrayLinkWrapper(const GControlHelpPair* table, GFormToTrayLinkFeature* feature);
  ~GFormToTrayLinkWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void OnAttach() override;
  void Update(int32_t force) override;
  void OnCommand() override;
  void RefreshState() override;
  virtual void AddSize(int16_t paperId, const RWWString& name);

  // The forms enumeration's callback; data is the wrapper.
  static int32_t MediaNameCallback(int32_t count, int16_t paperId, const RWWString& name, void* data);

 private:
  bool Permitted();
  void FillTrays();
  void FillSizes();
  void FillTypes();

  GFormToTrayLinkFeature* link_;
  GComboBox trays_;
  GComboBox sizes_;
  GComboBox types_;
};
