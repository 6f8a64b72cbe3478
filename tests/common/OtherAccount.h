#pragma once

#include "common/Process.h"

#include <string>

#include <pwd.h>
#include <unistd.h>

// Another local account, made for the test by root and removed after it, to
// own what the user must not trust. Not root: Uid() is -1 and the test skips.
class OtherAccount {
public:
    OtherAccount()
    {
        if (::geteuid() != 0)
            return;
        name_ = "spedisci-altro-" + std::to_string(::getpid());
        const int made = WaitForProcess(StartProcess(
            {"/usr/sbin/useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", name_}, "/dev/null"));
        if (made == 0)
            if (const passwd* account = ::getpwnam(name_.c_str()))
                uid_ = static_cast<int>(account->pw_uid);
        if (uid_ < 0)
            name_.clear();
    }
    ~OtherAccount()
    {
        if (!name_.empty())
            WaitForProcess(StartProcess({"/usr/sbin/userdel", name_}, "/dev/null"));
    }
    OtherAccount(const OtherAccount&) = delete;
    OtherAccount& operator=(const OtherAccount&) = delete;

    int Uid() const { return uid_; }

private:
    std::string name_;
    int uid_ = -1;
};
