#include "EdsSession.h"
#include "TestRegistry.h"
#include "TestWaits.h"

#include "OrvaneCore/PersonalData/PersonalDataAccess.h"
#include "OrvaneUI/Companions/TasksPanelModel.h"
#include "PlatformDesktop/PersonalData/EdsEventStore.h"

#include <QSignalSpy>
#include <QTest>


using namespace orvane;
using namespace orvane::test;
using namespace orvane::ui;
using namespace Qt::StringLiterals;

namespace {

EdsSession &session()
{
    return EdsSession::inZone("Europe/Berlin");
}

const QString tasksPrelude = uR"(gi.require_version('ECal', '2.0')
gi.require_version('ICalGLib', '3.0')
from gi.repository import ECal, ICalGLib
def tasks(source):
    return ECal.Client.connect_sync(source, ECal.ClientSourceType.TASKS, 0xFFFFFFFF, None)
def named(name):
    return [s for s in registry.list_sources(EDataServer.SOURCE_EXTENSION_TASK_LIST) if s.get_display_name() == name][0]
)"_s;

QByteArray python(const QString &program)
{
    return session().pythonOutput(tasksPrelude + program);
}

QString floating(const QDateTime &time)
{
    return QLocale::c().toString(time, u"yyyyMMdd'T'HHmmss"_s);
}

// A panel whose first load has ended.
std::unique_ptr<TasksPanelModel> loadedPanel()
{
    auto panel = std::make_unique<TasksPanelModel>();
    panel->useServices({.reminders = std::make_shared<RemindersManager>()});
    QSignalSpy finished(panel.get(), &TasksPanelModel::loadFinished);
    panel->loadReminders();
    if (finished.isEmpty() && !finished.wait(kWaitMs))
        return nullptr;
    return panel;
}

QStringList shown(const TasksPanelModel &panel)
{
    QStringList rows;
    for (const TasksPanelModel::Group &group : TasksPanelModel::groupedReminders(panel.reminders())) {
        for (const ReminderResult &task : group.tasks)
            rows.append(group.list + u'/' + task.title);
    }
    return rows;
}

std::optional<ReminderResult> titled(const TasksPanelModel &panel, const QString &title)
{
    for (const ReminderResult &task : panel.reminders()) {
        if (task.title == title)
            return task;
    }
    return std::nullopt;
}

} // namespace

// The tasks panel over the desktop's own task lists: three lists beside the
// built-in one, open and completed tasks, due days past and coming.
class TasksPanelEdsTests : public QObject {
    Q_OBJECT

