#pragma once

#include "OrvaneDomain/Repository/MessageStore.h"
#include "OrvaneDomain/Repository/RepositoryTypes.h"

#include "OrvaneData/Database/DatabaseValue.h"
#include "OrvaneData/Records/Message.h"

#include "OrvaneCore/Async/Task.h"
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace orvane {

class DatabaseConnection;
class DatabaseManager;

// Full-text search over the messages' index, the quick search of the search
// field and the advanced search of the search sheet. Full-text queries are
// built from quoted prefix terms; text without a word matches nothing.
class MessageSearch {
public:
    explicit MessageSearch(DatabaseManager &database) : m_database(database) {}

    // Prepares on a reader just opened the statements and full-text
    // look-ups that the first ask of a search makes whatever its words: the
    // list's, the palette's and the ranked search's (with no filter). A
    // first search otherwise prepared them inside its answer, a fifth of a
    // rare word's. Every reader of the store runs it as it opens, in any
    // program with this library: one opened before the first search object
    // was made would otherwise go without, and the pool hands most work to
    // the reader it used last.
    static void prepareReader(DatabaseConnection &db);

    orvane::Task<QList<Message>> searchFTS(QString query, std::optional<QString> accountID = std::nullopt,
                                          std::optional<QString> folder = std::nullopt,
                                          std::optional<bool> hasAttachments = std::nullopt,
                                          std::optional<QDateTime> dateFrom = std::nullopt,
                                          std::optional<QDateTime> dateTo = std::nullopt, int limit = 50,
                                          int offset = 0);
    // The form that never returns trashed mail and can keep to one folder
    // path and one label.
    orvane::Task<QList<Message>> searchFTS(QString query, std::optional<QString> accountID,
                                          std::optional<QString> folderPath, bool restrictToFolder,
                                          bool hasAttachments, std::optional<QString> label,
                                          std::optional<QDateTime> dateFrom, std::optional<QDateTime> dateTo,
                                          int limit, int offset);
    // The page the form above finds with no date, attachment or label filter
    // from the top, as row ids best first, handed to `page` inside the same
    // read, whose answer it returns: a caller that answers with a few columns
    // reads only those.
    using RowidPage = std::function<QByteArray(DatabaseConnection &, const std::vector<qint64> &)>;
    orvane::Task<QByteArray> searchFTSPage(QString query, std::optional<QString> accountID,
                                           std::optional<QString> folderPath, bool restrictToFolder, int limit,
                                           RowidPage page);
    orvane::Task<QuickSearchResult> quickSearch(QString query, int limit = 20);
    // The full-text query of quickSearch() for `query`: the query (of a
    // long one its first words only) as one phrase whose last word may go
    // on, in the message columns (subject,
    // snippet, sender address), the sender columns (address, name) or either
    // (all four). The index's own tokenizer splits the phrase, so the words
    // are those of the index: case and diacritics folded, punctuation
    // between them ignored.
    enum class QuickColumns { messages, senders, either };
    static QString quickMatchPattern(const QString &query, QuickColumns columns);
    // The walk of quickSearch() over every message newest first: the row id,
    // then the columns of a hit.
    static QString quickNewestStatement();
    // The messages of one sender's address (bound) that quickSearch() reads
    // from the index of senders: the row id, the date and the name.
    static QString quickSenderStatement();
    // One message that quickSearch() shows, by its date and row id (bound in
    // that order), from the index its walk reads: the columns of
    // quickNewestStatement().
    static QString quickRowStatement();
    // The matches newest first (ties broken by id, descending), at most
    // limit of them; with after, only those past that row in this order, so
    // a caller pages through every match however many there are. A
    // non-empty subject filter must occur in the subject.
    orvane::Task<QList<Message>> advancedSearch(QString ftsQuery, std::optional<QString> fromFilter,
                                               std::optional<QString> toFilter, bool hasAttachments,
                                               std::optional<bool> isUnread, std::optional<bool> isStarred,
                                               std::optional<bool> isPinned, std::optional<QString> labelFilter,
                                               std::optional<QDateTime> beforeDate,
                                               std::optional<QDateTime> afterDate,
                                               std::optional<QString> folderFilter,
                                               std::optional<QString> accountID,
                                               int limit = defaultMessagePageLimit,
                                               std::optional<QString> subjectFilter = std::nullopt,
                                               std::optional<MessageListCursor> after = std::nullopt);
    // The statement of searchFTS() asked for every match (a negative limit
    // or offset): the full-text query, then the arguments of `conditions`,
    // the limit and the offset.
    static QString rankedStatement(const QStringList &conditions);
    // The statements advancedSearch() runs for the same filters. Without a
    // full-text pattern, `plain` (its arguments, then the limit). With one:
    // `matches` (the pattern, or the same rows' query of `terms` that
    // advancedSearch() binds: each word asked for as itself where the index
    // holds no longer word it begins) finds the rows the index holds it in,
    // asked first and once; when every match may be on the page, each match's
    // whole row is read by `whole` (its row id, then the arguments); else
    // each match's row is looked up by `lookup` (the same) for its date and
    // id, or the messages are
    // walked newest first by `walk` (the trash flag, then walkArguments),
    // each match among them tested by `walkTest` when set (its row id, then
    // walkTestArguments).
    struct AdvancedSearchSql {
        std::optional<QString> pattern;
        QStringList terms;
        QString plain;
        StatementArguments arguments;
        QString matches;
        QString whole;
        QString lookup;
        QString walk;
        StatementArguments walkArguments;
        QString walkTest;
        StatementArguments walkTestArguments;
        bool trash = false; // the walk covers both trash flags
    };
    static AdvancedSearchSql advancedSearchStatements(
        const QString &ftsQuery, const std::optional<QString> &fromFilter, const std::optional<QString> &toFilter,
        bool hasAttachments, std::optional<bool> isUnread, std::optional<bool> isStarred,
        std::optional<bool> isPinned, const std::optional<QString> &labelFilter,
        const std::optional<QDateTime> &beforeDate, const std::optional<QDateTime> &afterDate,
        const std::optional<QString> &folderFilter, const std::optional<QString> &accountID,
        const std::optional<QString> &subjectFilter = std::nullopt,
        const std::optional<MessageListCursor> &after = std::nullopt);

private:
    DatabaseManager &m_database;
};

} // namespace orvane
