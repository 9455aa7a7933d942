#include "persist/lzw.h"

#include <cstdlib>
#include <cstring>

#include "persist/bitstrm.h"

// Collects decoded bytes and hands them to the output in blocks: most
// strings are a byte or two, too short to pay for a stream call each. What
// the output holds in the end is the same as with byte-by-byte writing.
class GLZWCodec::ByteSink {
 public:
  explicit ByteSink(std::ostream& out) : out_(out), used_(0), good_(out.good()) {}
  bool Write(const uint8_t* bytes, size_t n) {
    if (n > sizeof block_ - used_) {
      if (!Drain()) return false;
      if (n > sizeof block_) return good_ = gbytes::Put(out_, bytes, n);
    }
    std::memcpy(block_ + used_, bytes, n);
    used_ += n;
    return good_;
  }
  bool Drain() {
    if (used_ > 0 && good_) good_ = gbytes::Put(out_, block_, used_);
    used_ = 0;
    return good_;
  }

 private:
  std::ostream& out_;
  size_t used_;
  bool good_;
  uint8_t block_[4096];
};

GLZWCodec::GLZWCodec()
    : stack_(nullptr),
      generation_(0),
      next_code_(kFirstFreeCode),
      width_(kFirstWidth),
      width_limit_((1u << kFirstWidth) - 1) {
  for (Entry*& page : pages_) page = nullptr;
}

GLZWCodec::~GLZWCodec() {
  FreePages();
  std::free(stack_);
}

void GLZWCodec::FreePages() {
  for (Entry*& page : pages_) {
    std::free(page);
    page = nullptr;
  }
}

// Pages come on first use and stay for later calls: a small bitmap touches
// only a few of them, and the set-up of a call must not outweigh its work.
bool GLZWCodec::EnsurePage(uint32_t i) {
  Entry*& page = pages_[i / kPageEntries];
  if (page == nullptr) page = static_cast<Entry*>(std::calloc(kPageEntries, sizeof(Entry)));
  return page != nullptr;
}

void GLZWCodec::ResetTable() {
  if (++generation_ == 0) {
    // Stamps of the old generations could match again: empty every page.
    for (Entry* page : pages_) {
      if (page != nullptr) std::memset(page, 0, kPageEntries * sizeof(Entry));
    }
    generation_ = 1;
  }
  next_code_ = kFirstFreeCode;
  width_ = kFirstWidth;
  width_limit_ = (1u << kFirstWidth) - 1;
}

uint32_t GLZWCodec::FindSlot(uint32_t prefix, uint32_t byte) const {
  uint32_t h = prefix ^ (byte << 7);
  const uint32_t step = h == 0 ? 1 : kTableSize - h;
  const uint32_t key = prefix << 8 | byte;
  for (;;) {
    const Entry* page = pages_[h / kPageEntries];
    if (page == nullptr) return h;
    const Entry& e = page[h % kPageEntries];
    if (e.stamp != generation_ || e.key == key) return h;
    h = h >= step ? h - step : h + kTableSize - step;
  }
}

int GLZWCodec::Compress(std::istream& in, std::ostream& out) {
  if (in.fail()) return 0;
  ResetTable();
  GBitStream writer(out);
  const int first = gbytes::Get(in);
  uint32_t s = first < 0 ? kEndCode : static_cast<uint32_t>(first);
  for (;;) {
    const int next = gbytes::Get(in);
    if (next < 0) {
      // A read error is not the end of the data.
      if (in.bad()) return 0;
      if (!writer.WriteBits(s, width_)) return 0;
      if (!writer.WriteBits(kEndCode, width_)) return 0;
      return writer.Flush();
    }
    const uint32_t c = static_cast<uint32_t>(next);
    const uint32_t h = FindSlot(s, c);
    if (pages_[h / kPageEntries] != nullptr) {
      const Entry& e = *Slot(h);
      if (e.stamp == generation_) {
        s = e.code;
        continue;
      }
    }
    if (!EnsurePage(h)) return 0;
    Entry& e = *Slot(h);
    e.stamp = generation_;
    e.key = s << 8 | c;
    e.code = next_code_++;
    if (!writer.WriteBits(s, width_)) return 0;
    s = c;
    if (next_code_ > kLargestCode) {
      if (!writer.WriteBits(kResetCode, width_)) return 0;
      ResetTable();
    } else if (next_code_ > width_limit_) {
      if (!writer.WriteBits(kWidenCode, width_)) return 0;
      ++width_;
      width_limit_ = width_limit_ * 2 + 1;
    }
  }
}

int GLZWCodec::Decompress(std::istream& in, std::ostream& out) {
  if (stack_ == nullptr) {
    stack_ = static_cast<uint8_t*>(std::malloc(kTableSize));
    if (stack_ == nullptr) return 0;
  }
  ByteSink sink(out);
  const int answer = DecodeCodes(in, sink);
  return sink.Drain() ? answer : 0;
}

int GLZWCodec::DecodeCodes(std::istream& in, ByteSink& out) {
  GBitStream reader(in);
  uint32_t code = 0;
  for (;;) {
    // A fresh table: the first code is a byte or the end.
    ResetTable();
    if (!reader.ReadBits(code, width_)) return 0;
    if (code == kEndCode) return 1;
    if (code > 255) return 0;
    uint8_t byte = static_cast<uint8_t>(code);
    if (!out.Write(&byte, 1)) return 0;
    uint32_t previous = code;
    uint8_t first = byte;
    for (;;) {
      if (!reader.ReadBits(code, width_)) return 0;
      if (code == kEndCode) return 1;
      if (code == kResetCode) break;
      if (code == kWidenCode) {
        if (width_ >= kLargestWidth) return 0;
        ++width_;
        continue;
      }
      // The code may name an entered string or the one being defined now
      // (a string followed by its own first character); anything further is
      // malformed, as is a table with no room for the entry this code makes.
      if (code > next_code_ || next_code_ >= kTableSize) return 0;
      uint32_t top = kTableSize;
      uint32_t walk = code;
      if (code == next_code_) {
        stack_[--top] = first;
        walk = previous;
      }
      // Prefixes always name smaller codes, so the walk ends within the
      // table's size; the check only guards the stack.
      while (walk > 255) {
        if (top == 0) return 0;
        const uint32_t key = Slot(walk)->key;
        stack_[--top] = static_cast<uint8_t>(key);
        walk = key >> 8;
      }
      if (top == 0) return 0;
      stack_[--top] = static_cast<uint8_t>(walk);
      first = static_cast<uint8_t>(walk);
      if (!out.Write(stack_ + top, kTableSize - top)) return 0;
      if (!EnsurePage(next_code_)) return 0;
      Slot(next_code_)->key = previous << 8 | first;
      ++next_code_;
      previous = code;
    }
  }
}
