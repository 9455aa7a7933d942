// A program hears of each dialog nobody answers, as it closes with its
// default.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/uiscript.h"
#include "platform/ui/winuser.h"

namespace {
namespace recordwatch_test {

// The watch is a plain function without a context argument, so what it hears is collected in a
// static list.
std::vector<std::string>& Heard() {
  static std::vector<std::string> heard;
  return heard;
}

void Hear(const zkui::Record& record) {
  // Each UTF-16 unit is narrowed to one char, which is enough for the ASCII texts used here.
  Heard().push_back(record.what + ":" + std::string(record.text.begin(), record.text.end()) + ":" +
                    std::to_string(record.number));
}

TEST(RecordWatch, UnansweredMessageBoxIsToldWithItsDefault) {
  zkui::script::Reset();
  Heard().clear();
  zkui::script::SetRecordWatch(&Hear);
  EXPECT_EQ(MessageBoxW(nullptr, u"Turn the stack", u"Manual Duplex", MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
  zkui::script::AnswerMessageBox(IDOK);
  EXPECT_EQ(MessageBoxW(nullptr, u"Again", u"Answered", MB_OKCANCEL), IDOK);
  zkui::script::SetRecordWatch(nullptr);
  MessageBoxW(nullptr, u"Unheard", u"Later", MB_OK);
  // The unanswered box gives two records, the call and then its default, Cancel. The answered one
  // gives only the call, and the box shown after the watch was removed gives none.
  EXPECT_EQ(Heard(), (std::vector<std::string>{"MessageBoxW:Turn the stack:" + std::to_string(MB_OKCANCEL | MB_DEFBUTTON2),
                                               "Cancel:Manual Duplex:" + std::to_string(IDCANCEL),
                                               "MessageBoxW:Again:" + std::to_string(MB_OKCANCEL)}));
  zkui::script::Reset();
}

}  // namespace recordwatch_test
}  // namespace
