/*
 * Puts the mail index on the session bus for the desktop's search. After exportOnSessionBus, a
 * query yields ids and GetResultMetas turns such ids into texts to show. Both read the index in a
 * detached coroutine and answer the saved call message by hand, so over D-Bus the slots' own
 * return values go unused. Opening a result is left to the callback given at construction.
 */
#include "Orvane/SearchProvider.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneIntegration/System/SearchIndex.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>

namespace orvane {

ORVANE_LOG_CATEGORY(lcSearchProvider, "SearchProvider")

SearchProvider::SearchProvider(std::shared_ptr<StoreSearchIndex> index, std::function<bool(const QString &)> activate,
                               QObject *parent)
    : QObject(parent), m_index(std::move(index)), m_activate(std::move(activate))
{
    // QtDBus can marshal this list type only once it is registered; GetResultMetas depends on that
    // for its reply.
    qDBusRegisterMetaType<QList<QVariantMap>>();
}

bool SearchProvider::exportOnSessionBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCWarning(lcSearchProvider, "No session bus: the desktop search cannot reach the mail");
        return false;
    }
    // The object goes up before the name is taken, so whoever sees the name appear finds the
    // object already there.
    if (!bus.registerObject(objectPath(), this, QDBusConnection::ExportAllSlots)) {
        qCWarning(lcSearchProvider, "Could not export the search provider: %s",
                  qUtf8Printable(bus.lastError().message()));
        return false;
    }
    if (!bus.registerService(busName())) {
        qCWarning(lcSearchProvider, "Could not take the search provider's bus name: %s",
                  qUtf8Printable(bus.lastError().message()));
        // Leaves nothing behind on failure; the path would otherwise stay occupied and a later
        // attempt to register it would fail.
        bus.unregisterObject(objectPath());
        return false;
    }
    return true;
}

// The store is read on its own threads; the answer goes out when it is in,
// so the event loop keeps running meanwhile.
QStringList SearchProvider::search(const QStringList &terms)
{
    // The call message and connection exist only during a D-Bus call; a direct C++ call gets an
    // empty list.
    if (!calledFromDBus())
        return {};
    // From here QtDBus sends no reply of its own, so each path must send one or the caller waits
    // until its timeout.
    setDelayedReply(true);
    const QDBusMessage call = message();
    QDBusConnection bus = connection();
    std::shared_ptr<StoreSearchIndex> index = m_index;
    const QString query = terms.join(u' ');
    // Everything is passed as a parameter because parameters are kept in the coroutine's frame,
    // while captures would die with the temporary lambda at the first suspension. Nothing refers
    // to the provider itself, which may be gone before the answer.
    orvane::detach(
        [](std::shared_ptr<StoreSearchIndex> index, QString query, QDBusMessage call,
           QDBusConnection bus) -> orvane::Task<> {
            QStringList ids;
            try {
                ids = co_await index->search(query, maximumResults);
            } catch (...) {
                qCWarning(lcSearchProvider, "Desktop search failed: %s",
                          qUtf8Printable(errorDescription(std::current_exception())));
            }
            // Sent after a failure too: the ids are then empty and the desktop shows no results.
            bus.send(call.createReply(QVariant(ids)));
        }(std::move(index), query, call, bus),
        QStringLiteral("desktop search"));
    return {};
}

QStringList SearchProvider::GetInitialResultSet(const QStringList &terms)
{
    return search(terms);
}

// Searches the whole index again instead of narrowing the earlier results: those were cut at
// maximumResults, so a match for the longer terms may not be among them.
QStringList SearchProvider::GetSubsearchResultSet(const QStringList &, const QStringList &terms)
{
    return search(terms);
}

QList<QVariantMap> SearchProvider::GetResultMetas(const QStringList &identifiers)
{
    if (!calledFromDBus())
        return {};
    setDelayedReply(true);
    const QDBusMessage call = message();
    QDBusConnection bus = connection();
    orvane::detach(
        [](std::shared_ptr<StoreSearchIndex> index, QStringList ids, QDBusMessage call,
           QDBusConnection bus) -> orvane::Task<> {
            QList<QVariantMap> metas;
            try {
                for (const SearchIndexItem &item : co_await index->items(ids)) {
                    metas.append({{QStringLiteral("id"), item.uniqueIdentifier},
                                  {QStringLiteral("name"), item.title},
                                  {QStringLiteral("description"), item.displayName}});
                }
            } catch (...) {
                qCWarning(lcSearchProvider, "Desktop search results could not be read: %s",
                          qUtf8Printable(errorDescription(std::current_exception())));
            }
            // If the read throws, the caller still gets a list, with whatever was appended before.
            bus.send(call.createReply(QVariant::fromValue(metas)));
        }(m_index, identifiers, call, bus),
        QStringLiteral("desktop search results"));
    return {};
}

void SearchProvider::ActivateResult(const QString &identifier, const QStringList &, uint)
{
    // An empty callback is tested first, since calling one would throw.
    if (!m_activate || !m_activate(identifier))
        qCWarning(lcSearchProvider, "A desktop search result was not opened");
}

void SearchProvider::LaunchSearch(const QStringList &, uint)
{
    // The program has no search window of its own to open with the terms.
}

} // namespace orvane
