/*
 * Ties groups of dialog controls to features and wraps the Win32 messages of combo and list boxes.
 * Attach binds a wrapper to a dialog and must come before the calls that touch controls, since
 * these are looked up in that window by the ids of the copied table. From then on Refresh carries
 * the feature's state and value to the controls, and OnMessage carries user input back through
 * OnCommand. The shown and enabled flags remember what was last applied to the group, so repeated
 * refreshes do not send the same calls again.
 */
#include "pages/ctlwrap.h"

#include "pages/feature.h"
#include "pages/uiutil.h"

// ------------------------------------------------------------ wrapper

GControlWrapper::GControlWrapper(const GControlHelpPair* table, GFeature* feature) : feature_(feature) {
  // The copy stops at the first control id 0; a null table gives a wrapper without controls.
  for (const GControlHelpPair* pair = table; pair && pair->controlId != 0; ++pair) table_.push_back(*pair);
  // The terminator goes in even for an empty table: GetControlCount subtracts it from the size,
  // and readers of GetControlTable look for it.
  table_.push_back({0, 0});
}

GControlWrapper::~GControlWrapper() = default;

// State comes first, so the group is already shown, hidden or disabled when Update writes the
// value.
void GControlWrapper::Refresh(int32_t force) {
  RefreshState();
  Update(force);
}

// Takes a WM_COMMAND from whichever control and with whichever notification code. A wrapper that
// cares about either must filter in its own override.
int32_t GControlWrapper::OnMessage(UINT message, WPARAM, LPARAM) {
  if (message != WM_COMMAND) return 0;
  OnCommand();
  return 1;
}

void GControlWrapper::OnAttach() {}

int32_t GControlWrapper::OwnsWindow(HWND window) {
  // The null test matters below: GetDlgItem gives null for an id the dialog lacks, which would
  // otherwise equal a null window.
  if (!window || !window_) return 0;
  for (size_t i = 0; i < GetControlCount(); ++i) {
    if (GetDlgItem(window_, GetControlId(i)) == window) return 1;
  }
  return 0;
}

int32_t GControlWrapper::OwnsControlId(uint32_t id) {
  for (size_t i = 0; i < GetControlCount(); ++i) {
    // The id is cut to 16 bits like the table's own ids, so 0x10005 matches control 5.
    if (GetControlId(i) == static_cast<uint16_t>(id)) return 1;
  }
  return 0;
}

int32_t GControlWrapper::IsSame(const GControlWrapper* other) const { return other == this ? 1 : 0; }

// The pointer leads into the wrapper's own vector and is good only while the wrapper lives.
const GControlHelpPair* GControlWrapper::GetControlTable() const { return table_.data(); }

// State 0 is shown and enabled, 1 shown but disabled, 2 hidden. Hiding leaves the enabled flag as
// it was, and other values change nothing.
void GControlWrapper::ApplyState(int16_t state) {
  switch (state) {
    case 0:
      ShowAll(1);
      EnableAll(1);
      break;
    case 1:
      ShowAll(1);
      EnableAll(0);
      break;
    case 2: ShowAll(0); break;
    default: break;
  }
}

void GControlWrapper::EnableAll(int32_t flag) {
  const bool on = flag != 0;
  // Skips the calls when the group already has this setting; the valid flag is false after Attach,
  // so the first call goes through.
  if (enabledValid_ && enabled_ == on) return;
  // Set before the loop because EnableControl reads it: with the old value false, enabling the
  // group would enable nothing.
  enabled_ = on;
  enabledValid_ = true;
  for (size_t i = 0; i < GetControlCount(); ++i) EnableControl(i, flag);
}

void GControlWrapper::EnableControl(size_t index, int32_t flag) {
  // A read-only sheet never enables a control, whatever the rules say.
  if (feature_ && (feature_->GetAccessFlags() & 1) != 0) flag = 0;
  // Disabling one control works at any time, but enabling one is ignored while the group as a
  // whole is disabled.
  if (flag == 0 || enabled_) EnableWindow(GetDlgItem(window_, GetControlId(index)), flag != 0 ? TRUE : FALSE);
}

void GControlWrapper::ShowAll(int32_t flag) {
  const bool on = flag != 0;
  if (shownValid_ && shown_ == on) return;
  shown_ = on;
  shownValid_ = true;
  for (size_t i = 0; i < GetControlCount(); ++i) ShowControl(i, flag);
}

void GControlWrapper::ShowControl(size_t index, int32_t flag) {
  // The same rule as for enabling: a single control cannot be shown while the group is hidden.
  if (flag == 0 || shown_) ShowWindow(GetDlgItem(window_, GetControlId(index)), flag != 0 ? SW_SHOW : SW_HIDE);
}

HWND GControlWrapper::GetWindow() const { return window_; }

void GControlWrapper::Attach(HWND window) {
  window_ = window;
  // Both valid flags are cleared because the controls of a new window have not been given any
  // state yet. OnAttach comes last, since overrides already use window_.
  shown_ = true;
  enabled_ = true;
  shownValid_ = false;
  enabledValid_ = false;
  OnAttach();
}

