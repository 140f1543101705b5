#pragma once

#include "OrvaneCore/Mail/MailProviderError.h"

#include <QSet>
#include <QString>

namespace orvane::net {

// The page links or page tokens one listing has followed. A service whose
// cursor is stuck names again a page it has already sent, and following it
// would ask for ever (and pile up the same entries): such a listing ends
// with invalidResponse instead.
class PageTrail {
public:
    void follow(const QString &next)
    {
        if (m_seen.contains(next))
            throw MailProviderError::invalidResponse(QStringLiteral("The server sent again a page already read"));
        m_seen.insert(next);
    }

private:
    QSet<QString> m_seen;
};

} // namespace orvane::net
