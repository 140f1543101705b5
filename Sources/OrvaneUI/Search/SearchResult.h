#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace orvane::ui {

// One line of the search overlay: what the row shows and what choosing it
// does. Two entries are the same entry when their ids are equal.
struct SearchResult {
    // In section order.
    enum class Category { savedSearch, action, account, mailbox, message, contact };

    QString id;
    QString title;
    std::optional<QString> subtitle;
    QString icon;
    Category category = Category::action;
    // Runs on the main thread; never waits for the work it starts.
    std::function<void()> action;

    bool operator==(const SearchResult &other) const { return id == other.id; }

    static QList<Category> allCategories();
    static QString toString(Category category);
    // Exact, case-sensitive match of the raw value.
    static std::optional<Category> categoryFromString(const QString &text);
    static QString label(Category category);
    static QString symbol(Category category);
};

using SearchSection = std::pair<SearchResult::Category, QList<SearchResult>>;

// The entries of `results` whose title or subtitle contains `query`, case
// folded on both sides (letter case ignored, accents kept), in their order.
QList<SearchResult> filterResults(const QList<SearchResult> &results, const QString &query);

// One section per category that has entries, in category order, each keeping
// its entries' order.
QList<SearchSection> groupedResults(const QList<SearchResult> &results);

} // namespace orvane::ui
