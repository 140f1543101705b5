// The reading pane's two ways of writing the shown message to a file the user
// picks: the stored record as an .eml file, and the body as the pane holds it.

#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneDomain/App/AppState.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {
ORVANE_LOG_CATEGORY(lcSaveActions, "MessageDetailView+HeaderActions")
} // namespace

void MessageDetailViewModel::reportTransientError(const QString &text)
{
    if (m_appState)
        m_appState->setTransientError(text);
}

void MessageDetailViewModel::exportEML()
{
    orvane::detach(runExportEML(), u"MessageDetailViewModel.exportEML"_s);
}

orvane::Task<> MessageDetailViewModel::runExportEML()
{
    // Nothing to export without exactly one selected message.
    if (m_selectedMessageIDs.size() != 1)
        co_return;
    QPointer<MessageDetailViewModel> self(this);
    std::shared_ptr<MessageDetailServices> services = m_services;
    const QString id = m_selectedMessageIDs.constFirst();
    std::optional<Message> message;
    try {
        message = co_await services->fetchMessage(id);
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        const QString description = errorDescription(error);
        qCCritical(lcSaveActions, "Unhandled error in MessageDetailView+HeaderActions: %s",
                   qUtf8Printable(privateValue(description)));
        reportTransientError(u"Export failed: "_s + description);
        co_return;
    }
    if (!self || !message)
        co_return;
    const int request = m_pendingSaves.add(PendingSaves::Kind::exportEML, MessageExport::emlText(*message).toUtf8());
    Q_EMIT saveFileRequested(request, u"Export Email"_s, MessageExport::proposedFileName(message->subject, u".eml"_s),
                             {});
}

void MessageDetailViewModel::saveBodyAs()
{
    // What the pane shows is HTML, so it is offered as an .html file; the
    // subject is cleaned like the export's name, for it must not name a
    // folder.
    const int request = m_pendingSaves.add(PendingSaves::Kind::bodySaveAs, m_bodyHTML.toUtf8());
    Q_EMIT saveFileRequested(request, QString(), MessageExport::proposedFileName(m_subject, u".html"_s),
                             {u"HTML files (*.html *.htm)"_s});
}

void MessageDetailViewModel::chooseSaveFile(int request, const QUrl &file)
{
    const std::optional<PendingSaves::Save> save = m_pendingSaves.take(request);
    const QString path = file.toLocalFile();
    if (!save || path.isEmpty())
        return;
    try {
        AppPaths::writeFileAtomically(path, save->data);
    } catch (const std::exception &error) {
        const QString description = errorDescription(error);
        if (save->kind == PendingSaves::Kind::exportEML) {
            qCCritical(lcSaveActions, "Unhandled error in MessageDetailView+HeaderActions: %s",
                       qUtf8Printable(privateValue(description)));
            reportTransientError(u"Export failed: "_s + description);
        } else {
            qCCritical(lcSaveActions, "Failed to save inline EML content: %s",
                       qUtf8Printable(privateValue(description)));
            reportTransientError(u"Could not save the message content."_s);
        }
    }
}

void MessageDetailViewModel::cancelSaveFile(int request)
{
    m_pendingSaves.take(request);
}

} // namespace orvane
