/*
 * Starts a child with posix_spawn and collects its end with waitpid; the pid alone links the two
 * calls, and a child never waited for stays a zombie.
 */
#include "common/Process.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

pid_t StartProcess(const std::vector<std::string>& argv, const std::string& outputPath)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // The null ends the list for posix_spawn; the strings still belong to argv.
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outputPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Only after 2 is the file: both streams then share one offset.
        posix_spawn_file_actions_adddup2(&actions, 2, 1);
    }
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ), 0) << args[0];
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int WaitForProcess(pid_t pid)
{
    // The -1 of a failed start would reap any child, a server of the test's among them.
    if (pid <= 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // SIGKILL, 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
