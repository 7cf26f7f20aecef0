#include "child_process.h"

#include <cstring>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::testing {

pid_t StartSelf(const std::string& gtestFilter, const Environment& env, int* outputPipe) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq)
            vars[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    for (const auto& [name, value] : env)
        vars[name] = value;
    std::vector<std::string> envText;
    for (const auto& [name, value] : vars)
        envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + gtestFilter;
    char* argv[] = {self.data(), filter.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (outputPipe) {
        if (pipe(fds) != 0)
            return -1;
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (outputPipe) {
        close(fds[1]);
        *outputPipe = fds[0];
    }
    return pid;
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
    if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

int RunSelf(const std::string& gtestFilter, const Environment& env, std::string* output) {
    int fd = -1;
    pid_t pid = StartSelf(gtestFilter, env, output ? &fd : nullptr);
    return WaitChild(pid, fd, output);
}

} // namespace platform::testing
