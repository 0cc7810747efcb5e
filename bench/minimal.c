// The least a C++ console program does at start, with the standard library loaded as in any
// program that uses it: make a prompt, print it and read an answer.
#include <cstdio>
#include <string>

int main() {
  std::string prompt = "Enter net number: (Ctl-C to end) ";
  prompt += std::to_string(prompt.size());
  std::fputs(prompt.c_str(), stdout);
  std::fflush(stdout);
  std::getchar();
  return 0;
}
