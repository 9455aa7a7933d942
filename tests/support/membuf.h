// Stream buffers for stream tests: a bounded output buffer (writes beyond its
// room fail, sync may be told to fail) and an input buffer that hands out its
// bytes a few at a time, so every refill path of a reader runs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <streambuf>
#include <string>
#include <vector>

namespace zktest {

class BoundedOutBuf : public std::streambuf {
 public:
  explicit BoundedOutBuf(size_t room, bool syncFails = false)
      : data_(room), syncFails_(syncFails) {
    setp(data_.data(), data_.data() + data_.size());
  }
  std::string Bytes() const { return std::string(pbase(), pptr()); }
  int Syncs() const { return syncs_; }

 protected:
  int sync() override {
    ++syncs_;
    return syncFails_ ? -1 : 0;
  }

 private:
  std::vector<char> data_;
  bool syncFails_;
  int syncs_ = 0;
};

class ChunkedInBuf : public std::streambuf {
 public:
  ChunkedInBuf(std::string data, size_t chunk) : data_(std::move(data)), chunk_(chunk ? chunk : 1) {
    setg(data_.data(), data_.data(), data_.data());
  }
  size_t Consumed() const { return static_cast<size_t>(gptr() - data_.data()); }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    char* end = data_.data() + data_.size();
    if (egptr() == end) return traits_type::eof();
    char* next = std::min(egptr() + chunk_, end);
    setg(data_.data(), egptr(), next);
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string data_;
  size_t chunk_;
};

// Bytes from a list of values, for byte tables.
inline std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

}  // namespace zktest
