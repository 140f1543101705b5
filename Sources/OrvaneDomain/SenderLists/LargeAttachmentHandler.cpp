/*
 * Sorts attachment sizes into attach, upload or refuse by two fixed limits, and answers an upload
 * request with a log line and an error.
 */
#include "OrvaneDomain/SenderLists/LargeAttachmentHandler.h"

#include "OrvaneCore/Logging/Log.h"

#include <QFileInfo>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

ORVANE_LOG_CATEGORY(lcLargeAttachments, "LargeAttachmentHandler")

} // namespace

const QLoggingCategory &LargeAttachmentHandler::logger()
{
    return lcLargeAttachments();
}

QString LargeAttachmentHandler::CloudUploadError::description() const
{
    switch (m_kind) {
    case Kind::fileTooLarge:
        // Whole mebibytes, rounded down: 5368709121 bytes, one over the cloud limit, reads as
        // 5120MB.
        return u"File too large ("_s + QString::number(m_size / 1048576) + u"MB). Maximum is 5GB."_s;
    case Kind::uploadFailed:
        return u"Upload failed: "_s + m_message;
    case Kind::notConfigured:
        break;
    }
    return u"Cloud storage not configured. Set up in Settings → Integrations."_s;
}

LargeAttachmentHandler::AttachmentStrategy LargeAttachmentHandler::strategy(qint64 size)
{
    // Smallest limit first, so the later test sees only larger sizes: 26214400 is attached,
    // 26214401 needs the upload.
    if (size <= providerLimit)
        return {AttachmentStrategy::Kind::inlineAttachment, {}};
    if (size <= cloudLimit)
        return {AttachmentStrategy::Kind::requiresCloudUpload, {}};
    return {AttachmentStrategy::Kind::tooLarge, {}};
}

QList<qsizetype> LargeAttachmentHandler::oversizedAttachments(const QList<qint64> &fileSizes)
{
    QList<qsizetype> positions;
    for (qsizetype i = 0; i < fileSizes.size(); ++i) {
        if (fileSizes.at(i) > providerLimit)
            positions.append(i);
    }
    return positions;
}

orvane::Task<QUrl> LargeAttachmentHandler::uploadToCloud(QUrl fileURL)
{
    // Whatever cannot be read counts as empty; the refusal is the same.
    const QFileInfo file(fileURL.toLocalFile());
    const qint64 size = file.exists() ? file.size() : 0;
    qCInfo(lcLargeAttachments, "Cloud upload not yet implemented — requested: %s (%lldKB)",
           qUtf8Printable(privateValue(fileURL.fileName())), qlonglong(size / 1024));
    throw CloudUploadError::notConfigured();
    // Never reached, but a co_return makes this a coroutine; without it the throw would leave the
    // call itself instead of arriving through the Task.
    co_return QUrl();
}

} // namespace orvane
