#include "OrvaneUI/MessageDetail/MessageDetailViewModel.h"

#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"
#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/Writing/MeetingNotes.h"
#include "OrvaneUI/MessageDetail/ToolbarCustomization.h"
#include "OrvaneUI/Support/AppPalettes.h"
#include "OrvaneUI/Support/UserDefaultsWatcher.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace orvane {

const QString &MessageDetailViewModel::toolbarItemsKey()
{
    static const QString key = prefkeys::toolbarMessageItems;
    return key;
}

// The switches and the arrangement can change in the settings window or in
// the customization panel; the row follows both without a new message.
void MessageDetailViewModel::setUpToolbar()
{
    m_announcedToolbarItems = toolbarItemsString();
    connect(m_settingsWatcher.get(), &UserDefaultsWatcher::changed, this, [this] {
        Q_EMIT toolbarSwitchesChanged();
        Q_EMIT showCommentsChanged();
        const QString now = toolbarItemsString();
        if (now != m_announcedToolbarItems) {
            m_announcedToolbarItems = now;
            Q_EMIT toolbarItemsStringChanged();
        }
    });
}

void MessageDetailViewModel::followToolbarState(AppState *state, QObject *link)
{
    connect(state, &AppState::hasAnyAIKeyChanged, link, [this] { Q_EMIT toolbarSwitchesChanged(); });
}

QString MessageDetailViewModel::toolbarItemsString() const
{
    return m_defaults.stringValue(toolbarItemsKey()).value_or(MessageToolbarItems::defaultItemsValue());
}

void MessageDetailViewModel::setToolbarItemsString(const QString &value)
{
    m_defaults.set(toolbarItemsKey(), value);
    if (value == m_announcedToolbarItems)
        return;
    m_announcedToolbarItems = value;
    Q_EMIT toolbarItemsStringChanged();
}

QList<MessageToolbarItem> MessageDetailViewModel::toolbarItems(const QString &itemsString)
{
    // The row draws no flexible space: it reads as a separator.
    QList<MessageToolbarItem> items = ToolbarItemsValue::read(itemsString);
    std::replace(items.begin(), items.end(), MessageToolbarItem::flexibleSpace, MessageToolbarItem::separator);
    return items;
}

QStringList MessageDetailViewModel::toolbarItemValues() const
{
    QStringList values;
    for (const MessageToolbarItem item : toolbarItems())
        values.append(MessageToolbarItems::rawValue(item));
    return values;
}

void MessageDetailViewModel::setShowSnooze(bool show)
{
    if (show == m_showSnooze)
        return;
    m_showSnooze = show;
    Q_EMIT showSnoozeChanged();
}

// The key's presence is the state's kept answer: asking the secret store
// here would wait on D-Bus each time the row is drawn.
bool MessageDetailViewModel::offersTranslation() const
{
    return m_appState && m_appState->hasAnyAIKey()
        && UserFeatureFlags::isEnabled(UserFeatureFlag::aiTranslate, m_defaults);
}

bool MessageDetailViewModel::offersMeetingNotes() const
{
    return m_appState && m_appState->hasAnyAIKey()
        && UserFeatureFlags::isEnabled(UserFeatureFlag::meetingNotes, m_defaults);
}

bool MessageDetailViewModel::looksMeetingRelated() const
{
    return MeetingNotesGenerator::looksMeetingRelated(m_subject, m_currentMessageBodyText);
}

QString MessageDetailViewModel::toolbarItemTitle(const QString &rawValue)
{
    const std::optional<MessageToolbarItem> item = MessageToolbarItems::fromRawValue(rawValue);
    return item ? MessageToolbarItems::title(*item) : QString();
}

QString MessageDetailViewModel::toolbarItemSymbol(const QString &rawValue)
{
    const std::optional<MessageToolbarItem> item = MessageToolbarItems::fromRawValue(rawValue);
    return item ? MessageToolbarItems::systemImage(*item) : QString();
}

QString MessageDetailViewModel::actionIdentifier(const QString &title)
{
    QString slug = title.toLower();
    slug.replace(u' ', u'-').replace(u'/', u'-');
    return u"messageDetail.action."_s + slug;
}

void MessageDetailViewModel::performToolbarAction(const QString &rawValue)
{
    if (const std::optional<MessageToolbarItem> item = MessageToolbarItems::fromRawValue(rawValue))
        performToolbarAction(*item);
}

void MessageDetailViewModel::performToolbarAction(MessageToolbarItem item)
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
    AppState *state = m_appState.data();
    if (!state)
        return;
    // Each action starts its own task on the selection and returns; reply,
    // reply all and forward open the compose window themselves.
    switch (item) {
    case MessageToolbarItem::reply:
        state->replyToSelected();
        break;
    case MessageToolbarItem::replyAll:
        state->replyAllToSelected();
        break;
    case MessageToolbarItem::forward:
        state->forwardSelected();
        break;
    case MessageToolbarItem::star:
        state->toggleStarSelected();
        break;
    case MessageToolbarItem::markReadUnread:
        state->toggleReadSelected();
        break;
    case MessageToolbarItem::done:
        state->markDoneSelected();
        break;
    case MessageToolbarItem::setAside:
        // Decided at the click: a message already set aside, or one shown
        // in the set-aside folder, goes back to the inbox.
        if (m_labels.contains(u"SET_ASIDE"_s) || state->selectedFolderPath() == u"ALL_SET_ASIDE"_s)
            state->returnSetAsideSelectedToInbox();
        else
            state->setAsideSelected();
        break;
    case MessageToolbarItem::archive:
        state->archiveSelected();
        break;
    case MessageToolbarItem::spam:
        state->markAsSpamSelected();
        break;
    case MessageToolbarItem::delete_:
        state->deleteSelected();
        break;
    default:
        // Labels has no action yet; the others have controls of their own.
        break;
    }
}

void MessageDetailViewModel::resetToolbarToDefault()
{
    setToolbarItemsString(MessageToolbarItems::defaultItemsValue());
}

void MessageDetailViewModel::toggleAppearance()
{
    ui::AppPalettes::toggleAppearance();
}

// Nothing answers this request yet; the message list's menu posts the same.
void MessageDetailViewModel::createRuleFromMessage()
{
    const QString messageID = m_appState ? m_appState->selectedMessageID().value_or(QString()) : QString();
    NotificationCenter::defaultCenter().post(u"CreateRuleFromSender"_s, {},
                                             {{u"senderEmail"_s, m_fromEmail}, {u"messageID"_s, messageID}});
}

} // namespace orvane
