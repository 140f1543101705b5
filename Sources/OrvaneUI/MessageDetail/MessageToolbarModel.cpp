// The reading pane's toolbar row, its More Actions menu and customization
// panel, and the two ways of writing the shown message to a file the user
// picks: the stored record as an .eml file, and the body as the pane holds it.

#include "OrvaneUI/MessageDetail/MessageToolbarModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"
#include "OrvaneDomain/App/AIKeyPresence.h"
#include "OrvaneDomain/App/MessageSelection.h"
#include "OrvaneDomain/Writing/MeetingNotes.h"
#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"
#include "OrvaneUI/MessageDetail/ToolbarCustomization.h"
#include "OrvaneUI/Support/AppPalettes.h"
#include "OrvaneUI/Support/UserDefaultsWatcher.h"

#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {
ORVANE_LOG_CATEGORY(lcSaveActions, "MessageDetailView+HeaderActions")
} // namespace

const QString &MessageToolbarModel::toolbarItemsKey()
{
    static const QString key = prefkeys::toolbarMessageItems;
    return key;
}

// The switches and the arrangement can change in the settings window or in
// the customization panel; the row follows both without a new message.
MessageToolbarModel::MessageToolbarModel(MessageDetailViewModel &pane) : QObject(&pane), m_pane(pane)
{
    connect(&pane, &MessageDetailViewModel::messageChanged, this, &MessageToolbarModel::messageChanged);
    m_announcedToolbarItems = toolbarItemsString();
    connect(&pane.settingsWatcher(), &UserDefaultsWatcher::changed, this, [this] {
        Q_EMIT toolbarSwitchesChanged();
        Q_EMIT m_pane.thread()->showCommentsChanged();
        const QString now = toolbarItemsString();
        if (now != m_announcedToolbarItems) {
            m_announcedToolbarItems = now;
            Q_EMIT toolbarItemsStringChanged();
        }
    });
}

void MessageToolbarModel::followKeys(AIKeyPresence *keys, QObject *link)
{
    if (keys)
        connect(keys, &AIKeyPresence::presentChanged, link, [this] { Q_EMIT toolbarSwitchesChanged(); });
}

QString MessageToolbarModel::toolbarItemsString() const
{
    return m_pane.defaults().stringValue(toolbarItemsKey()).value_or(MessageToolbarItems::defaultItemsValue());
}

void MessageToolbarModel::setToolbarItemsString(const QString &value)
{
    m_pane.defaults().set(toolbarItemsKey(), value);
    if (value == m_announcedToolbarItems)
        return;
    m_announcedToolbarItems = value;
    Q_EMIT toolbarItemsStringChanged();
}

QList<MessageToolbarItem> MessageToolbarModel::toolbarItems(const QString &itemsString)
{
    // The row draws no flexible space: it reads as a separator.
    QList<MessageToolbarItem> items = ToolbarItemsValue::read(itemsString);
    std::replace(items.begin(), items.end(), MessageToolbarItem::flexibleSpace, MessageToolbarItem::separator);
    return items;
}

QStringList MessageToolbarModel::toolbarItemValues() const
{
    QStringList values;
    for (const MessageToolbarItem item : toolbarItems())
        values.append(MessageToolbarItems::rawValue(item));
    return values;
}

void MessageToolbarModel::setShowSnooze(bool show)
{
    if (show == m_showSnooze)
        return;
    m_showSnooze = show;
    Q_EMIT showSnoozeChanged();
}

// The key's presence is the services' kept answer: asking the secret store
// here would wait on D-Bus each time the row is drawn.
bool MessageToolbarModel::offersTranslation() const
{
    const AIKeyPresence *keys = m_pane.viewServices().aiKeys;
    return keys && keys->present() && UserFeatureFlags::isEnabled(UserFeatureFlag::aiTranslate, m_pane.defaults());
}

bool MessageToolbarModel::offersMeetingNotes() const
{
    const AIKeyPresence *keys = m_pane.viewServices().aiKeys;
    return keys && keys->present() && UserFeatureFlags::isEnabled(UserFeatureFlag::meetingNotes, m_pane.defaults());
}

bool MessageToolbarModel::looksMeetingRelated() const
{
    return MeetingNotesGenerator::looksMeetingRelated(m_pane.header()->subject(), m_pane.body()->currentMessageBodyText());
}

QString MessageToolbarModel::toolbarItemTitle(const QString &rawValue)
{
    const std::optional<MessageToolbarItem> item = MessageToolbarItems::fromRawValue(rawValue);
    return item ? MessageToolbarItems::title(*item) : QString();
}

QString MessageToolbarModel::toolbarItemSymbol(const QString &rawValue)
{
    const std::optional<MessageToolbarItem> item = MessageToolbarItems::fromRawValue(rawValue);
    return item ? MessageToolbarItems::systemImage(*item) : QString();
}

QString MessageToolbarModel::actionIdentifier(const QString &title)
{
    QString slug = title.toLower();
    slug.replace(u' ', u'-').replace(u'/', u'-');
    return u"messageDetail.action."_s + slug;
}

void MessageToolbarModel::performToolbarAction(const QString &rawValue)
{
    if (const std::optional<MessageToolbarItem> item = MessageToolbarItems::fromRawValue(rawValue))
        performToolbarAction(*item);
}

