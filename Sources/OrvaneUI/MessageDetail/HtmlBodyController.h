#pragma once

#include "OrvaneUI/MessageDetail/HtmlBodyDocument.h"
#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"

#include "OrvaneCore/Async/Task.h"

#include <QQuickWebEngineProfile>

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class QTemporaryDir;

namespace orvane {

// Drives one WebEngineView showing one message body: builds the document
// when an input changes (and only then), serves it under a fresh URL of our
// own scheme, decides every navigation and link, reports the hovered link,
// and prints or saves the page as PDF once it has loaded, also when asked
// while it was still loading.
class HtmlBodyController : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString html READ html WRITE setHtml NOTIFY inputsChanged)
    Q_PROPERTY(int fontSize READ fontSize WRITE setFontSize NOTIFY inputsChanged)
    Q_PROPERTY(bool blockRemoteImages READ blockRemoteImages WRITE setBlockRemoteImages NOTIFY inputsChanged)
    Q_PROPERTY(bool blockTrackingPixels READ blockTrackingPixels WRITE setBlockTrackingPixels NOTIFY inputsChanged)
    Q_PROPERTY(bool darkMode READ darkMode WRITE setDarkMode NOTIFY inputsChanged)
    Q_PROPERTY(QString darkBackground READ darkBackground WRITE setDarkBackground NOTIFY inputsChanged)
    Q_PROPERTY(QString darkText READ darkText WRITE setDarkText NOTIFY inputsChanged)
    // The message whose inline parts (cid:) the document may show.
    Q_PROPERTY(orvane::MessageDetailViewModel *source READ source WRITE setSource NOTIFY sourceChanged)
    // Where `html` comes from, when set: the body is read here rather than
    // through a binding, which would copy it into the script engine at each
    // message, and a long one there makes the engine collect its garbage on
    // the thread that also serves the web engine, before the page can load.
    Q_PROPERTY(orvane::MessageBodyModel *bodyModel READ bodyModel WRITE setBodyModel NOTIFY bodyModelChanged)
    // Set while the pane's selection has moved on and its body is not yet
    // the new message's: what the view holds is the message before.
    Q_PROPERTY(bool awaitingBody READ awaitingBody WRITE setAwaitingBody NOTIFY isLoadedChanged)
    Q_PROPERTY(QUrl documentUrl READ documentUrl NOTIFY documentUrlChanged)
    // The address the view loads: the current document's, as soon as it is
    // built. When the page before is on screen and the next one shares its
    // renderer, the document's answer waits until that page has turned
    // blank, said so from the frame that shows it so (see blankingScript). The
    // renderer keeps that page's last frame on screen until the next page's
    // first frame reaches the view, which a page slow to raster makes a
    // while after the page says it has drawn; answered at once, the next
    // page often replaced the page before ahead of its blank frame, and the
    // message before showed again when the cover went. Asked for at once,
    // the load's way to the answer runs while the page turns blank.
    Q_PROPERTY(QUrl pageUrl READ pageUrl NOTIFY pageUrlChanged)
    // Run in the application's own script world on the page the view is
    // leaving, at blankingRequested (see pageUrl and pageTitleChanged).
    Q_PROPERTY(QString blankingScript READ blankingScript CONSTANT)
    // From the view: whether its web view is shown. A hidden view draws no
    // frame, so the page before is not waited for.
    Q_PROPERTY(bool viewShown READ viewShown WRITE setViewShown NOTIFY viewShownChanged)
    // Whether the page shown is the current inputs' document, loaded and
    // drawn: not while a newer body waits to be built, or the pane waits
    // for one.
    Q_PROPERTY(bool isLoaded READ isLoaded NOTIFY isLoadedChanged)
    // The current document's own load finished (it may not be drawn yet).
    Q_PROPERTY(bool documentLoaded READ documentLoaded NOTIFY documentLoadedChanged)
    // Whether the view stays hidden until the current document has loaded:
    // a long document reaches the renderer in many pieces, and a visible
    // view has the engine lay out and draw the page again for each of them,
    // which costs more than the load itself. A short one arrives at once,
    // and a visible view draws it sooner than one shown after its load.
    Q_PROPERTY(bool hiddenWhileLoading READ hiddenWhileLoading NOTIFY documentUrlChanged)
    Q_PROPERTY(QString hoveredLink READ hoveredLink NOTIFY hoveredLinkChanged)
    // Run in the application's own script world once the current document
    // has loaded, for a page its load script has not reached: once the frame
    // its first animation frame made was handed on to be drawn, it tells the
    // view so through a title change of its own (see pageTitleChanged).
    Q_PROPERTY(QString drawnNoticeScript READ drawnNoticeScript NOTIFY documentUrlChanged)
    Q_PROPERTY(QQuickWebEngineProfile *profile READ profile CONSTANT)

