// Runs a program to its end.
#pragma once

#include <string>
#include <vector>

namespace zkapp {

// Runs words[0] with the arguments after it; its standard output into
// output when given (else discarded). Its exit status, -1 when it could not
// run or did not exit.
int RunProgram(std::vector<std::string> words, std::string* output = nullptr);

}  // namespace zkapp
