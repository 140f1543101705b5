#include "OrvaneDomain/App/AppState.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Mail/EncodedWordDecoder.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Text/Snippet.h"
#include "OrvaneData/Store/DatabaseManager.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace orvane {

namespace {

using namespace Qt::StringLiterals;

// Statements that list message ids carry at most this many.
constexpr qsizetype kIdentifiersPerStatement = 900;

std::optional<QString> textOf(const Row &row, int column)
{
    return row.at(column).text();
}

QString bindPlaceholders(qsizetype count)
{
    QString list;
    list.reserve(count * 2);
    for (qsizetype i = 0; i < count; ++i)
        list += i ? u",?"_s : u"?"_s;
    return list;
}

struct StoredSnippet {
    QString id;
    QString snippet;
};

} // namespace

bool AppState::isGarbledSnippet(const QString &snippet)
{
    return Snippet::isGarbled(snippet);
}

orvane::Task<> AppState::repairStoredMessages(QPointer<AppState> state)
{
    // A failed read counts as nothing to clear; the rebuild still runs.
    auto stored = std::make_shared<std::vector<StoredSnippet>>();
    try {
        *stored = co_await DatabaseManager::shared().read([](DatabaseConnection &db) {
            std::vector<StoredSnippet> rows;
            db.forEachRow(u"SELECT id, snippet FROM messages WHERE snippet IS NOT NULL"_s, {}, [&](const Row &row) {
                std::optional<QString> id = textOf(row, 0), snippet = textOf(row, 1);
                if (id && snippet)
                    rows.push_back({std::move(*id), std::move(*snippet)});
            });
            return rows;
        });
    } catch (...) {
        stored->clear();
    }

    // The rows move into the pool task and are freed there, not on the main
    // loop.
    const QStringList garbled = co_await runOnPool([rows = std::move(stored)]() mutable {
        QStringList ids;
        for (const StoredSnippet &row : *rows) {
            if (isGarbledSnippet(row.snippet))
                ids.append(row.id);
        }
        rows.reset();
        return ids;
    });

    if (!garbled.isEmpty()) {
        try {
            co_await DatabaseManager::shared().write([garbled](DatabaseConnection &db) {
                for (qsizetype first = 0; first < garbled.size(); first += kIdentifiersPerStatement) {
                    const QStringList batch = garbled.mid(first, kIdentifiersPerStatement);
                    StatementArguments arguments(batch.cbegin(), batch.cend());
                    db.execute(u"UPDATE messages SET snippet = NULL WHERE id IN ("_s + bindPlaceholders(batch.size()) +
                                   u")"_s,
                               arguments);
                }
            });
        } catch (...) {
            // One transaction: nothing was cleared, and nothing is rebuilt.
            co_return;
        }
    }

    // At most 2000 previews per start; the rest wait for the next one. A
    // body stored empty (a message with neither text nor HTML) never gives a
    // preview and is not read. One with no text to show (an image alone)
    // gives none either and stays without one, so the rows are read in pages
    // past it: were each start to read the same first 2000, enough of those
    // would fill every run and keep the others waiting for good.
    constexpr std::size_t kPreviewsPerRun = 2000;
    constexpr int kRowsPerPage = 2000;
    using Preview = std::pair<QString, QString>;
    std::vector<Preview> previews;
    QString after;
    while (previews.size() < kPreviewsPerRun) {
        auto bodies = std::make_shared<std::vector<MessageBody>>();
        try {
            *bodies = co_await DatabaseManager::shared().read([after](DatabaseConnection &db) {
                std::vector<MessageBody> rows;
                db.forEachRow(u"SELECT id, bodyText, bodyHTML FROM messages WHERE snippet IS NULL AND id > ? "
                              "AND ((bodyText IS NOT NULL AND bodyText <> '') "
                              "OR (bodyHTML IS NOT NULL AND bodyHTML <> '')) ORDER BY id LIMIT ?"_s,
                              {after, kRowsPerPage}, [&](const Row &row) {
                                  std::optional<QString> id = textOf(row, 0);
                                  if (!id)
                                      return;
                                  MessageBody body;
                                  body.messageID = std::move(*id);
                                  body.textBody = textOf(row, 1);
                                  body.htmlBody = textOf(row, 2);
                                  rows.push_back(std::move(body));
                              });
                return rows;
            });
        } catch (...) {
            co_return;
        }
        if (bodies->empty())
            break;
        const bool lastPage = bodies->size() < std::size_t(kRowsPerPage);
        after = bodies->back().messageID;

        std::vector<Preview> made = co_await runOnPool([rows = std::move(bodies)]() mutable {
            std::vector<Preview> found;
            for (const MessageBody &body : *rows) {
                std::optional<QString> snippet = Snippet::fromBody(body.textBody, body.htmlBody);
                if (snippet && !snippet->isEmpty())
                    found.emplace_back(body.messageID, std::move(*snippet));
            }
            rows.reset();
            return found;
        });
        const std::size_t room = kPreviewsPerRun - previews.size();
        if (made.size() > room)
            made.resize(room);
        std::move(made.begin(), made.end(), std::back_inserter(previews));
        if (lastPage)
            break;
    }
    if (previews.empty())
        co_return;

    try {
        co_await DatabaseManager::shared().write([previews = std::move(previews)](DatabaseConnection &db) {
            // A row that got a snippet from a sync since the read keeps it.
            for (const auto &[id, snippet] : previews)
                db.execute(u"UPDATE messages SET snippet = ? WHERE id = ? AND snippet IS NULL"_s, {snippet, id});
        });
    } catch (...) {
        co_return;
    }
    if (state)
        state->signalListRefresh();
}

