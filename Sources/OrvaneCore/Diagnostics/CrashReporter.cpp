/*
 * Turns an exception that ends the process into a JSON report on disk. The terminate handler
 * captures the stack and the current exception, renders type name, reason and frames as text, and
 * has writeReport() build the data and store it. An atomic flag admits one report per process,
 * failures while writing are swallowed, and the handler ends in abort(). Crashes by signal, such
 * as a segmentation fault, do not pass through here.
 */
#include "OrvaneCore/Diagnostics/CrashReporter.h"

#include "OrvaneCore/App/BuildProvenance.h"
#include "OrvaneCore/Diagnostics/LocalCrashDiagnostics.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Text/UserPerceivedText.h"
#include "OrvaneVersion.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>

#include <atomic>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <memory>
#include <typeinfo>

namespace orvane::CrashReporter {

namespace {

constexpr int kMaxFrames = 30;
constexpr qsizetype kMaxReasonCharacters = 500;

QString demangled(const char *name)
{
    if (!name)
        return QStringLiteral("unknown");
    int status = 0;
    // The demangler allocates its result with malloc, hence std::free. "St13runtime_error" becomes
    // "std::runtime_error"; a name it cannot read is kept raw.
    std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                         &std::free);
    return QString::fromUtf8(status == 0 && readable ? readable.get() : name);
}

std::optional<QString> reasonOf(const std::exception_ptr &error)
{
    // An exception_ptr can be inspected only by rethrowing it. Anything not derived from
    // std::exception has no reason text, and the report then says "unknown".
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &exception) {
        // OrvaneError's what() is its description().
        return QString::fromUtf8(exception.what());
    } catch (...) {
        return std::nullopt;
    }
}

QString operatingSystemVersion()
{
    return QSysInfo::prettyProductName() + QStringLiteral(" (") + QSysInfo::kernelType() + QLatin1Char(' ')
        + QSysInfo::kernelVersion() + QLatin1Char(')');
}

QStringList symbolsOf(void *const *frames, int count)
{
    QStringList lines;
    if (count <= 0)
        return lines;
    // The pointers and their strings share one allocated block, so a single free releases them
    // all. The result is null when memory runs out; the frames are then listed as bare hexadecimal
    // addresses.
    std::unique_ptr<char *, decltype(&std::free)> symbols(backtrace_symbols(frames, count), &std::free);
    for (int i = 0; i < count; ++i)
        lines << (symbols ? QString::fromLocal8Bit(symbols.get()[i])
                          : QStringLiteral("0x%1").arg(quintptr(frames[i]), 0, 16));
    return lines;
}

void writeReport(const QString &name, const std::optional<QString> &reason, const QStringList &callStack) noexcept
{
    try {
        const QByteArray data = reportData(name, reason, callStack);
        if (data.isEmpty())
            return;
        const std::optional<QString> folder = LocalCrashDiagnostics::diagnosticsDirectory();
        if (!folder)
            return;
        const qint64 seconds = QDateTime::currentSecsSinceEpoch();
        AppPaths::writeFileAtomically(*folder + QStringLiteral("/crash_%1.json").arg(seconds), data);
    } catch (...) {
        // Best effort: a process that is ending gets no second failure.
    }
}

[[noreturn]] void terminateHandler() noexcept
{
    // Where the exception was when nobody caught it. The first frame is this
    // handler itself.
    void *frames[kMaxFrames + 1];
    // One slot more than the report needs, because the handler's own frame is skipped below: up to
    // 31 frames captured, 30 passed on.
    const int count = backtrace(frames, kMaxFrames + 1);

    static std::atomic<bool> entered{false};
    // exchange() returns the earlier value, so the first entry alone writes. A second thread, or a
    // failure during the report that lands here again, goes straight to abort().
    if (!entered.exchange(true)) {
        // Null when std::terminate was reached without an exception, for example by destroying a
        // joinable std::thread; no report is written then.
        if (const std::exception_ptr error = std::current_exception()) {
            // The type can be null for an exception from another language's runtime, which
            // demangled() turns into "unknown".
            const std::type_info *type = abi::__cxa_current_exception_type();
            writeReport(demangled(type ? type->name() : nullptr), reasonOf(error),
                        symbolsOf(frames + 1, count - 1));
        }
    }
    std::abort();
}

} // namespace

void install()
{
    std::set_terminate(&terminateHandler);
}

QString sanitizedReason(const std::optional<QString> &reason)
{
    if (!reason)
        return QStringLiteral("unknown");
    QString text = *reason;
    // Redaction has to come before the cut: an address sliced at the limit might no longer match
    // the pattern, and its remainder would stay in the report. Addresses without a dotted domain
    // are left as they are.
    const QRegularExpression email(QStringLiteral("[A-Za-z0-9._%+\\-]+@[A-Za-z0-9.\\-]+\\.[A-Za-z]{2,}"));
    if (email.isValid())
        text.replace(email, QStringLiteral("<redacted-email>"));

    // Counted in user-perceived characters, so a cut never splits one.
    const QString kept = perceived::prefix(text, kMaxReasonCharacters);
    // A shorter result means something was cut. A reason of exactly 500 characters is kept whole
    // and gets no marker.
    if (kept.size() < text.size())
        return kept + QStringLiteral("\u2026 [truncated]");
    return text;
}

QString appVersionText(const std::optional<QString> &shortVersion, const std::optional<QString> &buildNumber)
{
    // A version "1.2" without a build number gives "1.2 (unknown)".
    return shortVersion.value_or(QStringLiteral("unknown")) + QStringLiteral(" (")
        + buildNumber.value_or(QStringLiteral("unknown")) + QLatin1Char(')');
}

QByteArray reportData(const QString &exceptionName, const std::optional<QString> &reason,
                      const QStringList &callStack)
{
    // The frame limit is applied again for direct callers; the terminate handler's list is already
    // within it. A shorter list is taken whole, and the frames become one string with a line break
    // between them.
    const QJsonObject report{
        {QStringLiteral("app_version"),
         appVersionText(QStringLiteral(ORVANE_VERSION), QString::number(BuildProvenance::buildNumber()))},
        {QStringLiteral("call_stack"), callStack.mid(0, kMaxFrames).join(u'\n')},
        {QStringLiteral("exception_name"), exceptionName},
        {QStringLiteral("exception_reason"), sanitizedReason(reason)},
        {QStringLiteral("macos_version"), operatingSystemVersion()},
        {QStringLiteral("timestamp"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
        {QStringLiteral("type"), QStringLiteral("uncaught_exception")},
    };
    // QJsonObject keeps its keys sorted.
    return QJsonDocument(report).toJson(QJsonDocument::Indented);
}

} // namespace orvane::CrashReporter
