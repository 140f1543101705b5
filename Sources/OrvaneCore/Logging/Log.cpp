#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Logging/LogLevels.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <deque>

namespace orvane::logging {

namespace {
std::atomic<int> g_debugOverride{-1}; // -1: follow the environment

bool environmentDebug()
{
    static const bool enabled = [] {
        const QByteArray value = qgetenv("ORVANE_DEBUG_LOGGING").trimmed().toLower();
        return value == "1" || value == "true" || value == "yes";
    }();
    return enabled;
}
} // namespace

const QLoggingCategory &category(const QString &name)
{
    // QLoggingCategory keeps the pointer to its name, so names and categories
    // live in stable storage for the life of the process.
    static QMutex mutex;
    static std::deque<QByteArray> names;
    static std::deque<QLoggingCategory> categories;
    static QHash<QString, const QLoggingCategory *> byName;
    QMutexLocker lock(&mutex);
    if (auto it = byName.constFind(name); it != byName.constEnd())
        return **it;
    names.push_back(QByteArrayLiteral(ORVANE_BUNDLE_IDENTIFIER ".") + name.toUtf8());
    categories.emplace_back(names.back().constData());
    byName.insert(name, &categories.back());
    return categories.back();
}

bool isDebugLoggingEnabled()
{
    const int forced = g_debugOverride.load();
    return forced >= 0 ? forced == 1 : environmentDebug();
}

void setDebugLoggingEnabled(bool enabled)
{
    g_debugOverride.store(enabled ? 1 : 0);
}

QString privateValue(const QString &value)
{
    return isDebugLoggingEnabled() ? value : QStringLiteral("<private>");
}

QString privateValue(const QVariant &value)
{
    return privateValue(value.toString());
}

void installMessagePattern()
{
    if (qEnvironmentVariableIsEmpty("QT_MESSAGE_PATTERN"))
        qSetMessagePattern(QStringLiteral(
            "%{time yyyy-MM-ddThh:mm:ss.zzz} %{if-debug}debug%{endif}%{if-info}info%{endif}"
            "%{if-warning}warning%{endif}%{if-critical}error%{endif}%{if-fatal}fault%{endif} "
            "%{category}: %{message}"));
}

void installLogLevels()
{
    // Qt writes every category's debug lines unless told otherwise. A first
    // sync alone says a few for each batch of bodies it fetches, and each is
    // formatted and written to a log nobody reads unless asked for it.
    if (!isDebugLoggingEnabled())
        QLoggingCategory::setFilterRules(QStringLiteral(ORVANE_BUNDLE_IDENTIFIER ".*.debug=false"));
}

} // namespace orvane::logging
