#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QUrl>

#include <optional>

namespace orvane::ui {

// One file attached to a message being written, keyed by `id` in the compose
// window's list. An inline image is referred to from the HTML body as
// "cid:" + contentID.
struct ComposeAttachment {
    QString id;
    QString fileName;
    QUrl fileURL;
    qint64 sizeBytes = 0;
    QString mimeType;
    // When absent, the content is read from fileURL at sending time.
    std::optional<QByteArray> data;
    bool isInline = false;
    std::optional<QString> contentID;

    // A pasted PNG held in memory, as the editor inserted it under `contentID`.
    static ComposeAttachment inlinePNG(const QString &contentID, const QByteArray &png);
};

} // namespace orvane::ui

Q_DECLARE_METATYPE(orvane::ui::ComposeAttachment)
