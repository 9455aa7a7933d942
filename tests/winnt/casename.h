// Names parameterised cases after their `what`: its letters and digits.
#pragma once

#include <cctype>
#include <string>

#include <gtest/gtest.h>

namespace zktest {

struct NameByWhat {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    std::string name;
    for (const char* p = info.param.what; *p; ++p) {
      if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
    }
    return name;
  }
};

}  // namespace zktest
