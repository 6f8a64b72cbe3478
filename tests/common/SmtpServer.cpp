/*
 * Runs the server script as a child process and exchanges everything else with it through files in
 * dir_. Start waits for the port file to learn the port; Count and All read the received folder,
 * where a message is a pair of .env and .eml files. Start, Stop and Running share pid_, which goes
 * back to -1 once the child is reaped.
 */
#include "common/SmtpServer.h"

#include "common/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

std::string FileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

} // namespace

SmtpServer::SmtpServer(std::string dir) : dir_(std::move(dir)) {}

SmtpServer::~SmtpServer()
{
    Stop();
}

void SmtpServer::Start(const std::vector<std::string>& options, int port)
{
    Stop();
    fs::create_directories(dir_);
    // A port file left by an earlier start would end the wait below at once, with the old number.
    fs::remove(dir_ + "/port");
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(TEST_TOOLS_DIR) + "/smtp-server", "--dir", dir_,
                                     "--port", std::to_string(port)};
    argv.insert(argv.end(), options.begin(), options.end());
    pid_ = StartProcess(argv, dir_ + "/server.log");
    // the server writes its port file only once it listens
    for (int i = 0; i < 1000 && !fs::exists(dir_ + "/port") && Running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(dir_ + "/port")) << FileText(dir_ + "/server.log");
    port_ = std::stoi(FileText(dir_ + "/port"));
}

void SmtpServer::Stop()
{
    // The guard matters: kill with -1 would signal every process this user may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        WaitForProcess(pid_);
        pid_ = -1;
    }
}

bool SmtpServer::Running()
{
    int status = 0;
    // WNOHANG gives 0 while the child still runs.
    if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_)
        pid_ = -1; // ended by itself, and now reaped
    return pid_ > 0;
}

size_t SmtpServer::Count() const
{
    size_t count = 0;
    // With an error code, a folder not there yet counts as empty and does not throw.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir_ + "/received", error))
        count += entry.path().extension() == ".eml";
    return count;
}

std::vector<SmtpServer::Received> SmtpServer::All() const
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir_ + "/received", error))
        if (entry.path().extension() == ".eml")
            names.push_back(entry.path().stem().string());
    // numbered in the order they came
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        // Shorter names first, so "9" comes before "10".
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    std::vector<Received> all;
    for (const std::string& name : names)
        all.push_back({FileText(dir_ + "/received/" + name + ".env"), FileText(dir_ + "/received/" + name + ".eml")});
    return all;
}
