#include "OrvaneDomain/Detection/ReceiptDetector.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneDomain/Rules/SenderDomain.h"
#include "OrvaneNetwork/HTTP/EphemeralHTTPSession.h"

#include <QList>
#include <QRegularExpression>
#include <QUrl>

#include <chrono>
#include <utility>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

ORVANE_LOG_CATEGORY(lcReceiptDetector, "ReceiptDetector")

// Every pattern takes the number in group 1. ICU's meaning of \d and \s is
// Unicode's, and so is Qt's with UseUnicodePropertiesOption.
//
// A number is taken only whole: one that goes on past what the capture can
// hold (a decimal comma as in "1.234,56", one fraction digit as in "12.5")
// is not read as the part before, which named another amount ("1.23" for
// 1234.56), and the search goes on to the next one. The number's parts are
// possessive: every shorter reading is followed by more of the number too,
// and trying each of them in a long run of groups gave up the whole search.
//
// A white-space run around an optional "$" is written "\s*(?:\$\s*)?", which
// matches what "\s*\$?\s*" does: the latter could split a long run between
// its two "\s*" in every way, and a label followed by a long run of blanks
// and no number took minutes to pass over.
QRegularExpression receiptPattern(const QString &pattern)
{
    QRegularExpression expression(pattern, QRegularExpression::CaseInsensitiveOption
                                               | QRegularExpression::UseUnicodePropertiesOption);
    expression.optimize();
    return expression;
}

struct CurrencyPattern {
    QRegularExpression expression;
    QString currency;
};

const QList<CurrencyPattern> &labelledAmountPatterns()
{
    static const QList<CurrencyPattern> patterns{
        {receiptPattern(uR"(CAD\s*(?:\$\s*)?(\d++(?:,\d{3})*+(?:\.\d{2})?+)(?![.,]?\d))"_s), u"CAD"_s},
        {receiptPattern(uR"(CA\$\s*(\d++(?:,\d{3})*+(?:\.\d{2})?+)(?![.,]?\d))"_s), u"CAD"_s},
        {receiptPattern(uR"(USD\s*(?:\$\s*)?(\d++(?:,\d{3})*+(?:\.\d{2})?+)(?![.,]?\d))"_s), u"USD"_s},
        {receiptPattern(uR"(US\$\s*(\d++(?:,\d{3})*+(?:\.\d{2})?+)(?![.,]?\d))"_s), u"USD"_s},
    };
    return patterns;
}

const QRegularExpression &bareDollarPattern()
{
    static const QRegularExpression pattern = receiptPattern(uR"(\$\s*(\d++(?:,\d{3})*+(?:\.\d{2})?+)(?![.,]?\d))"_s);
    return pattern;
}

const QRegularExpression &keywordAmountPattern()
{
    static const QRegularExpression pattern =
        receiptPattern(uR"((?:total|amount|charged|billed|price|cost)[:\s]*(?:\$\s*)?(\d++(?:,\d{3})*+(?:\.\d{2})?+)(?![.,]?\d))"_s);
    return pattern;
}

const QList<QRegularExpression> &orderNumberPatterns()
{
    static const QList<QRegularExpression> patterns{
        receiptPattern(uR"((?:order|invoice|confirmation|transaction)\s*(?:#|number|no\.?|id)[:\s]*([A-Z0-9\-]{4,}))"_s),
        receiptPattern(uR"((?:order|invoice|confirmation|transaction)\s*#?\s*([A-Z0-9\-]{6,}))"_s),
    };
    return patterns;
}

// Group 1 of the first match; none for a pattern that did not compile, no
// match, or a match without the group.
std::optional<QString> capturedBy(const QRegularExpression &pattern, const QString &text)
{
    if (!pattern.isValid())
        return std::nullopt;
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch() || match.lastCapturedIndex() < 1 || match.capturedStart(1) < 0)
        return std::nullopt;
    return match.captured(1);
}

// The captures allow a comma only as a thousands separator.
std::optional<Decimal> parseAmount(QString text)
{
    return Decimal::parse(text.remove(u','));
}

bool mentionsAny(const QString &text, const QStringList &entries)
{
    for (const QString &entry : entries) {
        if (text.contains(entry))
            return true;
    }
    return false;
}

QString senderDomain(const QString &address)
{
    return senderDomainOf(address.toLower());
}

