#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/ComposeContext.h"
#include "OrvaneUI/Compose/ComposeHelpServices.h"
#include "OrvaneUI/Compose/ReplyPrefill.h"
#include "OrvaneUI/ComposeWidgets/ComposeAttachment.h"

#include <QObject>

namespace orvane::ui {

class ComposeViewModel;

// Fills a compose window once from the application's compose context: at
// once what needs no storage (account, the context's own text, the mailto
// link), then, when the load ends, the reply, forward or reopened draft.
// A field the user edited while the load ran is left as the user left it.
class ComposePrefill : public QObject {
    Q_OBJECT

public:
    ComposePrefill(ComposeViewModel &viewModel, ComposeHelpServices services);

    void prefillFromContext();
    orvane::Task<> prefillFromOriginal(QString messageID, ReplyKind kind);
    orvane::Task<> reopenDraft(QString messageID);
    // Puts the view model's leading body at the top of a body nobody has
    // edited; the quote, when it comes, goes below it.
    void placeLeadingBody();

    // The private folder forwarded copies go into.
    const QString &forwardFolder() const { return m_services.forwardFolder; }

private:
    // None when it is not stored or fails (logged and shown with `logLine`).
    orvane::Task<std::optional<Message>> loadMessage(QString messageID, QString logLine);
    // What `fetch` answers for the message: nothing without the service;
    // none when it fails (logged and shown with `logLine`) or the window
    // went meanwhile.
    template<typename T>
    orvane::Task<std::optional<T>> fetchFor(std::function<orvane::Task<T>(QString)> fetch, QString messageID,
                                            QString logLine);
    orvane::Task<> includeForwardedAttachments(Message message);
    orvane::Task<> loadQuickReplies(QString subject, QString body, QString sender);
    orvane::Task<QHash<QString, QByteArray>> cachedInlineParts(QString messageID);
    ComposeAttachment composeAttachment(const MessageStore::AttachmentInfo &row) const;

    // Untouched since the prefill last wrote it (or since the window
    // appeared): only then may a load write the field.
    void captureBaseline();
    bool subjectUntouched() const;
    bool recipientsUntouched() const;
    bool bodyUntouched() const;
    void setSubject(const QString &subject);
    void setRecipients(std::optional<QList<RecipientToken>> to, std::optional<QList<RecipientToken>> cc,
                       std::optional<QList<RecipientToken>> bcc);
    void setBodyFromHTML(const QString &html, const QHash<QString, QByteArray> &cidParts,
                         const QString &fallbackText);
    void failed(const QString &logLine, const std::exception &error, const QString &shown = {});

    ComposeViewModel &m_viewModel;
    ComposeHelpServices m_services;
    struct Baseline {
        QString subject;
        QList<RecipientToken> to, cc, bcc;
        QString body;
    } m_baseline;
};

} // namespace orvane::ui
