/*
 * Turns the registry's shortcut list into the nested data a view draws: rows are filtered by text,
 * gathered by category, and their key texts split into caps. Nothing is cached, so sections() and
 * isEmpty() each run the filter again when read, and filterTextChanged() is the one signal that
 * tells the view to reread them.
 */
#include "OrvaneUI/Settings/ShortcutSheetModel.h"

#include <QHash>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace orvane {

void ShortcutSheetModel::setFilterText(const QString &text)
{
    // Setting the same text again emits nothing, which spares the view a rebuild of its sections.
    if (text == m_filterText)
        return;
    m_filterText = text;
    Q_EMIT filterTextChanged();
}

QList<KeyboardShortcutDefinition> ShortcutSheetModel::filteredDefinitions(const QString &filter)
{
    const QString needle = filter.trimmed();
    const QList<KeyboardShortcutDefinition> &all = KeyboardShortcutRegistry::all();
    if (needle.isEmpty())
        return all;
    QList<KeyboardShortcutDefinition> kept;
    for (const KeyboardShortcutDefinition &row : all) {
        // Keys are matched in the registry's wording, not as the caps shown: "ctrl" does not match
        // the keys "Cmd+R", although their first cap reads Ctrl.
        if (row.description.contains(needle, Qt::CaseInsensitive) || row.keys.contains(needle, Qt::CaseInsensitive)
            || toString(row.category).contains(needle, Qt::CaseInsensitive))
            kept.append(row);
    }
    return kept;
}

QList<ShortcutSheetModel::Group> ShortcutSheetModel::groupedDefinitions(const QString &filter)
{
    const QList<KeyboardShortcutDefinition> rows = filteredDefinitions(filter);
    QList<Group> groups;
    // One pass over the rows per category keeps registry order inside a section, and gathers a
    // category's rows even if they are scattered in the registry.
    for (Category category : allCases<Category>()) {
        Group group{category, {}};
        for (const KeyboardShortcutDefinition &row : rows) {
            if (row.category == category)
                group.second.append(row);
        }
        if (!group.second.isEmpty())
            groups.append(group);
    }
    return groups;
}

QString ShortcutSheetModel::displayKey(const QString &piece)
{
    // Blanks and tabs only: a line break inside a key text is no padding.
    qsizetype start = 0;
    qsizetype end = piece.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    // For " Cmd " start stops at 1 and end at 4, so the middle 3 characters remain. A piece of
    // blanks only leaves start equal to end, and so an empty text.
    while (start < end && blank(piece.at(start)))
        ++start;
    while (end > start && blank(piece.at(end - 1)))
        --end;
    const QString trimmed = piece.mid(start, end - start);

    // The help's Cmd is the key the menus bind as Ctrl, and its Ctrl the one
    // they bind as Meta; the caps name the keys a user presses here.
    static const QHash<QString, QString> caps{
        {u"cmd"_s, u"Ctrl"_s},        {u"ctrl"_s, u"Meta"_s},       {u"opt"_s, u"Alt"_s},
        {u"option"_s, u"Alt"_s},      {u"alt"_s, u"Alt"_s},         {u"shift"_s, u"\u21E7"_s},
        {u"enter"_s, u"\u21A9"_s},    {u"return"_s, u"\u21A9"_s},   {u"escape"_s, u"\u238B"_s},
        {u"esc"_s, u"\u238B"_s},      {u"backspace"_s, u"\u232B"_s}, {u"delete"_s, u"\u232B"_s},
        {u"tab"_s, u"\u21E5"_s},      {u"space"_s, u"\u2423"_s},    {u"up"_s, u"\u2191"_s},
        {u"down"_s, u"\u2193"_s},     {u"left"_s, u"\u2190"_s},     {u"right"_s, u"\u2192"_s},
    };
    // The table's keys are lower case, so the lookup is too: "Cmd" finds "Ctrl". A text without an
    // entry is only raised to upper case, as "r" to "R".
    const auto found = caps.constFind(trimmed.toLower());
    return found != caps.cend() ? *found : trimmed.toUpper();
}

QStringList ShortcutSheetModel::keyCaps(const QString &keys)
{
    QStringList out;
    for (const QString &piece : keys.split(u'+', Qt::SkipEmptyParts))
        out.append(displayKey(piece));
    return out;
}

QVariantList ShortcutSheetModel::sections() const
{
    QVariantList out;
    for (const Group &group : groupedDefinitions(m_filterText)) {
        QVariantList rows;
        for (const KeyboardShortcutDefinition &row : group.second) {
            rows.append(QVariantMap{
                {u"id"_s, row.id}, {u"description"_s, row.description}, {u"caps"_s, keyCaps(row.keys)}});
        }
        // The title is the same text the filter searches, so typing a section's title keeps all of
        // its rows.
        out.append(QVariantMap{{u"title"_s, toString(group.first)},
                               {u"systemImage"_s, systemImage(group.first)},
                               {u"rows"_s, rows}});
    }
    return out;
}

QString ShortcutSheetModel::emptyText() const
{
    return u"No shortcuts match \""_s + m_filterText + u'"';
}

} // namespace orvane
