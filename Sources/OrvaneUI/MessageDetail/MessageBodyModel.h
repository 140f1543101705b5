#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneData/Records/Message.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvane {

class MessageDetailViewModel;

// The reading pane's body: the HTML it renders and the plain text the
// actions take, the on-demand fetch of a body not yet stored with its error
// and Retry, and the remote-image decision with its two actions. A fetch
// that a newer selection or Retry overtook writes nothing more.
class MessageBodyModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A part of MessageDetailViewModel")

    // The message's plain body text (its preview while none is stored).
    Q_PROPERTY(QString bodyText READ currentMessageBodyText NOTIFY messageChanged)
    Q_PROPERTY(QString bodyHTML READ bodyHTML NOTIFY bodyHTMLChanged)
    Q_PROPERTY(bool isLoadingBody READ isLoadingBody NOTIFY bodyStateChanged)
    // From a new selection until its message's body is set: meanwhile the
    // body held is the message before's, which the pane must not show.
    Q_PROPERTY(bool isAwaitingBody READ isAwaitingBody NOTIFY awaitingBodyChanged)
    Q_PROPERTY(QString bodyLoadError READ bodyLoadErrorText NOTIFY bodyStateChanged)
    Q_PROPERTY(bool showBodyLoadError READ showBodyLoadError NOTIFY bodyStateChanged)
    Q_PROPERTY(bool hasReadReceiptRequest READ hasReadReceiptRequest NOTIFY bodyHTMLChanged)
    Q_PROPERTY(QString hoveredLinkURL READ hoveredLinkURL WRITE setHoveredLinkURL NOTIFY hoveredLinkURLChanged)
    Q_PROPERTY(bool imagesLoadedForCurrentMessage READ imagesLoadedForCurrentMessage NOTIFY imagesChanged)
    Q_PROPERTY(bool isUnsafeFolder READ isUnsafeFolder NOTIFY imagesChanged)
    Q_PROPERTY(bool blockRemoteImages READ blockRemoteImages NOTIFY imagesChanged)
    // The "Remote images are blocked" banner: images are blocked and the
    // body names some that "Load Images" would show.
    Q_PROPERTY(bool showsRemoteImagesBanner READ showsRemoteImagesBanner NOTIFY imagesChanged)
    // The body names images over plain http, which are never loaded.
    Q_PROPERTY(bool hasInsecureImages READ hasInsecureImages NOTIFY imagesChanged)
    Q_PROPERTY(int textSize READ textSize NOTIFY settingsChanged)
    Q_PROPERTY(bool blockTrackingPixels READ blockTrackingPixels NOTIFY settingsChanged)

public:
    explicit MessageBodyModel(MessageDetailViewModel &pane);

    QString bodyHTML() const { return m_bodyHTML; }
    QString originalBodyHTML() const { return m_originalBodyHTML; }
    QString currentMessageBodyText() const { return m_currentMessageBodyText; }
    // Counts the bodies the pane loaded: an answer about an earlier one
    // is dropped.
    quint64 loadedBodyGeneration() const { return m_loadedBodyGeneration; }
    // Counts the on-demand fetches: a fetch under another number was
    // cancelled.
    quint64 fetchGeneration() const { return m_fetchGeneration; }
    bool isLoadingBody() const { return m_isLoadingBody; }
    bool isAwaitingBody() const { return m_isAwaitingBody; }
    std::optional<QString> bodyLoadError() const { return m_bodyLoadError; }
    QString bodyLoadErrorText() const { return m_bodyLoadError.value_or(QString()); }
    bool showBodyLoadError() const { return m_bodyLoadError.has_value() && !m_isLoadingBody; }
    bool hasReadReceiptRequest() const;
    QString hoveredLinkURL() const { return m_hoveredLinkURL; }
    void setHoveredLinkURL(const QString &url);
    bool imagesLoadedForCurrentMessage() const { return m_imagesLoaded; }
    bool isUnsafeFolder() const;
    // Whether the body renderer blocks network images, and the banner shows.
    bool blockRemoteImages() const;
    bool showsRemoteImagesBanner() const { return blockRemoteImages() && m_bodyHasSecureImages; }
    bool hasInsecureImages() const { return m_bodyHasInsecureImages; }
    int textSize() const;
    bool blockTrackingPixels() const;
    static QString loadingText();

    Q_INVOKABLE void loadImagesOnce();
    Q_INVOKABLE void trustSenderAndShowImages();
    Q_INVOKABLE void retryBodyLoad();

    void setBodyHTML(const QString &html);
    // The HTML of a body fetched on demand, of its failure or decrypted:
    // shown unless a translation is, which stays on screen.
    void showLoadedBodyHTML(const QString &html);
    // Decrypted content in place of the armour, for everything that reads
    // the loaded body.
    void showDecrypted(const QString &html, const QString &text);

Q_SIGNALS:
    void messageChanged();
    void settingsChanged();
    void bodyHTMLChanged();
    void bodyStateChanged();
    void hoveredLinkURLChanged();
    void awaitingBodyChanged();
    void imagesChanged();

private:
    friend class MessageDetailViewModel;
    // A body loaded by the pane: the translation is gone, and one in flight
    // now belongs to another body.
    void resetTranslationForLoadedBody();
    // The HTML the pane shows for a stored message, `lastFallback` when it
    // holds neither body nor preview.
    QString bodyFrom(const Message &message, const QString &lastFallback) const;
    // The body fetched on demand, for everything that reads the loaded body.
    void showFetchedBody(const Message &message);
    void setBodyState(bool loading, std::optional<QString> error);
    // A new selection: the fetch in flight writes nothing more.
    void cancelFetch();
    void startFetch(const QString &messageID, const QString &accountID);
    // Fetches the body of a message stored without one, then shows it.
    orvane::Task<> fetchBody(QString messageID, QString accountID, quint64 fetch, bool retry);
    void setImagesLoaded(bool loaded);
    void setAwaitingBody(bool awaiting);

    MessageDetailViewModel &m_pane;
    QString m_bodyHTML;
    QString m_originalBodyHTML;
    QString m_currentMessageBodyText;
    quint64 m_loadedBodyGeneration = 0;
    quint64 m_fetchGeneration = 0;
    bool m_isLoadingBody = false;
    bool m_isAwaitingBody = false;
    std::optional<QString> m_bodyLoadError;
    QString m_bodyLoadMessageID;
    QString m_bodyLoadAccountID;
    QString m_hoveredLinkURL;
    bool m_imagesLoaded = false;
    // What remote images the shown body names (after tracking images are
    // taken out), read when the body is set.
    bool m_bodyHasSecureImages = false;
    bool m_bodyHasInsecureImages = false;
};

} // namespace orvane
