#include "OrvaneUI/MessageDetail/MessageHeaderAvatars.h"

#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneUI/Support/ImageLookupResponse.h"
#include "OrvaneUI/Support/SenderIconCache.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QHash>
#include <QQmlEngine>
#include <QUrl>

#include <atomic>
#include <mutex>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

// Panes publish on the main thread; Qt's image reader reads on its own.
struct Published {
    std::mutex mutex;
    QHash<QString, QImage> images;
};

Published &store()
{
    static Published images;
    return images;
}

orvane::Task<QImage> logoOf(QString address, std::weak_ptr<SenderIconCache> icons, CancellationToken token)
{
    const std::shared_ptr<SenderIconCache> cache = icons.lock();
    if (!cache)
        co_return QImage();
    const std::optional<QImage> logo = co_await cache->senderIcon(address, token);
    co_return logo.value_or(QImage());
}

orvane::Task<QImage> ready(QImage image)
{
    co_return image;
}

} // namespace

MessageHeaderAvatarProvider::MessageHeaderAvatarProvider(std::shared_ptr<SenderIconCache> icons)
    : m_icons(std::move(icons))
{
}

QString MessageHeaderAvatarProvider::newKey()
{
    static std::atomic<quint64> next{0};
    return QString::number(++next);
}

void MessageHeaderAvatarProvider::publish(const QString &key, const QImage &image)
{
    std::lock_guard lock(store().mutex);
    store().images.insert(key, image);
}

void MessageHeaderAvatarProvider::withdraw(const QString &key)
{
    std::lock_guard lock(store().mutex);
    store().images.remove(key);
}

std::optional<QImage> MessageHeaderAvatarProvider::published(const QString &key)
{
    std::lock_guard lock(store().mutex);
    const auto found = store().images.constFind(key);
    if (found == store().images.cend())
        return std::nullopt;
    return *found;
}

QQuickImageResponse *MessageHeaderAvatarProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    const QString kind = id.section(u'/', 0, 0);
    if (kind == u"contact"_s) {
        const QImage image = published(id.section(u'/', 1, 1)).value_or(QImage());
        return startImageLookup([image](CancellationToken) { return ready(image); }, requestedSize,
                                u"MessageDetail header picture"_s);
    }
    const QString address = kind == u"logo"_s ? QUrl::fromPercentEncoding(id.section(u'/', 1).toUtf8()) : QString();
    return startImageLookup(
        [address, icons = m_icons](CancellationToken token) { return logoOf(address, icons, std::move(token)); },
        requestedSize, u"MessageDetail header logo"_s);
}

MessageHeaderImages::MessageHeaderImages(QQmlEngine *engine)
{
    if (engine && !engine->imageProvider(MessageHeaderAvatarProvider::providerID()))
        engine->addImageProvider(MessageHeaderAvatarProvider::providerID(),
                                 new MessageHeaderAvatarProvider(ViewServices::installedOn(*engine).senderIcons));
}

} // namespace orvane
