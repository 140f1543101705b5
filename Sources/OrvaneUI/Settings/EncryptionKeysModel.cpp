#include "OrvaneUI/Settings/EncryptionKeysModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneDomain/Security/EncryptionManager.h"

#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <QVariantMap>


#include <memory>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

ORVANE_LOG_CATEGORY(lcPrivacyTab, "PrivacySettingsTab")

struct RunResult {
    bool started = false;
    int exitCode = -1;
    QString error;
};

// Runs the program to its end without holding up the loop.
orvane::Task<RunResult> runProcess(QString program, QStringList arguments)
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    // Nothing is read from gpg; its chatter goes nowhere.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->setStandardInputFile(QProcess::nullDevice());
    RunResult result;
    // Starting is only the fork and exec; a program that is not there fails
    // at once here, where an awaited start would wait out its time-out.
    process->start(QIODevice::ReadOnly);
    result.started = process->waitForStarted();
    if (!result.started) {
        result.error = process->errorString();
        co_return result;
    }
    co_await processEnded(*process);
    result.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    co_return result;
}

QString localPath(const QUrl &file)
{
    return file.isLocalFile() ? file.toLocalFile() : file.toString();
}

} // namespace

EncryptionKeysModel::EncryptionKeysModel(QObject *parent) : QObject(parent) {}

EncryptionKeysModel::~EncryptionKeysModel() = default;

const QLoggingCategory &EncryptionKeysModel::logger()
{
    return lcPrivacyTab();
}

bool EncryptionKeysModel::gpgInstalled() const
{
    return m_encryption && m_encryption->isGPGInstalled();
}

// None without the manager: the run then fails to start and says so.
QString EncryptionKeysModel::gpgProgram() const
{
    return m_encryption ? m_encryption->gpgPath() : QString();
}

QString EncryptionKeysModel::shortFingerprint(const QString &fingerprint)
{
    return fingerprint.right(16);
}

QString EncryptionKeysModel::proposedFileName(const QString &email)
{
    return QString(email).replace(u'@', u"_at_"_s) + u".asc"_s;
}

QVariantList EncryptionKeysModel::keyRows() const
{
    QVariantList rows;
    for (const PGPKey &key : m_pgpKeys) {
        rows.append(QVariantMap{{u"id"_s, key.id},
                                {u"email"_s, key.email},
                                {u"fingerprint"_s, key.fingerprint},
                                {u"shortFingerprint"_s, shortFingerprint(key.fingerprint)},
                                {u"expired"_s, key.isExpired()},
                                {u"fileName"_s, proposedFileName(key.email)}});
    }
    return rows;
}

QVariantList EncryptionKeysModel::certificateRows() const
{
    QVariantList rows;
    for (const SMIMECertificate &certificate : m_certificates)
        rows.append(QVariantMap{{u"email"_s, certificate.email}, {u"commonName"_s, certificate.commonName}});
    return rows;
}

void EncryptionKeysModel::setImportError(std::optional<QString> text)
{
    if (text == m_importError)
        return;
    m_importError = std::move(text);
    Q_EMIT importErrorChanged();
}

orvane::Task<> EncryptionKeysModel::loadEncryptionKeys()
{
    QPointer<EncryptionKeysModel> self(this);
    EncryptionManager *manager = m_encryption;
    if (!manager)
        co_return;
    ++m_loads;
    Q_EMIT loadingChanged();
    QList<PGPKey> keys = co_await manager->listPGPKeys();
    if (!self)
        co_return;
    m_pgpKeys = std::move(keys);
    Q_EMIT keysChanged();
    QList<SMIMECertificate> certificates = co_await manager->listSMIMECertificates();
    if (!self)
        co_return;
    m_certificates = std::move(certificates);
    --m_loads;
    Q_EMIT keysChanged();
    Q_EMIT loadingChanged();
}

orvane::Task<> EncryptionKeysModel::importKey(QString filePath)
{
    QPointer<EncryptionKeysModel> self(this);
    // An absolute path begins with "/", so gpg never reads it as an option.
    const QString path = QFileInfo(filePath).absoluteFilePath();
    const RunResult result = co_await runProcess(gpgProgram(), {u"--import"_s, path});
    if (!self)
        co_return;
    if (!result.started) {
        qCCritical(lcPrivacyTab, "Unhandled error in PrivacySettingsTab: %s",
                   qUtf8Printable(privateValue(result.error)));
        setImportError(u"Import failed: "_s + result.error);
    } else if (result.exitCode == 0) {
        co_await loadEncryptionKeys();
        if (!self)
            co_return;
        setImportError(std::nullopt);
    } else {
        setImportError(u"GPG import failed (exit code %1)"_s.arg(result.exitCode));
    }
    Q_EMIT processFinished();
}

orvane::Task<> EncryptionKeysModel::exportPublicKey(QString fingerprint, QString filePath)
{
    QPointer<EncryptionKeysModel> self(this);
    // The key by its fingerprint, after "--": an address from imported key
    // data could pass for an option, and gpg matches an address as a
    // substring of other user IDs. "--batch --yes" replaces a file the
    // dialog has already confirmed, where gpg would ask on a terminal.
    static const QRegularExpression hex(u"^[0-9A-Fa-f]{16,64}$"_s);
    if (!hex.match(fingerprint).hasMatch()) {
        qCCritical(lcPrivacyTab, "GPG export refused: the key has no hexadecimal fingerprint");
        setImportError(u"Export failed: the key has no valid fingerprint"_s);
        Q_EMIT processFinished();
        co_return;
    }
    const QString path = QFileInfo(filePath).absoluteFilePath();
    const RunResult result =
        co_await runProcess(gpgProgram(),
                            {u"--batch"_s, u"--yes"_s, u"--export"_s, u"--armor"_s, u"--output"_s, path, u"--"_s,
                             fingerprint});
    if (!self)
        co_return;
    if (!result.started) {
        qCCritical(lcPrivacyTab, "Failed to launch GPG export: %s",
                   qUtf8Printable(privateValue(result.error)));
        setImportError(u"Export failed: "_s + result.error);
    } else if (result.exitCode != 0) {
        setImportError(u"GPG export failed (exit code %1)"_s.arg(result.exitCode));
    } else if (m_importError && m_importError->startsWith(u"GPG export failed"_s)) {
        // A later export that works takes back the line of one that did not.
        setImportError(std::nullopt);
    }
    Q_EMIT processFinished();
}

void EncryptionKeysModel::reload()
{
    orvane::detach(loadEncryptionKeys(), u"EncryptionKeysModel.loadEncryptionKeys"_s);
}

void EncryptionKeysModel::importFile(const QUrl &file)
{
    orvane::detach(importKey(localPath(file)), u"EncryptionKeysModel.importKey"_s);
}

void EncryptionKeysModel::exportFile(const QString &fingerprint, const QUrl &file)
{
    orvane::detach(exportPublicKey(fingerprint, localPath(file)), u"EncryptionKeysModel.exportPublicKey"_s);
}

} // namespace orvane
