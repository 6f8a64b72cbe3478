#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

// The mail client's automation object model: exactly the operations the
// program calls. Text is UTF-8. Every operation either succeeds or throws
// mailclient::Error with a message for the user (Italian).
namespace mailclient {

// A failure with its message for the user and, when a system call failed, that
// call's error code: the model of std::system_error, without its English suffix
// on the message. The code goes with the exception, never through errno.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, std::error_code code = {})
        : std::runtime_error(message), code_(code)
    {
    }
    const std::error_code& code() const noexcept { return code_; }

private:
    std::error_code code_;
};

// How the mail client as a whole failed, as the code of an Error: it could not
// be started (not installed, not registered), or it went away while in use
// (closed, crashed). Nothing more can be asked of it either way.
enum class ClientFailure {
    NotStarted = 1,
    Gone,
};
const std::error_category& ClientFailureCategory();
std::error_code make_error_code(ClientFailure failure);

inline constexpr int olFolderInbox = 6;
inline constexpr int olFolderDrafts = 16;
inline constexpr int olFolderOutbox = 4;
inline constexpr int olFolderSentMail = 5;
inline constexpr int olMailItem = 0;
inline constexpr int olImportanceHigh = 2;
inline constexpr int olByValue = 1;

class Folder {
public:
    virtual ~Folder() = default;
    virtual void Display() = 0;
};

class NameSpace {
public:
    virtual ~NameSpace() = default;
    virtual std::shared_ptr<Folder> GetDefaultFolder(int folderType) = 0;
};

class Recipients {
public:
    virtual ~Recipients() = default;
    virtual void Add(const std::string& address) = 0;
};

class Attachments {
public:
    virtual ~Attachments() = default;
    virtual void Add(const std::string& source, int type, int position, const std::string& displayName) = 0;
};

// The rest of an operation that the client finishes after returning from it.
class Completion {
public:
    virtual ~Completion() = default;
    // Blocks until the operation has ended; throws Error when it failed.
    virtual void Wait() = 0;
};

class MailItem {
public:
    virtual ~MailItem() = default;
    virtual std::shared_ptr<mailclient::Recipients> Recipients() = 0;
    virtual void SetSubject(const std::string& subject) = 0;
    virtual void SetBody(const std::string& body) = 0;
    virtual void SetImportance(int importance) = 0;
    virtual std::shared_ptr<mailclient::Attachments> Attachments() = 0;
    virtual void Save() = 0;
    virtual void Send() = 0;
    // What is left of the last Save or Send when the client finishes it in
    // the background; null when it finished before returning. A Save that
    // fails there leaves nothing stored, as one that throws.
    virtual std::shared_ptr<Completion> Unfinished() { return nullptr; }
};

class Application {
public:
    virtual ~Application() = default;
    virtual std::shared_ptr<NameSpace> GetNamespace(const std::string& type) = 0;
    virtual std::shared_ptr<MailItem> CreateItem(int itemType) = 0;
};

using ApplicationFactory = std::function<std::shared_ptr<Application>()>;

// Registers (or replaces) the application that CreateObject gives for a class name.
void RegisterClass(const std::string& className, ApplicationFactory factory);
// Removes a registration; CreateObject then fails for that name.
void UnregisterClass(const std::string& className);
// The application registered under className; throws Error when none is.
std::shared_ptr<Application> CreateObject(const std::string& className);

} // namespace mailclient

template <>
struct std::is_error_code_enum<mailclient::ClientFailure> : std::true_type {};