void MessageToolbarModel::performToolbarAction(MessageToolbarItem item)
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    switch (item) {
    case MessageToolbarItem::savePDF:
        center.post(orvSavePDFRequested);
        return;
    case MessageToolbarItem::printMessage:
        center.post(orvPrintRequested);
        return;
    default:
        break;
    }
    const ViewServices &services = m_pane.viewServices();
    if (!services.runMailCommand)
        return;
    // Each action starts its own task on the selection and returns; reply,
    // reply all and forward open the compose window themselves.
    switch (item) {
    case MessageToolbarItem::reply:
        services.run(MailCommand::reply);
        break;
    case MessageToolbarItem::replyAll:
        services.run(MailCommand::replyAll);
        break;
    case MessageToolbarItem::forward:
        services.run(MailCommand::forward);
        break;
    case MessageToolbarItem::star:
        services.run(MailCommand::toggleStar);
        break;
    case MessageToolbarItem::markReadUnread:
        m_pane.cancelMarkAsRead();
        services.run(MailCommand::toggleRead);
        break;
    case MessageToolbarItem::done:
        services.run(MailCommand::markDone);
        break;
    case MessageToolbarItem::setAside:
        // Decided at the click: a message already set aside, or one shown
        // in the set-aside folder, goes back to the inbox.
        if (m_pane.header()->labels().contains(u"SET_ASIDE"_s)
            || (services.selection && services.selection->folderPath() == u"ALL_SET_ASIDE"_s))
            services.run(MailCommand::returnSetAsideToInbox);
        else
            services.run(MailCommand::setAside);
        break;
    case MessageToolbarItem::archive:
        services.run(MailCommand::archive);
        break;
    case MessageToolbarItem::spam:
        services.run(MailCommand::markAsSpam);
        break;
    case MessageToolbarItem::delete_:
        services.run(MailCommand::trash);
        break;
    default:
        // Labels has no action yet; the others have controls of their own.
        break;
    }
}

void MessageToolbarModel::resetToolbarToDefault()
{
    setToolbarItemsString(MessageToolbarItems::defaultItemsValue());
}

void MessageToolbarModel::toggleAppearance()
{
    ui::AppPalettes::toggleAppearance();
}

// The main window answers it with the rules editor; the message list's menu
// posts the same.
void MessageToolbarModel::createRuleFromMessage()
{
    const MessageSelection *selection = m_pane.viewServices().selection;
    const QString messageID = selection ? selection->messageID().value_or(QString()) : QString();
    NotificationCenter::defaultCenter().post(QString(orvCreateRuleFromSender), {},
                                             {{u"senderEmail"_s, m_pane.header()->fromEmail()}, {u"messageID"_s, messageID}});
}

void MessageToolbarModel::setShowToolbarCustomization(bool show)
{
    if (show == m_showToolbarCustomization)
        return;
    m_showToolbarCustomization = show;
    Q_EMIT showToolbarCustomizationChanged();
}

void MessageToolbarModel::reportTransientError(const QString &text)
{
    m_pane.viewServices().showTransientError(text);
}

void MessageToolbarModel::exportEML()
{
    orvane::detach(runExportEML(), u"MessageDetailViewModel.exportEML"_s);
}

orvane::Task<> MessageToolbarModel::runExportEML()
{
    // Nothing to export without exactly one selected message.
    if (m_pane.selectedMessageIDs().size() != 1)
        co_return;
    QPointer<MessageToolbarModel> self(this);
    std::shared_ptr<MessageDetailServices> services = m_pane.sharedServices();
    const QString id = m_pane.selectedMessageIDs().constFirst();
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
    // The record holds no attachment bytes: a message with attachments goes
    // out as its source (the one kept for imported mail, else the
    // server's), the record's text only when there is none to be had.
    std::optional<QByteArray> source;
    if (message->hasAttachments) {
        try {
            source = co_await services->fetchMessageSource(id, message->accountID);
        } catch (const std::exception &error) {
            qCWarning(lcSaveActions, "Export as EML without the message's source: %s",
                      qUtf8Printable(privateValue(errorDescription(error))));
        }
        if (!self)
            co_return;
    }
    const int request = m_pendingSaves.add(PendingSaves::Kind::exportEML,
                                           source ? *source : MessageExport::emlText(*message).toUtf8());
    Q_EMIT saveFileRequested(request, u"Export Email"_s, MessageExport::proposedFileName(message->subject, u".eml"_s),
                             {});
}

void MessageToolbarModel::saveBodyAs()
{
    // What the pane shows is HTML, so it is offered as an .html file; the
    // subject is cleaned like the export's name, for it must not name a
    // folder.
    const int request = m_pendingSaves.add(PendingSaves::Kind::bodySaveAs, m_pane.body()->bodyHTML().toUtf8());
    Q_EMIT saveFileRequested(request, QString(), MessageExport::proposedFileName(m_pane.header()->subject(), u".html"_s),
                             {u"HTML files (*.html *.htm)"_s});
}

void MessageToolbarModel::chooseSaveFile(int request, const QUrl &file)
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

void MessageToolbarModel::cancelSaveFile(int request)
{
    m_pendingSaves.take(request);
}

} // namespace orvane
