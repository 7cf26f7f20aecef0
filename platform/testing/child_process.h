// Tests that need a second process (another PC, another owner of a lock) run this same test program
// again with a filter naming the other side's test and the variables that steer it.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace platform::testing {

using Environment = std::vector<std::pair<std::string, std::string>>;

// Starts this program with only the tests of gtestFilter, its environment plus env. When output is
// given, the child's standard output and error go there (read by WaitChild).
pid_t StartSelf(const std::string& gtestFilter, const Environment& env, int* outputPipe = nullptr);
// The child's exit status, or -1 when it did not exit normally; reads its output first when asked.
int WaitChild(pid_t pid, int outputPipe = -1, std::string* output = nullptr);
// Both at once.
int RunSelf(const std::string& gtestFilter, const Environment& env, std::string* output = nullptr);

} // namespace platform::testing
