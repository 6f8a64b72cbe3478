#pragma once

#include "platform/localmail/LocalMail.h"

#include <QByteArray>
#include <QString>

// While it lives: the local mail client on the test's Maildir and settings
// home, and on PATH a stand-in for Posta (which showing the Inbox starts)
// that opens no window.
class LocalMailEnvironment {
public:
    LocalMailEnvironment(const QString& maildir, const QString& configHome) : path_(qgetenv("PATH"))
    {
        qputenv("MAILDIR", maildir.toUtf8());
        qputenv("XDG_CONFIG_HOME", configHome.toUtf8());
        localmail::Register();
        qputenv("PATH", QByteArray(TEST_TOOLS_DIR "/posta:") + path_);
    }
    ~LocalMailEnvironment()
    {
        qunsetenv("MAILDIR");
        qunsetenv("XDG_CONFIG_HOME");
        qputenv("PATH", path_);
    }
    LocalMailEnvironment(const LocalMailEnvironment&) = delete;
    LocalMailEnvironment& operator=(const LocalMailEnvironment&) = delete;

private:
    QByteArray path_;
};
