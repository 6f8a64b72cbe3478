/*
 * Spawns programs for tests and collects how they ended. KillAtRandomProgress builds on the other
 * two functions: each round starts the program, polls the caller's progress function, kills the
 * run and reaps it before the next one starts, so its runs never overlap.
 */
#include "common/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

pid_t StartProcess(const std::vector<std::string>& argv, const std::string& outputPath)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // posix_spawn finds the end of the arguments by this null.
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outputPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Sharing one open file, and so one offset, stdout and stderr do not overwrite each other.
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
    // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void KillAtRandomProgress(const std::vector<std::string>& argv, const std::string& outputPath, int kills,
                          size_t total, int maxPauseUs, const std::function<size_t()>& progress, unsigned seed,
                          std::vector<size_t>* targets)
{
    std::mt19937 random(seed);
    targets->assign(static_cast<size_t>(kills), 0);
    // Both bounds are inclusive: a total of 10 draws 0 to 9. total must be at least 1, as 0 - 1
    // wraps round.
    std::uniform_int_distribution<size_t> reached(0, total - 1);
    for (size_t& target : *targets)
        target = reached(random);
    std::sort(targets->begin(), targets->end());
    std::uniform_int_distribution<int> within(0, maxPauseUs);
    for (const size_t target : *targets) {
        const pid_t pid = StartProcess(argv, outputPath);
        // A start that failed leaves -1, and kill(-1) reaches every process the user may signal.
        ASSERT_GT(pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (progress() < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        // Only an EXPECT, so a run that stalled for 60 seconds is still killed and reaped below.
        EXPECT_GE(progress(), target) << "the run made no progress; seed " << seed;
        std::this_thread::sleep_for(std::chrono::microseconds(within(random)));
        ::kill(pid, SIGKILL);
        WaitForProcess(pid);
    }
}
