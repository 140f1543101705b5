/*
 * Checks an address against a list of allowed schemes and passes it to the installed opener
 * function. A text address is parsed first and then takes the same route as a URL. The opener sits
 * in a mutex-guarded slot, where a plain opener is wrapped as a reporting one, so a single kind is
 * stored.
 */
#include "OrvaneCore/Desktop/LinkHandler.h"

#include "OrvaneCore/Logging/Log.h"

#include <mutex>

namespace orvane::LinkHandler {

ORVANE_LOG_CATEGORY(lcLinkHandler, "LinkHandler")

namespace {
struct OpenerSlot {
    std::mutex lock;
    ReportingOpener opener;
};

OpenerSlot &openerSlot()
{
    static OpenerSlot instance;
    return instance;
}
} // namespace

QSet<QString> defaultAllowedSchemes()
{
    return {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto")};
}

const QSet<QString> &macOSSystemSettingsSchemes()
{
    static const QSet<QString> value{QStringLiteral("x-apple.systempreferences")};
    return value;
}

const QSet<QString> &fantasticalSchemes()
{
    static const QSet<QString> value{QStringLiteral("x-fantastical3")};
    return value;
}

const QSet<QString> &fileURLSchemes()
{
    static const QSet<QString> value{QStringLiteral("file")};
    return value;
}

bool openSafe(const QUrl &url, const QSet<QString> &allowedSchemes)
{
    if (!url.isValid())
        return false;
    // Entries of allowedSchemes must be lower-case: an entry "HTTPS" would match nothing.
    const QString scheme = url.scheme().toLower();
    if (scheme.isEmpty() || !allowedSchemes.contains(scheme))
        return false;
    ReportingOpener opener;
    {
        // Copied under the lock and called after it is released, so a slow opener blocks nobody
        // and one that calls setOpener() does not deadlock.
        std::lock_guard guard(openerSlot().lock);
        opener = openerSlot().opener;
    }
    if (!opener) {
        qCWarning(lcLinkHandler) << "No desktop link opener is installed; the address was not opened";
        return false;
    }
    return opener(url);
}

bool openSafe(const QString &address, const QSet<QString> &allowedSchemes)
{
    // Strict parsing rejects malformed text, such as a lone percent sign, that tolerant parsing
    // would repair.
    const QUrl url(address, QUrl::StrictMode);
    if (address.isEmpty() || !url.isValid())
        return false;
    return openSafe(url, allowedSchemes);
}

void setOpener(Opener opener)
{
    // An empty opener must not reach the wrapper below: the lambda around it would count as set,
    // pass the check in openSafe() and throw when called.
    if (!opener) {
        setReportingOpener(nullptr);
        return;
    }
    setReportingOpener([opener = std::move(opener)](const QUrl &url) {
        opener(url);
        return true;
    });
}

void setReportingOpener(ReportingOpener opener)
{
    std::lock_guard guard(openerSlot().lock);
    openerSlot().opener = std::move(opener);
}

QString encodedQueryValue(const QString &value)
{
    // The encoded bytes are plain ASCII, so Latin-1 loses nothing: "a&b=c" becomes "a%26b%3Dc".
    return QString::fromLatin1(value.toUtf8().toPercentEncoding());
}

} // namespace orvane::LinkHandler
