/*
 * Keeps the labels and pixel widths of a row of tabs in parallel arrays and draws the tabs, with
 * the body frame below them, on an owner-drawn control. GetTabRect turns widths and selection into
 * rectangles, which painting, hit testing and the parts published to the window system share.
 * Attach comes first: it stores the window and control id that Control looks up, and empties the
 * strip. Drawing arrives through DrawItem or Paint, and both end in Draw.
 */
#include "pages/tabstrip.h"

#include <algorithm>

namespace {

// A DC for measuring in the stock GUI font; the screen's when the control
// is missing.
class MeasureDC {
 public:
  // The control's handle is kept because ReleaseDC needs the one given to GetDC. The destructor
  // puts the old font back before it releases the DC.
  explicit MeasureDC(HWND control) : control_(control), dc_(GetDC(control)) {
    if (dc_) old_ = SelectObject(dc_, GetStockObject(DEFAULT_GUI_FONT));
  }
  ~MeasureDC() {
    if (!dc_) return;
    SelectObject(dc_, old_);
    ReleaseDC(control_, dc_);
  }
  MeasureDC(const MeasureDC&) = delete;
  MeasureDC& operator=(const MeasureDC&) = delete;
  SIZE Extent(const std::u16string& text) const {
    SIZE size{0, 0};
    if (dc_) GetTextExtentPoint32W(dc_, text.c_str(), static_cast<int>(text.size()), &size);
    return size;
  }

 private:
  HWND control_;
  HDC dc_;
  HGDIOBJ old_ = nullptr;
};

// Measures in the font already selected into dc. Draw selects the GUI font first, the same one
// MeasureLabel used for the widths.
SIZE TextExtent(HDC dc, const std::u16string& text) {
  SIZE size{0, 0};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  return size;
}

void PenLine(HDC dc, HPEN pen, int x0, int y0, int x1, int y1) {
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
  SelectObject(dc, old);
}

// The three pens of the edges.
struct EdgePens {
  EdgePens()
      : shadow(CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW))),
        highlight(CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT))),
        black(static_cast<HPEN>(GetStockObject(BLACK_PEN))) {}
  // Only the two created pens are deleted; the black one is a stock object. PenLine restores the
  // previous pen, so neither is still selected here.
  ~EdgePens() {
    DeleteObject(shadow);
    DeleteObject(highlight);
  }
  EdgePens(const EdgePens&) = delete;
  EdgePens& operator=(const EdgePens&) = delete;
  HPEN shadow, highlight, black;
};

}  // namespace

HWND GTabStrip::Control() const { return window_ ? GetDlgItem(window_, controlId_) : nullptr; }

void GTabStrip::Attach(HWND window, int32_t controlId) {
  window_ = window;
  controlId_ = controlId;
  count_ = 0;
  selected_ = 0;
  for (auto& label : labels_) label.clear();
  widths_.fill(0);
  client_ = RECT{};
  if (HWND control = Control()) GetClientRect(control, &client_);
}

int16_t GTabStrip::MeasureLabel(const std::u16string& label) const {
  const MeasureDC dc(Control());
  const int width = dc.Extent(label).cx + dc.Extent(u"    ").cx;
  return static_cast<int16_t>(width < kMinTabWidth ? kMinTabWidth : width);
}

int16_t GTabStrip::AddTab(const std::u16string& label) {
  // A full strip drops the label and returns the last index.
  if (count_ >= kMaxTabs) return kMaxTabs - 1;
  labels_[static_cast<size_t>(count_)] = label;
  widths_[static_cast<size_t>(count_)] = MeasureLabel(label);
  // The count rises before publishing, since PublishTabs and GetTabRect go by count_.
  const int16_t added = count_++;
  PublishTabs();
  return added;
}

// The window system learns the tabs by their labels, so that they are
// named as a person reads them.
void GTabStrip::PublishTabs() const {
  HWND control = Control();
  if (!control) return;
  std::vector<zkui::script::ControlPart> parts;
  for (int16_t i = 0; i < count_; ++i) {
    std::u16string name = labels_[static_cast<size_t>(i)];
    // The & marks a mnemonic and is no part of the name, so "&Paper" is published as "Paper".
    name.erase(std::remove(name.begin(), name.end(), u'&'), name.end());
    parts.push_back({name, GetTabRect(i)});
  }
  zkui::script::SetControlParts(control, parts);
}

void GTabStrip::RemoveTab(int16_t index) {
  if (index < 0 || index >= count_) return;
  // Labels and widths move together to stay paired. Removing tab 1 of four moves 2 to 1 and 3 to
  // 2, then slot 3 is cleared.
  for (int16_t i = index; i + 1 < count_; ++i) {
    labels_[static_cast<size_t>(i)] = std::move(labels_[static_cast<size_t>(i + 1)]);
    widths_[static_cast<size_t>(i)] = widths_[static_cast<size_t>(i + 1)];
  }
  --count_;
  labels_[static_cast<size_t>(count_)].clear();
  widths_[static_cast<size_t>(count_)] = 0;
  if (index == selected_ || selected_ >= count_) selected_ = 0;
  PublishTabs();
}

void GTabStrip::SetLabel(int16_t index, const std::u16string& label) {
  if (index < 0 || index >= count_) return;
  labels_[static_cast<size_t>(index)] = label;
  widths_[static_cast<size_t>(index)] = MeasureLabel(label);
  PublishTabs();
}

void GTabStrip::Select(int16_t index) {
  if (index >= 0 && index < count_) selected_ = index;
}

std::u16string GTabStrip::GetLabel(int16_t index) const {
  return index >= 0 && index < count_ ? labels_[static_cast<size_t>(index)] : std::u16string();
}

