#pragma once

#include <QImage>
#include <QObject>
#include <QQuickAsyncImageProvider>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace orvane {

class SenderIconCache;

// The pictures of the reading pane's sender avatar, for
// "image://messageHeaderAvatar/...":
// - "contact/<key>/<n>": the contact picture a pane published under its key
//   (the number only makes each new picture a new address);
// - "logo/<address>": the logo of the address's domain (SenderIconCache),
//   looked up on the main thread.
// Without a picture the answer is a transparent pixel, not a failure, and the
// header keeps its initial. Without a cache, or once it is gone, no logo is
// looked up.
class MessageHeaderAvatarProvider final : public QQuickAsyncImageProvider {
public:
    explicit MessageHeaderAvatarProvider(std::shared_ptr<SenderIconCache> icons = {});

    static QString providerID() { return QStringLiteral("messageHeaderAvatar"); }

    // A key of its own for each pane, and its picture under it.
    static QString newKey();
    static void publish(const QString &key, const QImage &image);
    static void withdraw(const QString &key);
    static std::optional<QImage> published(const QString &key);

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

private:
    // Held by the main thread's lookups only, never by Qt's reader thread.
    std::weak_ptr<SenderIconCache> m_icons;
};

// Puts the provider into each engine that shows a header, over the logos of
// the engine's views' services, before the first binding that asks it for a
// picture reads `installed`.
class MessageHeaderImages : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool installed READ installed CONSTANT)

public:
    explicit MessageHeaderImages(QQmlEngine *engine);
    static MessageHeaderImages *create(QQmlEngine *engine, QJSEngine *) { return new MessageHeaderImages(engine); }
    bool installed() const { return true; }
};

} // namespace orvane
