// A writer sink that keeps what it is given, and can refuse from a
// delivery on.
#pragma once

#include <cstdint>
#include <string>

#include "postscript/pslib.h"

namespace zktest {

struct StringSink : GPSLibSink {
  std::string bytes;
  int deliveries = 0;
  int failFrom = 0;  // from this delivery on (counted from 1) answer failCode
  uint16_t failCode = 7;
  uint16_t FlushBuffer(const uint8_t* data, uint32_t count) override {
    ++deliveries;
    if (failFrom != 0 && deliveries >= failFrom) return failCode;
    bytes.append(reinterpret_cast<const char*>(data), count);
    return 0;
  }
};

// A writer with its sink; Take flushes and answers what arrived since the
// last Take.
struct WriterFixture {
  StringSink sink;
  GPSLibWriter writer{&sink};
  std::string Take() {
    writer.Flush();
    std::string out = sink.bytes;
    sink.bytes.clear();
    return out;
  }
};

}  // namespace zktest
