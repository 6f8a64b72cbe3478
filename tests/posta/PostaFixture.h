#pragma once

#include "posta/PostaWindow.h"
#include "platform/transport/Settings.h"

#include "common/Mailbox.h"
#include "common/ModalHelper.h"
#include "common/WidgetSupport.h"
#include "common/TempDir.h"
#include "localmail/MaildirFixture.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QListWidget>
#include <QProcessEnvironment>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QItemSelectionModel>
#include <QTableView>

#include <functional>
#include <memory>

// Runs a real event loop until done() holds or ms pass; true when it held.
inline bool RunUntil(const std::function<bool()>& done, int ms = 5000)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return done();
}

// Lets the event loop run for ms, so that what is due in that time happens.
inline void RunFor(int ms)
{
    RunUntil([] { return false; }, ms);
}

// Clicks a button from inside a running event loop, as a user would, until done holds.
inline void ClickLater(QAbstractButton* button, const std::function<bool()>& done)
{
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
    QTimer::singleShot(0, button, [button] { QTest::mouseClick(button, Qt::LeftButton); });
    EXPECT_TRUE(RunUntil(done)) << button->text().toStdString();
}

// This process's environment without a display: Posta started in it runs as from a bare terminal.
inline QProcessEnvironment WithoutADisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    return environment;
}

// The message list as a user reads it: rows, and the text of a cell.
inline int Rows(const QTableView* list)
{
    return list->model()->rowCount();
}

inline QString Cell(const QTableView* list, int row, int column)
{
    return list->model()->index(row, column).data().toString();
}

// Makes row the current one and the only one selected, as a click does.
inline void SelectRow(QTableView* list, int row)
{
    list->selectionModel()->setCurrentIndex(list->model()->index(row, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Adds row to the selection, as a Ctrl+click does.
inline void AddRow(QTableView* list, int row)
{
    list->selectionModel()->select(list->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// A temporary Maildir and settings (from MaildirFixture) and the window open on it.
class PostaFixture : public MaildirFixture {
protected:
    void SetUp() override
    {
        MaildirFixture::SetUp();
        window_ = std::make_unique<posta::PostaWindow>(QString::fromStdString(maildir_));
        window_->show();
    }

    void TearDown() override
    {
        window_.reset();
        MaildirFixture::TearDown();
    }

    template <typename T>
    T* Find(const char* name) const
    {
        T* widget = window_->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    QString FolderText(const QString& folder) const
    {
        auto* list = Find<QListWidget>("folderList");
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->data(Qt::UserRole).toString() == folder)
                return list->item(i)->text();
        return "(nessuna cartella " + folder + ")";
    }

    // A draft saved by the local client, as SpedisciEmail saves one.
    void Compose(const std::string& to, const std::string& subject, const std::vector<std::string>& files = {},
                 bool send = false)
    {
        auto item = NewItem();
        if (!to.empty())
            item->Recipients()->Add(to);
        item->SetSubject(subject);
        item->SetBody("Gentile sede,\r\nin allegato il file.\r\n");
        int position = 1;
        for (const std::string& file : files)
            item->Attachments()->Add(file, mailclient::olByValue, position++, "");
        item->Save();
        if (send)
            item->Send();
        // In the store before the window looks, as after SpedisciEmail's send.
        if (const auto rest = item->Unfinished())
            rest->Wait();
    }

    // Shows the folder and waits until its list has count messages.
    QTableView* ShowFolder(const QString& folder, int count)
    {
        EXPECT_TRUE(window_->ShowFolder(folder));
        auto* list = Find<QTableView>("messageList");
        EXPECT_TRUE(RunUntil([&] { return Rows(list) == count; })) << folder.toStdString() << ": " << Rows(list);
        return list;
    }

    void SelectAll()
    {
        Find<QTableView>("messageList")->selectAll();
    }

    // Clicks the action's tool bar button from inside a running event loop, as a user would.
    void Click(const char* actionName, const std::function<bool()>& done)
    {
        auto* action = Find<QAction>(actionName);
        ASSERT_TRUE(action->isEnabled()) << actionName;
        QWidget* button = Find<QToolBar>("toolBar")->widgetForAction(action);
        ASSERT_NE(button, nullptr);
        QTimer::singleShot(0, button, [button] { QTest::mouseClick(button, Qt::LeftButton); });
        EXPECT_TRUE(RunUntil(done)) << actionName;
    }

    size_t Count(const QString& folder) const
    {
        return ReadFolder(QString::fromStdString(maildir_), folder).size();
    }

    std::unique_ptr<posta::PostaWindow> window_;
};
