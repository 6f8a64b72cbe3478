#include "common/Dovecot.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace {

QStringList Arguments(const std::vector<std::string>& arguments)
{
    QStringList list;
    for (const std::string& argument : arguments)
        list << QString::fromStdString(argument);
    return list;
}

std::string Tool(const char* name)
{
    return std::string(TEST_TOOLS_DIR) + "/" + name;
}

} // namespace

bool ServerMessage::Has(const std::string& flag) const
{
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

bool ServerSummary::Has(const std::string& flag) const
{
    return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

std::string Sha256(const std::string& bytes)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
}

Dovecot::Dovecot()
{
    // in /tmp itself: run as root, Dovecot's own users must pass through it to the mail
    char pattern[] = "/tmp/posta-imap-XXXXXX";
    // mkdtemp replaces the X's of pattern in place, which is why pattern is a writable array and
    // dir_ is taken from it only afterwards.
    if (!::mkdtemp(pattern))
        ADD_FAILURE() << "mkdtemp";
    dir_ = pattern;
    ::chmod(dir_.c_str(), 0711);
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                                " -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '"
        + dir_ + "/key.pem' -out '" + dir_ + "/cert.pem' 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

Dovecot::~Dovecot()
{
    // The server goes first, so that it is not still writing into the directory being removed. The
    // error_code overload keeps remove_all from throwing out of a destructor.
    Stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void Dovecot::Start(const std::vector<std::string>& options)
{
    Stop();
    const std::string server = dir_ + "/server";
    std::filesystem::create_directories(server);
    // The wait below takes the existence of this file as the sign that the server is up; one left
    // by an earlier run would end the wait at once with the old port.
    std::filesystem::remove(server + "/port");
    std::vector<std::string> arguments = {"--dir", server, "--cert", CaFile(), "--key", dir_ + "/key.pem",
                                          "--user", User, "--password", Password};
    // The caller's options follow the fixed ones. The default argument, for instance, adds two
    // --mailbox pairs, for Drafts and Sent.
    arguments.insert(arguments.end(), options.begin(), options.end());
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::ForwardedChannels);
    process_->start("/usr/bin/python3", QStringList{QString::fromStdString(Tool("imap-server"))} + Arguments(arguments));
    // A fatal assertion here, like FAIL below, returns from Start only; the calling test goes on
    // unless it checks for the failure itself.
    ASSERT_TRUE(process_->waitForStarted());
    // Each round waits up to 10 ms for the process to end, so 2000 rounds give the port file about
    // 20 seconds. A server that exits early ends the wait at once instead of using up the time.
    for (int i = 0; i < 2000 && !std::filesystem::exists(server + "/port"); ++i)
        if (process_->waitForFinished(10))
            break;
    QFile portFile(QString::fromStdString(server + "/port"));
    if (!portFile.open(QIODevice::ReadOnly)) {
        QFile log(QString::fromStdString(server + "/dovecot.log"));
        log.open(QIODevice::ReadOnly);
        FAIL() << "Dovecot did not start; its log:\n" << log.readAll().toStdString();
    }
    port_ = portFile.readAll().toInt();
}

void Dovecot::Stop()
{
    // Without a process there is nothing to do, so Start, the destructor and a test may each call
    // this in any state.
    if (!process_)
        return;
    process_->terminate();
    // The server gets 20 seconds to shut down in an orderly way before it is killed; the wait
    // after that collects the killed process before the QProcess is destroyed.
    if (!process_->waitForFinished(20000))
        process_->kill();
    process_->waitForFinished();
    process_.reset();
}

std::string Dovecot::SettingsLines() const
{
    // The password contains a space, so it stands in single quotes for the shell that runs the
    // command. The doubled backslash leaves \n in the settings text, for printf to turn into the
    // line end.
    return "imap = " + Url() + "\nimap-user = " + User + "\nimap-ca-file = " + CaFile()
        + "\nimap-password-command = printf '%s\\n' '" + Password + "'\n";
}

std::string Dovecot::Read(const std::vector<std::string>& options) const
{
    QProcess reader;
    std::vector<std::string> arguments = {Tool("imap-read"), "--port", std::to_string(port_), "--cafile", CaFile(),
                                          "--user", User, "--password", Password};
    arguments.insert(arguments.end(), options.begin(), options.end());
    reader.start("/usr/bin/python3", Arguments(arguments));
    EXPECT_TRUE(reader.waitForFinished(30000));
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    return reader.readAllStandardOutput().toStdString();
}

std::vector<ServerMessage> Dovecot::Messages(const std::string& mailbox) const
{
    std::vector<ServerMessage> messages;
    // Output that is not a JSON array gives an empty array, hence no messages; a reader that
    // failed has by then been reported by Read.
    const QJsonArray all = QJsonDocument::fromJson(QByteArray::fromStdString(Read({"--mailbox", mailbox}))).array();
    for (const QJsonValue& each : all) {
        const QJsonObject object = each.toObject();
        ServerMessage message;
        message.uid = static_cast<unsigned long>(object["uid"].toInteger());
        for (const QJsonValue& flag : object["flags"].toArray())
            message.flags.push_back(flag.toString().toStdString());
        message.messageId = object["message_id"].toString().toStdString();
        message.subject = object["subject"].toString().toStdString();
        message.to = object["to"].toString().toStdString();
        message.body = object["body"].toString().toStdString();
        for (const QJsonValue& part : object["attachments"].toArray()) {
            const QJsonObject attachment = part.toObject();
            message.attachments.push_back({attachment["filename"].toString().toStdString(),
                                           attachment["size"].toInteger(), attachment["sha256"].toString().toStdString()});
        }
        messages.push_back(message);
    }
    return messages;
}

void Dovecot::DeleteOnServer(const std::string& mailbox, const std::string& messageId) const
{
    Read({"--mailbox", mailbox, "--delete-message-id", messageId});
}

std::string Dovecot::Folders() const
{
    return Read({"--list"});
}

void Dovecot::Append(const std::vector<ToAppend>& messages, const std::string& mailbox) const
{
    const std::string folder = dir_ + "/append";
    std::filesystem::create_directories(folder);
    QJsonArray list;
    for (size_t i = 0; i < messages.size(); ++i) {
        const std::string path = folder + "/" + std::to_string(i) + ".eml";
        QFile file(QString::fromStdString(path));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(messages[i].bytes));
        file.close();
        list.append(QJsonObject{{"path", QString::fromStdString(path)},
                                {"flags", QString::fromStdString(messages[i].flags)},
                                {"date", static_cast<double>(messages[i].date)}});
    }
    const std::string json = folder + "/list.json";
    QFile file(QString::fromStdString(json));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(list).toJson());
    file.close();
    Read({"--mailbox", mailbox, "--append-list", json});
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

std::vector<ServerSummary> Dovecot::Summary(const std::string& mailbox) const
{
    std::vector<ServerSummary> all;
    for (const QJsonValue& each : QJsonDocument::fromJson(QByteArray::fromStdString(Read({"--mailbox", mailbox, "--summary"}))).array()) {
        const QJsonObject object = each.toObject();
        ServerSummary message;
        message.uid = static_cast<unsigned long>(object["uid"].toInteger());
        for (const QJsonValue& flag : object["flags"].toArray())
            message.flags.push_back(flag.toString().toStdString());
        message.size = object["size"].toInteger();
        message.messageId = object["message_id"].toString().toStdString();
        all.push_back(message);
    }
    return all;
}

std::string Dovecot::MailDirectory(const std::string& mailbox) const
{
    return dir_ + "/server/home/" + User + "/Maildir" + (mailbox == "INBOX" ? "" : "/." + mailbox);
}

void Dovecot::AppendCopies(const std::string& mailbox, const std::string& bytes, int copies) const
{
    const std::string file = dir_ + "/arriving.eml";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    Read({"--mailbox", mailbox, "--append", file, "--copies", std::to_string(copies)});
}

void Dovecot::Append(const std::string& mailbox, const std::string& bytes, const std::string& flags, int daysAgo) const
{
    const std::string file = dir_ + "/arriving.eml";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    Read({"--mailbox", mailbox, "--append", file, "--flags", flags, "--days-ago", std::to_string(daysAgo)});
}
