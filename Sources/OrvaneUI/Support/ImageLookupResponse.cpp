#include "OrvaneUI/Support/ImageLookupResponse.h"

#include "OrvaneCore/Async/Async.h"

#include <QCoreApplication>

#include <memory>
#include <mutex>

namespace orvane {

namespace {

// What the main-thread lookup and the response (living on the image reader's
// thread) share. The response clears `response` when it goes, under the lock.
struct LookupState {
    std::mutex mutex;
    QQuickImageResponse *response = nullptr;
    QImage image;
    CancellationToken token;
};

class LookupResponse final : public QQuickImageResponse {
public:
    explicit LookupResponse(std::shared_ptr<LookupState> state) : m_state(std::move(state))
    {
        m_state->response = this;
    }
    ~LookupResponse() override
    {
        std::lock_guard lock(m_state->mutex);
        m_state->response = nullptr;
    }
    QQuickTextureFactory *textureFactory() const override
    {
        std::lock_guard lock(m_state->mutex);
        return QQuickTextureFactory::textureFactoryForImage(m_state->image);
    }
    // Qt calls this on its image reader's thread, but the lookup and the
    // coroutine waiting on it live on the main thread, which the token's
    // callbacks would otherwise run off.
    void cancel() override
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [token = m_state->token] { token.cancel(); }, Qt::QueuedConnection);
    }

private:
    std::shared_ptr<LookupState> m_state;
};

orvane::Task<> run(std::shared_ptr<LookupState> state, ImageLookup lookup, QSize size)
{
    QImage image;
    try {
        image = co_await lookup(state->token);
    } catch (...) {
        // The services behind a lookup log their own failures.
    }
    if (!image.isNull() && size.isValid() && !size.isEmpty())
        image = image.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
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

QQuickImageResponse *startImageLookup(ImageLookup lookup, QSize requestedSize, QString context)
{
    auto state = std::make_shared<LookupState>();
    auto *response = new LookupResponse(state);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [state, lookup = std::move(lookup), requestedSize, context = std::move(context)] {
            orvane::detach(run(state, lookup, requestedSize), context);
        },
        Qt::QueuedConnection);
    return response;
}

} // namespace orvane
