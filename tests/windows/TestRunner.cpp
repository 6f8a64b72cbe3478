/*
 * Collects test cases in a list during static initialisation, then runs them in the order they
 * were added. Failures of every kind go through Fail, which prints at once and sets one shared
 * flag. RunAll clears that flag before a case and reads it afterwards, so a case with three failed
 * checks still counts as one failure. The flag is a plain bool without locking, so checks belong
 * on the thread running the cases.
 */
#include "TestRunner.h"

#include <windows.h>

#include <cstdio>
#include <exception>

namespace testrunner {
namespace {

struct Entry {
    const char* name;
    Case run;
};

std::vector<Entry>& Cases()
{
    // Built on first use, so a Registration in another source file can add to it whatever the
    // order of static initialisation.
    static std::vector<Entry> cases;
    return cases;
}

bool currentFailed = false;

} // namespace

Registration::Registration(const char* name, Case run)
{
    Cases().push_back({name, run});
}

void Fail(const char* file, int line, const std::string& what)
{
    currentFailed = true;
    std::printf("    %s:%d: %s\n", file, line, what.c_str());
}

bool Check(bool condition, const char* file, int line, const char* expression)
{
    if (!condition)
        Fail(file, line, std::string("check failed: ") + expression);
    return condition;
}

std::string Utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    // With an explicit length the size leaves out a terminating null, so the string gets exactly
    // the converted bytes.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

std::wstring OneLine(const std::wstring& text)
{
    std::wstring line;
    for (wchar_t c : text)
        line += c == L'\r' ? L"\\r" : c == L'\n' ? L"\\n" : std::wstring(1, c);
    return line;
}

bool CheckLines(const std::vector<std::wstring>& actual, const std::vector<std::wstring>& expected, const char* file,
                int line)
{
    if (actual == expected)
        return true;
    Fail(file, line, "the calls differ");
    const size_t count = actual.size() > expected.size() ? actual.size() : expected.size();
    // Runs to the longer length: {a} against {a, b} marks index 1, with "(none)" as actual.
    for (size_t i = 0; i < count; ++i) {
        const bool same = i < actual.size() && i < expected.size() && actual[i] == expected[i];
        std::printf("      %s expected: %s\n", same ? " " : "*",
                    i < expected.size() ? Utf8(OneLine(expected[i])).c_str() : "(none)");
        if (!same)
            std::printf("          actual: %s\n", i < actual.size() ? Utf8(OneLine(actual[i])).c_str() : "(none)");
    }
    return false;
}

int RunAll()
{
    int passed = 0;
    int failed = 0;
    for (const Entry& entry : Cases()) {
        currentFailed = false;
        std::printf("[ RUN  ] %s\n", entry.name);
        // Flushed before the case runs, so its name is still seen if it crashes the process.
        std::fflush(stdout);
        try {
            entry.run();
        } catch (const std::exception& error) {
            Fail(__FILE__, __LINE__, std::string("exception: ") + error.what());
        } catch (...) {
            Fail(__FILE__, __LINE__, "unknown exception");
        }
        std::printf("[ %s ] %s\n", currentFailed ? "FAIL" : " OK ", entry.name);
        ++(currentFailed ? failed : passed);
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
    return failed == 0 ? 0 : 1;
}

} // namespace testrunner
