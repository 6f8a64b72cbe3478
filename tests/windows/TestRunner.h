#pragma once

#include <string>
#include <vector>

// A small test runner for the cross-compiled tests (GoogleTest is not built
// for mingw here). Each case runs in order; a failed check marks its case and
// the case goes on. The closing line reads "N passed, M failed".
namespace testrunner {

using Case = void (*)();

// Registers a case at static initialisation.
struct Registration {
    Registration(const char* name, Case run);
};

void Fail(const char* file, int line, const std::string& what);
bool Check(bool condition, const char* file, int line, const char* expression);

std::string Utf8(const std::wstring& text);
// The text with its line breaks written as \r and \n: one line per call.
std::wstring OneLine(const std::wstring& text);
// Prints both lists, marking the first line where they part, when they differ.
bool CheckLines(const std::vector<std::wstring>& actual, const std::vector<std::wstring>& expected, const char* file,
                int line);

int RunAll();

} // namespace testrunner

#define TEST_CASE(name)                                                                   \
    static void name();                                                                   \
    static const testrunner::Registration name##Registration(#name, &name);               \
    static void name()

#define CHECK(condition) testrunner::Check((condition), __FILE__, __LINE__, #condition)
#define CHECK_EQ(actual, expected)                                                                        \
    testrunner::Check((actual) == (expected), __FILE__, __LINE__, #actual " == " #expected)
#define CHECK_LINES(actual, expected) testrunner::CheckLines((actual), (expected), __FILE__, __LINE__)
