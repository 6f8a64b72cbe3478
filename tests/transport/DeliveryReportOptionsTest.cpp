// Delivery reports are asked through sendmail only of Postfix's, found by checking.
#include "platform/transport/Sendmail.h"

#include "common/StoreFixture.h"

#include <sys/stat.h>

namespace {

class DeliveryReportOptions : public StoreFixture {
protected:
    std::string Script(const std::string& name, const std::string& body) const
    {
        const std::string path = temp_ + "/" + name;
        WriteBytes(path, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
        return path;
    }
    // A postconf that writes its arguments where the test reads them and says version.
    void Postconf(const std::string& dir, const std::string& version) const
    {
        fs::create_directories(temp_ + "/" + dir);
        Script(dir + "/postconf", "printf '%s\\n' \"$@\" > '" + temp_ + "/postconf-args'\necho " + version + "\n");
    }
};

TEST_F(DeliveryReportOptions, OnlyPostfixsSendmailFromItsVersionNeverByTheName)
{
    Postconf("postfix", "3.7.11");
    const std::string sendmail = Script("postfix/sendmail", "exit 0\n");
    EXPECT_TRUE(transport::TakesDeliveryReportOptions({sendmail, "-C", "/etc/altro postfix", "-oi"}, 5));
    EXPECT_EQ(ReadBytes(temp_ + "/postconf-args"), "-c\n/etc/altro postfix\n-h\nmail_version\n");

    Postconf("vecchio", "2.2.10");
    EXPECT_FALSE(transport::TakesDeliveryReportOptions({Script("vecchio/sendmail", "exit 0\n")}, 5));
    Postconf("nuovo", "2.3.0");
    EXPECT_TRUE(transport::TakesDeliveryReportOptions({Script("nuovo/sendmail", "exit 0\n")}, 5));
    Postconf("muto", "");
    EXPECT_FALSE(transport::TakesDeliveryReportOptions({Script("muto/sendmail", "exit 0\n")}, 5));

    // Exim's sendmail is a link to exim, whose -N delivers nothing: never taken, postconf or not
    Postconf("exim", "3.7.11");
    const std::string exim = Script("exim/exim4", "exit 0\n");
    fs::create_symlink(exim, temp_ + "/exim/sendmail");
    EXPECT_FALSE(transport::TakesDeliveryReportOptions({temp_ + "/exim/sendmail"}, 5));
    // a sendmail with no postconf beside it, and one not there at all
    fs::create_directories(temp_ + "/altro");
    EXPECT_FALSE(transport::TakesDeliveryReportOptions({Script("altro/sendmail", "exit 0\n")}, 5));
    EXPECT_FALSE(transport::TakesDeliveryReportOptions({temp_ + "/manca/sendmail"}, 5));
    EXPECT_FALSE(transport::TakesDeliveryReportOptions({}, 5));
}

TEST_F(DeliveryReportOptions, EachMessageAsksForEveryReportUnderItsEnvelopeId)
{
    const std::string record = RecordSendmail("record");
    mime::Outgoing message;
    message.bytes = "Message-ID: <20270102.1+x@ufficio.example>\nTo: roma@sedi.example\n\nTesto\n";
    message.recipients = {"roma@sedi.example"};
    for (bool reports : {true, false}) {
        const auto sendmail = transport::MakeSendmailTransport({std::string(TEST_TOOLS_DIR) + "/fake-sendmail"}, 10, reports);
        EXPECT_EQ(sendmail->Send("u@ufficio.example", message).recipients.front().outcome, transport::Outcome::Sent);
    }
    EXPECT_EQ(ReadBytes(record + "/args-1"),
              "-oi\n-N\nsuccess,failure,delay\n-V\n20270102.1x@ufficio.example\n-f\nu@ufficio.example\n--\nroma@sedi.example\n");
    EXPECT_EQ(ReadBytes(record + "/args-2"), "-oi\n-f\nu@ufficio.example\n--\nroma@sedi.example\n");
}

} // namespace
