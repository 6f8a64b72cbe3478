/*
 * Runs a throwaway mail server for a test out of one temporary folder. The constructor makes that
 * folder, and Start turns both mailbox maps into the tables of main.cf, so mailboxes must be added
 * before it. Start then launches the daemons and polls the port. Delivered mail appears as files,
 * which Arrived lists and WaitFor polls for. Stop acts once per start, guarded by started_, and
 * the destructor calls it before deleting the folder.
 */
#include "common/Postfix.h"

#include "common/Loopback.h"
#include "common/Process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* PostfixCommand = "/usr/sbin/postfix";

// A completed TCP connect is the whole test: no SMTP greeting is read, so true means only that
// something listens on the port.
bool Answers(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool connected = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return connected;
}

void Write(const std::string& path, const std::string& text)
{
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // Postfix is started on it.
    std::ofstream(path, std::ios::trunc) << text;
}

int Run(const std::vector<std::string>& argv, const std::string& output)
{
    return WaitForProcess(StartProcess(argv, output));
}

} // namespace

Postfix::Postfix(std::map<std::string, std::string> mailboxes) : mailboxes_(std::move(mailboxes))
{
    // mkdtemp writes the final name over the X's, so this has to be a writable array. On failure
    // root_ stays empty, which Start and the destructor both check.
    char pattern[] = "/tmp/postfix-prova-XXXXXX";
    if (::mkdtemp(pattern))
        root_ = pattern;
}

void Postfix::AddMailbox(const std::string& address, const std::string& maildir, unsigned uid, unsigned gid)
{
    // A second call for the same address replaces the first.
    elsewhere_[address] = {maildir, uid, gid};
}

Postfix::~Postfix()
{
    // Stopped first, or the daemons would still be writing under the folder while it is removed.
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    Stop();
    std::error_code error;
    if (!root_.empty())
        fs::remove_all(root_, error);
}

std::string Postfix::Available()
{
    if (::geteuid() != 0)
        return "a private Postfix needs root";
    if (::access(PostfixCommand, X_OK) != 0)
        return "postfix is not installed (scripts/setup --test)";
    // main.cf names postfix as mail owner and postdrop as its setgid group, and Start hands the
    // mailboxes to nobody.
    if (!::getpwnam("postfix") || !::getpwnam("nobody") || !::getgrnam("postdrop"))
        return "the postfix and nobody users or the postdrop group are missing";
    return "";
}

