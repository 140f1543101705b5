#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QHostAddress>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <optional>

namespace orvane::net {

// Whether a host named in mail (a List-Unsubscribe target, a body link)
// must not be contacted. The text rule first: "localhost", "127.0.0.1",
// "::1", a host beginning "10." or "192.168.", and "172." with a second
// piece from 16 to 31. Then an IP literal (bracketed or not) is judged on the
// address it names, which the text cannot see ("0.0.0.0", "127.0.0.2",
// "::ffff:127.0.0.1", "fe80::1"). A name is not resolved here.
bool isPrivateHost(const QString &host);

// Loopback, unspecified, private (10/8, 172.16/12, 192.168/16, 0/8),
// shared (100.64/10), link-local, unique-local (fc00::/7), multicast and
// broadcast addresses; an IPv4-mapped IPv6 address is judged as its IPv4
// address.
bool isPrivateAddress(QHostAddress address);

// The address a request to `host` may connect to: the literal itself, or
// the first address the name resolves to, provided that every address it
// resolves to is public. None when the host is private by the rules above,
// does not resolve, or any of its addresses is private: a name that points
// into the user's own network is refused even when it also has a public
// address.
orvane::Task<std::optional<QHostAddress>> resolvePublicAddress(QString host);

// `request` rewritten to connect to `address` while speaking to the host its
// URL names: the Host header and the certificate check keep the name, so the
// connection goes exactly where the check looked.
QNetworkRequest pinnedToAddress(QNetworkRequest request, const QHostAddress &address);

} // namespace orvane::net
