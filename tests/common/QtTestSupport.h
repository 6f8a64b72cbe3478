#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QString>

#include <ostream>

// Readable failures: QString lives in the global namespace, so gtest finds this by lookup.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// Runs the event loop until it has nothing left to do now (posted events, due
// timers, deferred deletes), so that a check that nothing happened looks after
// everything that was going to happen has had its turn.
inline void ProcessEventsUntilIdle()
{
    for (int round = 0; round < 1000; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents))
            return;
    }
}