// Each word's first letter in upper case, the rest in lower case.
QString capitalised(const QString &text)
{
    QString result;
    result.reserve(text.size());
    bool startOfWord = true;
    for (const QChar c : text) {
        result.append(startOfWord ? c.toUpper() : c.toLower());
        startOfWord = !c.isLetterOrNumber();
    }
    return result;
}

// A JSON string as the platform's encoder writes it: "/" escaped too,
// other characters from U+0020 up as they are. The text is encoded whole,
// so a character beyond the basic plane (an emoji in a subject) keeps both
// halves of its surrogate pair.
void appendJsonString(QByteArray &out, const QString &text)
{
    QString escaped;
    escaped.reserve(text.size() + 2);
    escaped.append(u'"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"': escaped.append(u"\\\""); break;
        case u'\\': escaped.append(u"\\\\"); break;
        case u'/': escaped.append(u"\\/"); break;
        case u'\b': escaped.append(u"\\b"); break;
        case u'\f': escaped.append(u"\\f"); break;
        case u'\n': escaped.append(u"\\n"); break;
        case u'\r': escaped.append(u"\\r"); break;
        case u'\t': escaped.append(u"\\t"); break;
        default:
            if (c.unicode() < 0x20)
                escaped.append(QStringLiteral("\\u%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0')));
            else
                escaped.append(c);
        }
    }
    escaped.append(u'"');
    out.append(escaped.toUtf8());
}

QNetworkRequest submissionRequest(const QUrl &target)
{
    QNetworkRequest request(target);
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    request.setRawHeader("User-Agent", (AppConstants::appName() + u"/1.0"_s).toUtf8());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

struct Redirect {
    QUrl target;
    // A 303: the server has the receipt and names a page to read.
    bool readOnly = false;
};

// Where a submission's answer sends it next, never from https to http. The
// usual following turns the POST into a GET without a body after a 301 or
// 302, and the 200 of that GET (a trailing-slash redirect to a listing page,
// an http endpoint moved to https) was taken for the receipt received. So a
// 301 or 302 within the endpoint's host is sent the receipt again, and one to
// another host is the answer, a failure; a 307 or 308 is sent it wherever it
// points, as before.
std::optional<Redirect> redirectOf(const QUrl &from, const net::HTTPResponse &response)
{
    const int status = response.statusCode.value_or(0);
    const std::optional<QByteArray> location = response.header("Location");
    if (!location || (status != 301 && status != 302 && status != 303 && status != 307 && status != 308))
        return std::nullopt;
    const QUrl next = from.resolved(QUrl::fromEncoded(location->trimmed()));
    const QString scheme = next.scheme().toLower();
    const bool downgrade = scheme == "http"_L1 && from.scheme().toLower() != "http"_L1;
    if (!next.isValid() || next.host().isEmpty() || (scheme != "https"_L1 && scheme != "http"_L1) || downgrade)
        return std::nullopt;
    if ((status == 301 || status == 302) && next.host().compare(from.host(), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return Redirect{next, status == 303};
}

} // namespace

ReceiptDetectorError ReceiptDetectorError::invalidEndpoint(QString endpoint)
{
    return ReceiptDetectorError(Kind::invalidEndpoint, std::move(endpoint), 0);
}

ReceiptDetectorError ReceiptDetectorError::serverError(int statusCode)
{
    return ReceiptDetectorError(Kind::serverError, {}, statusCode);
}

ReceiptDetectorError ReceiptDetectorError::invalidResponse()
{
    return ReceiptDetectorError(Kind::invalidResponse, {}, 0);
}

QString ReceiptDetectorError::description() const
{
    switch (m_kind) {
    case Kind::invalidEndpoint:
        return u"Invalid Coinrill endpoint URL: "_s + m_endpoint;
    case Kind::serverError:
        return u"Coinrill endpoint returned HTTP "_s + QString::number(m_statusCode);
    case Kind::invalidResponse:
        break;
    }
    return u"Invalid response from Coinrill endpoint"_s;
}

ReceiptDetector::ReceiptDetector(QSslConfiguration tls) : m_tls(std::move(tls))
{
    // Each vendor's own mail domain; a subdomain is not the vendor.
    m_knownVendors = {
        {u"amazon.com"_s, u"Amazon"_s},       {u"amazon.ca"_s, u"Amazon"_s},
        {u"apple.com"_s, u"Apple"_s},         {u"google.com"_s, u"Google"_s},
        {u"uber.com"_s, u"Uber"_s},           {u"lyft.com"_s, u"Lyft"_s},
        {u"netflix.com"_s, u"Netflix"_s},     {u"spotify.com"_s, u"Spotify"_s},
        {u"digitalocean.com"_s, u"DigitalOcean"_s}, {u"github.com"_s, u"GitHub"_s},
        {u"stripe.com"_s, u"Stripe"_s},       {u"shopify.com"_s, u"Shopify"_s},
        {u"paypal.com"_s, u"PayPal"_s},       {u"squarespace.com"_s, u"Squarespace"_s},
        {u"notion.so"_s, u"Notion"_s},        {u"openai.com"_s, u"OpenAI"_s},
        {u"anthropic.com"_s, u"Anthropic"_s}, {u"heroku.com"_s, u"Heroku"_s},
        {u"cloudflare.com"_s, u"Cloudflare"_s}, {u"namecheap.com"_s, u"Namecheap"_s},
        {u"hover.com"_s, u"Hover"_s},
    };
    m_receiptSubjectPatterns = {u"receipt"_s,           u"invoice"_s,           u"order confirmation"_s,
                                u"payment received"_s,  u"billing statement"_s, u"payment confirmation"_s,
                                u"purchase confirmation"_s, u"transaction receipt"_s, u"your order"_s,
                                u"payment processed"_s};
    m_donationKeywords = {u"donation"_s, u"charitable"_s, u"tax receipt"_s, u"thank you for your gift"_s,
                          u"contribution"_s};
    m_subscriptionKeywords = {u"subscription"_s, u"renewal"_s,     u"recurring"_s,
                              u"monthly plan"_s, u"annual plan"_s, u"billing cycle"_s};
}

ReceiptDetector::~ReceiptDetector() = default;

const QLoggingCategory &ReceiptDetector::logger()
{
    return lcReceiptDetector();
}

orvane::Task<std::optional<DetectedReceipt>> ReceiptDetector::detectReceipt(MessageEnvelope envelope,
                                                                             std::optional<MessageBody> body)
{
    co_return detect(envelope, body);
}

std::optional<DetectedReceipt> ReceiptDetector::detect(const MessageEnvelope &envelope,
                                                       const std::optional<MessageBody> &body) const
{
    const QString domain = senderDomain(envelope.fromAddress);
    const QString subjectKey = envelope.subject.value_or(QString()).toLower();
    QString searchText;
    if (body && body->textBody)
        searchText = *body->textBody;
    else if (body && body->htmlBody)
        searchText = *body->htmlBody;
    else if (envelope.bodyText)
        searchText = *envelope.bodyText;
    const QString bodyKey = searchText.toLower();

    const auto tableVendor = m_knownVendors.constFind(domain);
    const bool known = tableVendor != m_knownVendors.cend();
    const bool subjectMatches = mentionsAny(subjectKey, m_receiptSubjectPatterns);
    if (!known && !subjectMatches)
        return std::nullopt;

    const std::optional<Amount> amount = extractAmount(searchText, subjectKey);
    if (!amount && !(known && subjectMatches))
        return std::nullopt;
    return DetectedReceipt{
        .messageID = envelope.id,
        .vendor = known ? tableVendor.value() : resolveVendor(envelope),
        .amount = amount ? amount->value : Decimal(),
        .currency = amount ? amount->currency : u"CAD"_s,
        .date = envelope.date,
        .category = classifyCategory(subjectKey, bodyKey),
        .description = envelope.subject,
        .orderNumber = extractOrderNumber(searchText),
    };
}

std::optional<ReceiptDetector::Amount> ReceiptDetector::extractAmount(const QString &text,
                                                                      const QString &fallbackSubject) const
{
    if (std::optional<Amount> found = scanForAmount(text))
        return found;
    return scanForAmount(fallbackSubject);
}

std::optional<ReceiptDetector::Amount> ReceiptDetector::scanForAmount(const QString &text) const
{
    // The order of the patterns decides, not the place in the text: a CAD
    // amount anywhere beats an earlier USD one.
    for (const CurrencyPattern &row : labelledAmountPatterns()) {
        if (const std::optional<QString> capture = capturedBy(row.expression, text)) {
            if (const std::optional<Decimal> value = parseAmount(*capture))
                return Amount{*value, row.currency};
        }
    }
    if (const std::optional<QString> capture = capturedBy(bareDollarPattern(), text)) {
        if (const std::optional<Decimal> value = parseAmount(*capture))
            return Amount{*value, u"CAD"_s};
    }
    if (const std::optional<QString> capture = capturedBy(keywordAmountPattern(), text.toLower())) {
        if (const std::optional<Decimal> value = parseAmount(*capture))
            return Amount{*value, u"CAD"_s};
    }
    return std::nullopt;
}

std::optional<QString> ReceiptDetector::extractOrderNumber(const QString &text) const
{
    for (const QRegularExpression &pattern : orderNumberPatterns()) {
        if (std::optional<QString> capture = capturedBy(pattern, text))
            return capture;
    }
    return std::nullopt;
}

QString ReceiptDetector::classifyCategory(const QString &subject, const QString &body) const
{
    if (mentionsAny(subject, m_donationKeywords) || mentionsAny(body, m_donationKeywords))
        return u"donation"_s;
    if (mentionsAny(subject, m_subscriptionKeywords) || mentionsAny(body, m_subscriptionKeywords))
        return u"subscription"_s;
    return u"purchase"_s;
}

QString ReceiptDetector::resolveVendor(const MessageEnvelope &envelope) const
{
    if (envelope.fromName && !envelope.fromName->isEmpty())
        return *envelope.fromName;
    const QString domain = senderDomain(envelope.fromAddress);
    const QStringList pieces = domain.split(u'.', Qt::SkipEmptyParts);
    return pieces.isEmpty() ? domain : capitalised(pieces.first());
}

QByteArray ReceiptDetector::requestBody(const DetectedReceipt &receipt)
{
    // The keys in ascending order, as the endpoint has always received them.
    const std::pair<const char *, QString> members[] = {
        {"amount", receipt.amount.toString()},
        {"category", receipt.category},
        {"currency", receipt.currency},
        {"date", receipt.date.toUTC().toString(u"yyyy-MM-dd"_s)},
        {"description", receipt.description.value_or(QString())},
        {"orderNumber", receipt.orderNumber.value_or(QString())},
        {"source", u"orvane"_s},
        {"vendor", receipt.vendor},
    };
    QByteArray out = "{";
    for (const auto &[key, value] : members) {
        if (out.size() > 1)
            out.append(',');
        appendJsonString(out, QString::fromLatin1(key));
        out.append(':');
        appendJsonString(out, value);
    }
    out.append('}');
    return out;
}

orvane::Task<> ReceiptDetector::submitToCoinrill(DetectedReceipt receipt, QString endpointURL)
{
    const QUrl url(endpointURL, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "https"_L1 && scheme != "http"_L1)) {
        qCCritical(lcReceiptDetector(), "Invalid Coinrill endpoint URL: %s", qUtf8Printable(privateValue(endpointURL)));
        throw ReceiptDetectorError::invalidEndpoint(endpointURL);
    }
    if (!m_session) {
        using namespace std::chrono_literals;
        m_session = std::make_unique<net::EphemeralHTTPSession>(net::EphemeralHTTPSession::Timeouts{15s, 15s}, m_tls);
    }
    const QByteArray body = requestBody(receipt);
    QUrl target = url;
    bool posting = true;
    net::HTTPResponse response = co_await m_session->send("POST", submissionRequest(target), body);
    for (int hops = 0; hops < QNetworkRequest(target).maximumRedirectsAllowed(); ++hops) {
        const std::optional<Redirect> redirect = redirectOf(target, response);
        if (!redirect)
            break;
        target = redirect->target;
        posting = posting && !redirect->readOnly;
        response = posting ? co_await m_session->send("POST", submissionRequest(target), body)
                           : co_await m_session->get(submissionRequest(target));
    }
    if (!response.statusCode)
        throw ReceiptDetectorError::invalidResponse();
    if (*response.statusCode < 200 || *response.statusCode > 299)
        throw ReceiptDetectorError::serverError(*response.statusCode);
    qCInfo(lcReceiptDetector(), "Submitted receipt to Coinrill: %s %s %s", qUtf8Printable(privateValue(receipt.vendor)),
           qUtf8Printable(receipt.currency), qUtf8Printable(privateValue(receipt.amount.toString())));
}

} // namespace orvane
