#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Foundation/OrvaneError.h"

#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QUrl>

namespace orvane {

// How a file of a given size can travel with an outgoing message: attached,
// uploaded to cloud storage first, or not at all. No cloud storage is
// connected yet: an upload is logged and refused. Nothing sends through it
// yet. Main thread only.
class LargeAttachmentHandler final : public QObject {
    Q_OBJECT

public:
    // The largest file attached directly (25 MiB) and the largest that may
    // go through a cloud upload (5 GiB), bounds included.
    static constexpr qint64 providerLimit = 26214400;
    static constexpr qint64 cloudLimit = 5368709120;

    struct AttachmentStrategy {
        // `inlineAttachment` is attaching the file to the message.
        enum class Kind { inlineAttachment, requiresCloudUpload, cloudLink, tooLarge };
        Kind kind = Kind::inlineAttachment;
        // Where the file is, for cloudLink only.
        QUrl link;

        bool operator==(const AttachmentStrategy &) const = default;
    };

    class CloudUploadError : public OrvaneError {
    public:
        enum class Kind { fileTooLarge, uploadFailed, notConfigured };

        static CloudUploadError fileTooLarge(qint64 size) { return {Kind::fileTooLarge, size, {}}; }
        static CloudUploadError uploadFailed(QString message) { return {Kind::uploadFailed, 0, std::move(message)}; }
        static CloudUploadError notConfigured() { return {Kind::notConfigured, 0, {}}; }

        Kind kind() const { return m_kind; }
        QString description() const override;
        QString domain() const override { return QStringLiteral("OrvaneDomain.CloudUploadError"); }
        int code() const override { return int(m_kind); }

    private:
        CloudUploadError(Kind kind, qint64 size, QString message)
            : m_kind(kind), m_size(size), m_message(std::move(message))
        {
        }
        Kind m_kind;
        qint64 m_size;
        QString m_message;
    };

    static const QLoggingCategory &logger();

    explicit LargeAttachmentHandler(QObject *parent = nullptr) : QObject(parent) {}

    static AttachmentStrategy strategy(qint64 size);
    // The positions, ascending, of the sizes over the provider limit.
    static QList<qsizetype> oversizedAttachments(const QList<qint64> &fileSizes);
    // Always throws CloudUploadError::notConfigured for now.
    orvane::Task<QUrl> uploadToCloud(QUrl fileURL);
};

} // namespace orvane
