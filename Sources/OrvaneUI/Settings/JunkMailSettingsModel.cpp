/*
 * Maps short switch names and picker positions from the view to stored preferences and back.
 * Values are read from the settings at each question, so the only state held here is a revision
 * count. Switch calls go through one name table to find their key, and an unknown name ends there
 * without touching the settings. The two pickers work with positions in the fixed action lists,
 * while the settings hold the action's text.
 */
#include "OrvaneUI/Settings/JunkMailSettingsModel.h"

#include "OrvaneCore/Settings/MailActionChoices.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

// Built on the first call and shared by later ones. The names on the left are what the view passes
// in, so renaming one here without the view turns that switch into an unknown name.
const QHash<QString, QString> &toggleKeys()
{
    static const QHash<QString, QString> keys{
        {u"filteringEnabled"_s, prefkeys::prefJunkFilteringEnabled},
        {u"exemptContacts"_s, prefkeys::prefJunkExemptContacts},
        {u"exemptPreviousRecipients"_s, prefkeys::prefJunkExemptPreviousRecipients},
        {u"exemptFullName"_s, prefkeys::prefJunkExemptFullName},
        {u"trustServerHeaders"_s, prefkeys::prefJunkTrustServerHeaders},
        {u"filterBeforeRules"_s, prefkeys::prefJunkFilterBeforeRules},
        {u"blockedFilteringEnabled"_s, prefkeys::prefBlockedFilteringEnabled},
    };
    return keys;
}

} // namespace

JunkMailSettingsModel::JunkMailSettingsModel(QObject *parent) : JunkMailSettingsModel(UserDefaults::standard(), parent)
{
}

JunkMailSettingsModel::JunkMailSettingsModel(UserDefaults &defaults, QObject *parent)
    : SettingsTabModel(defaults, parent)
{
}

JunkMailSettingsModel::~JunkMailSettingsModel() = default;

void JunkMailSettingsModel::storedValuesChanged()
{
    // Raised before the signal, so a binding that runs during the emit already reads the new
    // number. isOn() is a plain call that QML cannot watch; a binding that also reads revision is
    // evaluated again.
    ++m_revision;
    Q_EMIT valuesChanged();
}

QString JunkMailSettingsModel::keyOf(const QString &toggle)
{
    // A missing name gives a default-made, empty QString, which isOn() and setOn() test for.
    return toggleKeys().value(toggle);
}

bool JunkMailSettingsModel::isOn(const QString &toggle) const
{
    const QString key = keyOf(toggle);
    // Unset and unknown differ: "exemptContacts" with nothing stored is true, while a misspelt
    // "exemptcontacts" has no key and is false.
    return !key.isEmpty() && defaults().boolValue(key).value_or(true);
}

void JunkMailSettingsModel::setOn(const QString &toggle, bool on)
{
    const QString key = keyOf(toggle);
    if (!key.isEmpty())
        write(key, on);
}

QStringList JunkMailSettingsModel::junkActionLabels()
{
    // The order is that of allJunkActions(), which junkActionIndex() and chooseJunkAction() also
    // count in. All three must stay on the same list, or a label would select another action.
    QStringList labels;
    for (JunkAction action : allJunkActions())
        labels.append(label(action));
    return labels;
}

int JunkMailSettingsModel::junkActionIndex() const
{
    const JunkAction action =
        junkActionFromString(defaults().stringForKey(prefkeys::prefJunkAction)).value_or(JunkAction::moveToJunk);
    return int(allJunkActions().indexOf(action));
}

void JunkMailSettingsModel::chooseJunkAction(int index)
{
    const QList<JunkAction> actions = allJunkActions();
    // An index outside the list, such as the -1 of a combo box without a selection, leaves the
    // stored action alone.
    if (index >= 0 && index < actions.size())
        write(prefkeys::prefJunkAction, toString(actions.at(index)));
}

QStringList JunkMailSettingsModel::blockedActionLabels()
{
    QStringList labels;
    for (BlockedAction action : allBlockedActions())
        labels.append(label(action));
    return labels;
}

int JunkMailSettingsModel::blockedActionIndex() const
{
    // Missing or unrecognised text becomes moveToTrash for display only; nothing is written back
    // here.
    const BlockedAction action =
        blockedActionFromString(defaults().stringForKey(prefkeys::prefBlockedAction)).value_or(BlockedAction::moveToTrash);
    return int(allBlockedActions().indexOf(action));
}

void JunkMailSettingsModel::chooseBlockedAction(int index)
{
    const QList<BlockedAction> actions = allBlockedActions();
    // The action's text is stored, not its position, so reordering the list does not change what a
    // saved choice means.
    if (index >= 0 && index < actions.size())
        write(prefkeys::prefBlockedAction, toString(actions.at(index)));
}

} // namespace orvane
