#include "platform/mailclient/MailClient.h"
#include "platform/transport/Imap.h"

#include "common/Process.h"
#include "common/StoreFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace {

// A server that misbehaves at one command (tests/tools/imap-hostile): the
// words name what went wrong, never another command's answer nor curl's English.
class ImapFailure : public StoreFixture {
protected:
    void TearDown() override
    {
        Stop();
        StoreFixture::TearDown();
    }

    transport::Settings Start(const std::vector<std::string>& options)
    {
        Stop();
        const std::string dir = temp_ + "/server";
        fs::remove_all(dir);
        std::vector<std::string> argv = {"/usr/bin/python3", std::string(TEST_TOOLS_DIR) + "/imap-hostile", "--dir", dir};
        argv.insert(argv.end(), options.begin(), options.end());
        fs::create_directories(dir);
        pid_ = StartProcess(argv, dir + "/server.log");
        for (int i = 0; i < 500 && !fs::exists(dir + "/port"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(fs::exists(dir + "/port")) << ReadBytes(dir + "/server.log");
        transport::Settings settings;
        settings.imap = "imap://127.0.0.1:" + std::to_string(std::atoi(ReadBytes(dir + "/port").c_str()));
        settings.imapStartTls = false;
        settings.imapUser = "protocollo";
        settings.timeoutSeconds = 5;
        return settings;
    }

    void Stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            WaitForProcess(pid_);
            pid_ = -1;
        }
    }

    pid_t pid_ = -1;
};

TEST_F(ImapFailure, EachFailureIsSaidForWhatItIs)
{
    struct Case {
        const char* name;
        std::vector<std::string> server;
        bool remove; // RemoveDraft, else HasDraft
        const char* said;
        std::vector<const char*> never;
    };
    const Case cases[] = {
        {"dropped in the middle", {"--drop", "UID SEARCH"}, false,
         "la connessione con il server IMAP 127.0.0.1 si è interrotta durante UID SEARCH",
         {"ha rifiutato", "response reading failed"}},
        {"a flood of answers", {"--flood", "LIST"}, false,
         "il server IMAP 127.0.0.1 ha mandato una risposta troppo lunga (oltre 300 KiB) al comando LIST", {"OK logged in", "ha rifiutato"}},
        {"a refused expunge", {"--refuse", "UID EXPUNGE=Espunzione negata"}, true,
         "il server IMAP 127.0.0.1 ha rifiutato UID EXPUNGE: NO Espunzione negata", {"OK bye", "BYE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transport::ImapAccount account(Start(c.server), "parola");
        try {
            if (c.remove)
                account.RemoveDraft("bozza@sedi.example");
            else
                account.HasDraft("bozza@sedi.example");
            ADD_FAILURE() << "no failure";
        } catch (const mailclient::Error& error) {
            const std::string said = error.what();
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
            for (const char* wrong : c.never)
                EXPECT_EQ(said.find(wrong), std::string::npos) << said;
        }
    }
}

} // namespace
