#include "platform/localmail/LocalMail.h"

#include "platform/glib/Owners.h"
#include "platform/mailclient/MailClient.h"
#include "platform/maildir/Maildir.h"
#include "platform/mime/MimeMessage.h"
#include "platform/transport/Settings.h"

#include <gio/gio.h>
#include <glib.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace localmail {
namespace {

using maildir::Drafts;
using maildir::Outbox;
using maildir::Sent;

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

std::string FileName(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

int OpenForReading(const std::string& source)
{
    // O_NONBLOCK so that a FIFO cannot hang the open; regular files ignore it.
    int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == EMFILE) {
        // Each attachment keeps its file open until the item goes: allow what the system allows.
        struct rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            if (::setrlimit(RLIMIT_NOFILE, &limit) == 0)
                fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            else
                errno = EMFILE;
        }
    }
    return fd;
}

// The file, kept open so that the message carries it even when it is renamed
// or removed after Add; a folder, a missing or unreadable file fails.
std::shared_ptr<const mime::AttachmentFile> OpenAttachment(const std::string& source)
{
    if (source.empty())
        throw mailclient::Error("Nessun file da allegare indicato.");
    int fd = OpenForReading(source);
    if (fd < 0) {
        int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            throw mailclient::Error("Il file da allegare non esiste: " + Quoted(source));
        if (error == EACCES || error == EPERM)
            throw mailclient::Error("Non è permesso leggere il file da allegare: " + Quoted(source));
        throw mailclient::Error("Impossibile leggere il file da allegare " + Quoted(source) + ": " + g_strerror(error));
    }
    auto file = std::make_shared<const mime::AttachmentFile>(fd);
    struct stat info{};
    if (::fstat(fd, &info) != 0)
        throw mailclient::Error("Impossibile leggere il file da allegare " + Quoted(source) + ": " + g_strerror(errno));
    if (S_ISDIR(info.st_mode))
        throw mailclient::Error("Da allegare è indicata una cartella, non un file: " + Quoted(source));
    if (!S_ISREG(info.st_mode))
        throw mailclient::Error("Da allegare non è indicato un file ordinario: " + Quoted(source));
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return file;
}

// What this process knows of each store: the folders it has made, so that a
// send makes each once rather than once per message, and the stores whose
// leftover temporary files were already cleared.
std::mutex storeMutex;
std::set<std::string> openedStores;
std::set<std::pair<std::string, std::string>> madeFolders;

// The first client on a store clears what dead writers left in its tmp folders.
void OpenStore(const std::string& root)
{
    {
        std::lock_guard<std::mutex> lock(storeMutex);
        if (!openedStores.insert(root).second)
            return;
    }
    maildir::RemoveStaleTemporaries(root);
}

void EnsureFolder(const std::string& root, const std::string& folder)
{
    {
        std::lock_guard<std::mutex> lock(storeMutex);
        if (madeFolders.count({root, folder}))
            return;
    }
    maildir::Ensure(root, folder);
    std::lock_guard<std::mutex> lock(storeMutex);
    madeFolders.insert({root, folder});
    madeFolders.insert({root, ""});
}

// Runs action on the folder, made when needed; when it fails because the
// folder has gone since it was made, makes it again and tries once more.
template <typename Action>
void InFolder(const std::string& root, const std::string& folder, const Action& action)
{
    EnsureFolder(root, folder);
    try {
        action();
    } catch (const mailclient::Error& error) {
        if (error.code() != std::errc::no_such_file_or_directory && error.code() != std::errc::not_a_directory)
            throw;
        {
            std::lock_guard<std::mutex> lock(storeMutex);
            madeFolders.erase({root, folder});
            madeFolders.erase({root, ""});
        }
        EnsureFolder(root, folder);
        action();
    }
}

bool Exists(const std::string& path)
{
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0;
}

struct AddedAttachment {
    std::string source;
    int position = 0;
    std::string displayName; // kept for the item only, never written into the message
    mime::MessageAttachment part;
};

struct ItemState {
    std::string root;
    std::vector<mime::Mailbox> to;
    std::string subject;
    std::string body;
    int importance = 1;
    std::vector<AddedAttachment> attachments;
    std::string uniqueName; // of its draft, once saved
    std::string draftPath;  // the file it was saved to
    std::string messageId;
    bool changed = true;
    bool sent = false;

    void CheckOpen() const
    {
        if (sent)
            throw mailclient::Error("Il messaggio è già stato inviato e non si può più modificare.");
    }
};

class LocalFolder : public mailclient::Folder {
public:
    explicit LocalFolder(std::string path) : path_(std::move(path)) {}

