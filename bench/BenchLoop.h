#pragma once

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Async/Task.h"

#include <QEventLoop>
#include <QString>
#include <QTextStream>

#include <cstdio>

namespace bench {

// The report's stream: standard output, flushed by Qt::endl.
inline QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Turns the event loop until `task` has ended.
inline void runToEnd(orvane::Task<> task)
{
    bool finished = false;
    QEventLoop loop;
    orvane::detach(
        [](orvane::Task<> awaited, bool &done, QEventLoop &eventLoop) -> orvane::Task<> {
            co_await std::move(awaited);
            done = true;
            eventLoop.quit();
        }(std::move(task), finished, loop),
        QStringLiteral("benchmark"));
    if (!finished)
        loop.exec();
}

} // namespace bench
