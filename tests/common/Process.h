#pragma once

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
