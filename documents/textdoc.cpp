// Plain text as a document: laid out a page at a time on the device's
// printable area, read as it comes.
#include <cmath>

#include "documents/input.h"
#include "documents/textdoc.h"
#include "documents/textfile.h"

namespace zkdoc {

namespace {

// Text goes from the input through the pager into page_, and Draw paints what Next left there, so
// SetDevice comes first and each page is drawn before the next is asked for.
class TextDocument : public Document {
 public:
  explicit TextDocument(std::unique_ptr<Input> input) : input_(std::move(input)) {}
  Kind DocumentKind() const override { return Kind::kText; }
  // The count is unknown until the text has been laid out to its end.
  int Pages() const override { return -1; }

  void SetDevice(zkeng::Host& host, const TextStyle& style) override {
    host_ = &host;
    font_ = zkeng::FontSpec{};
    font_.family = style.family;
    const double em = style.points * double(host.GdiInfo().ulLogPixelsY) / 72.0;
    // The font takes whole pixels: 10 points at 600 dpi is 83.33, realised as 83. SetExactEm below
    // keeps the fraction, so that advances don't drift along a line.
    font_.emHeight = static_cast<LONG>(std::lround(em));
    pager_ = std::make_unique<TextPager>(host, font_, [this](char* buffer, size_t size) {
      return input_->Read(buffer, size);
    });
    pager_->SetExactEm(em);
  }

  bool Next(PageInfo* page, std::string* why) override {
    if (why) why->clear();
    if (!pager_) {
      if (why) *why = "text needs the device it is laid out on";
      return false;
    }
    std::string error;
    // At the end of the text error stays empty, which tells the end from a failure.
    if (!pager_->Next(page_, error)) {
      if (why) *why = error;
      return false;
    }
    const GDIINFO& gdi = host_->GdiInfo();
    PageInfo info;
    // The pager has already counted this page, so the first gets index 0.
    info.index = pager_->Pages() - 1;
    info.width = gdi.szlPhysSize.cx * 72.0 / std::max<ULONG>(gdi.ulLogPixelsX, 1);
    info.height = gdi.szlPhysSize.cy * 72.0 / std::max<ULONG>(gdi.ulLogPixelsY, 1);
    if (page) *page = info;
    return true;
  }

  bool Draw(zkeng::Host& host, const Placement&, std::string* why) override {
    if (DrawTextPage(host, font_, page_)) return true;
    if (why) *why = "page " + std::to_string(pager_->Pages()) + " cannot be drawn: " + host.Failure();
    return false;
  }


 private:
  std::unique_ptr<Input> input_;
  // Borrowed; must outlive the calls to Next.
  zkeng::Host* host_ = nullptr;
  zkeng::FontSpec font_;
  std::unique_ptr<TextPager> pager_;
  TextPage page_;
};

}  // namespace

std::unique_ptr<Document> OpenText(std::unique_ptr<Input> input) {
  return std::make_unique<TextDocument>(std::move(input));
}

}  // namespace zkdoc
