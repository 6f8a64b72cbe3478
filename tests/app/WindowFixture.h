#pragma once

#include "app/SpedisciEmail.h"
#include "common/ModalHelper.h"
#include "common/WidgetSupport.h"
#include "common/TempDir.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QListWidget>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

// A window in a temporary program folder, started from a temporary working folder.
class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        previousCwd_ = QDir::currentPath();
        programFolder_ = temp_.MakeFolder("program");
        startFolder_ = temp_.MakeFolder("start");
        QDir::setCurrent(startFolder_);
    }

    void TearDown() override
    {
        window_.reset();
        QDir::setCurrent(previousCwd_);
    }

    SpedisciEmail& Create()
    {
        window_ = std::make_unique<SpedisciEmail>(programFolders_ ? *programFolders_ : ProgramFolder(programFolder_));
        return *window_;
    }

    SpedisciEmail& Start()
    {
        Create().Load();
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        return *window_;
    }

    template <typename T>
    T* Find(const char* name) const
    {
        T* child = window_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    // A memory file's line for a folder: the platform's separators (the temporary paths are ASCII).
    static QByteArray MemoryLine(const QString& folder) { return QDir::toNativeSeparators(folder).toUtf8() + "\r\n"; }

    // Clicks a check box on its box, where a user clicks.
    static void ClickCheck(QWidget* check) { QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(6, check->height() / 2)); }

    // Runs action from a zero timer while an event loop runs, as a real click
    // arrives, and waits until it has returned.
    static void InsideEventLoop(const std::function<void()>& action, int timeoutMs = 10000)
    {
        auto returned = std::make_shared<bool>(false);
        QTimer::singleShot(0, [action, returned] {
            action();
            *returned = true;
        });
        const QDeadlineTimer deadline(timeoutMs);
        while (!*returned && !deadline.hasExpired())
            QTest::qWait(10);
        EXPECT_TRUE(*returned) << "the action did not return within " << timeoutMs << " ms";
    }

    // Hands the first message box that becomes the active modal widget to
    // inspect, which must close it; watches while the returned timer lives.
    // Polled, never waited for: on a slow machine a progress dialog's own loop
    // runs the timer while the send still has messages to go.
    [[nodiscard]] static std::unique_ptr<QTimer> OnFirstBox(std::function<void(QMessageBox*)> inspect)
    {
        auto poll = std::make_unique<QTimer>();
        QObject::connect(poll.get(), &QTimer::timeout, [timer = poll.get(), inspect = std::move(inspect)] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            timer->stop();
            inspect(box);
        });
        poll->start(10);
        return poll;
    }

    void WriteList(const QByteArray& bytes) { temp_.Write("program/ListaEmail.txt", bytes); }

    QStringList Entries() const { return ::Entries(*window_->findChild<QListWidget*>("List1")); }

    TempDir temp_;
    QString programFolder_;
    std::optional<ProgramFolder> programFolders_; // when set, instead of programFolder_ alone
    QString startFolder_;
    QString previousCwd_;
    std::unique_ptr<SpedisciEmail> window_;
};
