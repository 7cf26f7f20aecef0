// Child processes of tests, started with posix_spawn (never through a shell).
#include "child_process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::testing {
namespace {

bool IsChildHalf(const std::string& gtestFilter) {
    size_t dot = gtestFilter.find('.');
    if (dot == std::string::npos || gtestFilter.find_first_of(":-*?") != std::string::npos)
        return false;
    std::string suite = gtestFilter.substr(0, dot);
    auto endsWith = [&](const std::string& tail) {
        return suite.size() > tail.size() &&
               suite.compare(suite.size() - tail.size(), tail.size(), tail) == 0;
    };
    return endsWith("Peer") || endsWith("OtherProcess");
}

} // namespace

pid_t Start(const std::string& program, const std::vector<std::string>& arguments, const Environment& env,
            int* outputPipe) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq)
            vars[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    for (const auto& [name, value] : env) {
        if (value)
            vars[name] = *value;
        else
            vars.erase(name);
    }
    std::vector<std::string> envText;
    for (const auto& [name, value] : vars)
        envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> argText{program};
    argText.insert(argText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argText)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (outputPipe) {
        // Close-on-exec from its making: a child that another thread starts meanwhile would otherwise take
        // this pipe's write end and hold the reader of this child's output until it ends too.
        if (pipe2(fds, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return -1;
        }
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (outputPipe) {
        close(fds[1]);
        *outputPipe = fds[0];
    }
    return pid;
}

pid_t StartSelf(const std::string& gtestFilter, const Environment& env, int* outputPipe) {
    if (!IsChildHalf(gtestFilter)) {
        std::fprintf(stderr, "%s is not one child half (a test of a suite ending in Peer or OtherProcess)\n",
                     gtestFilter.c_str());
        return -1;
    }
    // A shard's settings would make the child run only its filter's share of that shard, which may be none.
    Environment childEnv = {{"GTEST_TOTAL_SHARDS", std::nullopt}, {"GTEST_SHARD_INDEX", std::nullopt}};
    childEnv.insert(childEnv.end(), env.begin(), env.end());
    childEnv.emplace_back("RELOCRA_TEST_CHILD", gtestFilter);
    return Start("/proc/self/exe", {"--gtest_filter=" + gtestFilter}, childEnv, outputPipe);
}

bool RunsAsChild() {
    const char* child = std::getenv("RELOCRA_TEST_CHILD");
    return child && *child;
}

int WaitChild(pid_t pid, int outputPipe, std::string* output) {
    if (outputPipe >= 0) {
        char chunk[4096];
        ssize_t n;
        while ((n = read(outputPipe, chunk, sizeof(chunk))) > 0)
            if (output)
                output->append(chunk, static_cast<size_t>(n));
        close(outputPipe);
    }
    int status = 0;
    if (pid <= 0)
        return -1;
    pid_t waited;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

int Run(const std::string& program, const std::vector<std::string>& arguments, const Environment& env,
        std::string* output) {
    int fd = -1;
    pid_t pid = Start(program, arguments, env, output ? &fd : nullptr);
    return WaitChild(pid, fd, output);
}

int RunSelf(const std::string& gtestFilter, const Environment& env, std::string* output) {
    int fd = -1;
    pid_t pid = StartSelf(gtestFilter, env, output ? &fd : nullptr);
    return WaitChild(pid, fd, output);
}

} // namespace platform::testing
