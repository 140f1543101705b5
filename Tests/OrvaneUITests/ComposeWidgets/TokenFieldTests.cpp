#include "RepositoryFixture.h"
#include "TestRegistry.h"
#include "ProcessStores.h"

#include "OrvaneNetwork/Timing/ManualContinuousClock.h"
#include "OrvaneUI/ComposeWidgets/ChipRows.h"
#include "OrvaneUI/ComposeWidgets/FlowLayout.h"
#include "OrvaneUI/ComposeWidgets/RecipientSuggestionListModel.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneIntegration/System/ContactsManager.h"
#include "OrvaneIntegration/System/RecipientSuggestionProvider.h"
#include "OrvaneUI/ComposeWidgets/TokenFieldModel.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::ui;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

RecipientSuggestion suggestion(const QString &email, std::optional<QString> name = std::nullopt)
{
    RecipientSuggestion s;
    s.email = email;
    s.displayName = std::move(name);
    return s;
}

// Answers every history lookup with the rows it holds (the address book has
// nothing), and records what it was asked.
struct ScriptedSuggestions {
    QList<RecipientSuggestion> rows;
    QStringList prefixes;
    QList<int> limits;
};

std::shared_ptr<RecipientSuggestionProvider> providerOver(std::shared_ptr<ScriptedSuggestions> script)
{
    return std::make_shared<RecipientSuggestionProvider>(
        [script](QString prefix, int limit) -> orvane::Task<QList<RecipientSuggestion>> {
            script->prefixes.append(prefix);
            script->limits.append(limit);
            co_return script->rows;
        },
        [](QString) -> orvane::Task<QList<ContactResult>> { co_return QList<ContactResult>(); });
}

// A field over a hand-moved clock and scripted suggestions.
struct Field {
    std::shared_ptr<net::ManualContinuousClock> clock = std::make_shared<net::ManualContinuousClock>();
    std::shared_ptr<ScriptedSuggestions> provider = std::make_shared<ScriptedSuggestions>();
    TokenFieldModel model;

    Field()
    {
        model.setClock(clock);
        model.setSuggestionProvider(providerOver(provider));
        provider->rows = {suggestion(QStringLiteral("ann@x.example"), QStringLiteral("Ann Lee")),
                          suggestion(QStringLiteral("bob@x.example")),
                          suggestion(QStringLiteral("cy@x.example"))};
    }

    void type(const QString &text) { model.setInputText(model.inputText() + text); }
    void pause(std::chrono::milliseconds time)
    {
        clock->advance(time);
        QCoreApplication::processEvents();
    }
    void key(int key, const QString &text = {}) { QVERIFY(model.handleKey(key, text)); }
    QStringList emails() const
    {
        QStringList out;
        for (const RecipientToken &token : model.tokens())
            out.append(token.email);
        return out;
    }
    // Each token as "name | email", or the bare email without a name.
    QStringList named() const
    {
        QStringList out;
        for (const RecipientToken &token : model.tokens())
            out.append(token.name.isEmpty() ? token.email : token.name + QStringLiteral(" | ") + token.email);
        return out;
    }
};

} // namespace

class TokenFieldTests : public QObject {
    Q_OBJECT

private slots:
    void keystrokesUnderTheDelayMakeOneLookup()
    {
        Field field;
        field.type(QStringLiteral("a"));
        field.pause(219ms);
        field.type(QStringLiteral("n"));
        field.pause(100ms);
        field.type(QStringLiteral("n"));
        field.pause(219ms);
        QVERIFY(field.provider->prefixes.isEmpty());
        field.pause(1ms);
        QTRY_COMPARE(field.provider->prefixes, QStringList{"ann"});
        QCOMPARE(field.provider->limits, QList<int>{8});
        QTRY_COMPARE(field.model.suggestionCount(), 3);
        QVERIFY(field.model.suggestionsShown());
    }

    void returnTakesTheHighlightedRow()
    {
        Field field;
        field.type(QStringLiteral("x"));
        field.pause(220ms);
        QTRY_COMPARE(field.model.suggestionCount(), 3);
        field.key(Qt::Key_Down);
        // A keystroke after the list came: the list stays selectable while
        // the next lookup waits.
        field.type(QStringLiteral("y"));
        field.key(Qt::Key_Return);
        QCOMPARE(field.emails(), QStringList{"bob@x.example"});
        QCOMPARE(field.model.inputText(), QString());
        QVERIFY(!field.model.suggestionsShown());
        // The cancelled lookup never answers.
        field.pause(1s);
        QCOMPARE(field.provider->prefixes, QStringList{"x"});
    }

