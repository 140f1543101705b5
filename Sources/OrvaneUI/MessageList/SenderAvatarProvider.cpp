#include "OrvaneUI/MessageList/SenderAvatarProvider.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneUI/Support/SenderIconCache.h"

#include <QCoreApplication>
#include <QHash>
#include <QImage>
#include <QQmlEngine>
#include <QUrl>

#include <memory>
#include <mutex>

namespace orvane {

using namespace Qt::StringLiterals;

namespace {

SenderAvatarProvider::ContactLookup &contactLookup()
{
    static SenderAvatarProvider::ContactLookup lookup;
    return lookup;
}

// What the main-thread lookup and the response (living on the image reader's
// thread) share. The response clears `response` when it goes, under the lock.
struct AvatarState {
    std::mutex mutex;
    QQuickImageResponse *response = nullptr;
    QImage image;
    QString error;
    CancellationToken token;
};

class AvatarResponse final : public QQuickImageResponse {
public:
    explicit AvatarResponse(std::shared_ptr<AvatarState> state) : m_state(std::move(state))
    {
        m_state->response = this;
    }
    ~AvatarResponse() override
    {
        std::lock_guard lock(m_state->mutex);
        m_state->response = nullptr;
    }
    QQuickTextureFactory *textureFactory() const override
    {
        std::lock_guard lock(m_state->mutex);
        return QQuickTextureFactory::textureFactoryForImage(m_state->image);
    }
    QString errorString() const override
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->error;
    }
    // Qt calls this on its image reader's thread, but the lookup, its
    // network reply and the coroutine waiting on it live on the main thread,
    // which the token's callbacks would otherwise run off.
    void cancel() override
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [token = m_state->token] { token.cancel(); }, Qt::QueuedConnection);
    }

private:
    std::shared_ptr<AvatarState> m_state;
};

orvane::Task<> lookUp(std::shared_ptr<AvatarState> state, QString address, QSize size)
{
    QImage image;
    bool contactData = false;
    if (const SenderAvatarProvider::ContactLookup lookup = contactLookup()) {
        try {
            if (const std::optional<QByteArray> data = co_await lookup(address)) {
                // Present data wins even when it does not decode: the row
                // then shows its initials, not the logo.
                contactData = true;
                image.loadFromData(*data);
            }
        } catch (...) {
            // The contacts service logs its own failures.
        }
    }
    if (!contactData && !state->token.isCancelled()) {
        if (const std::optional<QImage> logo = co_await SenderIconCache::shared().senderIcon(address, state->token))
            image = *logo;
    }
    if (!image.isNull() && size.isValid() && !size.isEmpty())
        image = image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);

    // No picture is a transparent pixel, not a failed load: the row keeps
    // its initials without a warning per row.
    if (image.isNull()) {
        image = QImage(1, 1, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
    }
    std::lock_guard lock(state->mutex);
    state->image = image;
    if (state->response)
        Q_EMIT state->response->finished();
}

} // namespace

void SenderAvatarProvider::setContactLookup(ContactLookup lookup)
{
    contactLookup() = std::move(lookup);
}

QQuickImageResponse *SenderAvatarProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    auto state = std::make_shared<AvatarState>();
    auto *response = new AvatarResponse(state);
    const QString address = QUrl::fromPercentEncoding(id.toUtf8());
    // The caches and the network live on the main thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [state, address, requestedSize] {
            orvane::detach(lookUp(state, address, requestedSize), u"MessageList avatar"_s);
        },
        Qt::QueuedConnection);
    return response;
}

AvatarImages::AvatarImages(QQmlEngine *engine)
{
    if (engine && !engine->imageProvider(SenderAvatarProvider::providerID()))
        engine->addImageProvider(SenderAvatarProvider::providerID(), new SenderAvatarProvider);
}

QString AvatarImages::avatarColor(const QString &address)
{
    // blue, purple, green, orange, pink, teal, indigo, cyan
    static const char *palette[] = {"#007AFF", "#AF52DE", "#34C759", "#FF9500",
                                    "#FF2D55", "#30B0C7", "#5856D6", "#32ADE6"};
    const size_t hash = qHash(address, QHashSeed::globalSeed());
    return QString::fromLatin1(palette[hash % 8]);
}

QString AvatarImages::initial(const QString &text)
{
    if (text.isEmpty())
        return QString();
    // A character outside the basic plane is two code units.
    const int length = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
    return text.left(length).toUpper();
}

} // namespace orvane