void Postfix::Start()
{
    // A failed ASSERT returns from Start only, and the caller goes on. Up to the launch started_
    // is still false, so Stop then has nothing to do.
    ASSERT_EQ(Available(), "");
    ASSERT_FALSE(root_.empty());
    for (const char* dir : {"conf", "queue", "data", "boxes"})
        fs::create_directories(root_ + "/" + dir);
    // getpwnam's answer is overwritten by the next call: the numbers are kept at once
    const passwd* entry = ::getpwnam("postfix");
    const uid_t postfixUid = entry->pw_uid;
    const gid_t postfixGid = entry->pw_gid;
    entry = ::getpwnam("nobody");
    const uid_t nobodyUid = entry->pw_uid;
    const gid_t nobodyGid = entry->pw_gid;
    ASSERT_EQ(::chown((root_ + "/data").c_str(), postfixUid, postfixGid), 0);
    ASSERT_EQ(::chown((root_ + "/boxes").c_str(), nobodyUid, nobodyGid), 0);
    // made 0700: the daemons that run as postfix or nobody must reach their folders
    ::chmod(root_.c_str(), 0755);
    // Chosen before the files are written, because master.cf names the port.
    port_ = FreePort();
    ASSERT_NE(port_, 0);

    const std::string uid = std::to_string(nobodyUid), gid = std::to_string(nobodyGid);
    std::set<std::string> domains;
    std::string boxes, uids, gids;
    const auto add = [&](const std::string& address, const std::string& maildir, const std::string& u, const std::string& g) {
        domains.insert(address.substr(address.find('@') + 1));
        const std::string comma = boxes.empty() ? "" : ", ";
        boxes += comma + address + "=" + maildir + "/";
        uids += comma + address + "=" + u;
        gids += comma + address + "=" + g;
    };
    for (const auto& [address, folder] : mailboxes_)
        add(address, root_ + "/boxes/" + folder, uid, gid);
    for (const auto& [address, box] : elsewhere_)
        add(address, box.maildir, std::to_string(box.uid), std::to_string(box.gid));
    // The set has already merged repeats: two addresses of one domain give one entry.
    std::string domainList;
    for (const std::string& domain : domains)
        domainList += (domainList.empty() ? "" : ", ") + domain;
    // The mailbox base is / because the table holds absolute paths. An empty mydestination leaves
    // no domain to local delivery, so the listed ones go through virtual. Postfix accepts a
    // maillog_file only under one of maillog_file_prefixes, hence root_ there.
    Write(ConfigDir() + "/main.cf",
          "compatibility_level = 3.6\n"
          "queue_directory = " + root_ + "/queue\n"
          "data_directory = " + root_ + "/data\n"
          "command_directory = /usr/sbin\ndaemon_directory = /usr/lib/postfix/sbin\n"
          "shlib_directory = /usr/lib/postfix\nmeta_directory = /etc/postfix\n"
          "mail_owner = postfix\nsetgid_group = postdrop\n"
          "myhostname = posta.test\nmydomain = posta.test\nmyorigin = posta.test\nmydestination =\n"
          "inet_interfaces = 127.0.0.1\ninet_protocols = ipv4\nmynetworks = 127.0.0.0/8\n"
          "smtpd_recipient_restrictions = permit_mynetworks, reject\n"
          // every recipient is taken, and the unknown ones bounce, as from a relay
          "smtpd_reject_unlisted_recipient = no\n"
          "alias_maps =\nalias_database =\nlocal_recipient_maps =\n"
          "virtual_mailbox_domains = " + domainList + "\n"
          "virtual_mailbox_base = /\n"
          "virtual_mailbox_maps = inline:{ " + boxes + " }\n"
          "virtual_uid_maps = inline:{ " + uids + " }\nvirtual_gid_maps = inline:{ " + gids + " }\n"
          "maillog_file = " + root_ + "/postfix.log\nmaillog_file_prefixes = " + root_ + "\n"
          "smtp_dns_support_level = disabled\nbiff = no\n"
          "alternate_config_directories = " + ConfigDir() + "\n");
    // The fifth column is n throughout: no daemon is chrooted, so the queue folder needs no copies
    // of system files. local and virtual also have n in the fourth, keeping the root rights they
    // need to deliver as a mailbox's user. postlog is what writes maillog_file.
    Write(ConfigDir() + "/master.cf",
          "127.0.0.1:" + std::to_string(port_) + " inet n - n - - smtpd\n"
          "pickup unix n - n 60 1 pickup\ncleanup unix n - n - 0 cleanup\nqmgr unix n - n 300 1 qmgr\n"
          "rewrite unix - - n - - trivial-rewrite\nbounce unix - - n - 0 bounce\ndefer unix - - n - 0 bounce\n"
          "trace unix - - n - 0 bounce\nverify unix - - n - 1 verify\nflush unix n - n 1000? 0 flush\n"
          "proxymap unix - - n - - proxymap\nsmtp unix - - n - - smtp\nrelay unix - - n - - smtp\n"
          "showq unix n - n - - showq\nerror unix - - n - - error\nretry unix - - n - - error\n"
          "discard unix - - n - - discard\nlocal unix - n n - - local\nvirtual unix - n n - - virtual\n"
          "anvil unix - - n - 1 anvil\nscache unix - - n - 1 scache\npostlog unix-dgram n - n - 1 postlogd\n");
    ASSERT_EQ(Run({PostfixCommand, "-c", ConfigDir(), "start"}, root_ + "/start.out"), 0)
        << std::ifstream(root_ + "/start.out").rdbuf() << Log();
    // Set before the wait, so that an instance whose port never answers is still stopped.
    started_ = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Answers(port_) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(Answers(port_)) << Log();
}

void Postfix::Stop()
{
    if (!started_)
        return;
    started_ = false;
    pid_t master = 0;
    // Read before the stop command runs. Without a readable file master stays 0, and the checks
    // below skip it: kill with pid 0 would signal the test's own process group.
    std::ifstream(root_ + "/queue/pid/master.pid") >> master;
    Run({PostfixCommand, "-c", ConfigDir(), "stop"}, root_ + "/stop.out");
    // the master this instance started, and only it, is gone before the folder goes
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Signal 0 delivers nothing and only tells whether the process exists.
    while (master > 0 && ::kill(master, 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (master > 0 && ::kill(master, 0) == 0)
        ::kill(master, SIGKILL);
}

std::string Postfix::Maildir(const std::string& address) const
{
    // at() throws std::out_of_range for an address the constructor was not given, and that
    // includes those added by AddMailbox.
    return root_ + "/boxes/" + mailboxes_.at(address);
}

std::vector<std::string> Postfix::Arrived(const std::string& address) const
{
    std::vector<std::string> paths;
    std::error_code error;
    // A new/ that does not exist yet sets error and gives an empty list rather than an exception.
    for (const auto& entry : fs::directory_iterator(Maildir(address) + "/new", error))
        paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> Postfix::WaitFor(const std::string& address, size_t count, int seconds) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::string> arrived;
    // Looks at least once, then every 100 ms. The last look is what is returned, so it can hold
    // more than count, or fewer once the time is up.
    while ((arrived = Arrived(address)).size() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return arrived;
}

std::string Postfix::Log() const
{
    std::ostringstream text;
    text << std::ifstream(root_ + "/postfix.log").rdbuf();
    return text.str();
}