    void theHighlightStaysInRange()
    {
        Field field;
        field.type(QStringLiteral("x"));
        field.pause(220ms);
        QTRY_COMPARE(field.model.suggestionCount(), 3);
        field.key(Qt::Key_Up);
        QCOMPARE(field.model.selectedSuggestionIndex(), 0);
        for (int i = 0; i < 3; ++i)
            field.key(Qt::Key_Down);
        QCOMPARE(field.model.selectedSuggestionIndex(), 2);

        // A shorter answer pulls the highlight back to its last row.
        field.provider->rows.removeLast();
        field.type(QStringLiteral("y"));
        field.pause(220ms);
        QTRY_COMPARE(field.model.suggestionCount(), 2);
        QCOMPARE(field.model.selectedSuggestionIndex(), 1);
    }

    void commaAndReturnCommitTheTrimmedText_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("keyText");
        QTest::addColumn<QStringList>("tokens");
        QTest::addColumn<QString>("left");
        QTest::newRow("comma") << "  dee@x.example  " << 0 << "," << QStringList{"dee@x.example"} << "";
        QTest::newRow("return, no list") << "dee@x.example" << int(Qt::Key_Return) << "\r" << QStringList{"dee@x.example"} << "";
        QTest::newRow("keypad enter") << "dee@x.example" << int(Qt::Key_Enter) << "\r" << QStringList{"dee@x.example"} << "";
        QTest::newRow("comma in blank") << "   " << 0 << "," << QStringList{} << "   ";
        QTest::newRow("name and address")
            << "Bob Canaryson <bob.canary@leakcheck.example>" << int(Qt::Key_Return) << "\r"
            << QStringList{"Bob Canaryson | bob.canary@leakcheck.example"} << "";
        QTest::newRow("bracketed address alone") << " <bob@x.example> " << 0 << "," << QStringList{"bob@x.example"} << "";
        QTest::newRow("a pasted list, quoted names with commas")
            << "\"Doe, Jane\" <jane@x.example>, Bob Canaryson <bob@x.example>,, c@x.example, \"Q \\\"Q\\\" Lee\" <q@x.example>"
            << int(Qt::Key_Return) << "\r"
            << QStringList{"Doe, Jane | jane@x.example", "Bob Canaryson | bob@x.example", "c@x.example",
                           "Q \"Q\" Lee | q@x.example"}
            << "";
        QTest::newRow("a list repeating an address") << "a@x.example, A <A@X.example>" << int(Qt::Key_Return) << "\r"
                                                     << QStringList{"a@x.example"} << "";
        QTest::newRow("pasted header line") << "a@x.example\r\nBcc: y@x.example" << 0 << ","
                                            << QStringList{"a@x.exampleBcc: y@x.example"} << "";
    }

    void commaAndReturnCommitTheTrimmedText()
    {
        QFETCH(QString, typed);
        QFETCH(int, key);
        QFETCH(QString, keyText);
        QFETCH(QStringList, tokens);
        QFETCH(QString, left);
        Field field;
        field.model.setInputText(typed);
        QVERIFY(field.model.handleKey(key, keyText));
        QCOMPARE(field.named(), tokens);
        QCOMPARE(field.model.inputText(), left);
        for (const RecipientToken &token : field.model.tokens())
            QCOMPARE(token.id, token.email);
    }

    // Typed key by key, a comma inside a quoted name or the brackets is
    // text; the one after the address commits the recipient.
    void aCommaInsideANameOrBracketsIsText()
    {
        Field field;
        field.type(QStringLiteral("\"Doe"));
        QVERIFY(!field.model.handleKey(0, QStringLiteral(",")));
        field.type(QStringLiteral(", Jane\" <jane@x.example"));
        QVERIFY(!field.model.handleKey(0, QStringLiteral(",")));
        field.type(QStringLiteral(">"));
        field.key(0, QStringLiteral(","));
        QCOMPARE(field.named(), QStringList{"Doe, Jane | jane@x.example"});
        QCOMPARE(field.model.inputText(), QString());
    }

    void aCaseOnlyDuplicateIsNotAdded()
    {
        Field field;
        field.model.addToken(QString(), QStringLiteral("Ann@X.example"));
        field.model.setInputText(QStringLiteral("ann@x.EXAMPLE"));
        field.key(Qt::Key_Return);
        QCOMPARE(field.emails(), QStringList{"Ann@X.example"});
        QCOMPARE(field.model.inputText(), QString());
    }

    // A chip shows the name: a name that reads as some other address would
    // show that address on a message going elsewhere, so the chip shows
    // the real one. A name holding its own address keeps its name.
    void aNameShowingAnotherAddressIsLeftOut_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("token");
        QTest::newRow("an address as the name") << "boss@company.com" << "evil@x.example" << "evil@x.example";
        QTest::newRow("quoted, with a title") << "CEO 'boss@company.com'" << "evil@x.example" << "evil@x.example";
        QTest::newRow("bracketed in the name") << "Boss <boss@company.com>" << "evil@x.example" << "evil@x.example";
        QTest::newRow("full-width at sign") << u"boss\uFF20company.com"_s << "evil@x.example" << "evil@x.example";
        QTest::newRow("reversed by a right-to-left override")
            << u"\u202Emoc.elpmaxe.x@live"_s << "evil@x.example" << "evil@x.example";
        QTest::newRow("its own address") << "Ann (ann@x.example)" << "ann@x.example"
                                         << "Ann (ann@x.example) | ann@x.example";
        QTest::newRow("no address in it") << "Doe, Jane" << "jane@x.example" << "Doe, Jane | jane@x.example";
    }

    void aNameShowingAnotherAddressIsLeftOut()
    {
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, token);

        // Picked from the suggestions.
        Field picked;
        picked.provider->rows = {suggestion(email, name)};
        picked.type(QStringLiteral("boss"));
        picked.pause(220ms);
        QTRY_COMPARE(picked.model.suggestionCount(), 1);
        picked.key(Qt::Key_Return);
        QCOMPARE(picked.named(), QStringList{token});

        // Pasted as an address line.
        Field pasted;
        QString quoted = name;
        quoted.replace(u"\\"_s, u"\\\\"_s).replace(u"\""_s, u"\\\""_s);
        pasted.model.setInputText(u"\""_s + quoted + u"\" <"_s + email + u">"_s);
        pasted.key(Qt::Key_Return);
        QCOMPARE(pasted.named(), QStringList{token});
    }

    void escapeHidesTheListAndCancelsTheLookup()
    {
        Field field;
        field.type(QStringLiteral("a"));
        field.key(Qt::Key_Escape);
        field.pause(1s);
        QVERIFY(field.provider->prefixes.isEmpty());
        QCOMPARE(field.model.inputText(), QStringLiteral("a"));
        QVERIFY(!field.model.suggestionsShown());
    }

    void otherKeysGoToTheEntry()
    {
        Field field;
        QVERIFY(!field.model.handleKey(Qt::Key_A, QStringLiteral("a")));
        QVERIFY(!field.model.handleKey(Qt::Key_Backspace, QString()));
    }

    void removingATokenRemovesEveryOneWithItsID()
    {
        Field field;
        field.model.setTokensVariant({QVariantMap{{"id", "a"}, {"name", "A"}, {"email", "a@x"}},
                                      QVariantMap{{"id", "b"}, {"name", ""}, {"email", "b@x"}},
                                      QVariantMap{{"id", "a"}, {"name", "A2"}, {"email", "a2@x"}}});
        QCOMPARE(field.model.tokensVariant().at(1).toMap().value("shownText").toString(), QStringLiteral("b@x"));
        field.model.removeToken(QStringLiteral("a"));
        QCOMPARE(field.emails(), QStringList{"b@x"});
    }

    void initials_data()
    {
        QTest::addColumn<QVariant>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("initials");
        QTest::newRow("three words") << QVariant("ann marie lee") << "a@x" << "AM";
        QTest::newRow("one word") << QVariant("cher") << "c@x" << "C";
        QTest::newRow("spaces only") << QVariant("   ") << "zed@x" << "Z";
        QTest::newRow("no name") << QVariant() << "bob@x" << "B";
        QTest::newRow("nothing") << QVariant() << "" << "";
    }

    void initials()
    {
        QFETCH(QVariant, name);
        QFETCH(QString, email);
        QFETCH(QString, initials);
        const std::optional<QString> displayName = name.isValid() ? std::optional(name.toString()) : std::nullopt;
        QCOMPARE(RecipientSuggestionListModel::initials(displayName, email), initials);
    }
};

