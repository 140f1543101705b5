#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneIntegration/Servers/HTTP/HTTPMessage.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace orvane {

// The route table of the local REST API. A route is a method, a path of
// literal segments and ":name" parameters, its access and its adapter.
// Matching splits the request path at "/" and drops empty segments (a
// trailing or doubled slash matches the plain path), compares segments case-
// sensitively, prefers a literal segment to a parameter at each position
// among the routes of the request's method, without falling back, and
// serves HEAD through the GET route of the path.
// Parameters arrive percent-decoded (a value with invalid encoding as sent).
class RESTRouteTable {
public:
    enum class Access { publicRoute, token };
    // Whether the adapter reads the body; the others' bodies are counted and
    // dropped.
    enum class Body { none, read };
    using Adapter = std::function<orvane::Task<HTTPResponse>(HTTPRequest request)>;

    struct Route {
        QByteArray method;
        QStringList segments;
        Access access = Access::token;
        Body body = Body::none;
        Adapter adapter;
        // Each segment's UTF-8 bytes, and whether it is plain ASCII: a
        // request segment equals such a literal exactly when its decoded
        // bytes do, so matching decodes nothing it does not keep.
        QList<QByteArray> segmentBytes;
        QList<bool> asciiSegments;
    };
    struct Match {
        const Route *route = nullptr;
        QMap<QString, QString> parameters;
    };

    // Each handler area adds its rows through these, in the order of the
    // route index.
    void add(QByteArray method, const QString &path, Access access, Body body, Adapter adapter);

    // Nothing when no route has that method and path.
    std::optional<Match> match(const QByteArray &method, const QByteArray &path) const;

    qsizetype size() const { return m_routes.size(); }
    void clear() { m_routes.clear(); }

private:
    QList<Route> m_routes;
};

// Percent-decoded bytes; none when an escape is broken ("%" without two hex
// digits).
std::optional<QByteArray> percentDecoded(const QByteArray &raw);

// A query parameter read as form data: pairs split at "&", the name at the
// first "=", "+" a space, then percent-decoding; a name without "=" has the
// empty value. None when absent or not validly encoded.
std::optional<QString> queryParameter(const QByteArray &query, const QString &name);

} // namespace orvane
