#include "OrvaneDomain/App/AIKeyPresence.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Security/KeychainChanges.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneDomain/AI/AIService.h"

#include <QPointer>

namespace orvane {

const QStringList &AIKeyPresence::keyNames()
{
    // In the order the services are offered: Claude, OpenAI, Gemini.
    static const QStringList names = [] {
        QStringList keys;
        for (const AIService service : ai::allServices())
            keys.append(ai::keychainKey(service));
        return keys;
    }();
    return names;
}

AIKeyPresence::AIKeyPresence(QObject *parent) : QObject(parent)
{
    connect(&KeychainChanges::shared(), &KeychainChanges::itemChanged, this, [this](const QString &key) {
        if (keyNames().contains(key))
            detach(refresh(), QStringLiteral("AIKeyPresence.refresh"));
    });
    detach(refresh(), QStringLiteral("AIKeyPresence.refresh"));
}

orvane::Task<> AIKeyPresence::refresh()
{
    QPointer<AIKeyPresence> guard(this);
    const quint64 read = ++m_reads;
    bool found = false;
    for (const QString &name : keyNames()) {
        try {
            found = !(co_await KeychainManager::shared().loadString(name)).isEmpty();
        } catch (...) {
            // Absent, locked or unreadable: no key to use.
        }
        if (!guard)
            co_return;
        if (found)
            break;
    }
    if (read != m_reads || found == m_present)
        co_return;
    m_present = found;
    Q_EMIT presentChanged();
}

} // namespace orvane