// The repository-backed provider over a real migrated, encrypted database.
class RepositorySuggestionTests : public test::RepositoryTestCase {
    Q_OBJECT

protected:
    void seed() override
    {
        db->addAccount(QStringLiteral("a"));
        Message message = test::makeMessage(QStringLiteral("m1"), QStringLiteral("a"), QDateTime::currentDateTimeUtc());
        message.fromAddress = QStringLiteral("ann@corp.example");
        message.fromName = QStringLiteral("Ann Lee");
        db->insert(message);
    }

private slots:
    void theFieldShowsTheStoredCorrespondent()
    {
        auto clock = std::make_shared<net::ManualContinuousClock>();
        TokenFieldModel model;
        model.setClock(clock);
        // The program's own form: the stored history and the address book.
        model.setSuggestionProvider(std::make_shared<RecipientSuggestionProvider>(
            test::processRepository().contacts(), std::make_shared<ContactsManager>()));
        model.setInputText(QStringLiteral("  ann "));
        clock->advance(220ms);
        QTRY_COMPARE(model.suggestionCount(), 1);
        const QModelIndex row = model.suggestionModel()->index(0, 0);
        QCOMPARE(row.data(RecipientSuggestionListModel::PrimaryTextRole).toString(), QStringLiteral("Ann Lee"));
        QCOMPARE(row.data(RecipientSuggestionListModel::SecondaryTextRole).toString(), QStringLiteral("ann@corp.example"));
        QCOMPARE(row.data(RecipientSuggestionListModel::SourceLabelRole).toString(), QStringLiteral("Recents"));
        model.submit();
        QCOMPARE(model.tokens().value(0), (RecipientToken{"ann@corp.example", "Ann Lee", "ann@corp.example"}));
    }
};

