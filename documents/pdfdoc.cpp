#include "documents/pdfdoc.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <list>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <Catalog.h>
#include <Error.h>
#include <ErrorCodes.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Page.h>
#include <Stream.h>
#include <XRef.h>
#include <goo/gfile.h>

#include "documents/pdfdev.h"

namespace zkdoc {

namespace {

// poppler's warnings go to the page being drawn, not to standard error.
thread_local std::vector<std::string>* t_errors = nullptr;

void OnError(ErrorCategory category, Goffset, const char* msg) {
  if (!t_errors || !msg || t_errors->size() >= 8) return;
  if (category == errSyntaxWarning || category == errConfig) return;
  t_errors->push_back(msg);
}

void StartPoppler() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!globalParams) globalParams = std::make_unique<GlobalParams>();
    setErrorCallback(OnError);
  });
}

// Collects poppler's errors while it lives.
class ErrorScope {
 public:
  ErrorScope() : before_(t_errors) { t_errors = &errors; }
  ~ErrorScope() { t_errors = before_; }
  std::vector<std::string> errors;

 private:
  std::vector<std::string>* before_;
};

// The document is read from a private copy, which is mapped: a pipe cannot
// be read from its end, where a PDF starts, and a file that someone
// shortens while it prints would fault the mapping (SIGBUS). A file with
// no name (a pipe kept in memory) is private already. The kernel copies a
// file within itself; a pipe goes through a buffer.
int PrivateCopy(int fd, std::string* why) {
  struct stat st {};
  const bool file = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (file && st.st_nlink == 0) return fd;  // ours already: nobody else can name it
  const char* dir = getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/zkpdfXXXXXX";
  const int spool = mkostemp(path.data(), O_CLOEXEC);
  if (spool < 0) {
    *why = "cannot make a spool file for it";
    close(fd);
    return -1;
  }
  unlink(path.c_str());
  const auto fail = [&](const char* what) {
    *why = what;
    close(fd);
    close(spool);
    return -1;
  };
  if (file) {
    loff_t from = 0;  // the whole file, wherever its offset stands
    for (;;) {
      const ssize_t n = copy_file_range(fd, &from, spool, nullptr, size_t{1} << 30, 0);
      if (n == 0) {
        close(fd);
        return spool;
      }
      if (n > 0) continue;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail("cannot read it");
      if (lseek(fd, from, SEEK_SET) < 0) return fail("cannot read it");
      break;  // the rest by hand, from where the copy stopped
    }
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot read it");
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(spool, buffer + done, static_cast<size_t>(n - done));
      if (w <= 0) return fail("cannot spool it");
      done += w;
    }
  }
  close(fd);
  return spool;
}

