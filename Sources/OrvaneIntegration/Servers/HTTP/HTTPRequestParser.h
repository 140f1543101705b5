#pragma once

#include "OrvaneIntegration/Servers/HTTP/HTTPMessage.h"

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <memory>

namespace orvane {

// Reads HTTP/1.1 requests from a byte stream with llhttp, one at a time. Each
// request's head goes to the head handler before any body byte is taken; the
// handler says whether the body is kept or only counted, or stops the
// stream there. The parser stops after each whole request, so pipelined
// requests are answered in order. The head (request line and headers) is
// bounded.
class HTTPRequestParser {
public:
    static constexpr qsizetype maxHeadBytes = 64 * 1024;

    enum class Event {
        needMore, // every byte given was taken; nothing to report yet
        head,     // the head handler stopped the stream; request() holds the head
        message,  // the request is whole; call resume() for the next one
        failed,   // errorStatus() and errorText() say why; the stream is unusable
    };
    struct Step {
        Event event = Event::needMore;
        qsizetype consumed = 0; // bytes of the given data taken
    };

    struct BodyHandling {
        bool proceed = true; // false: stop the stream after the head
        bool keep = false;   // else only counted
        qint64 ceiling = 0;  // more body bytes fail the request with 413
    };
    using HeadHandler = std::function<BodyHandling(const HTTPRequest &head, bool announcesBody)>;

    explicit HTTPRequestParser(HeadHandler onHead);
    ~HTTPRequestParser();
    HTTPRequestParser(const HTTPRequestParser &) = delete;
    HTTPRequestParser &operator=(const HTTPRequestParser &) = delete;

    Step feed(QByteArrayView data);
    void resume();

    const HTTPRequest &request() const { return m_request; }
    HTTPRequest takeRequest();
    // Whether the connection may carry another request after this one.
    bool keepAlive() const;
    bool isHeadComplete() const { return m_headComplete; }

    int errorStatus() const { return m_errorStatus; }
    const QByteArray &errorText() const { return m_errorText; }

private:
    struct Callbacks;
    struct Parser;
    std::unique_ptr<Parser> m_parser;
    HeadHandler m_onHead;
    bool m_stoppedAtHead = false;
    bool m_upgraded = false;
    HTTPRequest m_request;
    QByteArray m_url;
    QByteArray m_field;
    QByteArray m_value;
    bool m_inValue = false;
    qsizetype m_headBytes = 0;
    bool m_headComplete = false;
    bool m_keepBody = false;
    qint64 m_bodyCeiling = 0;
    int m_errorStatus = 0;
    QByteArray m_errorText;
};

} // namespace orvane