public:
    explicit HtmlBodyController(QObject *parent = nullptr);
    ~HtmlBodyController() override;

    QString html() const { return m_inputs.html; }
    void setHtml(const QString &html);
    int fontSize() const { return m_inputs.fontSize; }
    void setFontSize(int size);
    bool blockRemoteImages() const { return m_inputs.blockRemoteImages; }
    void setBlockRemoteImages(bool block);
    bool blockTrackingPixels() const { return m_inputs.blockTrackingPixels; }
    void setBlockTrackingPixels(bool block);
    bool darkMode() const { return m_inputs.darkMode; }
    void setDarkMode(bool dark);
    QString darkBackground() const { return m_inputs.darkBackground; }
    void setDarkBackground(const QString &colour);
    QString darkText() const { return m_inputs.darkText; }
    void setDarkText(const QString &colour);
    MessageDetailViewModel *source() const { return m_source; }
    void setSource(MessageDetailViewModel *source);
    MessageBodyModel *bodyModel() const { return m_bodyModel; }
    void setBodyModel(MessageBodyModel *model);
    bool awaitingBody() const { return m_awaitingBody; }
    void setAwaitingBody(bool awaiting);

    QUrl documentUrl() const { return m_documentUrl; }
    QUrl pageUrl() const { return m_pageUrl; }
    QString blankingScript() const;
    bool viewShown() const { return m_viewShown; }
    void setViewShown(bool shown);
    bool isLoaded() const { return m_documentLoaded && m_documentDrawn && !m_inputsChanged && !m_awaitingBody; }
    bool documentLoaded() const { return m_documentLoaded; }
    bool hiddenWhileLoading() const { return m_hiddenWhileLoading; }
    QString hoveredLink() const { return m_hoveredLink; }
    QString drawnNoticeScript() const;
    QQuickWebEngineProfile *profile() const;
    // How many documents were built since creation (each is one page load).
    int documentCount() const { return m_documentCount; }

    // From the view: whether a navigation may go ahead. Only the first load
    // of the current document does; a link click never navigates the view:
    // the view reads the texts of the page's links to that target
    // (linkTextScript, in the application's own script world) and hands
    // them to followLink, which applies the link policy. A page asking
    // for a new window (target="_blank") goes the same way.
    Q_INVOKABLE bool acceptNavigation(const QUrl &url, bool isLinkClick);
    Q_INVOKABLE QString linkTextScript(const QUrl &url) const;
    // `texts` is the script's answer: a list of strings (anything else
    // counts as none).
    Q_INVOKABLE void followLink(const QUrl &url, const QVariant &texts);
    // From the view: its renderer process ended. A document that had not
    // finished loading is served once more under a fresh address (the
    // renderer that died was busy with the one before it, or will be
    // replaced); answers whether that happened. A document that had loaded
    // is the one that ended it and stays down.
    Q_INVOKABLE bool recoverFromRendererLoss();
    Q_INVOKABLE void setHovered(const QUrl &url);
    // Answers whether the load counted: the current document's own. Another
    // page's load that ends before the current one has loaded asks for the
    // current body again.
    Q_INVOKABLE bool loadFinished(const QUrl &url, bool succeeded);
    // From the view: the page's title changed. The renderer keeps drawing
    // its last frame of the page before for a moment after the next one has
    // loaded; the body counts as shown only once the current document's own
    // page said it has drawn (drawnNoticeScript), never on a notice of a
    // page since replaced. The page being left says here that it has turned
    // blank (blankingScript), which lets the view load the next one.
    Q_INVOKABLE void pageTitleChanged(const QString &title);
    Q_INVOKABLE void openAnyway(const QUrl &url);
    Q_INVOKABLE void printWhenLoaded();
    Q_INVOKABLE void exportPDFWhenLoaded();
    // From the view: the PDF asked for by printToPdfRequested is written.
    Q_INVOKABLE void pdfFinished(const QString &path, bool succeeded);
    // From the view: a line the engine wrote to the page's console (a
    // refused load, a blocked policy). It names the message's URLs, tracking
    // links among them, and may quote a whole data: page, so it never goes
    // to the engine's own "js" category: it is logged only while debug
    // logging is on, and dropped otherwise.
    Q_INVOKABLE void consoleMessage(int level, const QString &message, int lineNumber, const QString &sourceID);
    // How many console lines the view handed over since creation.
    int consoleMessageCount() const { return m_consoleMessageCount; }

    // Where a saved PDF goes: asked of the user (a save dialog); an empty
    // answer cancels. Tests replace the dialog. Dialogs are shown with
    // open(), never exec(): a second event loop inside a view's callback
    // would run every other event of the program beneath it.
    using SavePathChooser = std::function<orvane::Task<QString>(QString suggestedName)>;
    static void setSavePathChooser(SavePathChooser chooser);
    // How a printed PDF reaches the printer (the print dialog, then the
    // pages drawn on the pool). The file stays until the task ends. Tests
    // replace it.
    using PrintRunner = std::function<orvane::Task<>(QString pdfPath)>;
    static void setPrintRunner(PrintRunner runner);

