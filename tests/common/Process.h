#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

// A program run by a test in a process of its own, without a shell.

// Starts argv (the program by its path); its stderr and stdout go to the file
// outputPath when given. Returns the pid; fails the test when it cannot start.
pid_t StartProcess(const std::vector<std::string>& argv, const std::string& outputPath = "");

// Waits for the process to end: its exit status, or 128 plus the signal that ended it;
// -1 for no process (a start that failed).
int WaitForProcess(pid_t pid);

// Runs argv kills times, each run killed with SIGKILL once progress() reaches a target drawn
// from [0, total) by seed, then anywhere within a further maxPauseUs microseconds. The kills
// follow the work, not the clock, so on a slow machine too they spread over the whole of it.
// The targets, sorted, go to *targets; fails the test when a run cannot start.
void KillAtRandomProgress(const std::vector<std::string>& argv, const std::string& outputPath, int kills,
                          size_t total, int maxPauseUs, const std::function<size_t()>& progress, unsigned seed,
                          std::vector<size_t>* targets);