// The document's file mapped read-only: only what poppler reads comes into
// memory, and it can be let go again (Release) without a copy on the heap.
class Mapping {
 public:
  Mapping() = default;
  Mapping(int fd, Goffset size) {
    void* at = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (at == MAP_FAILED) return;
    data_ = static_cast<char*>(at);
    size_ = static_cast<size_t>(size);
  }
  Mapping(Mapping&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  Mapping& operator=(Mapping&&) = delete;
  ~Mapping() {
    if (data_) munmap(data_, size_);
  }
  bool empty() const { return data_ == nullptr; }
  char* data() const { return data_; }
  size_t size() const { return size_; }
  // The pages read so far leave the process (they stay in the page cache
  // and come back on the next read).
  void Release() const {
    if (data_) madvise(data_, size_, MADV_DONTNEED);
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

// poppler's stream of the document: its mapping, else the file.
BaseStream* StreamOf(GooFile* file, const Mapping& bytes) {
  if (bytes.empty()) return new FileStream(file, 0, false, file->size(), Object(objNull));
  return new MemStream(bytes.data(), 0, static_cast<Goffset>(bytes.size()), Object(objNull));
}

std::string Reason(int code) {
  switch (code) {
    case errEncrypted: return "encrypted PDF: it needs a password";
    case errOpenFile: return "cannot read it";
    case errBadCatalog: return "damaged PDF: no catalogue";
    case errDamaged: return "damaged PDF";
    default: return "damaged PDF: poppler cannot read it";
  }
}

std::atomic<size_t> g_fontFileBudget{kFontFileBudget};
std::atomic<size_t> g_mostKept{0};

// poppler makes a page's fonts again on every page, and a Type 1 or CFF
// font inflates its whole embedded file to read its encoding (15 % of a
// manual's job). The files the fonts of the page name are kept decoded in
// the document's cross-reference table, which answers a replaced object in
// place of the file's, within a budget; the least recently drawn go back to
// the file.
class DecodedFontFiles {
 public:
  explicit DecodedFontFiles(XRef* xref) : xref_(xref) {}
  // The document was opened again: what was kept went with its old table.
  void Reopened(XRef* xref) {
    xref_ = xref;
    kept_.clear();
    bytes_ = 0;
  }
  void Page(Dict* resources) {
    ++page_;
    if (!resources) return;
    Object fonts = resources->lookup("Font");
    if (!fonts.isDict()) return;
    for (int i = 0; i < fonts.dictGetLength(); ++i) {
      Object font = fonts.dictGetVal(i);
      if (!font.isDict()) continue;
      Object descendants = font.dictLookup("DescendantFonts");
      if (descendants.isArray() && descendants.arrayGetLength() > 0) font = descendants.arrayGet(0);
      if (!font.isDict()) continue;
      const Object descriptor = font.dictLookup("FontDescriptor");
      if (!descriptor.isDict()) continue;
      for (const char* key : {"FontFile", "FontFile2", "FontFile3"}) {
        const Object& ref = descriptor.dictLookupNF(key);
        if (ref.isRef()) Keep(ref.getRef());
      }
    }
    const size_t budget = g_fontFileBudget.load();
    while (bytes_ > budget && kept_.size() > 1 && kept_.front().page < page_) Release();
    for (size_t most = g_mostKept.load(); bytes_ > most && !g_mostKept.compare_exchange_weak(most, bytes_);) {
    }
  }

 private:
  struct Kept {
    Ref ref;
    std::vector<char> bytes;
    long page;
  };
  void Keep(Ref ref) {
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->ref == ref) {
        it->page = page_;
        kept_.splice(kept_.end(), kept_, it);
        return;
      }
    }
    if (refused_.count(std::make_pair(ref.num, ref.gen))) return;
    Object file = xref_->fetch(ref);
    if (!file.isStream()) return;
    Dict* dict = file.streamGetDict();
    if (!dict || !dict->hasKey("Filter")) return;  // nothing to inflate
    std::vector<unsigned char> bytes = file.getStream()->toUnsignedChars();
    file.getStream()->close();
    if (bytes.empty() || bytes.size() > g_fontFileBudget.load()) {
      refused_.insert(std::make_pair(ref.num, ref.gen));  // not inflated again for this
      return;
    }
    Object plain(dict->copy(xref_));
    plain.dictRemove("Filter");
    plain.dictRemove("DecodeParms");
    plain.dictSet("Length", Object(static_cast<int>(bytes.size())));
    // The stream reads the bytes kept here; it is let go between pages,
    // when no font of poppler's still reads it.
    Kept& kept = kept_.emplace_back(Kept{ref, std::vector<char>(bytes.begin(), bytes.end()), page_});
    bytes_ += kept.bytes.size();
    Object decoded(static_cast<Stream*>(
        new MemStream(kept.bytes.data(), 0, static_cast<Goffset>(kept.bytes.size()), std::move(plain))));
    xref_->setModifiedObject(&decoded, ref);
  }
  // A null replacement sends the table back to the file.
  void Release() {
    const Object none(objNull);
    xref_->setModifiedObject(&none, kept_.front().ref);
    bytes_ -= kept_.front().bytes.size();
    kept_.pop_front();
  }

  XRef* xref_;
  std::list<Kept> kept_;  // least recently drawn first
  std::set<std::pair<int, int>> refused_;
  size_t bytes_ = 0;
  long page_ = 0;
};

// poppler's catalogue keeps every page it has looked up until the document
// closes (1.8 KB a page of a manual), and a document opened again builds
// them again up to its page. Here the page tree of a fresh document is cut
// so that it starts at page first (each node from the root down to it
// keeps its kids from the one on the way): its catalogue's page 1 is that
// page, made as poppler makes it, with the attributes it inherits from the
// same nodes, and the pages before it are not made. The kids skipped are
// counted by their /Count; false (the document left as it was, or its
// table changed) unless the page found is the one the old catalogue
// answered, at.
bool StartTreeAt(PDFDoc& doc, int first, Ref at) {
  XRef* xref = doc.getXRef();
  Object catalog = xref->getCatalog();
  if (!catalog.isDict()) return false;
  const Object& rootRef = catalog.dictLookupNF("Pages");
  if (!rootRef.isRef()) return false;
  struct Cut {
    Ref ref;
    Object node;
    int kid;
  };
  std::vector<Cut> cuts;
  std::vector<int> path{rootRef.getRefNum()};
  Ref ref = rootRef.getRef();
  Object node = xref->fetch(ref);
  int skip = first - 1;
  for (;;) {
    if (!node.isDict() || cuts.size() >= 64) return false;
    const Object kids = node.dictLookup("Kids");
    if (!kids.isArray()) return false;
    int i = 0;
    Object kid;
    Ref kidRef{};
    for (; i < kids.arrayGetLength(); ++i) {
      const Object& r = kids.arrayGetNF(i);
      if (!r.isRef()) return false;
      kidRef = r.getRef();
      if (std::find(path.begin(), path.end(), kidRef.num) != path.end()) continue;  // a loop poppler passes over
      kid = kids.arrayGet(i);
      if (!kid.isDict()) continue;
      const bool page = kid.isDict("Page") || !kid.getDict()->hasKey("Kids");
      const Object count = page ? Object(1) : kid.dictLookup("Count");
      if (!count.isInt() || count.getInt() < 0) return false;
      if (skip < count.getInt()) break;
      skip -= count.getInt();
    }
    if (i == kids.arrayGetLength()) return false;
    cuts.push_back(Cut{ref, std::move(node), i});
    if (kid.isDict("Page") || !kid.getDict()->hasKey("Kids")) {
      if (kidRef != at) return false;
      break;
    }
    ref = kidRef;
    path.push_back(ref.num);
    node = std::move(kid);
  }
  for (Cut& cut : cuts) {
    const Object kids = cut.node.dictLookup("Kids");
    auto* rest = new Array(xref);
    for (int i = cut.kid; i < kids.arrayGetLength(); ++i) rest->add(kids.arrayGetNF(i).copy());
    Object cutNode(cut.node.getDict()->copy(xref));
    cutNode.dictSet("Kids", Object(rest));
    xref->setModifiedObject(&cutNode, cut.ref);
  }
  const Ref* found = doc.getCatalog()->getPageRef(1);
  return found && *found == at;
}

class PdfDocument : public Document {
 public:
  PdfDocument(int fd, std::unique_ptr<GooFile> file, Mapping bytes, std::unique_ptr<PDFDoc> doc,
              std::string name)
      : fd_(fd), file_(std::move(file)), bytes_(std::move(bytes)), doc_(std::move(doc)), name_(std::move(name)) {}
  ~PdfDocument() override {
    fonts_.reset();
    doc_.reset();
    file_.reset();
    if (fd_ >= 0) close(fd_);
  }
  Kind DocumentKind() const override { return Kind::kPdf; }
  int Pages() const override { return pages_; }
  bool Next(PageInfo* page, std::string* why) override {
    if (why) why->clear();
    if (current_ >= pages_) return false;
    ++current_;
    if (++sinceOpened_ > kPagesKept) {
      Reopen();
    } else if (sinceOpened_ % kPagesMapped == 0) {
      bytes_.Release();
    }
    Page* p = doc_->getPage(current_ - offset_);
    if (!p || !p->isOk()) {
      if (why) *why = name_ + ": page " + std::to_string(current_) + " cannot be read";
      return false;
    }
    const PDFRectangle* crop = p->getCropBox();
    double w = crop->x2 - crop->x1, h = crop->y2 - crop->y1;
    if (!(w > 0 && h > 0 && w < 1e6 && h < 1e6)) {
      if (why) *why = name_ + ": page " + std::to_string(current_) + " has no size";
      return false;
    }
    if (p->getRotate() % 180 != 0) std::swap(w, h);
    PageInfo info;
    info.index = current_ - 1;
    info.width = w;
    info.height = h;
    if (page) *page = info;
    return true;
  }
  bool Draw(zkeng::Host& host, const Placement& where, std::string* why) override {
    std::string ignored;
    if (!why) why = &ignored;
    if (current_ < 1 || current_ > pages_) {
      *why = name_ + ": no page to draw";
      return false;
    }
    ErrorScope errors;
    Page* p = doc_->getPage(current_ - offset_);
    if (!p) {
      *why = name_ + ": page " + std::to_string(current_) + " cannot be read";
      return false;
    }
    decoded_.Page(p->getResourceDict());
    std::string failure;
    const bool ok = DrawPdfPage(*doc_, *p, host, where, *fonts_, errors.errors, &failure);
    if (!ok) {
      if (failure.empty() && !errors.errors.empty()) failure = errors.errors.front();
      *why = name_ + ": page " + std::to_string(current_) + " cannot be drawn" +
             (failure.empty() ? std::string() : ": " + failure);
    }
    return ok;
  }

