#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QStringList>

namespace orvane::test {

// One HTTP exchange as curl saw it: the final reply (after any
// "100 Continue"), and curl's verbose trace.
struct CurlReply {
    int exitCode = -1;
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray trace; // curl -v on standard error
    bool sawContinue = false;

    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
};

// Runs curl with `arguments` (the URL among them) and the event loop until
// it ends, so a server on this thread answers meanwhile.
CurlReply runCurl(const QStringList &arguments);

// Bytes sent over a fresh loopback connection and everything read back until
// the server closes it or `expectedReplies` replies have arrived.
QByteArray rawExchange(quint16 port, const QByteArray &bytes, int expectedReplies);

} // namespace orvane::test