uint16_t GControlWrapper::GetControlId(size_t index) const {
  // Index GetControlCount() reaches the terminator and also gives 0, the same answer as an index
  // out of range.
  return index < table_.size() ? static_cast<uint16_t>(table_[index].controlId) : 0;
}

// ------------------------------------------------------------ choice combo

int32_t GValueComboWrapper::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COMMAND) {
    // Only a new selection in the combo itself counts; its other notifications are reported as not
    // handled.
    if (LOWORD(wparam) != GetControlId(0) || HIWORD(wparam) != CBN_SELCHANGE) return 0;
    OnCommand();
    return 1;
  }
  return GControlWrapper::OnMessage(message, wparam, lparam);
}

void GValueComboWrapper::OnAttach() {
  // Binding comes before Fill, which sends its messages through combo_.
  combo_.Bind(window_, GetControlId(0));
  Fill();
}

void GValueComboWrapper::Fill() {
  combo_.Reset();
  AddItems();
  // When no item carries the stored value the combo is left blank. Selecting by message sends no
  // CBN_SELCHANGE, so filling does not come back as a user's choice.
  if (combo_.SelectByData(StoredValue()) < 0) combo_.SetSelection(-1);
}

void GValueComboWrapper::Update(int32_t force) {
  // Rebuilds the list for a force of exactly 1 or a changed value; otherwise the items and the
  // selection stay.
  if (force == 1 || StoredValueChanged()) Fill();
  RefreshState();
}

void GValueComboWrapper::OnCommand() {
  // Nothing chosen stores nothing.
  const intptr_t data = combo_.GetSelectedData();
  // The data -1 stands for no selection, so items must carry values of 0 or more to be stored.
  if (data >= 0) Store(static_cast<int16_t>(data));
}

// Without a feature the combo is shown and enabled.
void GValueComboWrapper::RefreshState() { ApplyState(feature_ ? feature_->GetState() : 0); }

// Here, where the feature is whole.
GChoiceComboWrapper::~GChoiceComboWrapper() = default;

// BeginChoices restarts the feature's enumeration, so that each refill lists the choices from the
// first one on.
void GChoiceComboWrapper::AddItems() {
  owned_->BeginChoices();
  RWWString text;
  int16_t value = 0;
  while (owned_->NextChoice(text, value)) combo_.AddItem(text, value);
}

// ------------------------------------------------------------ texts

std::string NarrowText(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  // One byte for each UTF-16 unit, so the length stays the same; a surrogate pair becomes two
  // question marks.
  for (char16_t c : text) out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
  return out;
}

