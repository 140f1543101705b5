#include "OrvaneIntegration/Servers/REST/RESTRoutes.h"

#include <QUrl>

namespace orvane {

namespace {

QStringList pathSegments(const QString &path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

bool isParameter(const QString &segment)
{
    return segment.startsWith(QLatin1Char(':'));
}

// A percent-decoded segment; one whose encoding is invalid stays as sent.
QString decodedSegment(const QByteArray &raw)
{
    return QString::fromUtf8(percentDecoded(raw).value_or(raw));
}

} // namespace

std::optional<QByteArray> percentDecoded(const QByteArray &raw)
{
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw.at(i) != '%')
            continue;
        if (i + 2 >= raw.size() || !isxdigit(uchar(raw.at(i + 1))) || !isxdigit(uchar(raw.at(i + 2))))
            return std::nullopt;
    }
    return QByteArray::fromPercentEncoding(raw);
}

std::optional<QString> queryParameter(const QByteArray &query, const QString &name)
{
    auto formDecoded = [](QByteArray text) { return percentDecoded(text.replace('+', ' ')); };
    for (const QByteArray &pair : query.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype equals = pair.indexOf('=');
        const std::optional<QByteArray> key = formDecoded(equals < 0 ? pair : pair.left(equals));
        if (!key || QString::fromUtf8(*key) != name)
            continue;
        if (equals < 0)
            return QString();
        const std::optional<QByteArray> value = formDecoded(pair.mid(equals + 1));
        if (!value)
            return std::nullopt;
        return QString::fromUtf8(*value);
    }
    return std::nullopt;
}

void RESTRouteTable::add(QByteArray method, const QString &path, Access access, Body body, Adapter adapter)
{
    m_routes.append({std::move(method), pathSegments(path), access, body, std::move(adapter)});
}

std::optional<RESTRouteTable::Match> RESTRouteTable::match(const QByteArray &method, const QByteArray &path) const
{
    const QByteArray wanted = method == "HEAD" ? QByteArray("GET") : method;
    QList<QByteArray> raw;
    for (const QByteArray &piece : path.split('/')) {
        if (!piece.isEmpty())
            raw.append(piece);
    }
    QStringList segments;
    segments.reserve(raw.size());
    for (const QByteArray &piece : std::as_const(raw))
        segments.append(decodedSegment(piece));

    // Walk the method's routes as a tree: at each position keep the routes
    // whose segment there is the literal, or, only when no route has that
    // literal there, the routes with a parameter. Each method has its own
    // tree, so GET /api/messages/search reaches GET /api/messages/:id even
    // though POST has the literal.
    QList<const Route *> candidates;
    for (const Route &route : m_routes) {
        if (route.method == wanted)
            candidates.append(&route);
    }
    for (qsizetype i = 0; i < segments.size() && !candidates.isEmpty(); ++i) {
        QList<const Route *> literal;
        QList<const Route *> parameter;
        for (const Route *route : std::as_const(candidates)) {
            if (route->segments.size() <= i)
                continue;
            const QString &segment = route->segments.at(i);
            if (isParameter(segment))
                parameter.append(route);
            else if (segment == segments.at(i))
                literal.append(route);
        }
        candidates = literal.isEmpty() ? parameter : literal;
    }
    for (const Route *route : std::as_const(candidates)) {
        if (route->segments.size() != segments.size())
            continue;
        Match result{route, {}};
        for (qsizetype i = 0; i < segments.size(); ++i) {
            if (isParameter(route->segments.at(i)))
                result.parameters.insert(route->segments.at(i).mid(1), segments.at(i));
        }
        return result;
    }
    return std::nullopt;
}

} // namespace orvane
