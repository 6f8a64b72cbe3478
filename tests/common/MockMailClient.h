#pragma once

#include "platform/mailclient/MailClient.h"

#include <gmock/gmock.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// gmock mocks of the mail client's object model, for tests that check the
// exact calls the mail routines make.

class MockFolder : public mailclient::Folder {
public:
    MOCK_METHOD(void, Display, (), (override));
};

class MockNameSpace : public mailclient::NameSpace {
public:
    MOCK_METHOD(std::shared_ptr<mailclient::Folder>, GetDefaultFolder, (int folderType), (override));
};

class MockRecipients : public mailclient::Recipients {
public:
    MOCK_METHOD(void, Add, (const std::string& address), (override));
};

class MockAttachments : public mailclient::Attachments {
public:
    MOCK_METHOD(void, Add, (const std::string& source, int type, int position, const std::string& displayName),
                (override));
};

class MockMailItem : public mailclient::MailItem {
public:
    MOCK_METHOD(std::shared_ptr<mailclient::Recipients>, Recipients, (), (override));
    MOCK_METHOD(void, SetSubject, (const std::string& subject), (override));
    MOCK_METHOD(void, SetBody, (const std::string& body), (override));
    MOCK_METHOD(void, SetImportance, (int importance), (override));
    MOCK_METHOD(std::shared_ptr<mailclient::Attachments>, Attachments, (), (override));
    MOCK_METHOD(void, Save, (), (override));
    MOCK_METHOD(void, Send, (), (override));

    // What the client still finishes in the background after the last Save or
    // Send: a query, not a step of the conversation, so not a mocked call.
    std::function<std::shared_ptr<mailclient::Completion>()> unfinished;
    std::shared_ptr<mailclient::Completion> Unfinished() override { return unfinished ? unfinished() : nullptr; }
};

class MockApplication : public mailclient::Application {
public:
    MOCK_METHOD(std::shared_ptr<mailclient::NameSpace>, GetNamespace, (const std::string& type), (override));
    MOCK_METHOD(std::shared_ptr<mailclient::MailItem>, CreateItem, (int itemType), (override));
};

// One mail client as strict mocks, each object handing out the next by
// default: the application its namespace and items, the namespace the Inbox,
// the item its recipients and attachments. Starting the client (CreateObject)
// is a mock too, so that InSequence orders the whole conversation.
struct MockMailClient {
    template <typename T>
    using Strict = ::testing::StrictMock<T>;

    MockMailClient()
    {
        using ::testing::_;
        using ::testing::Return;
        ON_CALL(createObject, Call()).WillByDefault(Return(std::shared_ptr<mailclient::Application>(application)));
        ON_CALL(*application, GetNamespace(_)).WillByDefault(Return(std::shared_ptr<mailclient::NameSpace>(nameSpace)));
        ON_CALL(*application, CreateItem(_)).WillByDefault(Return(std::shared_ptr<mailclient::MailItem>(item)));
        ON_CALL(*nameSpace, GetDefaultFolder(_)).WillByDefault(Return(std::shared_ptr<mailclient::Folder>(folder)));
        ON_CALL(*item, Recipients()).WillByDefault(Return(std::shared_ptr<mailclient::Recipients>(recipients)));
        ON_CALL(*item, Attachments()).WillByDefault(Return(std::shared_ptr<mailclient::Attachments>(attachments)));
        // The routines under test may keep the application past the test, as MailApp does.
        for (const void* mock : {static_cast<const void*>(application.get()), static_cast<const void*>(nameSpace.get()),
                                 static_cast<const void*>(folder.get()), static_cast<const void*>(item.get()),
                                 static_cast<const void*>(recipients.get()), static_cast<const void*>(attachments.get())})
            ::testing::Mock::AllowLeak(mock);
    }

    // Registers this client's start under className (the routines call CreateObject with it).
    void RegisterAs(const std::string& className)
    {
        mailclient::RegisterClass(className, [this] { return createObject.Call(); });
    }

    // Every call allowed, any number of times: for tests about something other than the calls.
    void AllowAnyCall()
    {
        using ::testing::_;
        using ::testing::AnyNumber;
        EXPECT_CALL(createObject, Call()).Times(AnyNumber());
        EXPECT_CALL(*application, GetNamespace(_)).Times(AnyNumber());
        EXPECT_CALL(*application, CreateItem(_)).Times(AnyNumber());
        EXPECT_CALL(*nameSpace, GetDefaultFolder(_)).Times(AnyNumber());
        EXPECT_CALL(*folder, Display()).Times(AnyNumber());
        EXPECT_CALL(*item, Recipients()).Times(AnyNumber());
        EXPECT_CALL(*item, SetSubject(_)).Times(AnyNumber());
        EXPECT_CALL(*item, SetBody(_)).Times(AnyNumber());
        EXPECT_CALL(*item, SetImportance(_)).Times(AnyNumber());
        EXPECT_CALL(*item, Attachments()).Times(AnyNumber());
        EXPECT_CALL(*item, Save()).Times(AnyNumber());
        EXPECT_CALL(*item, Send()).Times(AnyNumber());
        EXPECT_CALL(*recipients, Add(_)).Times(AnyNumber());
        EXPECT_CALL(*attachments, Add(_, _, _, _)).Times(AnyNumber());
    }