int16_t GTabStrip::GetTabWidth(int16_t index) const {
  return index >= 0 && index < count_ ? widths_[static_cast<size_t>(index)] : 0;
}

void GTabStrip::SelectNext() {
  if (selected_ + 1 < count_) ++selected_;
  Repaint();
}

void GTabStrip::SelectPrevious() {
  if (selected_ > 0) --selected_;
  Repaint();
}

int GTabStrip::TabBottom() const {
  const MeasureDC dc(Control());
  // Multiplying before dividing keeps the factor at one and a half in whole numbers: a text height
  // of 13 gives 39 / 2 = 19, and 2 more make 21.
  return dc.Extent(u"Ag").cy * 3 / 2 + 2;
}

// The selected tab stands 2 pixels higher and overlaps its neighbours. With widths 40, 50 and 60
// and tab 1 selected, tab 0 spans 2 to 42, tab 1 spans 40 to 94 and tab 2 spans 92 to 152. An
// index out of range gives an empty rectangle.
RECT GTabStrip::GetTabRect(int16_t index) const {
  if (index < 0 || index >= count_) return RECT{};
  const bool selected = index == selected_;
  int left = 0;
  for (int16_t i = 0; i < index; ++i) left += widths_[static_cast<size_t>(i)];
  if (!selected) left += 2;
  RECT rect;
  rect.left = left;
  rect.top = selected ? 0 : 2;
  rect.right = left + widths_[static_cast<size_t>(index)] + (selected ? 4 : 0);
  rect.bottom = TabBottom();
  return rect;
}

// Selects the tab under the cursor as well as returning it; a miss returns the current selection
// unchanged. Where rectangles overlap, the lower index wins.
int16_t GTabStrip::HitTest() {
  POINT point{0, 0};
  HWND control = Control();
  if (control && GetCursorPos(&point) && ScreenToClient(control, &point)) {
    for (int16_t i = 0; i < count_; ++i) {
      const RECT r = GetTabRect(i);
      if (point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom) {
        selected_ = i;
        break;
      }
    }
  }
  return selected_;
}

void GTabStrip::DrawTab(HDC dc, int16_t index, bool focus) const {
  const RECT r = GetTabRect(index);
  const bool selected = index == selected_;
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  const EdgePens pens;
  // Right edge: shadow inside, black outside; left and top: highlight,
  // with the top corners cut by 2 pixels.
  PenLine(dc, pens.shadow, r.right - 2, r.top + 2, r.right - 2, r.bottom);
  PenLine(dc, pens.black, r.right - 1, r.top + 2, r.right - 1, r.bottom);
  PenLine(dc, pens.highlight, r.left, r.bottom, r.left, r.top + 2);
  PenLine(dc, pens.highlight, r.left + 2, r.top, r.right - 2, r.top);
  // The selected tab gets no bottom line, so it opens into the body.
  if (!selected) PenLine(dc, pens.highlight, r.left, r.bottom - 1, r.right, r.bottom - 1);
  // The label loses characters from its end until it fits.
  std::u16string label = labels_[static_cast<size_t>(index)];
  const int room = (r.right - r.left) - 6;
  while (!label.empty() && TextExtent(dc, label).cx > room) label.pop_back();
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  RECT text = r;
  text.top = r.top + 3;
  DrawTextW(dc, label.c_str(), static_cast<int>(label.size()), &text, DT_CENTER | DT_SINGLELINE);
  if (focus && selected) {
    RECT f{r.left + 3, r.top + 3, r.right - 3, r.bottom - 2};
    DrawFocusRect(dc, &f);
  }
}

void GTabStrip::DrawBody(HDC dc) const {
  const int top = TabBottom();
  const EdgePens pens;
  const RECT& c = client_;
  // LineTo leaves out its end point, so each line stops one pixel short of the end given. The top
  // edge is not drawn here; unselected tabs bring their own piece of it.
  PenLine(dc, pens.highlight, c.left, top, c.left, c.bottom - 1);
  PenLine(dc, pens.shadow, c.right - 2, top, c.right - 2, c.bottom - 2);
  PenLine(dc, pens.shadow, c.left + 1, c.bottom - 2, c.right - 2, c.bottom - 2);
  PenLine(dc, pens.black, c.right - 1, top, c.right - 1, c.bottom - 1);
  PenLine(dc, pens.black, c.left, c.bottom - 1, c.right, c.bottom - 1);
}

void GTabStrip::Draw(HDC dc, bool focus, bool frameOnly) const {
  HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  if (!frameOnly) {
    RECT strip{client_.left, client_.top, client_.right, TabBottom()};
    FillRect(dc, &strip, GetSysColorBrush(COLOR_BTNFACE));
    // The selected tab is drawn last so that it covers the neighbours' edges where they overlap.
    // In an empty strip selected_ and count_ are both 0 and no tab is drawn.
    for (int16_t i = 0; i < count_; ++i) {
      if (i != selected_) DrawTab(dc, i, focus);
    }
    if (selected_ < count_) DrawTab(dc, selected_, focus);
  }
  DrawBody(dc);
  SelectObject(dc, oldFont);
}

void GTabStrip::DrawItem(const DRAWITEMSTRUCT* item) {
  if (!item || !item->hDC) return;
  const bool focus = (item->itemState & ODS_FOCUS) != 0;
  Draw(item->hDC, focus, item->itemAction == ODA_FOCUS);
}

void GTabStrip::Paint(HWND window, int32_t focus) {
  HDC dc = GetDC(window);
  if (!dc) return;
  Draw(dc, focus != 0, false);
  ReleaseDC(window, dc);
}

void GTabStrip::Repaint() {
  // Only marks the control as invalid, background included; the drawing follows when it next
  // paints.
  if (HWND control = Control()) InvalidateRect(control, nullptr, TRUE);
}
