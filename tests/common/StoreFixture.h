#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// A file that can't be opened reads as "", just as an empty one does.
inline std::string ReadBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
}

// A temporary Maildir and settings folder, both with a space in their path,
// named by MAILDIR and XDG_CONFIG_HOME while the test runs.
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An array, not a pointer to a literal: mkdtemp writes the final name over the six X,
        // which must come last.
        char pattern[] = "/tmp/posta locale XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        temp_ = pattern;
        // Only named here: the folder does not exist until something makes it.
        maildir_ = temp_ + "/Mail dir";
        setenv("MAILDIR", maildir_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (temp_ + "/config").c_str(), 1);
    }

    void TearDown() override
    {
        unsetenv("MAILDIR");
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("SENDMAIL_RECORD");
        std::error_code ignored;
        fs::remove_all(temp_, ignored);
    }

    // A folder where the stand-in sendmail (tests/tools/fake-sendmail) records each call, named
    // by SENDMAIL_RECORD until the test ends.
    std::string RecordSendmail(const std::string& name = "sendmail") const
    {
        const std::string record = temp_ + "/" + name;
        fs::create_directories(record);
        setenv("SENDMAIL_RECORD", record.c_str(), 1);
        return record;
    }

    // The settings' sendmail command that runs that stand-in.
    static std::string FakeSendmail() { return std::string("'") + TEST_TOOLS_DIR + "/fake-sendmail' -oi"; }

    void WriteSettings(const std::string& text) const
    {
        WriteBytes(temp_ + "/config/spedisci-email/mailclient.ini", text);
    }

    // A file outside the store, as a user's attachment would be.
    std::string UserFile(const std::string& name, const std::string& bytes) const
    {
        const std::string path = temp_ + "/allegati/" + name;
        WriteBytes(path, bytes);
        return path;
    }

    std::string FolderPath(const std::string& folder) const
    {
        // "" stands for the root itself, without a trailing slash.
        return folder.empty() ? maildir_ : maildir_ + "/" + folder;
    }

    // File names in folder/sub, sorted.
    std::vector<std::string> Files(const std::string& folder, const std::string& sub) const
    {
        std::vector<std::string> names;
        // A missing folder gives an empty list, not an exception.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(FolderPath(folder) + "/" + sub, error))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Every file in the store but the folder markers, relative to the root.
    std::vector<std::string> StoreFiles() const
    {
        std::vector<std::string> files;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(maildir_, error); !error && it != fs::end(it); it.increment(error))
            // the folder marker and the list's notes (maildir/Listing.h) are no messages
            if (!it->is_directory() && it->path().filename() != "maildirfolder" && it->path().filename() != "posta-scritti")
                files.push_back(fs::relative(it->path(), maildir_).string());
        std::sort(files.begin(), files.end());
        return files;
    }

    std::string temp_;
    std::string maildir_;
};
