#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/OrvaneError.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace orvane {

// The cloud drives whose desktop applications keep a folder in sync on disk.
enum class CloudStorageProvider { iCloudDrive, googleDrive, dropbox, oneDrive };

namespace CloudStorageProviders {
const QList<CloudStorageProvider> &allCases();
// "icloud", "google_drive", "dropbox", "onedrive": the stored setting.
QString rawValue(CloudStorageProvider provider);
std::optional<CloudStorageProvider> fromRawValue(const QString &rawValue);
QString displayName(CloudStorageProvider provider);
QString iconName(CloudStorageProvider provider);
// The drive's folder under the home folder ($HOME), looked up afresh each
// time; nothing when it does not exist.
std::optional<QString> localPath(CloudStorageProvider provider);
} // namespace CloudStorageProviders

// One entry of a drive's folder.
struct CloudFile {
    CloudFile(QString name, QUrl url, qint64 size, bool isDirectory, std::optional<QDateTime> modifiedDate,
              CloudStorageProvider provider);

    QString id;
    QString name;
    QUrl url;
    qint64 size = 0;
    bool isDirectory = false;
    std::optional<QDateTime> modifiedDate;
    CloudStorageProvider provider;
};

class CloudStorageError : public OrvaneError {
public:
    enum Case { providerNotAvailable };
    explicit CloudStorageError(QString providerName) : m_providerName(std::move(providerName)) {}
    Case kind() const { return providerNotAvailable; }
    QString description() const override
    {
        return m_providerName + QStringLiteral(" is not available. Make sure the app is installed and signed in.");
    }

private:
    QString m_providerName;
};

// Lists, saves into and reveals the local folders of cloud drives; nothing
// here talks to a network service. Main thread; the listing and the save run
// on the pool. Every path stays inside the drive's folder, links followed.
class CloudStorageManager {
public:
    CloudStorageManager() = default;

    // In allCases order, those whose folder exists.
    QList<CloudStorageProvider> availableProviders() const;
    // The visible entries directly inside the folder, folders first, then by
    // name ignoring case. Empty when the folder is missing or lies outside
    // the drive.
    orvane::Task<QList<CloudFile>> browseFiles(CloudStorageProvider provider, QString relativePath = QString());
    // Writes a new file, never over an existing one or through a link:
    // "name (1).ext", "name (2).ext", ... when the name is taken. Throws
    // CloudStorageError without the drive, FileSystemError otherwise.
    orvane::Task<QUrl> saveAttachment(QByteArray data, QString filename, CloudStorageProvider provider,
                                      std::optional<QString> subdirectory = std::nullopt);
    struct ReadFile {
        QByteArray data;
        QString filename;
    };
    // Throws FileSystemError.
    ReadFile readFile(const QUrl &url) const;
    void openProviderFolder(CloudStorageProvider provider) const;

    // The last entry that could not be read during a listing; never cleared.
    const std::optional<QString> &lastError() const { return m_lastError; }

    // "<app name> Attachments".
    static QString defaultSubdirectory();

private:
    std::optional<QString> m_lastError;
};

} // namespace orvane
