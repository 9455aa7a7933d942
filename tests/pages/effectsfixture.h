// A sheet for the Effects page and Watermark Details: the Paper page's
// toy settings and configuration with the watermark list (empty), its
// selection and mode, the scaling range 200 (25 to 400), the font-size
// range 391 and colour allowed (339); the test resource module's strings.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "paperfixture.h"

class GDialog;
class MPersistentObject;

namespace zktest {

// A paper of the pool half as wide and half as high as Letter.
constexpr int16_t kHalfLetter = 70;

struct EffectsSheet : PaperSheet {
  explicit EffectsSheet(bool colour = true);
  void SetText(uint32_t key, const char* text);
  // The names of the list in order.
  std::vector<std::string> Names();
  MPersistentObject* Member(const char* name);
  int16_t MemberValue(const char* name, uint32_t key);
  std::string MemberText(const char* name, uint32_t key);
};

// A watermark group for the list: name, message, size, style.
MPersistentObject* Watermark(const char* name, const char* message, int16_t size = 100, int16_t style = 0);

}  // namespace zktest
