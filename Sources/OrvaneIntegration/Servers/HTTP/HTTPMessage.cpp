#include "OrvaneIntegration/Servers/HTTP/HTTPMessage.h"

#include <charconv>

namespace orvane {

std::optional<QByteArray> HTTPRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

void HTTPResponse::setHeader(const QByteArray &name, const QByteArray &value)
{
    for (auto &[key, existing] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            existing = value;
            return;
        }
    }
    headers.append({name, value});
}

QByteArray HTTPResponse::serialise(bool keepAlive, bool isHead) const
{
    // Built in place, in one buffer sized up front: the head and body go out
    // in one write.
    char number[24];
    auto digits = [&number](qint64 value) {
        const std::to_chars_result written = std::to_chars(number, number + sizeof number, value);
        return QByteArrayView(number, written.ptr - number);
    };
    const QByteArray reason = reasonPhrase(status);
    qsizetype headSize = 64 + reason.size();
    for (const auto &[key, value] : headers)
        headSize += key.size() + value.size() + 4;
    QByteArray out;
    out.reserve(headSize + (isHead ? 0 : body.size()));
    out.append("HTTP/1.1 ").append(digits(status)).append(' ').append(reason).append("\r\n");
    for (const auto &[key, value] : headers)
        out.append(key).append(": ").append(value).append("\r\n");
    out.append("Content-Length: ").append(digits(body.size())).append("\r\n");
    out.append(keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n");
    out.append("\r\n");
    if (!isHead)
        out.append(body);
    return out;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 409: return "Conflict";
    case 415: return "Unsupported Media Type";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
    }
}

} // namespace orvane
