#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneData/Records/Message.h"
#include "OrvaneDomain/Detection/ExtractedCalendarEvent.h"
#include "OrvaneIntegration/System/CalendarManager.h"
#include "OrvaneUI/Calendar/CalendarRowsModel.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace orvane {
class AccountRoster;
}

namespace orvane::ui {

// The calendar panel: its mode ("Month", "Week", "Day"), the date its
// layouts are built around, the events of the visible range, the calendar
// filter (by title), and the rows each layout draws, with every bubble's
// place on its hour grid. A change of date or mode loads the new range; an
// answer that a later change has overtaken is dropped, since the store
// answers off the main thread and an earlier range may come back last.
// Of the program it reads the accounts only (the suggestions' mail), the
// roster of the view services.
class CalendarPanelModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(QStringList modes READ modes CONSTANT)
    Q_PROPERTY(QDateTime currentDate READ currentDate WRITE setCurrentDate NOTIFY currentDateChanged)
    Q_PROPERTY(QString headerTitle READ headerTitle NOTIFY headerTitleChanged)
    Q_PROPERTY(QString miniMonthTitle READ miniMonthTitle NOTIFY currentDateChanged)
    // { id, title, checked } per calendar, in the store's order.
    Q_PROPERTY(QVariantList calendars READ calendars NOTIFY calendarsChanged)
    Q_PROPERTY(QStringList hourLabels READ hourLabels CONSTANT)
    Q_PROPERTY(QStringList dayLabels READ dayLabels CONSTANT)
    Q_PROPERTY(double weekHourHeight READ weekHourHeight CONSTANT)
    Q_PROPERTY(double dayHourHeight READ dayHourHeight CONSTANT)
    // Where the week view opens: its hour-8 label at the top.
    Q_PROPERTY(double weekOpeningContentY READ weekOpeningContentY CONSTANT)
    Q_PROPERTY(orvane::ui::CalendarRowsModel *miniMonth READ miniMonth CONSTANT)
    Q_PROPERTY(orvane::ui::CalendarRowsModel *monthCells READ monthCells CONSTANT)
    Q_PROPERTY(orvane::ui::CalendarRowsModel *weekColumns READ weekColumns CONSTANT)
    Q_PROPERTY(orvane::ui::CalendarRowsModel *dayEvents READ dayEvents CONSTANT)
    Q_PROPERTY(orvane::ui::CalendarRowsModel *suggestions READ suggestions CONSTANT)

public:
    enum class Mode { month, week, day };

    struct Services {
        std::function<orvane::Task<bool>()> requestAccess;
        std::function<QList<CalendarChoice>()> availableCalendars;
        std::function<orvane::Task<QList<CalendarEventResult>>(QDateTime, QDateTime)> fetchEvents;
        std::function<orvane::Task<QList<Message>>(QDateTime, QStringList)> fetchMessagesForDate;
        std::function<orvane::Task<QString>(QString, QDateTime, QDateTime, std::optional<QString>,
                                            std::optional<QString>)>
            createEvent;
        std::function<QDateTime()> now;
        // That calendar manager's and that repository's, on the local
        // clock; what is missing stays empty.
        static Services over(std::shared_ptr<CalendarManager> calendar, MessageRepository *repository);
    };

    static constexpr double weekHourHeightValue = 48;
    static constexpr double dayHourHeightValue = 56;
    static constexpr double weekHeaderHeight = 28;

    // The calendar manager and the repository of the services it is handed.
    explicit CalendarPanelModel(QObject *parent = nullptr);
    explicit CalendarPanelModel(Services services, QObject *parent = nullptr);
    ~CalendarPanelModel() override;

    void classBegin() override { useServices(ViewServices::of(this)); }
    void componentComplete() override {}
    void useServices(const ViewServices &services);
    QString mode() const { return modeName(m_mode); }
    void setMode(const QString &name);
    Mode modeValue() const { return m_mode; }
    static QStringList modes();
    static QString modeName(Mode mode);
    // Exactly "Month", "Week" or "Day".
    static std::optional<Mode> modeFromName(const QString &name);
    const QDateTime &currentDate() const { return m_currentDate; }
    void setCurrentDate(const QDateTime &date);
    QString headerTitle() const;
    QString miniMonthTitle() const;
    QVariantList calendars() const;
    static QStringList hourLabels();
    static QStringList dayLabels();
    double weekHourHeight() const { return weekHourHeightValue; }
    double dayHourHeight() const { return dayHourHeightValue; }
    double weekOpeningContentY() const { return weekHeaderHeight + 8 * weekHourHeightValue; }
    CalendarRowsModel *miniMonth() const { return m_miniMonth; }
    CalendarRowsModel *monthCells() const { return m_monthCells; }
    CalendarRowsModel *weekColumns() const { return m_weekColumns; }
    CalendarRowsModel *dayEvents() const { return m_dayEvents; }
    CalendarRowsModel *suggestions() const { return m_suggestions; }

    const QList<CalendarEventResult> &events() const { return m_events; }
    // Every event while no calendar is selected, else those of the
    // selected titles, in the store's order.
    QList<CalendarEventResult> filteredEvents() const;
    const QList<ExtractedCalendarEvent> &suggestedEvents() const { return m_suggested; }
    // The range a load asks for in the current mode; none when the dates
    // cannot be made.
    std::optional<std::pair<QDateTime, QDateTime>> loadRange() const;

    // The panel came on screen: access, the calendars (all selected), the
    // events.
    orvane::Task<> loadCalendarsAndEvents();
    orvane::Task<> loadEvents();
    Q_INVOKABLE void start();
    Q_INVOKABLE void navigate(int steps);
    Q_INVOKABLE void shiftMonth(int months);
    // A click on a month cell: that day, in day mode.
    Q_INVOKABLE void tapDay(const QDateTime &date);
    Q_INVOKABLE void setCalendarSelected(const QString &title, bool selected);

    // The day view came on screen: one suggestion per message of the day
    // that gives a start, in the messages' order.
    orvane::Task<> loadSuggestions();
    Q_INVOKABLE void startSuggestions();
    // "Add": stores the suggestion (an hour long when it has no end);
    // failures are ignored and the row stays.
    orvane::Task<> addSuggestion(int row);
    Q_INVOKABLE void add(int row);

Q_SIGNALS:
    void modeChanged();
    void currentDateChanged();
    void headerTitleChanged();
    void calendarsChanged();
    void eventsChanged();

private:
    void rebuild();
    void rebuildMiniMonth();
    void rebuildSuggestions();
    QVariantMap bubble(const CalendarEventResult &event, double hourHeight) const;
    bool isToday(const QDate &day) const;
    QDateTime now() const;

    Services m_services;
    bool m_usesViewEngines = false;
    QPointer<AccountRoster> m_roster;
    Mode m_mode = Mode::week;
    QDateTime m_currentDate;
    QList<CalendarEventResult> m_events;
    QList<CalendarChoice> m_availableCalendars;
    QSet<QString> m_selectedTitles;
    QList<ExtractedCalendarEvent> m_suggested;
    quint64 m_loadGeneration = 0;
    CalendarRowsModel *m_miniMonth;
    CalendarRowsModel *m_monthCells;
    CalendarRowsModel *m_weekColumns;
    CalendarRowsModel *m_dayEvents;
    CalendarRowsModel *m_suggestions;
};

} // namespace orvane::ui
