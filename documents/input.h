// A document's bytes as they come from its file: the first bytes, read to
// find its kind, then the rest from the file (a pipe is read only once).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zkdoc {

class Input {
 public:
  // Owns fd from here on.
  explicit Input(int fd) : fd_(fd) {}
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Reads up to size bytes ahead for the sniffer (fewer at the end); false
  // with errno set when the file cannot be read.
  bool Peek(size_t size);
  const std::vector<uint8_t>& Head() const { return head_; }
  // The next bytes: the count, 0 at the end, -1 with errno on failure.
  long Read(void* buffer, size_t size);
  // Everything left, up to limit bytes; false (why set) when it cannot be
  // read or is larger.
  bool ReadAll(std::vector<uint8_t>& bytes, size_t limit, std::string* why);
  // A file descriptor that reads the whole document from its start (the
  // caller owns it): the file itself when it can seek back, else a copy
  // of the pipe in memory. -1 (why set) when it cannot be had.
  int Rewound(std::string* why);

 private:
  int fd_;
  std::vector<uint8_t> head_;
  size_t at_ = 0;
};

}  // namespace zkdoc
