// The Advanced tab's encrypted backups: the two passphrase sheets, the
// export to a file and the restore around a suspended program.

#include "OrvaneUI/Settings/AdvancedSettingsModel.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneDomain/App/StatusBoard.h"
#include "OrvaneDomain/Backup/EncryptedBackupService.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

// The service may report from its pool: each step is applied on the
// model's thread, in the order the updates arrive there, while the
// operation still runs.
EncryptedBackupService::Progress progressRelay(QPointer<AdvancedSettingsModel> model)
{
    return [model](const BackupProgressUpdate &update) {
        if (!model)
            return;
        QMetaObject::invokeMethod(
            model.data(),
            [model, update] {
                if (model && model->backupIsWorking())
                    model->applyBackupProgress(update.fractionCompleted, update.message);
            },
            Qt::QueuedConnection);
    };
}

} // namespace

QString AdvancedSettingsModel::backupStatusMessage() const
{
    return m_services.statusBoard ? m_services.statusBoard->backupStatusMessage().value_or(QString()) : QString();
}

QString AdvancedSettingsModel::transientError() const
{
    const std::optional<QString> shown =
        m_services.statusBoard ? m_services.statusBoard->transientError() : std::nullopt;
    return shown && *shown == m_ownError ? *shown : QString();
}

void AdvancedSettingsModel::setBackupPassphrase(const QString &text)
{
    if (text == m_backupPassphrase)
        return;
    m_backupPassphrase = text;
    Q_EMIT sheetsChanged();
}

void AdvancedSettingsModel::setBackupPassphraseConfirmation(const QString &text)
{
    if (text == m_backupPassphraseConfirmation)
        return;
    m_backupPassphraseConfirmation = text;
    Q_EMIT sheetsChanged();
}

QString AdvancedSettingsModel::proposedBackupFileName() const
{
    return AppConstants::appShortName().toLower() + u"-backup.orvane-backup"_s;
}

void AdvancedSettingsModel::openBackupExportSheet()
{
    m_backupPassphrase.clear();
    m_backupPassphraseConfirmation.clear();
    clearSheetError();
    m_showBackupExportSheet = true;
    Q_EMIT sheetsChanged();
}

void AdvancedSettingsModel::openBackupImportSheet()
{
    m_backupPassphrase.clear();
    m_backupPassphraseConfirmation.clear();
    clearSheetError();
    m_showBackupImportSheet = true;
    Q_EMIT sheetsChanged();
}

// A sheet opens with empty fields: a refusal of its last opening would
// speak of passphrases not typed yet.
void AdvancedSettingsModel::clearSheetError()
{
    if (m_services.statusBoard)
        m_services.statusBoard->setTransientError(std::nullopt);
}

void AdvancedSettingsModel::closeBackupSheets()
{
    // The sheet calls back here when it has closed: a second, unchanged
    // notification would re-enter its visibility binding.
    if (!m_showBackupExportSheet && !m_showBackupImportSheet)
        return;
    m_showBackupExportSheet = false;
    m_showBackupImportSheet = false;
    Q_EMIT sheetsChanged();
}

void AdvancedSettingsModel::setBackupProgress(double value, std::optional<QString> message)
{
    m_backupProgressValue = value;
    m_backupProgressMessage = std::move(message);
    Q_EMIT backupChanged();
}

void AdvancedSettingsModel::applyBackupProgress(double value, const QString &message)
{
    setBackupProgress(value, message);
}

void AdvancedSettingsModel::setBackupWorking(bool working)
{
    m_backupIsWorking = working;
    Q_EMIT backupChanged();
}

bool AdvancedSettingsModel::checkBackupExportPassphrases()
{
    // Exactly as typed: nothing is trimmed, and there is no length rule.
    if (m_backupPassphrase.isEmpty()) {
        setTransientError(u"A passphrase is required."_s);
        return false;
    }
    if (m_backupPassphrase != m_backupPassphraseConfirmation) {
        setTransientError(u"Passphrases do not match."_s);
        return false;
    }
    return true;
}

bool AdvancedSettingsModel::checkBackupImportPassphrase()
{
    if (m_backupPassphrase.isEmpty()) {
        setTransientError(u"A passphrase is required."_s);
        return false;
    }
    return true;
}

void AdvancedSettingsModel::beginBackup(const QString &firstStep)
{
    closeBackupSheets();
    m_backupIsWorking = true;
    setBackupProgress(0, firstStep);
}

