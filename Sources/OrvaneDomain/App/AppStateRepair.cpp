#include "OrvaneDomain/App/AppState.h"
#include "OrvaneDomain/App/StartupRepair.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Text/Snippet.h"
#include "OrvaneData/Store/DatabaseManager.h"
#include "OrvaneDomain/Repository/StoredMessageRepair.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace orvane {

namespace {

using namespace Qt::StringLiterals;

using StoredSnippet = StoredMessageRepair::IDAndText;

} // namespace

bool AppState::isGarbledSnippet(const QString &snippet)
{
    return Snippet::isGarbled(snippet);
}

orvane::Task<> repairStoredMessages(DatabaseManager &database, MessageChanges &changes)
{
    StoredMessageRepair repairs(database, changes);
    // A failed read counts as nothing to clear; the rebuild still runs.
    auto stored = std::make_shared<std::vector<StoredSnippet>>();
    try {
        *stored = co_await repairs.storedSnippets();
    } catch (...) {
        stored->clear();
    }

    // The rows move into the pool task and are freed there, not on the main
    // loop.
    const QStringList garbled = co_await runOnPool([rows = std::move(stored)]() mutable {
        QStringList ids;
        for (const auto &[id, snippet] : *rows) {
            if (AppState::isGarbledSnippet(snippet))
                ids.append(id);
        }
        rows.reset();
        return ids;
    });

    if (!garbled.isEmpty()) {
        try {
            co_await repairs.clearSnippets(garbled);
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
            *bodies = co_await repairs.bodiesWithoutSnippet(after, kRowsPerPage);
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
        // A row that got a snippet from a sync since the read keeps it.
        co_await repairs.fillMissingSnippets(std::move(previews));
    } catch (...) {
        // One transaction: no preview was written, and none is told.
    }
}

orvane::Task<> AppState::clearStaleTokensIfNeeded(DatabaseManager &database)
{
    std::vector<std::pair<QString, qint64>> counts;
    try {
        counts = co_await StoredMessageRepair::messageCountsByAccount(database);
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

orvane::Task<> AppState::decodeEncodedSubjects(DatabaseManager &database, MessageChanges &changes)
{
    StoredMessageRepair repairs(database, changes);
    std::vector<StoredMessageRepair::IDAndText> subjects, senderNames;
    try {
        subjects = co_await repairs.encodedSubjects();
        senderNames = co_await repairs.encodedSenderNames();
    } catch (...) {
        co_return;
    }
    if (subjects.empty() && senderNames.empty())
        co_return;
    try {
        co_await repairs.decodeHeaders(std::move(subjects), std::move(senderNames));
    } catch (...) {
        // One transaction: every subject and name is as it was.
    }
}

} // namespace orvane
