#pragma once

#include <QByteArray>
#include <QString>

#include <string>

// Shared by the fuzz targets: a scratch folder in memory and the checks they all make.

// A private folder for this process's files, on /dev/shm when there is one.
const std::string& ScratchDir();

// Replaces the file at path with bytes; aborts when it cannot.
void WriteFileOrDie(const std::string& path, const char* data, size_t size);

// True when every surrogate is part of a pair.
bool IsValidUtf16(const QString& text);

// The text with controls, backslashes and bytes outside ASCII as \xNN, for findings.
std::string Shown(const std::string& text);

// Stops the run as a finding: the message is printed and the process aborts.
[[noreturn]] void Fail(const std::string& what);
void Check(bool condition, const std::string& what);
