// Driving the window system without a person: actions on controls found by
// id (or by label) in the innermost dialog or property page, pictures of
// window trees, the clock, and the record of what was asked of the world
// (help, programs, message boxes, cursors).
//
// Actions queue; the innermost modal loop takes the next one whenever it
// is idle. A loop with nothing queued ends with Cancel (a message box with
// its default button) and records so: nothing waits for a person.
//
//   zkui::script::Click(3034);                     // opens a modal dialog
//   zkui::script::Type(9022, u"12");               // inside it
//   zkui::script::Call([](HWND d) { zkui::script::SavePicture(d, "d.png"); });
//   zkui::script::Click(IDOK);
//   zkui::script::Click(IDOK);                     // the sheet
//   CommonPropertySheetUIW(...);                   // runs them all
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/winuser.h"

namespace zkui {
struct Record;
}

namespace zkui::script {

// A control: its id, or its label (mnemonic marks ignored).
struct Target {
  Target(int controlId) : id(controlId) {}  // NOLINT: ids read best bare
  Target(const char16_t* controlLabel) : label(controlLabel) {}  // NOLINT
  Target(std::u16string controlLabel) : label(std::move(controlLabel)) {}  // NOLINT
  int id = 0;
  std::u16string label;
  std::string Describe() const;
};

struct ControlInfo {
  HWND window = nullptr;
  int id = 0;
  std::u16string className;
  std::u16string text;
  bool enabled = false;
  bool visible = false;
  int checked = 0;     // buttons: BST_*
  int selection = -1;  // lists and combos; scroll bars and up-downs: the position
  std::u16string selectedText;
  std::vector<std::u16string> items;
};

// The parts of a control its owner draws that a person points at by what
// they read there (the tabs of a strip, a label on a picture), with their
// rectangles in the control's client area. A part's name finds its
// control, a click lands on the part, and the list of controls shows
// each part (class "Part") after its control.
struct ControlPart {
  std::u16string name;
  RECT rect{};
};
void SetControlParts(HWND control, const std::vector<ControlPart>& parts);

// Immediate actions on a dialog (or a property sheet: its current page
// first, then the sheet). Each answers false with the reason, naming the
// dialog and the control, when the control is absent or refuses.
bool ClickNow(HWND root, const Target& control, std::string* error);
bool CheckNow(HWND root, const Target& control, bool checked, std::string* error);
bool SelectNow(HWND root, const Target& control, const std::u16string& itemText, std::string* error);
bool SelectIndexNow(HWND root, const Target& control, int index, std::string* error);
bool TypeNow(HWND root, const Target& control, const std::u16string& text, std::string* error);
bool SpinNow(HWND root, const Target& control, int delta, std::string* error);
bool ScrollNow(HWND root, const Target& control, WORD code, int position, std::string* error);
bool KeyNow(HWND root, const Target& control, WPARAM key, std::string* error);
bool ClickAtNow(HWND root, const Target& control, POINT point, std::string* error);
bool SwitchPageNow(HWND sheet, int index, std::string* error);
bool SwitchPageNow(HWND sheet, const std::u16string& title, std::string* error);
// A label names its control, and an item text its item, as a person reads
// them: ignoring case, the spaces round them and a trailing colon (an
// exact match comes first).
HWND FindControl(HWND root, const Target& control);
bool SameName(const std::u16string& a, const std::u16string& b);
std::vector<ControlInfo> ListControls(HWND root);
// The dialog whose controls actions reach: the innermost modal dialog, or
// the current page of the innermost sheet.
HWND InnermostDialog();
// The window of the innermost modal loop (a dialog or a sheet).
HWND InnermostModal();
// The current page of a sheet, or null.
HWND CurrentPage(HWND sheet);
// Ends a modal dialog as a loop with nothing queued does: with Cancel,
// recorded as unanswered (and ended all the same when it ignores Cancel).
void CancelNow(HWND dialog);

// Queued actions, taken by the innermost modal loop.
void Click(const Target& control);
void Check(const Target& control, bool checked);
void Select(const Target& control, const std::u16string& itemText);
void SelectIndex(const Target& control, int index);
void Type(const Target& control, const std::u16string& text);  // then the field loses the focus
void Spin(const Target& control, int delta);
void Scroll(const Target& control, WORD code, int position = 0);
void Key(const Target& control, WPARAM key);
void ClickAt(const Target& control, POINT point);  // client coordinates of the control
void SwitchPage(int index);
void SwitchPage(const std::u16string& title);
// The next message box. An answer it has no button for is a failure
// that ends the run; the box closes unanswered, with Cancel where it has
// one.
void AnswerMessageBox(int answer);
// A message box's buttons by its style: "OK, Cancel".
std::string MessageBoxButtons(UINT style);
void AdvanceClock(DWORD milliseconds);
// Runs code inside the innermost modal loop with its window.
void Call(std::function<void(HWND)> code);
// Drops what is queued.
void ClearQueue();
size_t QueuedCount();

// Actions that failed (a control absent, a page unknown), in order. A
// failed action drops the rest of the queue.
const std::vector<std::string>& Failures();
void ClearFailures();

// The record: help requests, started programs, message boxes (text,
// caption, style and the answer given), cursors set, loops ended by Cancel.
const std::vector<Record>& Records();
void ClearRecords();
// Records of one kind.
std::vector<Record> RecordsOf(const std::string& what);
// Told of every record as it is made (a program tells its user of the
// dialogs nobody answered); null: nobody.
using RecordWatch = void (*)(const Record& record);
void SetRecordWatch(RecordWatch watch);

// Pictures: a window and its visible children as a PNG, 96 dpi. Answers
// false with the reason when the file cannot be written.
bool SavePicture(HWND window, const std::string& path, std::string* error = nullptr);
// The same picture as the bytes of a PNG file; empty when there is none.
std::vector<uint8_t> PictureFile(HWND window);
// The pixels of a picture (0x00RRGGBB, row by row), its size in *size.
std::vector<uint32_t> Picture(HWND window, SIZE* size);

// The clock of the window system (timers and GetTickCount).
void Advance(DWORD milliseconds);

// Forgets every window, queued action, record and failure: a fresh window
// system for the next test.
void Reset();

namespace Detail {
void Add(Record record);
}

}  // namespace zkui::script

namespace zkui {
struct Record {
  std::string what;
  std::u16string text;
  std::u16string caption;
  UINT_PTR number = 0;
  UINT_PTR detail = 0;
};
}  // namespace zkui