void AdvancedSettingsModel::exportEncryptedBackup(const QUrl &destination)
{
    if (m_backupIsWorking || destination.isEmpty() || !checkBackupExportPassphrases())
        return;
    beginBackup(u"Preparing backup"_s);
    // The restore's dialog lists only files of the archive's extension, which
    // the save dialog does not add (Qt's default suffix skips any path with a
    // dot, in a folder's name too): a name chosen without it gets it here.
    QString path = filePath(destination);
    const QString extension = u".orvane-backup"_s;
    if (!path.endsWith(extension, Qt::CaseInsensitive))
        path += extension;
    orvane::detach(runBackupExport(path), u"AdvancedSettingsModel.runBackupExport"_s);
}

void AdvancedSettingsModel::importEncryptedBackup(const QUrl &source)
{
    if (m_backupIsWorking || source.isEmpty() || !checkBackupImportPassphrase())
        return;
    beginBackup(u"Preparing restore"_s);
    orvane::detach(runBackupImport(filePath(source)), u"AdvancedSettingsModel.runBackupImport"_s);
}

orvane::Task<> AdvancedSettingsModel::runBackupExport(QString destination)
{
    QPointer<AdvancedSettingsModel> self(this);
    const QPointer<StatusBoard> board = m_services.statusBoard;
    EncryptedBackupService *backups = m_services.backups;
    const QString passphrase = m_backupPassphrase;
    auto progress = progressRelay(self);
    std::optional<QString> failure;
    try {
        if (!backups)
            throw GenericError(u"The application state is gone."_s);
        // Streamed to a 0600 file beside the destination and renamed into
        // place, so a large mailbox never sits whole in memory.
        co_await backups->exportArchiveToFile(passphrase, destination, progress);
    } catch (...) {
        failure = errorDescription(std::current_exception());
    }
    if (failure) {
        qCCritical(logger(), "Unhandled error in AdvancedSettingsTab: %s", qUtf8Printable(*failure));
        showFailure(self, board, *failure);
    } else if (board) {
        board->setBackupStatusMessage(u"Encrypted backup exported to "_s + QFileInfo(destination).fileName() + u"."_s);
    }
    if (!self)
        co_return;
    if (failure)
        setBackupProgress(m_backupProgressValue, u"Backup export failed."_s);
    else
        setBackupProgress(1.0, u"Encrypted backup exported."_s);
    setBackupWorking(false);
    Q_EMIT operationFinished();
}

orvane::Task<> AdvancedSettingsModel::runBackupImport(QString source)
{
    QPointer<AdvancedSettingsModel> self(this);
    // The status board is the state's own: it lives exactly as long as the
    // state that suspends and resumes.
    const QPointer<StatusBoard> board = m_services.statusBoard;
    const auto suspend = m_services.suspendForRestore;
    const auto resume = m_services.resumeAfterRestore;
    EncryptedBackupService *backups = m_services.backups;
    const QString passphrase = m_backupPassphrase;
    auto progress = progressRelay(self);
    auto report = [self, board](const QString &description) {
        qCCritical(logger(), "Unhandled error in AdvancedSettingsTab: %s", qUtf8Printable(description));
        showFailure(self, board, description);
    };

    bool restored = false;
    std::optional<QString> failure;
    bool suspended = false;
    // A resumption says "restored" whatever came before it; after a failed
    // restore the line keeps the last real outcome instead.
    const std::optional<QString> previousStatus = board ? board->backupStatusMessage() : std::nullopt;
    try {
        // An archive that cannot be read fails before the program stops.
        if (QFile probe(source); !probe.open(QIODevice::ReadOnly))
            throw FileSystemError(source, probe.errorString());
        if (!board || !suspend || !resume || !backups)
            throw GenericError(u"The application state is gone."_s);
        co_await suspend();
        suspended = true;
        co_await backups->importArchiveFromFile(source, passphrase, progress);
        if (!board)
            co_return;
        co_await resume();
        restored = true;
    } catch (...) {
        failure = errorDescription(std::current_exception());
    }
    if (failure) {
        report(*failure);
        // The program was stopped: it runs again on whatever data it now
        // has, with one more try at resuming and never a third.
        if (suspended && board) {
            try {
                co_await resume();
                if (board)
                    board->setBackupStatusMessage(previousStatus);
            } catch (...) {
                const QString description = errorDescription(std::current_exception());
                qCCritical(logger(), "Resume after backup restore failed: %s", qUtf8Printable(description));
                showFailure(self, board, description);
            }
        }
    }
    if (!self)
        co_return;
    if (restored) {
        setBackupProgress(1.0, u"Encrypted backup restored."_s);
        refreshInfo();
        storedValuesChanged();
        Q_EMIT settingsRestored();
    } else {
        setBackupProgress(m_backupProgressValue, u"Backup restore failed."_s);
    }
    setBackupWorking(false);
    Q_EMIT operationFinished();
}

} // namespace orvane
