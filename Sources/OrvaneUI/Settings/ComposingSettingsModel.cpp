/*
 * Backs the composing settings: it reads font, size, reply, undo-send and tracking values from the
 * settings store, with a default for a missing one, and writes each choice back under its key.
 * On/off settings go by name through one table that holds their key and default, while font and
 * reply position go by row and are range-checked. The font list is built in the constructor, and
 * its order gives the rows their meaning. After a change, one shared signal makes the bindings
 * read again.
 */
#include "OrvaneUI/Settings/ComposingSettingsModel.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"

#include <QFontDatabase>
#include <QHash>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

// Serves as the first row's label, as the text stored for that row, and as the value assumed when
// no font is stored.
const QString systemFont = u"System"_s;

struct ComposingToggle {
    QString key;
    bool fallback;
};

// Maps the name a caller passes to a store key and the value assumed when that key is missing. The
// table is built on the first call, so it does not depend on the order in which global constants
// are initialised.
const QHash<QString, ComposingToggle> &composingToggles()
{
    static const QHash<QString, ComposingToggle> table{
        {u"spellCheck"_s, {prefkeys::spellCheckEnabled, true}},
        {u"autoSaveDrafts"_s, {prefkeys::autoSaveDrafts, true}},
        {u"markdown"_s, {u"markdownModeEnabled"_s, false}},
        {u"includeOriginal"_s, {prefkeys::replyIncludeOriginalText, true}},
        {u"forwardAttachments"_s, {prefkeys::forwardIncludeAttachments, true}},
        {u"smartSendTime"_s, {prefkeys::smartSendTimeEnabled, false}},
        {u"tracking"_s, {u"composing.trackingEnabledByDefault"_s, false}},
    };
    return table;
}

// A stored number as the whole number the page shows; 0 for one that is not finite.
qint64 wholePart(double value)
{
    // Cuts toward zero, so 14.9 gives 14. The finite test must come first, because converting NaN
    // or infinity to an integer is undefined.
    return std::isfinite(value) ? qint64(std::trunc(value)) : 0;
}

} // namespace

QString label(ReplyPosition position)
{
    return position == ReplyPosition::top ? u"Above quoted text"_s : u"Below quoted text"_s;
}

// Listing the families needs a running QGuiApplication. The other constructor takes the list from
// its caller instead.
ComposingSettingsModel::ComposingSettingsModel(QObject *parent)
    : ComposingSettingsModel(UserDefaults::standard(), QFontDatabase::families(), parent)
{
}

ComposingSettingsModel::ComposingSettingsModel(UserDefaults &defaults, const QStringList &families, QObject *parent)
    : SettingsTabModel(defaults, parent), m_fontNames(fontList(families))
{
}

ComposingSettingsModel::~ComposingSettingsModel() = default;

void ComposingSettingsModel::storedValuesChanged()
{
    ++m_revision;
    Q_EMIT valuesChanged();
}

QStringList ComposingSettingsModel::fontList(QStringList families)
{
    // Code-point order, no collation: upper case sorts before lower case.
    std::sort(families.begin(), families.end(),
              [](const QString &a, const QString &b) { return a.toUcs4() < b.toUcs4(); });
    // Added after the sort so that it stays at row 0: "arial" and "Zed" become "System", "Zed",
    // "arial".
    families.prepend(systemFont);
    return families;
}

// With nothing stored this gives row 0. A font that is not in the list gives -1, and so does a
// stored value that cannot be read as text, which the second test tells apart from a missing one.
int ComposingSettingsModel::fontIndex() const
{
    const std::optional<QString> stored = defaults().stringValue(prefkeys::defaultComposeFontName);
    if (defaults().object(prefkeys::defaultComposeFontName) && !stored)
        return -1;
    return int(m_fontNames.indexOf(stored.value_or(systemFont)));
}

void ComposingSettingsModel::chooseFont(int index)
{
    if (index >= 0 && index < m_fontNames.size())
        write(prefkeys::defaultComposeFontName, m_fontNames.at(index));
}

