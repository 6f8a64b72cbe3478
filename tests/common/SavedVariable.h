#pragma once

#include <QByteArray>
#include <QtGlobal>

// Puts an environment variable back as it was, set or not, when it goes: also when the test stops early.
class SavedVariable {
public:
    explicit SavedVariable(const char* name) : name_(name), set_(qEnvironmentVariableIsSet(name)), value_(qgetenv(name)) {}
    ~SavedVariable()
    {
        if (set_)
            qputenv(name_, value_);
        else
            qunsetenv(name_);
    }
    SavedVariable(const SavedVariable&) = delete;
    SavedVariable& operator=(const SavedVariable&) = delete;

private:
    const char* name_;
    bool set_;
    QByteArray value_;
};
