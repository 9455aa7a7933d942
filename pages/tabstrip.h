// An owner-drawn tab strip inside one dialog control: at most five tabs,
// each as wide as its label (in the stock GUI font) and never narrower than
// 42 pixels; the selected tab stands 2 pixels taller and 4 wider.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/ui/wingdi.h"
#include "platform/ui/uiscript.h"
#include "platform/ui/winuser.h"

class GTabStrip {
 public:
  static constexpr int16_t kMaxTabs = 5;
  static constexpr int16_t kMinTabWidth = 42;

  // Clears the tabs, selects 0 and takes the control's client rectangle.
  void Attach(HWND window, int32_t controlId);
  // The new tab's index; the last index when the strip is full.
  int16_t AddTab(const std::u16string& label);
  // Indexes outside the tabs change nothing.
  void RemoveTab(int16_t index);
  void SetLabel(int16_t index, const std::u16string& label);
  void Select(int16_t index);
  int16_t GetSelection() const { return selected_; }
  int16_t GetCount() const { return count_; }
  // Empty outside the tabs.
  std::u16string GetLabel(int16_t index) const;
  int16_t GetTabWidth(int16_t index) const;
  void SelectNext();
  void SelectPrevious();
  // Selects the tab under the cursor; answers the selection.
  int16_t HitTest();
  // The tab's rectangle in the control's client area; empty outside the tabs.
  RECT GetTabRect(int16_t index) const;
  void DrawItem(const DRAWITEMSTRUCT* item);
  void Paint(HWND window, int32_t focus);

 private:
  HWND Control() const;
  int16_t MeasureLabel(const std::u16string& label) const;
  int TabBottom() const;
  void DrawTab(HDC dc, int16_t index, bool focus) const;
  void DrawBody(HDC dc) const;
  void Draw(HDC dc, bool focus, bool frameOnly) const;
  void Repaint();
  void PublishTabs() const;

  HWND window_ = nullptr;
  int16_t selected_ = 0;
  int32_t controlId_ = 0;
  int16_t count_ = 0;
  std::array<std::u16string, kMaxTabs> labels_;
  std::array<int16_t, kMaxTabs> widths_{};
  RECT client_{};
};
