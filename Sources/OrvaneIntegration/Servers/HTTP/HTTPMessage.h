#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QPair>
#include <QString>

#include <optional>

namespace orvane {

// One HTTP/1.1 request as the server reads it. `path` is the target before
// any "?", still percent-encoded; `query` what follows the "?". Header names
// keep the client's spelling and are looked up regardless of case.
struct HTTPRequest {
    QByteArray method;
    QByteArray path;
    QByteArray query;
    // The authority of an absolute-form target ("GET http://host:port/path"),
    // which stands for the Host header; none for the usual origin form.
    std::optional<QByteArray> authority;
    QList<QPair<QByteArray, QByteArray>> headers;
    // Filled only for routes that read their body; the others count its
    // bytes and keep none.
    std::optional<QByteArray> body;
    qint64 bodyLength = 0;
    // The route's path parameters, percent-decoded.
    QMap<QString, QString> parameters;

    // The first header of that name.
    std::optional<QByteArray> header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const { return header(name).has_value(); }
};

struct HTTPResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    void setHeader(const QByteArray &name, const QByteArray &value);
    // The bytes on the wire; a HEAD reply keeps the Content-Length of the
    // body it leaves out.
    QByteArray serialise(bool keepAlive, bool isHead) const;
};

QByteArray reasonPhrase(int status);

} // namespace orvane

Q_DECLARE_METATYPE(orvane::HTTPRequest)
