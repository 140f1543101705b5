#include "TestRegistry.h"

#include "OrvaneNetwork/Timing/ManualContinuousClock.h"
#include "OrvaneUI/Compose/ComposeListModels.h"
#include "OrvaneIntegration/System/RecipientSuggestionProvider.h"
#include "OrvaneUI/ComposeWidgets/TokenFieldModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace orvane;
using namespace orvane::ui;
using namespace Qt::StringLiterals;

namespace {

// Tokens named by single letters: "abc" is a, b, c.
QList<RecipientToken> tokens(const QString &letters)
{
    QList<RecipientToken> list;
    for (const QChar letter : letters)
        list.append({QString(letter) + u"@x"_s, QString(), QString(letter) + u"@x"_s});
    return list;
}

QString letters(const QList<RecipientToken> &list)
{
    QString out;
    for (const RecipientToken &token : list)
        out += token.email.front();
    return out;
}

// What a view saw: "-1..2" for rows 1 to 2 removed, "+0..0" for row 0 added.
QStringList changes(const QSignalSpy &removed, const QSignalSpy &inserted)
{
    QStringList out;
    for (const auto &args : removed)
        out << u"-%1..%2"_s.arg(args.at(1).toInt()).arg(args.at(2).toInt());
    for (const auto &args : inserted)
        out << u"+%1..%2"_s.arg(args.at(1).toInt()).arg(args.at(2).toInt());
    return out;
}

std::shared_ptr<RecipientSuggestionProvider> noSuggestions()
{
    return std::make_shared<RecipientSuggestionProvider>(
        [](QString, int) -> orvane::Task<QList<RecipientSuggestion>> { co_return {}; },
        [](QString) -> orvane::Task<QList<ContactResult>> { co_return {}; });
}

} // namespace

// The compose window's lists as views see them.
class ComposeListModelTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A new list keeps the rows of its unchanged start and end; only the
    // run between them is removed and inserted, so chips that stayed keep
    // their delegates.
    void replacingReportsOnlyTheChangedRun_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("append") << "ab" << "abc" << QStringList{u"+2..2"_s};
        QTest::newRow("remove the middle") << "abc" << "ac" << QStringList{u"-1..1"_s};
        QTest::newRow("replace the middle") << "abcd" << "axyd" << QStringList{u"-1..2"_s, u"+1..2"_s};
        QTest::newRow("from empty") << "" << "ab" << QStringList{u"+0..1"_s};
        QTest::newRow("to empty") << "ab" << "" << QStringList{u"-0..1"_s};
        QTest::newRow("repeated letters") << "aa" << "aaa" << QStringList{u"+2..2"_s};
        QTest::newRow("same") << "abc" << "abc" << QStringList{};
    }

    void replacingReportsOnlyTheChangedRun()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QStringList, expected);
        RecipientTokenListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setValues(tokens(before));
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy counted(&model, &ComposeListModel::countChanged);
        QSignalSpy changed(&model, &ComposeListModel::contentsChanged);
        model.setValues(tokens(after));
        QCOMPARE(changes(removed, inserted), expected);
        QCOMPARE(letters(model.values()), after);
        QCOMPARE(model.count(), after.size());
        QCOMPARE(counted.size(), before.size() == after.size() ? 0 : 1);
        QCOMPARE(changed.size(), expected.isEmpty() ? 0 : 1);
    }

    // The roles QML reads.
    void rolesShowWhatTheWindowShows()
    {
        RecipientTokenListModel recipients;
        recipients.setValues({{u"ann@x"_s, u"Ann Lee"_s, u"ann@x"_s}, {u"bo@x"_s, QString(), u"bo@x"_s}});
        const auto shown = [&](int row) {
            return recipients.data(recipients.index(row), recipients.roleNames().key("shownText")).toString();
        };
        QCOMPARE(shown(0), u"Ann Lee"_s);
        QCOMPARE(shown(1), u"bo@x"_s);
        QCOMPARE(recipients.data(recipients.index(2), RecipientTokenListModel::EmailRole), QVariant());

        ComposeAttachmentListModel attachments;
        ComposeAttachment file;
        file.id = u"A1"_s;
        file.fileName = u"plan.pdf"_s;
        file.sizeBytes = 2048;
        attachments.append(file);
        attachments.append(file);
        const QModelIndex first = attachments.index(0);
        QCOMPARE(attachments.data(first, attachments.roleNames().key("fileName")).toString(), u"plan.pdf"_s);
        QCOMPARE(attachments.data(first, attachments.roleNames().key("sizeBytes")).toLongLong(), 2048);
        // A forwarded attachment named to read backwards shows what it is.
        ComposeAttachment turned = file;
        turned.id = u"A2"_s;
        turned.fileName = u"invoice\u202Efdp.desktop"_s;
        attachments.append(turned);
        QCOMPARE(attachments.data(attachments.index(2), attachments.roleNames().key("fileName")).toString(),
                 u"invoicefdp.desktop"_s);
        attachments.removeIf([](const ComposeAttachment &a) { return a.id == u"A2"; });
        attachments.removeIf([](const ComposeAttachment &a) { return a.id == u"A1"; });
        QCOMPARE(attachments.count(), 0);

        SendIdentityListModel identities;
        SendIdentity identity;
        identity.id = u"i1"_s;
        identity.fromName = u"Support"_s;
        identity.fromAddress = u"help@x"_s;
        identities.setValues({identity});
        QCOMPARE(identities.data(identities.index(0), identities.roleNames().key("text")).toString(),
                 u"Support <help@x>"_s);
        QCOMPARE(identities.data(identities.index(0), identities.roleNames().key("value")).toString(), u"i1"_s);
    }

    // An address line's field and its list follow each other both ways,
    // and the list carries on alone once the field is gone.
    void aFieldAndItsListStayTheSame()
    {
        RecipientTokenListModel line;
        line.setValues(tokens(u"a"_s));
        auto field = std::make_unique<TokenFieldModel>();
        field->setClock(std::make_shared<net::ManualContinuousClock>());
        field->setSuggestionProvider(noSuggestions());
        line.bindField(field.get());
        QCOMPARE(letters(field->tokens()), u"a"_s);

        QSignalSpy changed(&line, &ComposeListModel::contentsChanged);
        field->setInputText(u"b@x"_s);
        field->commitInput();
        QCOMPARE(letters(line.values()), u"ab"_s);
        QCOMPARE(changed.size(), 1);

        line.setValues(tokens(u"c"_s));
        QCOMPARE(letters(field->tokens()), u"c"_s);
        field->removeToken(u"c@x"_s);
        QCOMPARE(line.count(), 0);

        field.reset();
        line.setValues(tokens(u"d"_s));
        QCOMPARE(letters(line.values()), u"d"_s);
    }
};

ORVANE_TEST_CLASS(ComposeListModelTests)
#include "ComposeListModelTests.moc"
