// Calls into a stream buffer that may throw (a file buffer over a directory
// does): the library's streams never throw, they take it as the buffer's
// failure and carry on with their own state bits.
#pragma once

template <typename Call>
auto RWGuarded(Call call, decltype(call()) failed) noexcept -> decltype(call()) {
  try {
    return call();
  } catch (...) {
    return failed;
  }
}