    void Display() override
    {
        std::vector<std::string> arguments = transport::SplitCommand(transport::ReadSettings().reader, "reader");
        if (arguments.empty()) {
            // Posta: beside the running program first (built and installed there), then on PATH.
            std::string posta;
            if (glib::GCharPtr self{g_file_read_link("/proc/self/exe", nullptr)}) {
                glib::GCharPtr folder(g_path_get_dirname(self.get()));
                posta = std::string(folder.get()) + "/Posta";
            }
            if (posta.empty() || !g_file_test(posta.c_str(), G_FILE_TEST_IS_EXECUTABLE)
                || g_file_test(posta.c_str(), G_FILE_TEST_IS_DIR)) {
                glib::GCharPtr found(g_find_program_in_path("Posta"));
                if (!found)
                    throw mailclient::Error("Impossibile mostrare la posta: il programma Posta non si trova accanto a "
                                            "questo programma né nel PATH. Si può indicare un altro programma con la "
                                            "chiave reader nelle impostazioni della posta.");
                posta = found.get();
            }
            // The program that asked goes on talking to its user: its result box keeps the focus.
            arguments = {posta, "--in-secondo-piano", "--cartella"};
        }
        arguments.push_back(path_);
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        // Without DO_NOT_REAP_CHILD GLib detaches the reader: nothing to wait for.
        GError* rawError = nullptr;
        if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &rawError)) {
            glib::GErrorPtr error(rawError);
            throw mailclient::Error("Impossibile avviare il programma che mostra la posta: " + glib::ErrorText(error));
        }
    }

private:
    std::string path_;
};

class LocalNameSpace : public mailclient::NameSpace {
public:
    explicit LocalNameSpace(std::string root) : root_(std::move(root)) {}

    std::shared_ptr<mailclient::Folder> GetDefaultFolder(int folderType) override
    {
        const char* folder = nullptr;
        switch (folderType) {
        case mailclient::olFolderInbox: folder = ""; break;
        case mailclient::olFolderDrafts: folder = Drafts; break;
        case mailclient::olFolderOutbox: folder = Outbox; break;
        case mailclient::olFolderSentMail: folder = Sent; break;
        default:
            throw mailclient::Error("Cartella di posta non disponibile: " + std::to_string(folderType) + ".");
        }
        EnsureFolder(root_, folder);
        return std::make_shared<LocalFolder>(maildir::FolderPath(root_, folder));
    }

private:
    std::string root_;
};

class LocalRecipients : public mailclient::Recipients {
public:
    explicit LocalRecipients(std::shared_ptr<ItemState> item) : item_(std::move(item)) {}

    void Add(const std::string& address) override
    {
        item_->CheckOpen();
        item_->to.push_back(mime::ParseMailbox(address));
        item_->changed = true;
    }

private:
    std::shared_ptr<ItemState> item_;
};

class LocalAttachments : public mailclient::Attachments {
public:
    explicit LocalAttachments(std::shared_ptr<ItemState> item) : item_(std::move(item)) {}

    void Add(const std::string& source, int type, int position, const std::string& displayName) override
    {
        item_->CheckOpen();
        if (type != mailclient::olByValue)
            throw mailclient::Error("Tipo di allegato non supportato (" + std::to_string(type) + ") per " + Quoted(source)
                                    + ": si può allegare solo una copia del file.");
        AddedAttachment added{source, position, displayName, {}};
        added.part.file = OpenAttachment(source);
        added.part.fileName = FileName(source);
        added.part.contentType = mime::ContentTypeFor(added.part.fileName);
        item_->attachments.push_back(std::move(added));
        item_->changed = true;
    }

private:
    std::shared_ptr<ItemState> item_;
};

class LocalMailItem : public mailclient::MailItem {
public:
    explicit LocalMailItem(std::string root) : item_(std::make_shared<ItemState>())
    {
        item_->root = std::move(root);
    }

    std::shared_ptr<mailclient::Recipients> Recipients() override
    {
        return std::make_shared<LocalRecipients>(item_);
    }

    void SetSubject(const std::string& subject) override { Set(item_->subject, subject); }
    void SetBody(const std::string& body) override { Set(item_->body, body); }

    void SetImportance(int importance) override
    {
        item_->CheckOpen();
        if (importance < 0 || importance > 2)
            throw mailclient::Error("Importanza del messaggio non valida: " + std::to_string(importance) + ".");
        item_->importance = importance;
        item_->changed = true;
    }

    std::shared_ptr<mailclient::Attachments> Attachments() override
    {
        return std::make_shared<LocalAttachments>(item_);
    }