  int pages_ = 0;

 private:
  // poppler keeps every page it has read, with its annotations, for the
  // document's life: the document is opened again from the same bytes past
  // this many pages, which lets them go with the pages of its mapping read
  // so far, and its page tree starts at the current page.
  static constexpr int kPagesKept = 100;
  // The pages of the mapping read are let go this often between (1 MB of
  // a manual's file resident after 100 of its pages): what is read again
  // comes back from the page cache.
  static constexpr int kPagesMapped = 10;
  void Reopen() {
    sinceOpened_ = 0;
    const Ref* at = doc_->getCatalog()->getPageRef(current_ - offset_);
    const Ref page = at ? *at : Ref::INVALID();
    bytes_.Release();
    auto fresh = std::make_unique<PDFDoc>(StreamOf(file_.get(), bytes_));
    if (!fresh->isOk() || fresh->getNumPages() != pages_) return;  // the old one goes on
    int offset = current_ - 1;
    if (page == Ref::INVALID() || !StartTreeAt(*fresh, current_, page)) {
      offset = 0;  // the whole tree, as poppler reads it
      fresh = std::make_unique<PDFDoc>(StreamOf(file_.get(), bytes_));
      if (!fresh->isOk() || fresh->getNumPages() != pages_) return;
    }
    // The renderers read the old document's objects.
    ForgetRenderers(*fonts_);
    doc_ = std::move(fresh);
    offset_ = offset;
    decoded_.Reopened(doc_->getXRef());
  }
  int fd_;
  std::unique_ptr<GooFile> file_;
  Mapping bytes_;  // the whole file, when it could be mapped
  std::unique_ptr<PDFDoc> doc_;
  std::shared_ptr<PdfFonts> fonts_ = MakePdfFonts();
  DecodedFontFiles decoded_{doc_->getXRef()};
  std::string name_;
  int current_ = 0;
  int sinceOpened_ = 0;
  int offset_ = 0;  // pages of the document before its tree's first
};

}  // namespace

