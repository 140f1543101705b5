#include "OrvaneIntegration/Servers/HTTP/HTTPRequestParser.h"

#include <llhttp.h>

namespace orvane {

struct HTTPRequestParser::Parser {
    llhttp_t parser;
};

struct HTTPRequestParser::Callbacks {
    static HTTPRequestParser &self(llhttp_t *p) { return *static_cast<HTTPRequestParser *>(p->data); }

    static int countHead(llhttp_t *p, size_t length)
    {
        HTTPRequestParser &s = self(p);
        s.m_headBytes += qsizetype(length);
        if (s.m_headBytes > maxHeadBytes) {
            s.m_errorStatus = 431;
            llhttp_set_error_reason(p, "request head too large");
            return HPE_USER;
        }
        return HPE_OK;
    }

    static void finishHeader(HTTPRequestParser &s)
    {
        if (s.m_inValue || !s.m_field.isEmpty())
            s.m_request.headers.append({s.m_field, s.m_value.trimmed()});
        s.m_field.clear();
        s.m_value.clear();
        s.m_inValue = false;
    }

    static int onMessageBegin(llhttp_t *p)
    {
        HTTPRequestParser &s = self(p);
        s.m_request = HTTPRequest();
        s.m_url.clear();
        s.m_field.clear();
        s.m_value.clear();
        s.m_inValue = false;
        s.m_headBytes = 0;
        s.m_headComplete = false;
        s.m_keepBody = false;
        s.m_bodyCeiling = 0;
        return HPE_OK;
    }

    static int onURL(llhttp_t *p, const char *at, size_t length)
    {
        self(p).m_url.append(at, qsizetype(length));
        return countHead(p, length);
    }

    static int onHeaderField(llhttp_t *p, const char *at, size_t length)
    {
        HTTPRequestParser &s = self(p);
        if (s.m_inValue)
            finishHeader(s);
        s.m_field.append(at, qsizetype(length));
        return countHead(p, length);
    }

    static int onHeaderValue(llhttp_t *p, const char *at, size_t length)
    {
        HTTPRequestParser &s = self(p);
        s.m_inValue = true;
        s.m_value.append(at, qsizetype(length));
        return countHead(p, length);
    }

    static int onHeadersComplete(llhttp_t *p)
    {
        HTTPRequestParser &s = self(p);
        finishHeader(s);
        s.m_request.method = llhttp_method_name(llhttp_method_t(p->method));
        QByteArray target = s.m_url;
        // The absolute form names the authority in the target itself; what
        // follows it is the path and query an origin-form target would hold.
        const QByteArray lower = target.left(8).toLower();
        const qsizetype schemeEnd = lower.startsWith("http://") ? 7 : lower.startsWith("https://") ? 8 : -1;
        if (schemeEnd > 0) {
            qsizetype end = schemeEnd;
            while (end < target.size() && target.at(end) != '/' && target.at(end) != '?')
                ++end;
            s.m_request.authority = target.mid(schemeEnd, end - schemeEnd);
            target = target.mid(end);
            if (!target.startsWith('/'))
                target.prepend('/');
        }
        const qsizetype question = target.indexOf('?');
        s.m_request.path = question < 0 ? target : target.left(question);
        s.m_request.query = question < 0 ? QByteArray() : target.mid(question + 1);
        s.m_headComplete = true;
        const bool announcesBody =
            (p->flags & F_CHUNKED) != 0 || ((p->flags & F_CONTENT_LENGTH) != 0 && p->content_length > 0);
        const BodyHandling handling = s.m_onHead(s.m_request, announcesBody);
        if (!handling.proceed) {
            s.m_stoppedAtHead = true;
            return HPE_PAUSED;
        }
        s.m_keepBody = handling.keep;
        s.m_bodyCeiling = handling.ceiling;
        if (handling.keep)
            s.m_request.body = QByteArray();
        return HPE_OK;
    }

    static int onBody(llhttp_t *p, const char *at, size_t length)
    {
        HTTPRequestParser &s = self(p);
        s.m_request.bodyLength += qint64(length);
        if (s.m_request.bodyLength > s.m_bodyCeiling) {
            s.m_errorStatus = 413;
            llhttp_set_error_reason(p, "request body too large");
            return HPE_USER;
        }
        if (s.m_keepBody)
            s.m_request.body->append(at, qsizetype(length));
        return HPE_OK;
    }

    static int onMessageComplete(llhttp_t *) { return HPE_PAUSED; }

    static const llhttp_settings_t &settings()
    {
        static const llhttp_settings_t instance = [] {
            llhttp_settings_t s;
            llhttp_settings_init(&s);
            s.on_message_begin = &onMessageBegin;
            s.on_url = &onURL;
            s.on_header_field = &onHeaderField;
            s.on_header_value = &onHeaderValue;
            s.on_headers_complete = &onHeadersComplete;
            s.on_body = &onBody;
            s.on_message_complete = &onMessageComplete;
            return s;
        }();
        return instance;
    }
};

HTTPRequestParser::HTTPRequestParser(HeadHandler onHead)
    : m_parser(std::make_unique<Parser>()), m_onHead(std::move(onHead))
{
    llhttp_init(&m_parser->parser, HTTP_REQUEST, &Callbacks::settings());
    m_parser->parser.data = this;
}

HTTPRequestParser::~HTTPRequestParser() = default;

HTTPRequestParser::Step HTTPRequestParser::feed(QByteArrayView data)
{
    if (m_errorStatus != 0)
        return {Event::failed, 0};
    if (m_stoppedAtHead)
        return {Event::head, 0};
    if (m_upgraded)
        return {Event::needMore, data.size()};
    if (data.isEmpty()) // nothing to parse (and llhttp takes no null buffer)
        return {Event::needMore, 0};
    llhttp_t *p = &m_parser->parser;
    const llhttp_errno_t result = llhttp_execute(p, data.data(), size_t(data.size()));
    if (result == HPE_OK)
        return {Event::needMore, data.size()};
    if (result == HPE_PAUSED) {
        const qsizetype consumed = qsizetype(llhttp_get_error_pos(p) - data.data());
        if (!m_stoppedAtHead && llhttp_get_upgrade(p) != 0)
            m_upgraded = true;
        return {m_stoppedAtHead ? Event::head : Event::message, consumed};
    }
    if (result == HPE_PAUSED_UPGRADE) {
        // An upgrade (or CONNECT) is answered as a plain request, and then
        // the connection ends: what follows is no longer HTTP.
        m_upgraded = true;
        const qsizetype consumed = qsizetype(llhttp_get_error_pos(p) - data.data());
        return {Event::message, consumed};
    }
    if (m_errorStatus == 0)
        m_errorStatus = 400;
    m_errorText = llhttp_get_error_reason(p);
    return {Event::failed, 0};
}

void HTTPRequestParser::resume()
{
    llhttp_resume(&m_parser->parser);
}

HTTPRequest HTTPRequestParser::takeRequest()
{
    return std::exchange(m_request, HTTPRequest());
}

bool HTTPRequestParser::keepAlive() const
{
    return !m_upgraded && llhttp_should_keep_alive(&m_parser->parser) != 0;
}

} // namespace orvane