    QDateTime m_past;
    QDateTime m_coming;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(session().ok(), qPrintable(session().error()));
        const QDateTime now = QDateTime::currentDateTime();
        m_past = QDateTime(now.date().addDays(-1), QTime(9, 30));
        m_coming = QDateTime(now.date().addDays(2), QTime(9, 30));
        python(uR"(for name in ('home', 'Work', 'Errands'):
    s = EDataServer.Source.new(None, None)
    s.set_parent('local-stub')
    s.set_display_name(name)
    s.get_extension(EDataServer.SOURCE_EXTENSION_TASK_LIST).set_backend_name('local')
    registry.commit_source_sync(s, None)
def todo(name, uid, extra):
    text = 'BEGIN:VTODO\nUID:%s\nDTSTAMP:20250301T000000Z\n%sEND:VTODO' % (uid, extra)
    tasks(named(name)).create_object_sync(ICalGLib.Component.new_from_string(text), ECal.OperationFlags.NONE, None)
todo('home', 'h1', 'SUMMARY:b\n')
todo('home', 'h2', 'SUMMARY:B\n')
todo('home', 'h3', 'SUMMARY:a\n')
todo('Work', 'w1', 'SUMMARY:Report\nDUE:%1\n')
todo('Work', 'w2', 'SUMMARY:Filed\nSTATUS:COMPLETED\nCOMPLETED:20250302T000000Z\nPERCENT-COMPLETE:100\n')
todo('Errands', 'e1', 'SUMMARY:Post parcel\nDUE:%2\nDESCRIPTION:At the counter\n')
)"_s.arg(floating(m_past), floating(m_coming)));
        EventStore::install(std::make_shared<EdsEventStore>());
        PersonalDataAccess::setAccess(PersonalDataStore::reminders, true);
    }

    void theOpenTasksComeByListAndTitle()
    {
        const auto panel = loadedPanel();
        QVERIFY(panel);
        QCOMPARE(panel->content(), u"list"_s);
        QCOMPARE(shown(*panel), (QStringList{u"Errands/Post parcel"_s, u"Work/Report"_s, u"home/B"_s, u"home/a"_s,
                                            u"home/b"_s}));
        const std::optional<ReminderResult> report = titled(*panel, u"Report"_s);
        const std::optional<ReminderResult> parcel = titled(*panel, u"Post parcel"_s);
        QVERIFY(report && parcel);
        QCOMPARE(report->dueDate, m_past);
        QCOMPARE(parcel->dueDate, m_coming);
        QCOMPARE(parcel->notes, u"At the counter"_s);

        QHash<QString, QVariantMap> rows;
        for (const QVariant &group : panel->groupsVariant()) {
            for (const QVariant &row : group.toMap().value(u"tasks"_s).toList())
                rows.insert(row.toMap().value(u"title"_s).toString(), row.toMap());
        }
        QVERIFY(rows.value(u"Report"_s).value(u"isOverdue"_s).toBool());
        QVERIFY(!rows.value(u"Post parcel"_s).value(u"isOverdue"_s).toBool());
        QCOMPARE(rows.value(u"Post parcel"_s).value(u"dueText"_s).toString(),
                 QLocale().toString(m_coming.date(), QLocale::ShortFormat));
        QCOMPARE(rows.value(u"a"_s).value(u"dueText"_s).toString(), QString());
    }

    void anAddedTaskGoesToTheDefaultListAsTyped()
    {
        const auto panel = loadedPanel();
        QVERIFY(panel);
        panel->toggleNewTaskField();
        panel->setNewTaskTitle(u"  Buy milk  "_s);
        QSignalSpy added(panel.get(), &TasksPanelModel::addFinished);
        QSignalSpy loaded(panel.get(), &TasksPanelModel::loadFinished);
        panel->addNewTask();
        QCOMPARE(panel->newTaskTitle(), QString());
        QVERIFY(!panel->showNewTaskField());
        QVERIFY(added.size() > 0 || added.wait(kWaitMs));
        QCOMPARE(added.first().first().toBool(), true);
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, kWaitMs);
        const std::optional<ReminderResult> milk = titled(*panel, u"Buy milk"_s);
        QVERIFY(milk);

        const QString stored = QString::fromUtf8(python(uR"(t = tasks(registry.ref_default_task_list())
ok, c = t.get_object_sync('%1', None, None)
print(c.as_ical_string().replace('\r\n ', '').replace('\r\n', '\n'))
)"_s.arg(milk->id)));
        QVERIFY2(stored.contains(u"\nSUMMARY:Buy milk\n"_s), qPrintable(stored));
        QVERIFY2(!stored.contains(u"DUE"_s) && !stored.contains(u"DESCRIPTION"_s) && !stored.contains(u"VALARM"_s),
                 qPrintable(stored));
        QVERIFY2(!stored.contains(u"PRIORITY"_s) || stored.contains(u"PRIORITY:0"_s), qPrintable(stored));
    }

    void aCompletedTaskIsStoredDoneAndLeavesTheList()
    {
        const auto panel = loadedPanel();
        QVERIFY(panel);
        const std::optional<ReminderResult> report = titled(*panel, u"Report"_s);
        QVERIFY(report);
        QStringList contents;
        connect(panel.get(), &TasksPanelModel::contentChanged, panel.get(),
                [&] { contents.append(panel->content()); });
        QSignalSpy loaded(panel.get(), &TasksPanelModel::loadFinished);
        panel->completeTask(report->id);
        QVERIFY(loaded.size() > 0 || loaded.wait(kWaitMs));
        QCOMPARE(contents, (QStringList{u"loading"_s, u"list"_s}));
        QVERIFY(!titled(*panel, u"Report"_s));
        const QString stored = QString::fromUtf8(python(uR"(ok, c = tasks(named('Work')).get_object_sync('w1', None, None)
print(c.as_ical_string().replace('\r\n ', '').replace('\r\n', '\n'))
)"_s));
        QVERIFY2(stored.contains(u"STATUS:COMPLETED"_s), qPrintable(stored));
    }
};

ORVANE_TEST_CLASS(TasksPanelEdsTests)
#include "TasksPanelEdsTests.moc"
