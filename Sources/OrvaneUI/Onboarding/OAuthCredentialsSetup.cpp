/*
 * Creates the OAuth client configuration from a template when there is none, then hands it to the
 * link handler to open. Creation goes through two helpers that return no value on success and the
 * system's error text on failure, so their results chain: the file is attempted only once the
 * folder is there. A failure is logged and kept as the banner's message until a later attempt
 * succeeds. The guide flag and that message share one change signal.
 */
#include "OrvaneUI/Onboarding/OAuthCredentialsSetup.h"

#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Providers/ProviderCredentials.h"
#include "OrvaneCore/Logging/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

using namespace Qt::StringLiterals;

ORVANE_LOG_CATEGORY(lcOAuthBanner, "OAuthCredentialsSetupBanner")

namespace {

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Creates the folder with mode 0700 unless a folder is there already.
std::optional<QString> ensureFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // Creating first and looking only after a failure leaves no gap between a check and the
    // creation. Parents are not made: a missing home folder is reported as an error.
    if (::mkdir(native.constData(), 0700) == 0)
        return std::nullopt;
    // Saved at once, because the stat below may overwrite errno.
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && ::stat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode))
        return std::nullopt;
    // The name is taken but no folder was found there, so the message says "not a directory"
    // instead of "file exists".
    return systemError(error == EEXIST ? ENOTDIR : error);
}

// Writes `content` to a fresh 0600 file beside `path`, then links it in
// place; EEXIST when a file appeared at `path` in the meantime.
std::optional<QString> writeNewFile(const QString &path, const QByteArray &content)
{
    // Lies in the target's own folder because a hard link cannot cross file systems. mkstemp
    // overwrites the six X in place, so the buffer must be writable.
    QByteArray temporary = QFile::encodeName(path + u".XXXXXX"_s);
    const int fd = ::mkstemp(temporary.data()); // mode 0600
    if (fd < 0)
        return systemError(errno);
    // The code comes in by value, so closing and unlinking cannot alter the error that is
    // reported.
    auto fail = [&](int code) {
        ::close(fd);
        ::unlink(temporary.constData());
        return std::optional<QString>(systemError(code));
    };
    qsizetype written = 0;
    // One write may take only part of the bytes: if 100 of 250 go out, the next call sends 150
    // from offset 100. A call interrupted by a signal is repeated.
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + written, size_t(content.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        written += n;
    }
    // Flushed before the final name exists, so that name does not appear on content that is still
    // being written.
    if (::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0)
        return fail(errno);
    ::close(fd);
    const QByteArray target = QFile::encodeName(path);
    // link fails with EEXIST when the name is taken, where rename would replace the file. Its
    // errno is saved before unlink can change it.
    const int linked = ::link(temporary.constData(), target.constData());
    const int error = errno;
    ::unlink(temporary.constData());
    if (linked != 0)
        return systemError(error);
    return std::nullopt;
}

} // namespace

OAuthCredentialsSetup::OAuthCredentialsSetup(QString homeFolder, QObject *parent)
    : QObject(parent), m_homeFolder(std::move(homeFolder))
{
}

QByteArray OAuthCredentialsSetup::configTemplate()
{
    return QByteArrayLiteral("{\n"
                             "    \"gmail\": {\n"
                             "        \"client_id\": \"YOUR_GOOGLE_CLIENT_ID.apps.googleusercontent.com\"\n"
                             "    },\n"
                             "    \"graph\": {\n"
                             "        \"client_id\": \"YOUR_AZURE_APP_CLIENT_ID\",\n"
                             "        \"tenant_id\": \"common\"\n"
                             "    }\n"
                             "}");
}

QString OAuthCredentialsSetup::configFolderPath() const
{
    return QDir(m_homeFolder).filePath(u".orvane"_s);
}

QString OAuthCredentialsSetup::configFilePath() const
{
    return QDir(configFolderPath()).filePath(u"oauth-clients.json"_s);
}

void OAuthCredentialsSetup::setShowingSetupGuide(bool showing)
{
    if (showing == m_showingSetupGuide)
        return;
    m_showingSetupGuide = showing;
    Q_EMIT changed();
}

bool OAuthCredentialsSetup::createConfigFile()
{
    std::optional<QString> failure = ensureFolder(configFolderPath());
    if (!failure && !QFileInfo::exists(configFilePath())) {
        failure = writeNewFile(configFilePath(), configTemplate());
        // Someone else's file arrived first: it is opened as it is.
        if (failure && QFileInfo(configFilePath()).isFile())
            failure.reset();
    }
    if (failure) {
        qCCritical(lcOAuthBanner).noquote()
            << u"Unhandled error in OAuthCredentialsSetupBanner: %1"_s.arg(privateValue(*failure));
        m_configError = u"Failed to create config file: "_s + *failure;
        Q_EMIT changed();
        return false;
    }
    // Signals only when there was a message to clear, so repeated successes stay silent.
    if (m_configError) {
        m_configError.reset();
        Q_EMIT changed();
    }
    LinkHandler::openSafe(QUrl::fromLocalFile(configFilePath()), LinkHandler::fileURLSchemes());
    return true;
}

QString OAuthCredentialsSetup::setupInstructions()
{
    return ProviderCredentials::setupInstructions();
}

} // namespace orvane