orvane::Task<> AppState::clearStaleTokensIfNeeded()
{
    std::vector<std::pair<QString, qint64>> counts;
    try {
        counts = co_await DatabaseManager::shared().read([](DatabaseConnection &db) {
            std::vector<std::pair<QString, qint64>> found;
            db.forEachRow(u"SELECT accountID, COUNT(*) as cnt FROM messages GROUP BY accountID"_s, {},
                          [&](const Row &row) {
                              const std::optional<QString> accountID = textOf(row, 0);
                              const std::optional<qint64> count = row.at(1).integer();
                              if (accountID && count)
                                  found.emplace_back(*accountID, *count);
                          });
            return found;
        });
    } catch (...) {
        co_return;
    }
    // Tokens live in the secret store; only a stray settings value of the
    // same name is dropped, and bytes reach the settings file as text, so a
    // text is the one kind removed.
    UserDefaults &defaults = UserDefaults::standard();
    for (const auto &[accountID, count] : counts) {
        if (count >= 10)
            continue;
        const QString key = AppConstants::bundleIdentifier() + u".syncToken."_s + accountID;
        if (defaults.hasStoredValue(key) && defaults.stringValue(key))
            defaults.remove(key);
    }
}

orvane::Task<> AppState::decodeEncodedSubjects()
{
    using Pairs = std::vector<std::pair<QString, QString>>;
    const auto readPairs = [](QString sql, StatementArguments arguments) {
        return [sql = std::move(sql), arguments = std::move(arguments)](DatabaseConnection &db) {
            Pairs found;
            db.forEachRow(sql, arguments, [&](const Row &row) {
                std::optional<QString> id = textOf(row, 0), value = textOf(row, 1);
                if (id && value)
                    found.emplace_back(std::move(*id), std::move(*value));
            });
            return found;
        };
    };
    Pairs subjects, senderNames;
    try {
        subjects = co_await DatabaseManager::shared().read(
            readPairs(u"SELECT id, subject FROM messages WHERE subject LIKE ? OR subject LIKE ?"_s,
                      {u"=?%"_s, u"%\uFFFD%"_s}));
        senderNames = co_await DatabaseManager::shared().read(
            readPairs(u"SELECT id, fromName FROM messages WHERE fromName LIKE ?"_s, {u"=?%"_s}));
    } catch (...) {
        co_return;
    }
    if (subjects.empty() && senderNames.empty())
        co_return;
    try {
        co_await DatabaseManager::shared().write([subjects, senderNames](DatabaseConnection &db) {
            for (const auto &[id, subject] : subjects) {
                if (subject.startsWith(u"=?"_s)) {
                    const QString decoded = RFC2047::decode(subject);
                    if (decoded != subject)
                        db.execute(u"UPDATE messages SET subject = ? WHERE id = ?"_s, {decoded, id});
                } else if (subject.contains(QChar(0xFFFD))) {
                    db.execute(u"UPDATE messages SET subject = NULL WHERE id = ?"_s, {id});
                }
            }
            for (const auto &[id, name] : senderNames) {
                const QString decoded = RFC2047::decode(name);
                if (decoded != name)
                    db.execute(u"UPDATE messages SET fromName = ? WHERE id = ?"_s, {decoded, id});
            }
        });
    } catch (...) {
        // One transaction: every subject and name is as it was.
    }
}

} // namespace orvane
