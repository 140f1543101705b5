#pragma once

#include <QString>

namespace orvane {

// The domain of a sender address as the rules engine, the screener, the
// bundles and the spam scorer read it: the text after the last "@", as
// written; the whole text when it holds none.
inline QString senderDomainOf(const QString &address)
{
    const qsizetype at = address.lastIndexOf(u'@');
    return at < 0 ? address : address.mid(at + 1);
}

} // namespace orvane
