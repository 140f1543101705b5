#pragma once

#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace orvane {

class StoreSearchIndex;

// The desktop search's view of the mail (GNOME Shell's search provider
// interface, version 2): message ids found in the store's search items, at
// most 20, newest first; an opened result goes to the program as a continued
// search activity. Exported only while the program runs: nothing starts it
// for a search.
class SearchProvider : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Shell.SearchProvider2")
public:
    static constexpr int maximumResults = 20;
    static QString busName() { return QStringLiteral("com.orvane.app.SearchProvider"); }
    static QString objectPath() { return QStringLiteral("/com/orvane/app/SearchProvider"); }

    // `activate` receives the id of an opened result and answers whether it
    // was taken.
    SearchProvider(std::shared_ptr<StoreSearchIndex> index, std::function<bool(const QString &)> activate,
                   QObject *parent = nullptr);

    // Registers the object and the bus name on the session bus; false when
    // either fails (logged).
    bool exportOnSessionBus();

public Q_SLOTS:
    QStringList GetInitialResultSet(const QStringList &terms);
    QStringList GetSubsearchResultSet(const QStringList &previousResults, const QStringList &terms);
    QList<QVariantMap> GetResultMetas(const QStringList &identifiers);
    void ActivateResult(const QString &identifier, const QStringList &terms, uint timestamp);
    void LaunchSearch(const QStringList &terms, uint timestamp);

private:
    QStringList search(const QStringList &terms);

    std::shared_ptr<StoreSearchIndex> m_index;
    std::function<bool(const QString &)> m_activate;
};

} // namespace orvane