size_t SetPdfFontFileBudget(size_t bytes) {
  g_fontFileBudget = bytes;
  return g_mostKept.exchange(0);
}

std::unique_ptr<Document> OpenPdf(int fd, const std::string& name, std::string* why) {
  std::string ignored;
  if (!why) why = &ignored;
  if (fd < 0) {
    *why = name + ": cannot read it";
    return nullptr;
  }
  StartPoppler();
  std::string reason;
  fd = PrivateCopy(fd, &reason);
  if (fd < 0) {
    *why = name + ": " + reason;
    return nullptr;
  }
  ErrorScope errors;
  std::unique_ptr<GooFile> file = GooFile::open(fd);
  if (!file || file->size() <= 0) {
    close(fd);
    *why = name + ": empty PDF";
    return nullptr;
  }
  // poppler reads a file 256 bytes a call, and a page's fonts, read again
  // on every page, cost a system call for each: the file is mapped.
  Mapping bytes(fd, file->size());
  auto doc = std::make_unique<PDFDoc>(StreamOf(file.get(), bytes));
  if (!doc->isOk()) {
    const int code = doc->getErrorCode();
    doc.reset();
    file.reset();
    close(fd);
    *why = name + ": " + Reason(code);
    return nullptr;
  }
  const int pages = doc->getNumPages();
  if (pages <= 0) {
    doc.reset();
    file.reset();
    close(fd);
    *why = name + ": empty PDF: it has no pages";
    return nullptr;
  }
  auto result = std::make_unique<PdfDocument>(fd, std::move(file), std::move(bytes), std::move(doc), name);
  result->pages_ = pages;
  return result;
}

}  // namespace zkdoc