Q_SIGNALS:
    void inputsChanged();
    void sourceChanged();
    void bodyModelChanged();
    void documentUrlChanged();
    void pageUrlChanged();
    // The view runs blankingScript on its page: from the moment the pane
    // awaits the next message's body (the page is the message before's,
    // and turns blank while that body is read), or as the next document is
    // built when nothing asked for it before.
    void blankingRequested();
    void viewShownChanged();
    void isLoadedChanged();
    void documentLoadedChanged();
    void hoveredLinkChanged();
    // The view writes the page as PDF to `path`, then calls pdfFinished.
    void printToPdfRequested(const QString &path);
    // A link that failed the safety checks: the view asks the user. `url`
    // is what "Open Anyway" opens, the link's own target; `linkText` that
    // target encoded, which is what the user is shown; `reason` says why
    // it is asked (empty when the address itself looks unsafe).
    void suspiciousLink(const QUrl &url, const QString &message, const QString &linkText, const QString &reason);
    // A saved PDF landed at `path`.
    void pdfSaved(const QString &path);

private:
    enum class PdfPurpose { none, print, save };
    void rebuild();
    // The inputs arrive one binding at a time (a new message's body before
    // its image permission): the document is built once they are all in.
    void scheduleRebuild();
    // Tells the view when isLoaded() turned, and runs a print or save that
    // waited for it.
    void updateLoaded(bool wasLoaded);
    // The page being left is done with: the current document is answered.
    void leavePageBefore();
    // The page in view turns blank (and whatever is shown next is built
    // anew, the same body too).
    void blankPageInView();
    void handleLink(const QUrl &url, const QStringList &texts);
    void startPdf(PdfPurpose purpose);
    // The rest of pdfFinished: the dialogs, then the next request.
    orvane::Task<> finishPdf(QString path, bool succeeded);

    HtmlBodyInputs m_inputs;
    // The documents this view shows are served under this one origin: the
    // next message reuses the view's renderer, while other views keep theirs.
    // A view that moves on from a page still loading, or loads a long one
    // hidden, takes a fresh one.
    QString m_viewOrigin;
    QString m_lastKey;
    QUrl m_documentUrl;
    QUrl m_pageUrl;
    // The page on screen that the view waits to turn blank before the
    // current document is answered; empty when it does not wait.
    QUrl m_leavingPage;
    // The page in view was asked to turn blank and no document has replaced
    // it since.
    bool m_pageBlanked = false;
    // ... and it said it has, with nothing waiting for it then.
    bool m_pageSaidBlank = false;
    // How long a page being left may take to say it has turned blank: a
    // renderer that cannot answer by then could not draw the next page
    // either.
    QTimer m_leaveDeadline;
    bool m_viewShown = false;
    bool m_navigated = false;
    bool m_retriedAfterRendererLoss = false;
    int m_consoleMessageCount = 0;
    // The current document's own load finished.
    bool m_documentLoaded = false;
    // The current document's page said it has drawn; the title it sets for
    // that is known to this controller alone, one for each document.
    bool m_documentDrawn = false;
    QString m_drawnNotice;
    // An input changed after the current document was built.
    bool m_inputsChanged = false;
    bool m_awaitingBody = false;
    bool m_hiddenWhileLoading = false;
    bool m_pendingPrint = false;
    bool m_pendingPDF = false;
    PdfPurpose m_pdfPurpose = PdfPurpose::none;
    QString m_hoveredLink;
    int m_documentCount = 0;
    bool m_rebuildQueued = false;
    QPointer<MessageDetailViewModel> m_source;
    QPointer<MessageBodyModel> m_bodyModel;
    QMetaObject::Connection m_bodyModelConnection;
    // Shared with a finishing print or save, whose dialog may outlive us.
    std::shared_ptr<QTemporaryDir> m_pdfDir;
    QMetaObject::Connection m_printObserver;
    QMetaObject::Connection m_pdfObserver;
};

} // namespace orvane
