#include "platform/localmail/LocalMail.h"

#include "platform/maildir/Listing.h"
#include "platform/mime/Listed.h"

#include "platform/localmail/FolderCache.h"
#include "platform/localmail/FolderDisplay.h"
#include "platform/localmail/OpenAttachment.h"
#include "platform/localmail/ServerCopies.h"
#include "platform/localmail/WrittenBytes.h"
#include "platform/mailclient/MailClient.h"
#include "platform/mailclient/Text.h"
#include "platform/maildir/Committer.h"
#include "platform/maildir/Maildir.h"
#include "platform/mime/MimeMessage.h"
#include "platform/transport/Settings.h"

#include <glib.h>

#include <memory>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace localmail {
namespace {

using maildir::Drafts;
using maildir::Outbox;
using maildir::Sent;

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
    std::shared_ptr<maildir::Commit> saving;              // of the first Save, until it is known to have ended
    std::shared_ptr<mailclient::Completion> unfinished; // of the last Save or Send

    void ThrowIfSent() const
    {
        if (sent)
            throw mailclient::Error("Il messaggio è già stato inviato e non si può più modificare.");
    }
};

// The message an item's Save writes, From from the settings; its Message-ID kept from the first Save.
mime::MessageContent Content(const ItemState& item, const transport::Settings& settings)
{
    mime::MessageContent content;
    if (!settings.from.empty()) {
        try {
            content.from = mime::ParseMailbox(settings.from);
        } catch (const mailclient::Error& error) {
            throw mailclient::Error(std::string("Mittente non valido nelle impostazioni della posta. ") + error.what());
        }
    }
    content.messageId = item.messageId;
    if (content.messageId.empty()) {
        const std::string& address = content.from ? content.from->address : std::string();
        content.messageId = mime::NewMessageId(address.empty() ? g_get_host_name() : address.substr(address.rfind('@') + 1));
    }
    content.to = item.to;
    content.subject = item.subject;
    content.body = item.body;
    content.importance = item.importance;
    for (const AddedAttachment& added : item.attachments)
        content.attachments.push_back(added.part);
    return content;
}

// Whether a Save's message is in place: waits for the committer when it had it.
bool Placed(const std::shared_ptr<maildir::Commit>& saving)
{
    if (!saving)
        return true;
    try {
        saving->Wait();
        return true;
    } catch (const mailclient::Error&) {
        return false;
    }
}

// What the committer still does for a Save (the message into place) or a
// Send that followed it (moved on into the Outbox).
class CommitCompletion : public mailclient::Completion {
public:
    CommitCompletion(std::shared_ptr<maildir::Commit> commit, bool moved) : commit_(std::move(commit)), moved_(moved) {}

    void Wait() override
    {
        if (moved_)
            commit_->WaitMoved();
        else
            commit_->Wait();
    }

private:
    std::shared_ptr<maildir::Commit> commit_;
    bool moved_;
};

class LocalFolder : public mailclient::Folder {
public:
    explicit LocalFolder(std::string path) : path_(std::move(path)) {}

    void Display() override { DisplayFolder(path_); }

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
        item_->ThrowIfSent();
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
        item_->ThrowIfSent();
        if (type != mailclient::olByValue)
            throw mailclient::Error("Tipo di allegato non supportato (" + std::to_string(type) + ") per " + mailclient::Quoted(source)
                                    + ": si può allegare solo una copia del file.");
        AddedAttachment added{source, position, displayName, {}};
        added.part.file = OpenAttachment(source);
        added.part.fileName = maildir::FileName(source);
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
        item_->ThrowIfSent();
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
        item.ThrowIfSent();
        const transport::Settings settings = transport::ReadSettings();
        const mime::MessageContent content = Content(item, settings);
        const std::string& messageId = content.messageId;
        // Two renames to one name must not cross: the earlier one ends first.
        // Its failure, if any, is told by its own completion.
        if (item.saving) {
            try {
                item.saving->Wait();
            } catch (const mailclient::Error&) {
            }
            item.saving.reset();
        }
        item.unfinished = nullptr;
        const std::string drafts = maildir::FolderPath(item.root, Drafts);
        // The first Save leaves its fsync and rename to the committer; a later
        // one, rare, replaces the draft before it returns.
        const bool first = item.uniqueName.empty();
        const std::string uniqueName = first ? maildir::UniqueName() : item.uniqueName;
        const std::string target = drafts + "/cur/" + uniqueName + ":2,DS";
        // The earlier copy is replaced by the rename; only when a reader has
        // renamed it (other flags) is the folder searched for it.
        const bool moved = !item.draftPath.empty() && !Exists(item.draftPath);
        std::string written; // for the IMAP account, read back while the file is at hand
        if (first)
            FolderThere(item.root, Drafts);
        InFolder(item.root, Drafts, [&] {
            maildir::PendingMessage pending(drafts, first);
            try {
                mime::WriteMessage(content, pending.Fd());
            } catch (const mailclient::Error& error) {
                throw mailclient::Error("Impossibile scrivere il messaggio in " + mailclient::Quoted(drafts) + ": " + error.what(),
                                        error.code());
            }
            if (!settings.imap.empty())
                written = WrittenBytes(pending.Fd());
            if (first)
                item.saving = pending.CommitLater(target);
            else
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
        item.unfinished = first ? std::make_shared<CommitCompletion>(item.saving, false) : nullptr;
        // the user's own mail clients see it too, once it is in place here; a server away never fails the Save
        if (!settings.imap.empty())
            MirrorDraft(settings, item.root, uniqueName, messageId, written, [saving = item.saving] { return Placed(saving); });
    }

    void Send() override
    {
        ItemState& item = *item_;
        item.ThrowIfSent();
        if (item.to.empty())
            throw mailclient::Error("Il messaggio non ha destinatari.");
        if (item.changed || (!item.saving && SavedDraft().empty()))
            Save();
        const std::string outbox = maildir::FolderPath(item.root, Outbox);
        if (item.saving) {
            // Still being saved: the committer moves it on once it is in place.
            FolderThere(item.root, Outbox);
            if (item.saving->MoveOnTo(outbox + "/new/" + item.uniqueName)) {
                item.unfinished = std::make_shared<CommitCompletion>(item.saving, true);
                item.sent = true;
                return;
            }
            // Already ended: a failed save fails the Send too, so that nothing is stored.
            const std::shared_ptr<maildir::Commit> saving = std::move(item.saving);
            saving->Wait();
        }
        item.unfinished = nullptr;
        const std::string draft = SavedDraft();
        if (draft.empty())
            throw mailclient::Error("La bozza del messaggio non si trova più fra le bozze.");
        InFolder(item.root, Outbox, [&] { maildir::Move(draft, outbox + "/new/" + item.uniqueName); });
        item.sent = true;
    }

    std::shared_ptr<mailclient::Completion> Unfinished() override { return item_->unfinished; }

private:
    void Set(std::string& field, const std::string& value)
    {
        item_->ThrowIfSent();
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
                if (maildir::UniquePart(maildir::FileName(path)) == uniqueName)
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
            throw mailclient::Error("Spazio dei nomi di posta non supportato: " + mailclient::Quoted(type) + ".");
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
    // What the store places is noted for Posta's list as it is written.
    maildir::SetDescriber(&mime::ListingOf);
    mailclient::RegisterClass("Outlook.Application",
                              [] { return std::make_shared<LocalApplication>(maildir::Root()); });
}

std::string StoreRoot()
{
    return maildir::Root();
}

} // namespace localmail
