#pragma once

#include <QEventLoop>

#include <atomic>
#include <functional>
#include <thread>

namespace posta {

// Runs work on a thread of its own while the event loop goes on, so a slow server
// freezes nothing; returns once work is done. work must not touch widgets.
inline void RunOffThread(const std::function<void()>& work)
{
    QEventLoop loop;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // The quit may be posted before exec() starts; done tells the loop not to wait.
    if (!done)
        loop.exec();
    worker.join();
}

} // namespace posta