    void Save() override
    {
        ItemState& item = *item_;
        item.CheckOpen();
        const transport::Settings settings = transport::ReadSettings();
        mime::MessageContent content;
        if (!settings.from.empty()) {
            try {
                content.from = mime::ParseMailbox(settings.from);
            } catch (const mailclient::Error& error) {
                throw mailclient::Error(std::string("Mittente non valido nelle impostazioni della posta. ") + error.what());
            }
        }
        std::string messageId = item.messageId;
        if (messageId.empty()) {
            const std::string& address = content.from ? content.from->address : std::string();
            messageId = mime::NewMessageId(address.empty() ? g_get_host_name() : address.substr(address.rfind('@') + 1));
        }
        content.to = item.to;
        content.subject = item.subject;
        content.body = item.body;
        content.importance = item.importance;
        content.messageId = messageId;
        for (const AddedAttachment& added : item.attachments)
            content.attachments.push_back(added.part);
        const std::string drafts = maildir::FolderPath(item.root, Drafts);
        const std::string uniqueName = item.uniqueName.empty() ? maildir::UniqueName() : item.uniqueName;
        const std::string target = drafts + "/cur/" + uniqueName + ":2,DS";
        // The earlier copy is replaced by the rename; only when a reader has
        // renamed it (other flags) is the folder searched for it.
        const bool moved = !item.draftPath.empty() && !Exists(item.draftPath);
        InFolder(item.root, Drafts, [&] {
            maildir::PendingMessage pending(drafts);
            try {
                mime::WriteMessage(content, pending.Fd());
            } catch (const mailclient::Error& error) {
                throw mailclient::Error("Impossibile scrivere il messaggio in " + Quoted(drafts) + ": " + error.what(),
                                        error.code());
            }
            pending.Commit(target);
        });
        if (moved)
            for (const std::string& old : DraftFiles(uniqueName))
                if (old != target)
                    ::unlink(old.c_str());
        item.uniqueName = uniqueName;
        item.draftPath = target;
        item.messageId = messageId;
        item.changed = false;
    }

    void Send() override
    {
        ItemState& item = *item_;
        item.CheckOpen();
        if (item.to.empty())
            throw mailclient::Error("Il messaggio non ha destinatari.");
        std::string draft = SavedDraft();
        if (item.changed || draft.empty()) {
            Save();
            draft = SavedDraft();
        }
        if (draft.empty())
            throw mailclient::Error("La bozza del messaggio non si trova più fra le bozze.");
        const std::string outbox = maildir::FolderPath(item.root, Outbox);
        InFolder(item.root, Outbox, [&] { maildir::Move(draft, outbox + "/new/" + item.uniqueName); });
        item.sent = true;
    }

private:
    void Set(std::string& field, const std::string& value)
    {
        item_->CheckOpen();
        field = value;
        item_->changed = true;
    }

    // The file holding the item's draft: the one it was saved to, or when a
    // reader has renamed that, whatever copy the folder holds; empty when none.
    std::string SavedDraft() const
    {
        if (item_->draftPath.empty())
            return {};
        if (Exists(item_->draftPath))
            return item_->draftPath;
        const std::vector<std::string> files = DraftFiles(item_->uniqueName);
        return files.empty() ? std::string() : files.front();
    }

    // The files in .Drafts that hold this item's draft.
    std::vector<std::string> DraftFiles(const std::string& uniqueName) const
    {
        std::vector<std::string> files;
        if (uniqueName.empty())
            return files;
        const std::string drafts = maildir::FolderPath(item_->root, Drafts);
        for (const char* sub : {"cur", "new"})
            for (const std::string& path : maildir::Messages(drafts, sub))
                if (maildir::UniquePart(FileName(path)) == uniqueName)
                    files.push_back(path);
        return files;
    }

    std::shared_ptr<ItemState> item_;
};

class LocalApplication : public mailclient::Application {
public:
    explicit LocalApplication(std::string root) : root_(std::move(root)) { OpenStore(root_); }

    std::shared_ptr<mailclient::NameSpace> GetNamespace(const std::string& type) override
    {
        if (type != "MAPI")
            throw mailclient::Error("Spazio dei nomi di posta non supportato: " + Quoted(type) + ".");
        return std::make_shared<LocalNameSpace>(root_);
    }

    std::shared_ptr<mailclient::MailItem> CreateItem(int itemType) override
    {
        if (itemType != mailclient::olMailItem)
            throw mailclient::Error("Tipo di elemento di posta non supportato: " + std::to_string(itemType) + ".");
        return std::make_shared<LocalMailItem>(root_);
    }

private:
    std::string root_;
};

} // namespace

void Register()
{
    mailclient::RegisterClass("Outlook.Application",
                              [] { return std::make_shared<LocalApplication>(maildir::Root()); });
}

std::string StoreRoot()
{
    return maildir::Root();
}

} // namespace localmail