class FlowLayoutTests : public QObject {
    Q_OBJECT

private slots:
    void arrange_data()
    {
        QTest::addColumn<QList<QSizeF>>("sizes");
        QTest::addColumn<QVariant>("width");
        QTest::addColumn<QList<QPointF>>("positions");
        QTest::addColumn<QSizeF>("size");
        const QSizeF chip(100, 20);
        QTest::newRow("wraps the third") << QList<QSizeF>{chip, chip, chip} << QVariant(250.0)
                                         << QList<QPointF>{{0, 0}, {104, 0}, {0, 24}} << QSizeF(250, 44);
        QTest::newRow("no width, one row") << QList<QSizeF>{chip, chip, chip} << QVariant()
                                           << QList<QPointF>{{0, 0}, {104, 0}, {208, 0}} << QSizeF(308, 20);
        QTest::newRow("too wide stands alone") << QList<QSizeF>{chip, QSizeF(300, 30), chip} << QVariant(250.0)
                                               << QList<QPointF>{{0, 0}, {0, 24}, {0, 58}} << QSizeF(250, 78);
        QTest::newRow("rows as high as their tallest") << QList<QSizeF>{QSizeF(50, 10), QSizeF(50, 30), chip}
                                                       << QVariant(120.0)
                                                       << QList<QPointF>{{0, 0}, {54, 0}, {0, 34}} << QSizeF(120, 54);
        QTest::newRow("empty") << QList<QSizeF>{} << QVariant(250.0) << QList<QPointF>{} << QSizeF(250, 0);
    }

    void arrange()
    {
        QFETCH(QList<QSizeF>, sizes);
        QFETCH(QVariant, width);
        QFETCH(QList<QPointF>, positions);
        QFETCH(QSizeF, size);
        const auto placement = FlowLayout::arrange(sizes, width.isValid() ? std::optional(width.toDouble()) : std::nullopt, 4);
        QCOMPARE(placement.positions, positions);
        QCOMPARE(placement.size, size);
    }
};

