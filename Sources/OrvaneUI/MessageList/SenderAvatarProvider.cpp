/*
 * Answers requests for avatar pictures with a coroutine that asks the contact lookup first and the
 * logo cache second, and supplies the colour and letter for rows without a picture. The contact
 * lookup is one function shared by all providers, while each provider has its own weak pointer to
 * a cache. The singleton's constructor puts the provider on the engine, which has to happen before
 * a view asks for an avatar.
 */
#include "OrvaneUI/MessageList/SenderAvatarProvider.h"

#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Text/AvatarInitial.h"
#include "OrvaneUI/Support/ImageLookupResponse.h"
#include "OrvaneUI/Support/SenderIconCache.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QHash>
#include <QImage>
#include <QQmlEngine>
#include <QUrl>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

SenderAvatarProvider::ContactLookup &contactLookup()
{
    static SenderAvatarProvider::ContactLookup lookup;
    return lookup;
}

// The arguments are taken by value because the coroutine can outlive the call that starts it. A
// null image means that no picture was found.
orvane::Task<QImage> lookUp(QString address, std::weak_ptr<SenderIconCache> icons, CancellationToken token)
{
    QImage image;
    // Works on a copy, so that setting another lookup while this one is suspended does not destroy
    // the function in use.
    if (const SenderAvatarProvider::ContactLookup lookup = contactLookup()) {
        try {
            if (const std::optional<QByteArray> data = co_await lookup(address)) {
                // Present data wins even when it does not decode: the row
                // then shows its initials, not the logo.
                image.loadFromData(*data);
                co_return image;
            }
        } catch (...) {
            // The contacts service logs its own failures.
        }
    }
    // Locked only after the contact lookup's wait, so a cache that went away meanwhile is noticed;
    // the strong pointer then keeps it alive through the next wait.
    const std::shared_ptr<SenderIconCache> cache = icons.lock();
    if (token.isCancelled() || !cache)
        co_return image;
    const std::optional<QImage> logo = co_await cache->senderIcon(address, token);
    co_return logo.value_or(QImage());
}

} // namespace

SenderAvatarProvider::SenderAvatarProvider(std::shared_ptr<SenderIconCache> icons) : m_icons(std::move(icons)) {}

void SenderAvatarProvider::setContactLookup(ContactLookup lookup)
{
    contactLookup() = std::move(lookup);
}

QQuickImageResponse *SenderAvatarProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    const QString address = QUrl::fromPercentEncoding(id.toUtf8());
    return startImageLookup(
        [address, icons = m_icons](CancellationToken token) { return lookUp(address, icons, std::move(token)); },
        requestedSize, u"MessageList avatar"_s);
}

AvatarImages::AvatarImages(QQmlEngine *engine)
{
    // The engine takes ownership of the provider. The check keeps one that is already registered
    // from being replaced.
    if (engine && !engine->imageProvider(SenderAvatarProvider::providerID()))
        engine->addImageProvider(SenderAvatarProvider::providerID(),
                                 new SenderAvatarProvider(ViewServices::installedOn(*engine).senderIcons));
}

QString AvatarImages::avatarColor(const QString &address)
{
    // blue, purple, green, orange, pink, teal, indigo, cyan
    static const char *palette[] = {"#007AFF", "#AF52DE", "#34C759", "#FF9500",
                                    "#FF2D55", "#30B0C7", "#5856D6", "#32ADE6"};
    // The remainder picks the slot: a hash of 10 gives 2, the green. The divisor has to equal the
    // palette's length.
    const size_t hash = qHash(address, QHashSeed::globalSeed());
    return QString::fromLatin1(palette[hash % 8]);
}

QString AvatarImages::initial(const QString &text)
{
    return text::avatarInitial(text);
}

} // namespace orvane
