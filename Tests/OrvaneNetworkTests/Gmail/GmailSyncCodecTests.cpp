/*
 * Checks the text forms that Gmail sync depends on, with no server involved: sync tokens, history
 * ids, MIME boundaries, batch requests and batch replies, and the change sets drawn from history
 * records. Each data function fills a table and the test of the same name runs once per row,
 * calling a GmailProvider function and comparing its result. The helpers at the top build the
 * inputs: part() and codecMessage() make up batch replies, while history() and ids() let the
 * history table be written in a short notation.
 */
#include "TestRegistry.h"

#include "OrvaneCore/Mail/MailProviderError.h"
#include "OrvaneNetwork/Gmail/GmailProvider.h"

#include <QTest>
#include "TestMetaTypes.h"

using namespace orvane;

using State = GmailProvider::BackfillPageState;
// Lets these optional types be used as table columns. The macro has to stand outside any namespace
// and before the first use of the type.
Q_DECLARE_METATYPE(std::optional<State>)
Q_DECLARE_METATYPE(std::optional<quint64>)

namespace {

// A sub-reply of a batch answer as Gmail writes it.
QByteArray part(const QByteArray &boundary, const QByteArray &status, const QByteArray &body, const char *eol = "\r\n")
{
    const QByteArray n(eol);
    // Two blank lines matter here: the first ends the part's own headers, the second ends those of
    // the HTTP reply inside it, and the JSON begins after that. The closing boundary is not
    // written, so callers add it after their last part.
    return "--" + boundary + n + "Content-Type: application/http" + n + "Content-ID: <response-x>" + n + n
           + "HTTP/1.1 " + status + n + "Content-Type: application/json; charset=UTF-8" + n + n + body + n;
}

// The date is given in milliseconds and written as a quoted string, the way Gmail's JSON carries
// 64-bit numbers. The id is pasted in unescaped, so it must not contain quotes or backslashes.
QByteArray codecMessage(const char *id, qint64 internalDate)
{
    return QByteArray("{\"id\":\"") + id + "\",\"threadId\":\"t\",\"labelIds\":[\"INBOX\"],\"internalDate\":\""
           + QByteArray::number(internalDate) + "\",\"payload\":{\"headers\":[{\"name\":\"Subject\",\"value\":\"S\"}]}}";
}

// History records written compactly: records split by "|", entries by
// blanks; "+id" added, "-id" deleted, "Lid" label added, "Rid" label removed.
GmailHistoryResponse history(const QString &text)
{
    QList<GmailHistoryRecord> records;
    for (const QString &recordText : text.split(u'|', Qt::SkipEmptyParts)) {
        GmailHistoryRecord record;
        for (const QString &entry : recordText.split(u' ', Qt::SkipEmptyParts)) {
            // The first character is the operation and the rest is the id. For example, "+a La |
            // -a" gives two records: one with a added and labelled, one with a deleted.
            const GmailMessageRef ref{entry.mid(1), std::nullopt};
            // The lists are optional and come into being with their first entry, so a kind of
            // change that a record lacks stays unset instead of being an empty list.
            const auto append = [](auto &list, auto value) {
                if (!list)
                    list.emplace();
                list->append(value);
            };
            switch (entry.at(0).unicode()) {
            case u'+': append(record.messagesAdded, GmailHistoryMessage{ref}); break;
            case u'-': append(record.messagesDeleted, GmailHistoryMessage{ref}); break;
            case u'L': append(record.labelsAdded, GmailHistoryLabel{ref, {u"STARRED"_qs}}); break;
            // Any other first character lands here too, so a mistyped entry is silently read as a
            // removed label.
            default: append(record.labelsRemoved, GmailHistoryLabel{ref, {u"UNREAD"_qs}}); break;
            }
        }
        records.append(record);
    }
    GmailHistoryResponse response;
    // Empty text leaves the history member unset, which is the case the "no records" row covers.
    if (!records.isEmpty())
        response.history = records;
    return response;
}

// Returns a set, so the order in the table does not matter, and empty text gives the empty set.
QSet<QString> ids(const QString &text)
{
    const QStringList list = text.split(u' ', Qt::SkipEmptyParts);
    return QSet<QString>(list.cbegin(), list.cend());
}

} // namespace