// The rows of chips a line holds follow its view and its tokens: the model
// keeps to the rows near the view, tells its view of every row that comes
// or goes (Qt's model tester checks each notice), and each row it holds has
// the chips FlowLayout's rule puts there.
class ChipRowsTests : public QObject {
    Q_OBJECT

    static QList<RecipientToken> tokens(int count, int seed)
    {
        QList<RecipientToken> list;
        QRandomGenerator random{quint32(seed)};
        for (int i = 0; i < count; ++i) {
            const QString email = QStringLiteral("p%1@list.example").arg(i);
            list.append({email, QString(random.bounded(1, 40), QLatin1Char('n')), email});
        }
        return list;
    }

    // What the model holds against the whole placement worked out again.
    static void checkRows(ChipRows &rows, TokenFieldModel &model)
    {
        const qreal pitch = rows.rowHeight() + rows.spacing();
        QList<QSizeF> sizes;
        for (const RecipientToken &token : model.tokens())
            sizes.append(QSizeF(rows.chipWidth(token.shownText()), rows.rowHeight()));
        const auto flow = FlowLayout::arrange(sizes, rows.width(), rows.spacing());
        QVERIFY(rows.rowCount() > 0);
        const qreal firstY = rows.index(0).data(ChipRows::YRole).toReal();
        // The view and a view's height on either side are held whole.
        QVERIFY2(firstY <= std::max<qreal>(0, rows.viewTop() - rows.viewHeight()) + 0.5, qPrintable(QString::number(firstY)));
        const qreal lastY = rows.index(rows.rowCount() - 1).data(ChipRows::YRole).toReal();
        // (The row after the last held starts past the view's reach.)
        QVERIFY(lastY + pitch >= std::min(rows.height(), rows.viewTop() + 2 * rows.viewHeight()) - 0.5);
        QVERIFY(lastY + rows.rowHeight() <= rows.height() + 0.5);
        int token = 0;
        for (; token < flow.positions.size() && flow.positions[token].y() < firstY - 0.5; ++token) {
        }
        for (int r = 0; r < rows.rowCount(); ++r) {
            const qreal y = rows.index(r).data(ChipRows::YRole).toReal();
            QCOMPARE(y, firstY + r * pitch);
            const QVariantList chips = rows.index(r).data(ChipRows::ChipsRole).toList();
            for (const QVariant &chip : chips) {
                const QVariantMap map = chip.toMap();
                QVERIFY(token < flow.positions.size());
                QCOMPARE(map.value("id").toString(), model.tokens()[token].id);
                QCOMPARE(map.value("x").toReal(), flow.positions[token].x());
                QCOMPARE(flow.positions[token].y(), y);
                ++token;
            }
        }
        QCOMPARE(rows.entryY() + rows.rowHeight() <= rows.height() + 0.5, true);
    }

private slots:
    void followsTheViewAndTheTokens()
    {
        TokenFieldModel model;
        ChipRows rows;
        QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
        rows.setRowHeight(21);
        rows.setChipPadding(32);
        rows.setEntryWidth(120);
        rows.setWidth(330);
        rows.setViewHeight(96);
        rows.setTokenModel(&model);
        QCOMPARE(rows.rowCount(), 1); // the entry alone

        QRandomGenerator random(7);
        for (int step = 0; step < 300; ++step) {
            switch (random.bounded(5)) {
            case 0:
                model.setTokens(tokens(random.bounded(0, 3000), step));
                break;
            case 1:
                rows.setViewTop(random.bounded(std::max(1, int(rows.height()))));
                break;
            case 2:
                rows.setViewTop(std::max<qreal>(0, rows.height() - rows.viewHeight()));
                break;
            case 3:
                rows.setWidth(random.bounded(80, 600));
                break;
            case 4:
                rows.setEntryWidth(random.bounded(120, 400));
                break;
            }
            checkRows(rows, model);
            if (QTest::currentTestFailed())
                QFAIL(qPrintable(QStringLiteral("after step %1").arg(step)));
        }
    }
};

ORVANE_TEST_CLASS(TokenFieldTests)
ORVANE_TEST_CLASS(ChipRowsTests)
ORVANE_TEST_CLASS(RepositorySuggestionTests)
ORVANE_TEST_CLASS(FlowLayoutTests)
#include "TokenFieldTests.moc"
