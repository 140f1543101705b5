#include "OrvaneIntegration/Servers/REST/RESTRoutes.h"

#include <QUrl>
#include <QVarLengthArray>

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
    // A plain name, as every caller's is, is compared with a key that needs
    // no decoding as bytes: the decoded text equals it exactly then.
    bool asciiName = true;
    for (const QChar c : name)
        asciiName = asciiName && c.unicode() < 0x80 && c != u'%' && c != u'+';
    const QByteArray nameBytes = asciiName ? name.toLatin1() : QByteArray();
    for (qsizetype from = 0; from <= query.size();) {
        qsizetype to = query.indexOf('&', from);
        if (to < 0)
            to = query.size();
        const QByteArrayView pair = QByteArrayView(query).sliced(from, to - from);
        from = to + 1;
        if (pair.isEmpty())
            continue;
        const qsizetype equals = pair.indexOf('=');
        const QByteArrayView rawKey = equals < 0 ? pair : pair.first(equals);
        if (asciiName && !rawKey.contains('%') && !rawKey.contains('+')) {
            if (rawKey != QByteArrayView(nameBytes))
                continue;
        } else {
            const std::optional<QByteArray> key = formDecoded(rawKey.toByteArray());
            if (!key || QString::fromUtf8(*key) != name)
                continue;
        }
        if (equals < 0)
            return QString();
        const std::optional<QByteArray> value = formDecoded(pair.sliced(equals + 1).toByteArray());
        if (!value)
            return std::nullopt;
        return QString::fromUtf8(*value);
    }
    return std::nullopt;
}

void RESTRouteTable::add(QByteArray method, const QString &path, Access access, Body body, Adapter adapter)
{
    Route route{std::move(method), pathSegments(path), access, body, std::move(adapter), {}, {}};
    for (const QString &segment : std::as_const(route.segments)) {
        route.segmentBytes.append(segment.toUtf8());
        bool ascii = true;
        for (const QChar c : segment)
            ascii = ascii && c.unicode() < 0x80;
        route.asciiSegments.append(ascii);
    }
    m_routes.append(std::move(route));
}

std::optional<RESTRouteTable::Match> RESTRouteTable::match(const QByteArray &method, const QByteArray &path) const
{
    const QByteArrayView wanted = method == "HEAD" ? QByteArrayView("GET") : QByteArrayView(method);
    // The request's segments, empty ones dropped, each with its decoded
    // bytes: the raw bytes themselves unless it holds an escape.
    struct Piece {
        QByteArray raw;
        QByteArray decoded;
    };
    QVarLengthArray<Piece, 8> pieces;
    for (qsizetype from = 0; from <= path.size();) {
        qsizetype to = path.indexOf('/', from);
        if (to < 0)
            to = path.size();
        if (to > from) {
            QByteArray raw = path.sliced(from, to - from);
            QByteArray decoded = raw.contains('%') ? percentDecoded(raw).value_or(raw) : raw;
            pieces.append({std::move(raw), std::move(decoded)});
        }
        from = to + 1;
    }
    auto literalMatches = [&pieces](const Route &route, qsizetype i) {
        const QByteArray &decoded = pieces[i].decoded;
        if (route.asciiSegments.at(i))
            return route.segmentBytes.at(i) == decoded;
        return route.segments.at(i) == QString::fromUtf8(decoded);
    };

    // Walk the method's routes as a tree: at each position keep the routes
    // whose segment there is the literal, or, only when no route has that
    // literal there, the routes with a parameter. Each method has its own
    // tree, so GET /api/messages/search reaches GET /api/messages/:id even
    // though POST has the literal.
    QVarLengthArray<const Route *, 64> candidates;
    for (const Route &route : m_routes) {
        if (route.method == wanted)
            candidates.append(&route);
    }
    for (qsizetype i = 0; i < pieces.size() && !candidates.isEmpty(); ++i) {
        QVarLengthArray<const Route *, 64> literal;
        QVarLengthArray<const Route *, 64> parameter;
        for (const Route *route : std::as_const(candidates)) {
            if (route->segments.size() <= i)
                continue;
            if (isParameter(route->segments.at(i)))
                parameter.append(route);
            else if (literalMatches(*route, i))
                literal.append(route);
        }
        candidates = literal.isEmpty() ? parameter : literal;
    }
    for (const Route *route : std::as_const(candidates)) {
        if (route->segments.size() != pieces.size())
            continue;
        Match result{route, {}};
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            if (isParameter(route->segments.at(i)))
                result.parameters.insert(route->segments.at(i).mid(1), QString::fromUtf8(pieces[i].decoded));
        }
        return result;
    }
    return std::nullopt;
}

} // namespace orvane