    // Checks the expectations now, as the application may outlive the client.
    bool VerifyAndClear()
    {
        using ::testing::Mock;
        bool ok = Mock::VerifyAndClearExpectations(&createObject);
        ok = Mock::VerifyAndClearExpectations(application.get()) && ok;
        ok = Mock::VerifyAndClearExpectations(nameSpace.get()) && ok;
        ok = Mock::VerifyAndClearExpectations(folder.get()) && ok;
        ok = Mock::VerifyAndClearExpectations(item.get()) && ok;
        ok = Mock::VerifyAndClearExpectations(recipients.get()) && ok;
        return Mock::VerifyAndClearExpectations(attachments.get()) && ok;
    }

    Strict<::testing::MockFunction<std::shared_ptr<mailclient::Application>()>> createObject;
    std::shared_ptr<Strict<MockApplication>> application = std::make_shared<Strict<MockApplication>>();
    std::shared_ptr<Strict<MockNameSpace>> nameSpace = std::make_shared<Strict<MockNameSpace>>();
    std::shared_ptr<Strict<MockFolder>> folder = std::make_shared<Strict<MockFolder>>();
    std::shared_ptr<Strict<MockMailItem>> item = std::make_shared<Strict<MockMailItem>>();
    std::shared_ptr<Strict<MockRecipients>> recipients = std::make_shared<Strict<MockRecipients>>();
    std::shared_ptr<Strict<MockAttachments>> attachments = std::make_shared<Strict<MockAttachments>>();
};

// One call of the conversation, named as the mail routines name the failing
// operation ("Recipients.Add", "Save", ...), set up as the next
// expected call (expect); with fail it throws mailclient::Error("guasto in <name>").
struct MailCall {
    std::string name;
    std::function<void(MockMailClient& client, bool fail)> expect;
};

namespace mailcall {

template <typename Expectation>
void FailIf(Expectation& expectation, bool fail, const std::string& name)
{
    if (fail)
        expectation.WillOnce(::testing::Throw(mailclient::Error("guasto in " + name)));
}

inline MailCall CreateObject()
{
    return {"CreateObject", [](MockMailClient& c, bool fail) { FailIf(EXPECT_CALL(c.createObject, Call()), fail, "CreateObject"); }};
}
inline MailCall GetNamespace(const std::string& type)
{
    return {"GetNamespace", [type](MockMailClient& c, bool fail) {
                FailIf(EXPECT_CALL(*c.application, GetNamespace(type)), fail, "GetNamespace");
            }};
}
inline MailCall GetDefaultFolder(int folderType)
{
    return {"GetDefaultFolder", [folderType](MockMailClient& c, bool fail) {
                FailIf(EXPECT_CALL(*c.nameSpace, GetDefaultFolder(folderType)), fail, "GetDefaultFolder");
            }};
}
inline MailCall Display()
{
    return {"Display", [](MockMailClient& c, bool fail) { FailIf(EXPECT_CALL(*c.folder, Display()), fail, "Display"); }};
}
inline MailCall CreateItem(int itemType)
{
    return {"CreateItem", [itemType](MockMailClient& c, bool fail) {
                FailIf(EXPECT_CALL(*c.application, CreateItem(itemType)), fail, "CreateItem");
            }};
}
inline MailCall Recipients()
{
    return {"Recipients", [](MockMailClient& c, bool fail) { FailIf(EXPECT_CALL(*c.item, Recipients()), fail, "Recipients"); }};
}
inline MailCall AddRecipient(const std::string& address)
{
    return {"Recipients.Add", [address](MockMailClient& c, bool fail) {
                FailIf(EXPECT_CALL(*c.recipients, Add(address)), fail, "Recipients.Add");
            }};
}
inline MailCall SetSubject(const std::string& subject)
{
    return {"SetSubject", [subject](MockMailClient& c, bool fail) {
                FailIf(EXPECT_CALL(*c.item, SetSubject(subject)), fail, "SetSubject");
            }};
}
inline MailCall SetBody(const std::string& body)
{
    return {"SetBody", [body](MockMailClient& c, bool fail) { FailIf(EXPECT_CALL(*c.item, SetBody(body)), fail, "SetBody"); }};
}
inline MailCall SetImportance(int importance)
{
    return {"SetImportance", [importance](MockMailClient& c, bool fail) {
                FailIf(EXPECT_CALL(*c.item, SetImportance(importance)), fail, "SetImportance");
            }};
}
inline MailCall Attachments()
{
    return {"Attachments", [](MockMailClient& c, bool fail) { FailIf(EXPECT_CALL(*c.item, Attachments()), fail, "Attachments"); }};
}
inline MailCall AddAttachment(const std::string& source, int type, int position, const std::string& displayName)
{
    return {"Attachments.Add", [=](MockMailClient& c, bool fail) {
                FailIf(EXPECT_CALL(*c.attachments, Add(source, type, position, displayName)), fail, "Attachments.Add");
            }};
}
inline MailCall Save()
{
    return {"Save", [](MockMailClient& c, bool fail) { FailIf(EXPECT_CALL(*c.item, Save()), fail, "Save"); }};
}
inline MailCall Send()
{
    return {"Send", [](MockMailClient& c, bool fail) { FailIf(EXPECT_CALL(*c.item, Send()), fail, "Send"); }};
}

} // namespace mailcall

// Expects exactly these calls, in this order. The first one named failAt
// throws and is expected to be the last call made.
inline void ExpectCalls(MockMailClient& client, const std::vector<MailCall>& calls, const std::string& failAt = "")
{
    ::testing::InSequence order;
    for (const MailCall& call : calls) {
        const bool fail = call.name == failAt;
        call.expect(client, fail);
        if (fail)
            return;
    }
}