double ComposingSettingsModel::fontSize() const
{
    return defaults().doubleValue(prefkeys::defaultComposeFontSize).value_or(14);
}

QString ComposingSettingsModel::fontSizeText() const
{
    return QString::number(wholePart(fontSize())) + u" pt"_s;
}

// Steps from the whole number the page shows: 14.6 plus one step gives 15, not 15.6. A size that
// is not finite counts as 14, and the result is held within 10 to 24.
void ComposingSettingsModel::stepFontSize(int steps)
{
    const double current = std::isfinite(fontSize()) ? std::trunc(fontSize()) : 14;
    write(prefkeys::defaultComposeFontSize, std::clamp(current + steps, 10.0, 24.0));
}

bool ComposingSettingsModel::isOn(const QString &toggle) const
{
    const auto found = composingToggles().constFind(toggle);
    // The lookup is tested first, so an unknown name reads as off without touching the end
    // iterator. setOn ignores such a name.
    return found != composingToggles().cend() && defaults().boolValue(found->key).value_or(found->fallback);
}

void ComposingSettingsModel::setOn(const QString &toggle, bool on)
{
    const auto found = composingToggles().constFind(toggle);
    if (found != composingToggles().cend())
        write(found->key, on);
}

QStringList ComposingSettingsModel::replyPositionLabels()
{
    QStringList labels;
    for (ReplyPosition position : allCases<ReplyPosition>())
        labels.append(label(position));
    return labels;
}

int ComposingSettingsModel::replyPositionIndex() const
{
    // The enum's number is used directly as the row, so its values must match the positions in
    // allCases. Missing or unknown text reads as top.
    return int(fromString<ReplyPosition>(defaults().stringForKey(prefkeys::defaultReplyPosition)).value_or(ReplyPosition::top));
}

void ComposingSettingsModel::chooseReplyPosition(int index)
{
    const auto positions = allCases<ReplyPosition>();
    if (index >= 0 && index < int(positions.size()))
        write(prefkeys::defaultReplyPosition, toString(positions[std::size_t(index)]));
}

double ComposingSettingsModel::undoSendWindow() const
{
    return defaults().doubleValue(prefkeys::prefUndoSendDelay).value_or(30);
}

QString ComposingSettingsModel::undoSendText() const
{
    return QString::number(wholePart(undoSendWindow())) + u" seconds"_s;
}

void ComposingSettingsModel::moveUndoSendWindow(double seconds)
{
    // Rounds to the nearest multiple of 5 and then clamps: 12 stores 10, 13 stores 15, 2 rounds to
    // 0 and stores 5, and 40 stores 30.
    if (std::isfinite(seconds))
        write(prefkeys::prefUndoSendDelay, std::clamp(std::round(seconds / 5) * 5, 5.0, 30.0));
}

QString ComposingSettingsModel::trackingBaseURL() const
{
    return defaults().stringValue(prefkeys::composingTrackingBaseURL).value_or(AppConstants::URLs::trackingBaseURL());
}

void ComposingSettingsModel::setTrackingBaseURL(const QString &text)
{
    // Compares with the effective address, default included, so confirming an unchanged default
    // does not store it as the user's own choice.
    if (text != trackingBaseURL())
        write(prefkeys::composingTrackingBaseURL, text);
}

QString ComposingSettingsModel::smartSendHelp() const
{
    return AppConstants::appShortName() + u" suggests a send time during business hours when scheduling a message."_s;
}

// The flag is read from this model's own store, so a model built over another store follows the
// flags there.
bool ComposingSettingsModel::showsTemplates() const
{
    return UserFeatureFlags::isEnabled(UserFeatureFlag::messageTemplates, defaults());
}

bool ComposingSettingsModel::showsShortcuts() const
{
    return UserFeatureFlags::isEnabled(UserFeatureFlag::customShortcuts, defaults());
}

void ComposingSettingsModel::setShowAdvanced(bool shown)
{
    if (shown == m_showAdvanced)
        return;
    m_showAdvanced = shown;
    Q_EMIT showAdvancedChanged();
}

} // namespace orvane
