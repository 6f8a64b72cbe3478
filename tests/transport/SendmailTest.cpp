#include "platform/transport/Sendmail.h"
#include "platform/mailclient/MailClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using transport::ReadsRecipients;

// A command that reads its recipients from the message could send to
// addresses the preview never showed: refused in every spelling.
TEST(SendmailCommand, OneThatReadsTheRecipientsFromTheMessageIsRefused)
{
    struct Case {
        std::vector<std::string> command;
        const char* word; // "" when accepted
    };
    const Case cases[] = {
        {{"/usr/sbin/sendmail", "-oi"}, ""},
        {{"msmtp", "-C", "/etc/msmtprc", "-oi"}, ""},
        {{"msmtp", "-t"}, "-t"},
        {{"msmtp", "-ti"}, "-ti"},
        {{"msmtp", "-it"}, "-it"},
        {{"msmtp", "-vit", "-C", "x"}, "-vit"},
        {{"msmtp", "-oi", "-t"}, "-t"},
        {{"msmtp", "--read-recipients"}, "--read-recipients"},
        {{"msmtp", "--read-rec"}, "--read-rec"},
        {{"msmtp", "--read-recipients=on"}, "--read-recipients=on"},
        // options are read after addresses too
        {{"msmtp", "roma@sedi.it", "-t"}, "-t"},
        // a t inside an option's argument is not -t
        {{"msmtp", "-C", "-t"}, ""},
        {{"msmtp", "-Cconfig.t"}, ""},
        {{"msmtp", "-ftest@sedi.it"}, ""},
        {{"sendmail", "-bt"}, ""},
        {{"sendmail", "-oit"}, ""},
        {{"msmtp", "-a", "t"}, ""},
        {{"msmtp", "--read-envelope-from"}, ""},
        {{"msmtp", "--tls-trust-file=/t"}, ""},
        // after "--" come addresses only
        {{"msmtp", "--", "-t"}, ""},
        // the program's own name is no option
        {{"-t"}, ""},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& word : c.command)
            shown += word + " ";
        SCOPED_TRACE(shown);
        EXPECT_EQ(ReadsRecipients(c.command), c.word);
        if (!*c.word) {
            EXPECT_NO_THROW(transport::MakeSendmailTransport(c.command, 5));
            continue;
        }
        try {
            transport::MakeSendmailTransport(c.command, 5);
            ADD_FAILURE() << "accepted";
        } catch (const mailclient::Error& error) {
            const std::string said = error.what();
            EXPECT_NE(said.find(std::string("\"") + c.word + "\""), std::string::npos) << said;
            EXPECT_NE(said.find("leggere i destinatari dal messaggio"), std::string::npos) << said;
        }
    }
}

} // namespace
