// A FIFO in a test directory, and a bounded wait for work that opens it: a
// reader that opens a FIFO without a writer would wait for ever.
#pragma once

#include <functional>
#include <string>

namespace zktest {

// Makes a FIFO at path; false when it cannot.
bool MakeFifo(const std::string& path);

// Runs work on another thread and answers whether it ended within a few
// seconds. When it did not, the FIFO gets a writer for a moment, so that
// the blocked work ends before this returns.
bool EndsWithoutAWriter(const std::string& fifo, const std::function<void()>& work);

}  // namespace zktest