// What needs no server: the sync token, history id reading, the sets a
// history listing makes and the batch request and reply forms.
class GmailSyncCodecTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The token is compared character by character, which fixes the alphabetical order of the
    // members, the escaped slash and the absence of nextPageToken when there is no page. A change
    // in any of these shows up here even if decoding still works.
    void tokenRoundTrip_data()
    {
        QTest::addColumn<QString>("historyID");
        QTest::addColumn<std::optional<QString>>("page");
        QTest::addColumn<bool>("done");
        QTest::addColumn<QString>("token");

        QTest::newRow("pending") << "4711" << std::optional<QString>(u"P2"_qs) << false
                                 << "gmail:{\"done\":false,\"historyID\":\"4711\",\"nextPageToken\":\"P2\"}";
        QTest::newRow("done, no page member") << "4711" << std::optional<QString>() << true
                                              << "gmail:{\"done\":true,\"historyID\":\"4711\"}";
        QTest::newRow("slash and quote escaped") << "1" << std::optional<QString>(u"a/b\"c"_qs) << false
                                                 << "gmail:{\"done\":false,\"historyID\":\"1\",\"nextPageToken\":\"a\\/b\\\"c\"}";
    }

    void tokenRoundTrip()
    {
        QFETCH(QString, historyID);
        QFETCH(std::optional<QString>, page);
        QFETCH(bool, done);
        QFETCH(QString, token);
        const State state{historyID, page, done};
        QCOMPARE(GmailProvider::encodeSyncToken(state), token);
        // Decoding the expected text must give back all three fields, including a page that was
        // never set.
        QCOMPARE(GmailProvider::decodeSyncToken(token), std::optional<State>(state));
    }

    // A null page token counts as absent and unknown members are skipped. A missing done, a member
    // of the wrong type, text after the object or a prefix in other capitals makes the whole token
    // unreadable, and the result is then empty, not an exception.
    void tokenDecoding_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<std::optional<State>>("state");

        const std::optional<State> none;
        QTest::newRow("null page token") << "gmail:{\"done\":true,\"historyID\":\"9\",\"nextPageToken\":null}"
                                         << std::optional<State>(State{u"9"_qs, std::nullopt, true});
        QTest::newRow("extra member ignored") << "gmail:{\"x\":[1],\"done\":false,\"historyID\":\"9\",\"nextPageToken\":\"p\"}"
                                              << std::optional<State>(State{u"9"_qs, u"p"_qs, false});
        QTest::newRow("plain slash read") << "gmail:{\"done\":false,\"historyID\":\"9\",\"nextPageToken\":\"a/b\"}"
                                          << std::optional<State>(State{u"9"_qs, u"a/b"_qs, false});
        QTest::newRow("no done") << "gmail:{\"historyID\":\"9\"}" << none;
        QTest::newRow("done as text") << "gmail:{\"done\":\"true\",\"historyID\":\"9\"}" << none;
        QTest::newRow("history id as number") << "gmail:{\"done\":true,\"historyID\":9}" << none;
        QTest::newRow("page token as number") << "gmail:{\"done\":true,\"historyID\":\"9\",\"nextPageToken\":3}" << none;
        QTest::newRow("prefix only") << "gmail:" << none;
        QTest::newRow("prefix case") << "Gmail:{\"done\":true,\"historyID\":\"9\"}" << none;
        // Text without the prefix, be it a bare history id or a token of another kind, must not be
        // taken for backfill state.
        QTest::newRow("bare id") << "000123" << none;
        QTest::newRow("imap token") << "uid:42" << none;
        QTest::newRow("trailing text") << "gmail:{\"done\":true,\"historyID\":\"9\"}x" << none;
    }

    void tokenDecoding()
    {
        QFETCH(QString, token);
        QFETCH(std::optional<State>, state);
        QCOMPARE(GmailProvider::decodeSyncToken(token), state);
    }

    // One leading plus and leading zeros are accepted; signs beyond that, blanks and digits
    // outside ASCII are not.
    void historyIDs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<quint64>>("value");

        const std::optional<quint64> none;
        QTest::newRow("leading zeros") << "000123" << std::optional<quint64>(123);
        QTest::newRow("plus") << "+7" << std::optional<quint64>(7);
        QTest::newRow("largest") << "18446744073709551615" << std::optional<quint64>(18446744073709551615ULL);
        // This is 2^64. Arithmetic that wraps would yield 0 here and 7766279631452241919 in the
        // next row, so both check that overflow is noticed.
        QTest::newRow("one above largest") << "18446744073709551616" << none;
        QTest::newRow("far above") << "99999999999999999999" << none;
        QTest::newRow("empty") << "" << none;
        QTest::newRow("plus only") << "+" << none;
        QTest::newRow("two plus") << "++1" << none;
        QTest::newRow("negative") << "-1" << none;
        QTest::newRow("blank") << " 1" << none;
        QTest::newRow("other digits") << QString::fromUtf8("١٢") << none;
    }

    void historyIDs()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<quint64>, value);
        QCOMPARE(GmailProvider::readUInt64(text), value);
    }

    void boundaries_data()
    {
        QTest::addColumn<std::optional<QString>>("header");
        QTest::addColumn<std::optional<QString>>("boundary");

        const std::optional<QString> none;
        QTest::newRow("plain") << std::optional<QString>(u"multipart/mixed; boundary=batch_x"_qs)
                               << std::optional<QString>(u"batch_x"_qs);
        // The name is matched without regard to case, blanks around name and value are dropped and
        // the quotes removed. The value is split off at the first equals sign only, so "b=1"
        // survives whole.
        QTest::newRow("capitals, spaces, quotes")
            << std::optional<QString>(u"multipart/mixed; charset=x ;  BOUNDARY = \"b=1\" "_qs)
            << std::optional<QString>(u"b=1"_qs);
        QTest::newRow("first of two") << std::optional<QString>(u"multipart/mixed;boundary=a;boundary=b"_qs)
                                      << std::optional<QString>(u"a"_qs);
        // Whatever stands before the first semicolon is the media type, even if it looks like a
        // parameter.
        QTest::newRow("media type is no parameter") << std::optional<QString>(u"boundary=a"_qs) << none;
        QTest::newRow("no parameter") << std::optional<QString>(u"multipart/mixed"_qs) << none;
        QTest::newRow("no header") << none << none;
    }

    void boundaries()
    {
        QFETCH(std::optional<QString>, header);
        QFETCH(std::optional<QString>, boundary);
        QCOMPARE(GmailProvider::mimeBoundary(header), boundary);
    }

    // The id is percent-encoded both in Content-ID and in the path: "a/b c" becomes a%2Fb%20c,
    // since a plain slash would add a path segment and a blank would end the request target. Each
    // inner request closes with a blank line, and the last boundary carries two more dashes.
    void requestBody()
    {
        const QByteArray body = GmailProvider::batchRequestBody(
            {GmailMessageRef{u"m1"_qs, std::nullopt}, GmailMessageRef{u"a/b c"_qs, std::nullopt}}, u"B"_qs,
            GmailFetchMode::metadata);
        const QByteArray query = "?format=metadata&metadataHeaders=From&metadataHeaders=To&metadataHeaders=Cc"
                                 "&metadataHeaders=Bcc&metadataHeaders=Subject&metadataHeaders=Date"
                                 "&metadataHeaders=Message-ID&metadataHeaders=In-Reply-To"
                                 "&metadataHeaders=References&metadataHeaders=List-Unsubscribe";
        QCOMPARE(body, "--B\r\nContent-Type: application/http\r\nContent-ID: <m1>\r\n\r\nGET /gmail/v1/users/me/messages/m1"
                           + query + "\r\n\r\n--B\r\nContent-Type: application/http\r\nContent-ID: <a%2Fb%20c>\r\n\r\n"
                           "GET /gmail/v1/users/me/messages/a%2Fb%20c" + query + "\r\n\r\n--B--\r\n");
        QVERIFY(GmailProvider::batchRequestBody({GmailMessageRef{u"m1"_qs, std::nullopt}}, u"B"_qs, GmailFetchMode::full)
                    .contains("GET /gmail/v1/users/me/messages/m1?format=full\r\n\r\n"));
        // A line break in an id would end the line it is written on, so such ids must be refused
        // with an exception instead of being encoded.
        for (const QString &id : {u"x\r\nGET /other"_qs, u"x\ny"_qs}) {
            QVERIFY_THROWS_EXCEPTION(MailProviderError,
                                     GmailProvider::batchRequestBody({GmailMessageRef{id, std::nullopt}}, u"B"_qs,
                                                                     GmailFetchMode::metadata));
        }
    }

    void bodyStart_data()
    {
        QTest::addColumn<QString>("piece");
        QTest::addColumn<qsizetype>("start"); // -1: none

        QTest::newRow("CRLF") << "\r\nA: b\r\n\r\nHTTP/1.1 200 OK\r\n\r\n{}" << qsizetype(29);
        QTest::newRow("LF") << "\nA: b\n\nHTTP/1.1 200 OK\n\n{}" << qsizetype(24);
        // A CRLF blank line further on wins over an earlier LF one.
        QTest::newRow("CRLF ahead wins") << "a\n\nb\r\n\r\nc\r\n\r\n{}" << qsizetype(13);
        QTest::newRow("one blank line") << "\r\nA: b\r\n\r\nHTTP/1.1 200 OK\r\n" << qsizetype(-1);
        QTest::newRow("closing piece") << "--\r\n" << qsizetype(-1);
    }

    void bodyStart()
    {
        QFETCH(QString, piece);
        QFETCH(qsizetype, start);
        QCOMPARE(GmailProvider::batchJSONBodyStart(piece).value_or(-1), start);
    }

    // A 404 part is left out and the others are kept, while any other failure shown here discards
    // the whole reply, including messages that were read before it.
    void batchReplies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("ids"); // in part order
        QTest::addColumn<QString>("failure");

        const QByteArray b = "batch_q";
        const QByteArray m1 = codecMessage("m1", 1700000000000);
        const QByteArray m2 = codecMessage("m2", 1700000100000);
        const QByteArray gone = "{\"error\":{\"code\":404,\"message\":\"Not Found\"}}";
        const QByteArray limited = "{\"error\":{\"code\":429,\"message\":\"Too many\"}}";
        QTest::newRow("CRLF") << "preamble\r\n" + part(b, "200 OK", m1) + part(b, "200 OK", m2) + "--" + b + "--\r\n"
                              << QStringList{u"m1"_qs, u"m2"_qs} << QString();
        QTest::newRow("LF only") << part(b, "200 OK", m1, "\n") + part(b, "200 OK", m2, "\n") + "--" + b + "--\n"
                                 << QStringList{u"m1"_qs, u"m2"_qs} << QString();
        QTest::newRow("404 skipped") << part(b, "404 Not Found", gone) + part(b, "200 OK", m2) + "--" + b + "--\r\n"
                                     << QStringList{u"m2"_qs} << QString();
        QTest::newRow("429 fails") << part(b, "200 OK", m1) + part(b, "429 Too Many Requests", limited) + "--" + b + "--\r\n"
                                   << QStringList() << "Rate limited. Try again later.";
        // The JSON inside says 404 but the status line says 500. The part must fail and not be
        // skipped, so the status line decides.
        QTest::newRow("500 fails") << part(b, "500 Internal", gone) + "--" + b + "--\r\n" << QStringList()
                                   << "Server error 500: " + QString::fromLatin1(gone);
        QTest::newRow("no status line") << "--" + b + "\r\nContent-Type: application/http\r\n\r\n\r\n\r\n" + m1 + "\r\n--" + b
                                               + "--\r\n"
                                        << QStringList() << "Invalid response: Gmail batch part without a status line";
        // The asterisk stands for any error text; the test then asks only that there is one.
        QTest::newRow("body no message") << part(b, "200 OK", "{\"x\":1}") + "--" + b + "--\r\n" << QStringList()
                                         << "*";
        QTest::newRow("not UTF-8") << part(b, "200 OK", "\xff\xfe") + "--" + b + "--\r\n" << QStringList()
                                   << "Invalid response: Gmail batch reply is not UTF-8";
    }

    // A message that is both added and deleted appears only as deleted, and one that is added and
    // labelled only as added. Deletion does not clear a label change, so "La | -a" puts a in both
    // sets. The outcome is the same whether the entries share a record or not.
    void historySets_data()
    {
        QTest::addColumn<QString>("records");
        QTest::addColumn<QString>("added");
        QTest::addColumn<QString>("labelChanged");
        QTest::addColumn<QString>("deleted");
        QTest::newRow("no records") << "" << "" << "" << "";
        QTest::newRow("added, then deleted") << "+a | -a" << "" << "" << "a";
        QTest::newRow("added, then labelled") << "+a | La | Ra" << "a" << "" << "";
        QTest::newRow("labelled, then deleted") << "La | -a" << "" << "a" << "a";
        QTest::newRow("one record: added and labelled") << "+a La" << "a" << "" << "";
        QTest::newRow("one record: deleted and labelled") << "-a Ra" << "" << "a" << "a";
        QTest::newRow("repeats counted once") << "+a +b | +a | Lc Rc | Lc" << "a b" << "c" << "";
        QTest::newRow("separate messages") << "+a | Lb | -c" << "a" << "b" << "c";
    }

    void historySets()
    {
        QFETCH(QString, records);
        QFETCH(QString, added);
        QFETCH(QString, labelChanged);
        QFETCH(QString, deleted);
        const GmailProvider::HistoryChanges changes = GmailProvider::historyChanges(history(records));
        QCOMPARE(changes.added, ids(added));
        QCOMPARE(changes.labelChanged, ids(labelChanged));
        QCOMPARE(changes.deleted, ids(deleted));
    }

    void batchReplies()
    {
        QFETCH(QByteArray, reply);
        // This local list hides the ids() helper above. Being a list and not a set, it also checks
        // the order of the parts.
        QFETCH(QStringList, ids);
        QFETCH(QString, failure);
        GmailProvider provider(u"A"_qs, nullptr);
        QStringList got;
        QString error;
        try {
            // The whole reply is parsed before the loop takes its first step, so if parsing
            // throws, got stays empty.
            for (const MessageEnvelope &envelope :
                 provider.parseBatchResponse(reply, u"batch_q"_qs, GmailFetchMode::metadata))
                got.append(envelope.providerUID);
        } catch (const OrvaneError &e) {
            error = e.description();
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        if (failure == u"*")
            QVERIFY(!error.isEmpty());
        else
            QCOMPARE(error, failure);
        QCOMPARE(got, failure.isEmpty() ? ids : QStringList());
    }
};

ORVANE_TEST_CLASS(GmailSyncCodecTests)
#include "GmailSyncCodecTests.moc"
