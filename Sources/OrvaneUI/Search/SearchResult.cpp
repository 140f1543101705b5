/*
 * Keeps the texts of the result categories in one table and does the plain list work of the
 * overlay: filtering entries by text and grouping them into sections. The table's order drives
 * both the lookup by category and the order of the sections.
 */
#include "OrvaneUI/Search/SearchResult.h"

using namespace Qt::StringLiterals;

namespace orvane::ui {

namespace {

struct CategoryText {
    SearchResult::Category category;
    QString raw;
    QString label;
    QString symbol;
};

// The rows must stand in the order of the Category enum, because textOf() uses the enum value as
// an index: message is value 4 and finds the fifth row.
const QList<CategoryText> &categoryTexts()
{
    using C = SearchResult::Category;
    static const QList<CategoryText> texts{
        {C::savedSearch, u"savedSearch"_s, u"Saved Searches"_s, u"star.fill"_s},
        {C::action, u"action"_s, u"Actions"_s, u"bolt.fill"_s},
        {C::account, u"account"_s, u"Accounts"_s, u"person.crop.circle.fill"_s},
        {C::mailbox, u"mailbox"_s, u"Mailboxes"_s, u"tray.fill"_s},
        {C::message, u"message"_s, u"Messages"_s, u"envelope.fill"_s},
        {C::contact, u"contact"_s, u"Contacts"_s, u"person.fill"_s},
    };
    return texts;
}

const CategoryText &textOf(SearchResult::Category category)
{
    return categoryTexts().at(qsizetype(category));
}

// Folds only the text; the query must come in already folded, which filterResults() does once for
// the whole list.
bool contains(const QString &text, const QString &foldedQuery)
{
    return text.toCaseFolded().contains(foldedQuery);
}

} // namespace

QList<SearchResult::Category> SearchResult::allCategories()
{
    QList<Category> all;
    for (const CategoryText &text : categoryTexts())
        all.append(text.category);
    return all;
}

QString SearchResult::toString(Category category)
{
    return textOf(category).raw;
}

std::optional<SearchResult::Category> SearchResult::categoryFromString(const QString &text)
{
    for (const CategoryText &entry : categoryTexts()) {
        if (entry.raw == text)
            return entry.category;
    }
    return std::nullopt;
}

QString SearchResult::label(Category category)
{
    return textOf(category).label;
}

QString SearchResult::symbol(Category category)
{
    return textOf(category).symbol;
}

// An empty query keeps every entry, since every text contains the empty string.
QList<SearchResult> filterResults(const QList<SearchResult> &results, const QString &query)
{
    const QString folded = query.toCaseFolded();
    QList<SearchResult> kept;
    for (const SearchResult &result : results) {
        if (contains(result.title, folded) || (result.subtitle && contains(*result.subtitle, folded)))
            kept.append(result);
    }
    return kept;
}

// Goes through the entries once per category. Message, action, message gives Actions with one
// entry, then Messages with two in their old order.
QList<SearchSection> groupedResults(const QList<SearchResult> &results)
{
    QList<SearchSection> sections;
    for (SearchResult::Category category : SearchResult::allCategories()) {
        QList<SearchResult> members;
        for (const SearchResult &result : results) {
            if (result.category == category)
                members.append(result);
        }
        if (!members.isEmpty())
            sections.append({category, members});
    }
    return sections;
}

} // namespace orvane::ui
