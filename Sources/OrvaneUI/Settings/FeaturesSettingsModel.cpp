/*
 * Backs the feature switches and the priority-sender list. Switch state is read from the user
 * defaults on each call, with a revision counter telling views when to ask again, while the key
 * gate asks the shared key-presence object. Sender edits run as detached coroutines that write
 * through the manager and then reload the addresses from the repository. Those coroutines can
 * outlive the model, so they hold a QPointer to it and test it after waiting.
 */
#include "OrvaneUI/Settings/FeaturesSettingsModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"
#include "OrvaneDomain/App/AIKeyPresence.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneUI/MessageList/PrioritySenderManager.h"

#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace orvane {

FeaturesSettingsModel::FeaturesSettingsModel(QObject *parent) : FeaturesSettingsModel(UserDefaults::standard(), parent)
{
}

FeaturesSettingsModel::FeaturesSettingsModel(UserDefaults &defaults, QObject *parent)
    : SettingsTabModel(defaults, parent)
{
}

FeaturesSettingsModel::~FeaturesSettingsModel() = default;

// Calls such as isEnabled(flag) have no notify signal of their own. A QML binding that also reads
// the revision is evaluated again when this signal fires.
void FeaturesSettingsModel::storedValuesChanged()
{
    ++m_revision;
    Q_EMIT valuesChanged();
}

void FeaturesSettingsModel::useServices(const ViewServices &services)
{
    // Drops the link to the previous key source, which would otherwise go on signalling here. It
    // also keeps a repeated call with the same source from connecting twice.
    if (m_aiKeys)
        disconnect(m_aiKeys, nullptr, this, nullptr);
    m_aiKeys = services.aiKeys;
    m_repository = services.repository;
    m_prioritySenderList = services.prioritySenders;
    if (m_aiKeys)
        connect(m_aiKeys, &AIKeyPresence::presentChanged, this, &FeaturesSettingsModel::aiKeyChanged);
    // Sent even when there is no source, since swapping sources can itself change the answer.
    Q_EMIT aiKeyChanged();
}

bool FeaturesSettingsModel::hasAnyAIKey() const
{
    return m_aiKeys && m_aiKeys->present();
}

bool FeaturesSettingsModel::needsAIKey(UserFeatureFlag flag)
{
    switch (flag) {
    case UserFeatureFlag::aiCompose:
    case UserFeatureFlag::myWritingStyle:
    case UserFeatureFlag::aiTranslate:
    case UserFeatureFlag::meetingNotes:
        return true;
    // A flag not listed above counts as needing no key, so a new language-model feature must be
    // added there to be locked.
    default:
        return false;
    }
}

// Holds only fixed descriptions, which lets the property be constant. The current state is asked
// for separately, by passing a row's id to isEnabled and isLocked.
QVariantList FeaturesSettingsModel::sections()
{
    QVariantList list;
    for (UserFeatureCategory category : allUserFeatureCategories()) {
        QVariantList rows;
        for (UserFeatureFlag flag : flags(category)) {
            rows.append(QVariantMap{{u"id"_s, toString(flag)},
                                    {u"title"_s, title(flag)},
                                    {u"details"_s, details(flag)},
                                    {u"needsAIKey"_s, needsAIKey(flag)}});
        }
        list.append(QVariantMap{{u"id"_s, toString(category)}, {u"title"_s, title(category)}, {u"flags"_s, rows}});
    }
    return list;
}

bool FeaturesSettingsModel::isEnabled(const QString &flag) const
{
    const std::optional<UserFeatureFlag> found = userFeatureFlagFromString(flag);
    return found && UserFeatureFlags::isEnabled(*found, defaults());
}

bool FeaturesSettingsModel::isLocked(const QString &flag) const
{
    const std::optional<UserFeatureFlag> found = userFeatureFlagFromString(flag);
    // An unknown name reads as unlocked here, which is why setEnabled tests for it separately.
    return found && needsAIKey(*found) && !hasAnyAIKey();
}

void FeaturesSettingsModel::setEnabled(const QString &flag, bool on)
{
    const std::optional<UserFeatureFlag> found = userFeatureFlagFromString(flag);
    // The lock blocks both directions: without a key, a stored "on" cannot be switched off here
    // either.
    if (!found || isLocked(flag))
        return;
    // The keys the flag store writes, through the views' Preferences so every
    // view of them redraws.
    write(key(*found), on);
    if (*found == UserFeatureFlag::menuBarAgent)
        write(UserFeatureFlags::showMenuBarAgentKey(), on);
}

bool FeaturesSettingsModel::showsPrioritySenders() const
{
    return UserFeatureFlags::isEnabled(UserFeatureFlag::prioritySenderList, defaults());
}

void FeaturesSettingsModel::setNewPrioritySender(const QString &text)
{
    // Stops an unchanged text from notifying again, for instance when a bound field writes back
    // what it was just given.
    if (text == m_newPrioritySender)
        return;
    m_newPrioritySender = text;
    Q_EMIT newPrioritySenderChanged();
}

orvane::Task<> FeaturesSettingsModel::reloadPrioritySenders()
{
    // The view may destroy the model during the fetch, so results gather in a local list and touch
    // the model only after the check below.
    QPointer<FeaturesSettingsModel> self(this);
    MessageRepository *repository = m_repository;
    QStringList addresses;
    try {
        // Without a repository the list stays empty and is still published, clearing earlier rows.
        if (repository) {
            const QList<PrioritySender> senders = co_await repository->workflow().fetchPrioritySenders();
            for (const PrioritySender &sender : senders)
                addresses.append(sender.email);
        }
    } catch (...) {
        // A failed read lists nothing; the list is only a view of the table.
        addresses.clear();
    }
    if (!self)
        co_return;
    self->m_prioritySenders = addresses;
    Q_EMIT self->prioritySendersChanged();
}

orvane::Task<> FeaturesSettingsModel::addTyped(QString text)
{
    QPointer<FeaturesSettingsModel> self(this);
    // The repository trims and lower-cases, and replaces an equal address.
    if (PrioritySenderManager *senders = m_prioritySenderList)
        co_await senders->add(text);
    // Reloads even when there was no manager to add through, so the list shown follows the table.
    if (self)
        co_await self->reloadPrioritySenders();
}

orvane::Task<> FeaturesSettingsModel::removeAddress(QString email)
{
    QPointer<FeaturesSettingsModel> self(this);
    if (PrioritySenderManager *senders = m_prioritySenderList)
        co_await senders->remove(email);
    if (self)
        co_await self->reloadPrioritySenders();
}

void FeaturesSettingsModel::loadPrioritySenders()
{
    orvane::detach(reloadPrioritySenders(), u"FeaturesSettingsModel.loadPrioritySenders"_s);
}

void FeaturesSettingsModel::addPrioritySender()
{
    if (!canAddPrioritySender())
        return;
    // The text is copied before the field is cleared. Clearing also makes canAddPrioritySender
    // false, so a second click adds nothing until something new is typed.
    const QString text = m_newPrioritySender;
    setNewPrioritySender(QString());
    orvane::detach(addTyped(text), u"FeaturesSettingsModel.addPrioritySender"_s);
}

void FeaturesSettingsModel::removePrioritySender(const QString &email)
{
    orvane::detach(removeAddress(email), u"FeaturesSettingsModel.removePrioritySender"_s);
}

} // namespace orvane
