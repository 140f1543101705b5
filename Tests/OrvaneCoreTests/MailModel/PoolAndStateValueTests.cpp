/*
 * Holds the small value types around connections, sync, sign-in and undo against literal expected
 * values, so a changed default, raw text or label makes a test fail. Enums go through toString,
 * fromString, displayName and the raw-value functions, and lists built from allCases pin the order
 * of the cases as well as their texts. Two helpers make input: a set of numbered ids, of which the
 * undo labels use the size, and a token whose expiry is counted from now. Apart from the undo
 * labels, which run from a table, a test builds what it needs itself.
 */
#include "TestRegistry.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Mail/AfterActionBehavior.h"
#include "OrvaneCore/Mail/ComposeContext.h"
#include "OrvaneCore/Mail/ConnectionEntry.h"
#include "OrvaneCore/Mail/ConnectionPoolConfig.h"
#include "OrvaneCore/Mail/MessageSortOrder.h"
#include "OrvaneCore/Mail/OAuthToken.h"
#include "OrvaneCore/Mail/SyncPriority.h"
#include "OrvaneCore/Mail/SyncStatus.h"
#include "OrvaneCore/Mail/UndoableAction.h"

#include <QTest>

#include <algorithm>

using namespace orvane;

namespace {
// The ids must differ, since a set would merge equal ones: 3 gives "0", "1" and "2", and 0 gives
// an empty set.
QSet<QString> ids(int count)
{
    QSet<QString> result;
    for (int i = 0; i < count; ++i)
        result.insert(QString::number(i));
    return result;
}

// The offset counts from the moment of the call. A negative one gives a token that has already run
// out, so -1000 means one second ago.
OAuthToken tokenExpiringIn(qint64 msecs)
{
    return OAuthToken{.accessToken = "a", .refreshToken = std::nullopt, .tokenType = "Bearer",
                      .expiresAt = QDateTime::currentDateTimeUtc().addMSecs(msecs), .scopes = {},
                      .issuedAt = QDateTime::currentDateTimeUtc()};
}
} // namespace

class PoolAndStateValueTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void providerTypesAndPriorities()
    {
        QCOMPARE(fromString<ConnectionEntry::ProviderType>(u"gmail"), std::optional(ConnectionEntry::ProviderType::gmail));
        QCOMPARE(toString(ConnectionEntry::ProviderType::graph), QStringLiteral("graph"));
        // Raw texts are matched with their case, and an unknown provider gives an empty optional,
        // not a fallback type.
        QVERIFY(!fromString<ConnectionEntry::ProviderType>(u"Gmail"));
        QVERIFY(!fromString<ConnectionEntry::ProviderType>(u"pop3"));

        // Low is 3, so 4 lies one past the end, and -1 is below the start. Both must give nothing,
        // where a bare cast would make a priority that does not exist.
        QVERIFY(!syncPriorityFromRawValue(4));
        QVERIFY(!syncPriorityFromRawValue(-1));
        QCOMPARE(syncPriorityFromRawValue(2), std::optional(SyncPriority::normal));
        QList<SyncPriority> priorities{SyncPriority::low, SyncPriority::realtime, SyncPriority::normal, SyncPriority::high};
        // Priorities compare by raw value, so an ascending sort puts realtime first and low last.
        // Renumbering them would change the order of any work sorted this way.
        std::sort(priorities.begin(), priorities.end());
        QCOMPARE(priorities, (QList<SyncPriority>{SyncPriority::realtime, SyncPriority::high, SyncPriority::normal,
                                                  SyncPriority::low}));
        QCOMPARE(rawValue(SyncPriority::low), 3);
    }

    void defaultPoolConfig()
    {
        const ConnectionPoolConfig &config = ConnectionPoolConfig::defaultConfig();
        QCOMPARE(config.maxConnectionsPerProvider, 3);
        // This check holds the relation and the next one the number. Together they fix
        // maxConcurrentSyncs at 5, so changing that limit fails here too.
        QCOMPARE(config.maxTotalConnections, 2 * AppConstants::Limits::maxConcurrentSyncs);
        QCOMPARE(config.maxTotalConnections, 10);
        QCOMPARE(config.idleTimeoutSeconds, 300.0);
        QCOMPARE(config.reconnectDelaySeconds, 5.0);
        QCOMPARE(config.healthCheckIntervalSeconds, 60.0);
        // A second call returns the same address: callers share one config object and do not get
        // copies.
        QCOMPARE(&ConnectionPoolConfig::defaultConfig(), &config);
    }

    void tokenExpiry()
    {
        // By the time of the checks the clock has reached or passed this expiry. Both may fall in
        // the same millisecond, so the exact instant has to count as expired.
        const OAuthToken now{.accessToken = "a", .refreshToken = std::nullopt, .tokenType = "Bearer",
                             .expiresAt = QDateTime::currentDateTimeUtc(), .scopes = {}, .issuedAt = {}};
        QVERIFY(now.isExpired());
        QVERIFY(now.expiresWithin(0));
        QVERIFY(now.expiresWithin(300));
        // With 299 seconds left the token is still valid but falls inside the 300-second window.
        // Time spent running the test only moves it further in.
        const OAuthToken soon = tokenExpiringIn(299'000);
        QVERIFY(!soon.isExpired());
        QVERIFY(soon.expiresWithin(300));
        // Without an argument a default window applies, and it must reach at least this far.
        QVERIFY(soon.expiresWithin());
        // One second outside the window, which gives the checks below that long to run before the
        // answer would change.
        const OAuthToken later = tokenExpiringIn(301'000);
        QVERIFY(!later.isExpired());
        QVERIFY(!later.expiresWithin(300));
        // A token that is already past its expiry counts as expiring within any window, even one
        // of zero.
        QVERIFY(tokenExpiringIn(-1000).expiresWithin(0));
    }

    void undoLabels_data()
    {
        // The kind travels as an int and is cast back in the test, so the enum needs no metatype
        // of its own.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("label");
        using K = UndoableAction::Kind;
        QTest::newRow("archive one") << int(K::archived) << 1 << "Archive 1 message";
        QTest::newRow("archive three") << int(K::archived) << 3 << "Archive 3 messages";
        // Only exactly one takes the singular, so zero reads "0 messages".
        QTest::newRow("archive none") << int(K::archived) << 0 << "Archive 0 messages";
        QTest::newRow("delete two") << int(K::deleted) << 2 << "Delete 2 messages";
        // The count is written without a thousands separator, whatever the locale.
        QTest::newRow("delete thousand, no grouping") << int(K::deleted) << 1200 << "Delete 1200 messages";
        // This label has no noun after the number, so one and twelve share a form.
        QTest::newRow("spam one") << int(K::markedSpam) << 1 << "Mark 1 as Spam";
        QTest::newRow("spam twelve") << int(K::markedSpam) << 12 << "Mark 12 as Spam";
        QTest::newRow("move two") << int(K::moved) << 2 << "Move 2 messages";
        // From here on the labels leave the count out: 5 still gives "Star", and 0 gives "Mark as
        // Unread".
        QTest::newRow("star") << int(K::starred) << 5 << "Star";
        QTest::newRow("unstar") << int(K::unstarred) << 1 << "Unstar";
        QTest::newRow("read") << int(K::markedRead) << 2 << "Mark as Read";
        QTest::newRow("unread") << int(K::markedUnread) << 0 << "Mark as Unread";
    }

    void undoLabels()
    {
        QFETCH(int, kind);
        QFETCH(int, count);
        QFETCH(QString, label);
        // The ids matter only through their number here, and the last member is left empty.
        const UndoableAction action{UndoableAction::Kind(kind), ids(count), {}};
        QCOMPARE(action.label(), label);
    }

    void sortOrdersAndAfterActionBehaviours()
    {
        QStringList raw, titles;
        // Raw texts and titles are collected in the order of allCases and compared as whole lists,
        // so adding or moving a case fails until the expected lists follow.
        for (const MessageSortOrder order : allCases<MessageSortOrder>()) {
            raw.append(toString(order));
            titles.append(displayName(order));
        }
        QCOMPARE(raw, (QStringList{"date_desc", "date_asc", "sender", "subject", "size"}));
        QCOMPARE(titles, (QStringList{"Date (Newest)", "Date (Oldest)", "Sender", "Subject", "Size"}));
        QCOMPARE(fromString<MessageSortOrder>(u"size"), std::optional(MessageSortOrder::size));
        QVERIFY(!fromString<MessageSortOrder>(u"Size"));
        QVERIFY(!fromString<MessageSortOrder>(u"Date_desc"));
        // The accepted text is "date_desc"; a spelled-out name is not read as the same order.
        QVERIFY(!fromString<MessageSortOrder>(u"dateDescending"));

        // Both lists are used again, and without clearing them the sort orders would still stand
        // in front.
        raw.clear();
        titles.clear();
        for (const AfterActionBehavior behavior : allCases<AfterActionBehavior>()) {
            raw.append(toString(behavior));
            titles.append(displayName(behavior));
        }
        QCOMPARE(raw, (QStringList{"return", "next", "previous"}));
        QCOMPARE(titles, (QStringList{"Return to Email List", "Open Next Message", "Open Previous Message"}));
        QVERIFY(!fromString<AfterActionBehavior>(u""));
        // The raw text is shorter than the enumerator: "next" stands for openNext, so one cannot
        // be derived from the other.
        QCOMPARE(fromString<AfterActionBehavior>(u"next"), std::optional(AfterActionBehavior::openNext));
    }

    void syncStatusEquality()
    {
        QVERIFY(SyncStatus::syncing(0.5) == SyncStatus::syncing(0.5));
        // The progress belongs to the value, so two syncing states at different points are
        // unequal.
        QVERIFY(SyncStatus::syncing(0.5) != SyncStatus::syncing(0.6));
        // Equal text is not enough: the kind differs, and isAuthRequired below likewise goes by
        // kind and not by message.
        QVERIFY(SyncStatus::failed("x") != SyncStatus::authRequired("x"));
        QVERIFY(SyncStatus::failed("x") == SyncStatus::failed("x"));
        const QDateTime at = QDateTime::currentDateTimeUtc();
        // The same instant written with an offset of one hour. QDateTime compares instants, so the
        // statuses are equal.
        QVERIFY(SyncStatus::succeeded(at) == SyncStatus::succeeded(at.toOffsetFromUtc(3600)));
        QVERIFY(SyncStatus::idle() == SyncStatus());
        QVERIFY(SyncStatus::syncing(0).isSyncing());
        QVERIFY(!SyncStatus::idle().isSyncing());
        QVERIFY(SyncStatus::authRequired("sign in").isAuthRequired());
        QVERIFY(!SyncStatus::failed("sign in").isAuthRequired());
    }

    void composeContextDefaultsToANewMessage()
    {
        const ComposeContext context;
        QCOMPARE(context.mode.kind, ComposeContext::Mode::Kind::newMessage);
        QVERIFY(!context.accountID && !context.mailto && !context.feedbackTo);
        // A reply carries the id of its message inside the mode, whereas the default context has
        // no account, mailto or feedback target.
        const ComposeContext reply{.mode = ComposeContext::Mode::replyAll("m1"), .accountID = "a1"};
        QCOMPARE(reply.mode.kind, ComposeContext::Mode::Kind::replyAll);
        QCOMPARE(reply.mode.messageID, QStringLiteral("m1"));
    }
};

ORVANE_TEST_CLASS(PoolAndStateValueTests)
#include "PoolAndStateValueTests.moc"
