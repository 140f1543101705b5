#pragma once

#include "OrvaneCore/Async/Task.h"

#include <QByteArray>
#include <QObject>
#include <QQuickAsyncImageProvider>

class QQmlEngine;
class QJSEngine;
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace orvane {

class SenderIconCache;

// The pictures of the row avatars, for "image://senderAvatar/<address>": the
// contact's picture when the contacts service has one for the address, else
// the logo of the address's domain (SenderIconCache). A request with neither
// fails, and the row keeps drawing its initials. The lookups run on the main
// thread and stop when the view drops the request (the row scrolled away).
// Without a cache, or once it is gone, no logo is looked up.
class SenderAvatarProvider final : public QQuickAsyncImageProvider {
public:
    explicit SenderAvatarProvider(std::shared_ptr<SenderIconCache> icons = {});

    static QString providerID() { return QStringLiteral("senderAvatar"); }
    // The contact picture of an address; until the contacts service provides
    // one, nobody has a picture.
    using ContactLookup = std::function<orvane::Task<std::optional<QByteArray>>(QString address)>;
    static void setContactLookup(ContactLookup lookup);

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

private:
    // Only the main thread's lookups hold the cache; Qt's reader thread
    // never keeps it alive.
    std::weak_ptr<SenderIconCache> m_icons;
};

// The avatars' helpers for QML. Created once per engine, it adds the
// provider to that engine first, over the logos of the engine's views'
// services, so a binding that reads `installed` before it asks for
// "image://senderAvatar/..." finds the provider there.
class AvatarImages : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool installed READ installed CONSTANT)

public:
    // Not default-constructible, so that QML makes it through create().
    explicit AvatarImages(QQmlEngine *engine);
    static AvatarImages *create(QQmlEngine *engine, QJSEngine *) { return new AvatarImages(engine); }
    bool installed() const { return true; }

    // The colour of an address's initials circle: one of eight, by the
    // address's hash (stable for the run of the program).
    Q_INVOKABLE static QString avatarColor(const QString &address);
    // The letter drawn on it: text::avatarInitial, for the rows in QML.
    Q_INVOKABLE static QString initial(const QString &text);
};

} // namespace orvane