namespace {

std::u16string WindowText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return {};
  // One unit more than the length, for the terminator that GetWindowTextW writes.
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  const int got = GetWindowTextW(window, text.data(), length + 1);
  // Cut to what was really copied, since the reported length may be larger than the text.
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

std::u16string ItemText(HWND item, UINT lengthMessage, UINT textMessage, int32_t index) {
  const LRESULT length = SendMessageW(item, lengthMessage, static_cast<WPARAM>(index), 0);
  // The control answers with a negative length for an index it does not have; that gives an empty
  // text.
  if (length < 0) return {};
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  const LRESULT got = SendMessageW(item, textMessage, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

LPARAM TextParam(const RWWString& text) { return reinterpret_cast<LPARAM>(text.Data()); }

// Searches shared by the combo box and the list box.
template <class List>
int32_t IndexOfData(List& list, intptr_t data) {
  const int32_t count = list.GetCount();
  for (int32_t i = 0; i < count; ++i) {
    if (list.GetItemData(i) == data) return i;
  }
  return -1;
}

template <class List>
int32_t IndexOfText(List& list, const RWWString& text) {
  const int32_t count = list.GetCount();
  for (int32_t i = 0; i < count; ++i) {
    // Compares exactly, case included, unlike the controls' own find messages, which ignore case.
    if (list.GetItemText(i) == text.View()) return i;
  }
  return -1;
}

template <class List>
intptr_t SelectedData(List& list) {
  const int32_t index = list.GetSelection();
  // A caller cannot tell an item whose data is -1 from no selection.
  return index < 0 ? -1 : list.GetItemData(index);
}

template <class List>
int32_t SelectedText(List& list, std::string& out) {
  out.clear();
  const int32_t index = list.GetSelection();
  if (index < 0) return 0;
  out = NarrowText(list.GetItemText(index));
  return 1;
}

}  // namespace

// ------------------------------------------------------------ combo box

HWND GComboBox::GetItem() const { return GetDlgItem(window_, id_); }

LRESULT GComboBox::Send(UINT message, WPARAM wparam, LPARAM lparam) {
  // Finds the control by its id for each message, so this object holds only the dialog and the id
  // and owns neither.
  return SendDlgItemMessageW(window_, id_, message, wparam, lparam);
}

void GComboBox::Reset() { Send(CB_RESETCONTENT); }
int32_t GComboBox::DeleteItem(int32_t index) { return static_cast<int32_t>(Send(CB_DELETESTRING, static_cast<WPARAM>(index))); }
int32_t GComboBox::GetSelection() { return static_cast<int32_t>(Send(CB_GETCURSEL)); }
int32_t GComboBox::SetSelection(int32_t index) { return static_cast<int32_t>(Send(CB_SETCURSEL, static_cast<WPARAM>(index))); }
void GComboBox::LimitText(int32_t length) { Send(CB_LIMITTEXT, static_cast<WPARAM>(length)); }
intptr_t GComboBox::GetItemData(int32_t index) { return Send(CB_GETITEMDATA, static_cast<WPARAM>(index)); }
int32_t GComboBox::SetItemData(int32_t index, intptr_t data) {
  return static_cast<int32_t>(Send(CB_SETITEMDATA, static_cast<WPARAM>(index), data));
}
int32_t GComboBox::GetCount() { return static_cast<int32_t>(Send(CB_GETCOUNT)); }
int32_t GComboBox::AddString(const RWWString& text) { return static_cast<int32_t>(Send(CB_ADDSTRING, 0, TextParam(text))); }

int32_t GComboBox::AddItem(const RWWString& text, intptr_t data) {
  // The control's answer tells where the item went; a sorted list may insert it anywhere, not just
  // at the end.
  const int32_t index = AddString(text);
  if (index != -1) SetItemData(index, data);
  return index;
}

void GComboBox::SetText(const RWWString& text) { SetDlgItemTextIfChanged(window_, id_, text); }

int32_t GComboBox::SelectByData(intptr_t data) {
  const int32_t index = IndexOfData(*this, data);
  // When nothing matches, the current selection is left alone.
  return index < 0 ? -1 : SetSelection(index);
}

int32_t GComboBox::HasData(intptr_t data) {
  return IndexOfData(*this, data) >= 0 ? 1 : 0;
}

std::u16string GComboBox::GetItemText(int32_t index) { return ItemText(GetItem(), CB_GETLBTEXTLEN, CB_GETLBTEXT, index); }

int32_t GComboBox::SelectByText(const RWWString& text) {
  const int32_t index = IndexOfText(*this, text);
  return index < 0 ? -1 : SetSelection(index);
}

intptr_t GComboBox::GetSelectedData() {
  return SelectedData(*this);
}

int32_t GComboBox::GetSelectedText(std::string& out) {
  return SelectedText(*this, out);
}

int32_t GComboBox::GetText(std::string& out) {
  // Reads the edit field, so it also sees typed text that matches no item, which GetSelectedText
  // does not.
  out = NarrowText(WindowText(GetItem()));
  return static_cast<int32_t>(out.size());
}

// ------------------------------------------------------------ list box

LRESULT GListBox::Send(UINT message, WPARAM wparam, LPARAM lparam) {
  return SendDlgItemMessageW(window_, id_, message, wparam, lparam);
}

void GListBox::Reset() { Send(LB_RESETCONTENT); }
int32_t GListBox::DeleteItem(int32_t index) { return static_cast<int32_t>(Send(LB_DELETESTRING, static_cast<WPARAM>(index))); }
void GListBox::SetHorizontalExtent(int32_t extent) { Send(LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(extent)); }
int32_t GListBox::GetSelection() { return static_cast<int32_t>(Send(LB_GETCURSEL)); }
int32_t GListBox::SetSelection(int32_t index) { return static_cast<int32_t>(Send(LB_SETCURSEL, static_cast<WPARAM>(index))); }
intptr_t GListBox::GetItemData(int32_t index) { return Send(LB_GETITEMDATA, static_cast<WPARAM>(index)); }
int32_t GListBox::SetItemData(int32_t index, intptr_t data) {
  return static_cast<int32_t>(Send(LB_SETITEMDATA, static_cast<WPARAM>(index), data));
}
int32_t GListBox::GetCount() { return static_cast<int32_t>(Send(LB_GETCOUNT)); }
int32_t GListBox::AddString(const RWWString& text) { return static_cast<int32_t>(Send(LB_ADDSTRING, 0, TextParam(text))); }

int32_t GListBox::AddItem(const RWWString& text, uint16_t data) {
  const int32_t index = AddString(text);
  // The data is an unsigned 16-bit value, so it reads back as 0 to 65535.
  if (index != -1) SetItemData(index, data);
  return index;
}

int32_t GListBox::SelectByData(intptr_t data) {
  const int32_t index = IndexOfData(*this, data);
  return index < 0 ? -1 : SetSelection(index);
}

std::u16string GListBox::GetItemText(int32_t index) {
  return ItemText(GetDlgItem(window_, id_), LB_GETTEXTLEN, LB_GETTEXT, index);
}

int32_t GListBox::DeleteByText(const RWWString& text) {
  const int32_t index = IndexOfText(*this, text);
  // Without a match the list stays as it is.
  if (index < 0) return 0;
  DeleteItem(index);
  return 1;
}

int32_t GListBox::SelectByText(const RWWString& text) {
  const int32_t index = IndexOfText(*this, text);
  return index < 0 ? -1 : SetSelection(index);
}

intptr_t GListBox::GetSelectedData() {
  return SelectedData(*this);
}

int32_t GListBox::GetSelectedText(std::string& out) {
  return SelectedText(*this, out);
}
