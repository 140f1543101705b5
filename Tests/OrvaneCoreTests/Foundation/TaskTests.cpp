#include "AwaitTask.h"
#include "TestRegistry.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Async/Task.h"

#include <QCoro/QCoroTimer>
#include <QTest>

#include <memory>

using namespace orvane;
using namespace std::chrono_literals;

namespace {
QString g_shared = QStringLiteral("global");

class Holder {
public:
    Task<QString> member() { co_return m_value; }
    Task<QString> memberThroughPointer(const Holder *other) { co_return other->m_value; }
    Task<QStringList> list() const { co_return m_list; }
    QString m_value = QStringLiteral("kept");
    QStringList m_list = {QStringLiteral("a"), QStringLiteral("b")};
};

Task<QString> fromReference(const QString &value)
{
    co_await QCoro::sleepFor(1ms);
    co_return value;
}

Task<QString> fromGlobal()
{
    co_return g_shared;
}

// Locals still move: a move-only value can be returned.
Task<std::unique_ptr<int>> moveOnly(int value)
{
    auto local = std::make_unique<int>(value);
    co_await QCoro::sleepFor(1ms);
    co_return local;
}

Task<int> failing()
{
    co_await QCoro::sleepFor(1ms);
    throw GenericError(QStringLiteral("inner"));
}

QCoro::Task<int> libraryTask(int value)
{
    co_await QCoro::sleepFor(1ms);
    co_return value;
}
} // namespace

class TaskTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void coReturnCopiesWhatOutlivesTheCoroutine()
    {
        Holder holder;
        QCOMPARE(test::awaitTask(holder.member()), QStringLiteral("kept"));
        QCOMPARE(test::awaitTask(holder.member()), QStringLiteral("kept"));
        QCOMPARE(holder.m_value, QStringLiteral("kept"));

        Holder other;
        QCOMPARE(test::awaitTask(holder.memberThroughPointer(&other)), QStringLiteral("kept"));
        QCOMPARE(other.m_value, QStringLiteral("kept"));

        QCOMPARE(test::awaitTask(holder.list()), holder.m_list);
        QCOMPARE(holder.m_list.size(), 2);

        const QString argument = QStringLiteral("argument");
        QCOMPARE(test::awaitTask(fromReference(argument)), QStringLiteral("argument"));
        QCOMPARE(argument, QStringLiteral("argument"));

        QCOMPARE(test::awaitTask(fromGlobal()), QStringLiteral("global"));
        QCOMPARE(g_shared, QStringLiteral("global"));

        std::unique_ptr<int> moved = test::awaitTask(moveOnly(7));
        QVERIFY(moved);
        QCOMPARE(*moved, 7);
    }

    void interoperatesWithQCoroTasks()
    {
        // A QCoro task awaited inside ours, ours awaited inside a QCoro task,
        // and a QCoro task converted into ours.
        auto ours = []() -> Task<int> { co_return co_await libraryTask(2) + 1; };
        auto theirs = [ours]() -> QCoro::Task<int> { co_return co_await ours() * 10; };
        QCOMPARE(QCoro::waitFor(theirs()), 30);
        Task<int> converted = libraryTask(5);
        QCOMPARE(test::awaitTask(std::move(converted)), 5);
    }

    void exceptionsTravelThroughAwait()
    {
        auto outer = []() -> Task<QString> {
            try {
                co_await failing();
            } catch (const GenericError &error) {
                co_return error.description();
            }
            co_return QString();
        };
        QCOMPARE(test::awaitTask(outer()), QStringLiteral("inner"));
        QVERIFY_THROWS_EXCEPTION(GenericError, test::awaitTask(failing()));
    }

    void aDroppedTaskRunsToItsEnd()
    {
        // Letting go of a running task neither stops nor leaks it: the
        // coroutine finishes and frees its own frame (ASan checks the frees).
        auto finished = std::make_shared<bool>(false);
        {
            Task<> task = [](std::shared_ptr<bool> flag) -> Task<> {
                co_await QCoro::sleepFor(1ms);
                *flag = true;
            }(finished);
            QVERIFY(!task.isReady());
        }
        QTRY_VERIFY(*finished);
    }
};

ORVANE_TEST_CLASS(TaskTests)
#include "TaskTests.moc"
