#pragma once

#include "OrvaneData/Records/RecordColumns.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace orvane {

struct Message;

// The state of a local copy of an attachment's bytes.
enum class DownloadState { notDownloaded, downloading, downloaded, failed };

template<>
struct EnumText<DownloadState> {
    static constexpr std::pair<DownloadState, std::string_view> cases[] = {
        {DownloadState::notDownloaded, "not_downloaded"},
        {DownloadState::downloading, "downloading"},
        {DownloadState::downloaded, "downloaded"},
        {DownloadState::failed, "failed"},
    };
};

// One file part of a stored message: name, type and size, where its bytes can
// be fetched from and whether a local copy exists. The bytes themselves live
// in the attachment cache, keyed by `id`, which is unique per message row (a
// fresh UUID); the part's Content-ID stays in `contentID`. One row of
// "attachments"; messageID, filename and mimeType have no default.
struct Attachment {
    QString id = newRecordID();
    QString messageID;
    QString filename;
    QString mimeType;
    qint64 size = 0;
    std::optional<QString> localPath;
    DownloadState downloadState = DownloadState::notDownloaded;
    std::optional<QString> contentID;
    bool isInline = false;
    // The part's body-section number ("1.2"), needed to download from IMAP.
    std::optional<QString> remotePartID;
    // As the mail engine reported it; a download treats absent as "7bit".
    std::optional<QString> transferEncoding;
    QDateTime createdAt = RecordClock::now();
    QDateTime updatedAt = RecordClock::now();

    enum class Columns {
        id, messageID, filename, mimeType, size, localPath, downloadState, contentID, isInline, remotePartID,
        transferEncoding, createdAt, updatedAt,
    };

    static const RecordTable<Attachment> &table();
    static QString tableName() { return table().name; }
    // "messageID" -> messages; deleting a message deletes its attachments.
    static const ForeignKey &messageForeignKey();

    Attachment updatingTimestamp() const;

    // The message this attachment belongs to.
    RecordRequest<Message> message() const;
};

} // namespace orvane
