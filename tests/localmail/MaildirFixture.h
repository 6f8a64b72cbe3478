/*
 * Lets tests create mail items through the client and then check what reached the store on disk.
 * Set-up registers the client on top of the base store, and the item helpers build messages from
 * it. The reading helpers wait for pending commits before they look, so a test can send and check
 * at once without its own wait.
 */
#pragma once

#include "platform/localmail/LocalMail.h"
#include "platform/mailclient/MailClient.h"
#include "platform/maildir/Committer.h"

#include "common/ParsedMessage.h"
#include "common/StoreFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The store fixture with the local mail client registered.
class MaildirFixture : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        localmail::Register();
    }

    static std::shared_ptr<mailclient::MailItem> NewItem()
    {
        return mailclient::CreateObject("Outlook.Application")->CreateItem(mailclient::olMailItem);
    }

    // The item comes back neither saved nor sent; the caller does that.
    static std::shared_ptr<mailclient::MailItem> NewItemTo(const std::string& address, const std::string& subject = "Prova")
    {
        auto item = NewItem();
        item->Recipients()->Add(address);
        item->SetSubject(subject);
        item->SetBody("Testo di prova.\r\n");
        return item;
    }

    // What the store holds once the client has finished what it was handed.
    std::vector<std::string> Files(const std::string& folder, const std::string& sub) const
    {
        maildir::WaitForCommits();
        // The qualifier matters: this method hides the base one, so a bare call would recurse
        // without end.
        return StoreFixture::Files(folder, sub);
    }

    std::vector<std::string> StoreFiles() const
    {
        maildir::WaitForCommits();
        return StoreFixture::StoreFiles();
    }

    ParsedMessage ParseFile(const std::string& folder, const std::string& sub, const std::string& name) const
    {
        maildir::WaitForCommits();
        return ParseMessage(ReadBytes(FolderPath(folder) + "/" + sub + "/" + name));
    }

    // The one message of folder/sub; fails the test when there is not exactly one.
    ParsedMessage OnlyMessage(const std::string& folder, const std::string& sub) const
    {
        const std::vector<std::string> names = Files(folder, sub);
        EXPECT_EQ(names.size(), 1u) << folder << "/" << sub;
        // EXPECT_EQ records the failure but carries on, so an empty list must be caught before
        // front().
        return names.empty() ? ParsedMessage() : ParseFile(folder, sub, names.front());
    }
};

inline bool SevenBit(const std::string& bytes)
{
    // Where char is signed, byte 0xE8 is -24 and would pass as below 0x80 without the cast. Empty
    // input gives true.
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
