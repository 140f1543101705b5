#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneDomain/Detection/ExtractedCalendarEvent.h"
#include "OrvaneIntegration/System/CalendarManager.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QColor>
#include <QDateTime>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace orvane {
class UserDefaults;
namespace net {
class ContinuousClock;
}
} // namespace orvane

namespace orvane::ui {

// The sheet that hands an event found in a message to a calendar
// application: the event's fields to review, the application ("Add to:"),
// for the desktop's calendars one calendar, and the outcome of the last
// save. The last successful choice is kept in "calendar.preferredApp" and
// "calendar.defaultCalendarID"; a failure writes neither and keeps the sheet.
class CalendarEventSheetModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY fieldsChanged)
    Q_PROPERTY(QDateTime startDate READ startDate WRITE setStartDate NOTIFY fieldsChanged)
    Q_PROPERTY(QDateTime endDate READ endDate WRITE setEndDate NOTIFY fieldsChanged)
    Q_PROPERTY(bool isAllDay READ isAllDay WRITE setIsAllDay NOTIFY fieldsChanged)
    Q_PROPERTY(QString location READ location WRITE setLocation NOTIFY fieldsChanged)
    Q_PROPERTY(QString notes READ notes WRITE setNotes NOTIFY fieldsChanged)
    Q_PROPERTY(QString urlString READ urlString WRITE setUrlString NOTIFY fieldsChanged)
    Q_PROPERTY(QString selectedCalendarApp READ selectedCalendarApp WRITE setSelectedCalendarApp NOTIFY choiceChanged)
    Q_PROPERTY(QString selectedCalendarID READ selectedCalendarID WRITE setSelectedCalendarID NOTIFY choiceChanged)
    // { rawValue, displayName } of each installed application, in order.
    Q_PROPERTY(QVariantList apps READ apps NOTIFY choiceChanged)
    // "Default" ("") first, then { id, title } per calendar.
    Q_PROPERTY(QVariantList calendarChoices READ calendarChoices NOTIFY choiceChanged)
    Q_PROPERTY(bool showsSpecificCalendar READ showsSpecificCalendar NOTIFY choiceChanged)
    Q_PROPERTY(bool showsGoogleNote READ showsGoogleNote NOTIFY choiceChanged)
    Q_PROPERTY(QString sourceLine READ sourceLine NOTIFY fieldsChanged)
    Q_PROPERTY(QStringList attendees READ attendees NOTIFY fieldsChanged)
    Q_PROPERTY(QString attendeesTitle READ attendeesTitle NOTIFY fieldsChanged)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY stateChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY stateChanged)
    Q_PROPERTY(bool hasSaveResult READ hasSaveResult NOTIFY stateChanged)
    Q_PROPERTY(bool saveSucceeded READ saveSucceeded NOTIFY stateChanged)
    Q_PROPERTY(QString saveMessage READ saveMessage NOTIFY stateChanged)
    Q_PROPERTY(QColor accentColor READ accentColor CONSTANT)

public:
    struct SaveResult {
        bool isSuccess = false;
        QString message;
    };

    struct Services {
        std::function<int()> authorizationStatus;
        std::function<orvane::Task<bool>()> requestAccess;
        std::function<QList<CalendarChoice>()> availableCalendars;
        std::function<std::optional<QString>()> lastError;
        std::function<orvane::Task<std::optional<QString>>(
            ExternalCalendarApp, QString, QDateTime, QDateTime, bool, std::optional<QString>, std::optional<QString>,
            std::optional<QUrl>, QStringList, std::optional<QString>)>
            createEventInApp;
        std::function<bool(ExternalCalendarApp)> isAvailable;
        std::shared_ptr<net::ContinuousClock> clock;
        std::function<QDateTime()> now;
        // That calendar manager's (none: no access, nothing saved), the
        // installed applications and the system clocks.
        static Services over(std::shared_ptr<CalendarManager> calendar);
    };

    static const QString preferredAppKey;
    static const QString defaultCalendarIDKey;

    // The calendar manager of the services it is handed.
    explicit CalendarEventSheetModel(QObject *parent = nullptr);
    explicit CalendarEventSheetModel(Services services, QObject *parent = nullptr);
    ~CalendarEventSheetModel() override;

    void classBegin() override { useServices(ViewServices::of(this)); }
    void componentComplete() override {}
    void useServices(const ViewServices &services);

    // A fresh sheet for the event: every field from it, nothing kept.
    void present(const ExtractedCalendarEvent &event);
    // The reading pane's button: extracts the event from the message (the
    // body as HTML only, so its markup is stripped before it is searched)
    // and presents it.
    Q_INVOKABLE void presentFromMessage(const QString &subject, const QString &bodyHTML, const QString &fromEmail,
                                        const QStringList &toEmails, const QStringList &ccEmails,
                                        const QDateTime &emailDate);
    static ExtractedCalendarEvent extractFromMessage(const QString &subject, const QString &bodyHTML,
                                                     const QString &fromEmail, const QStringList &toEmails,
                                                     const QStringList &ccEmails, const QDateTime &emailDate);

    // The sheet came on screen: the stored choice, and the calendars (asking
    // for access while the user has not answered).
    orvane::Task<> appear();
    Q_INVOKABLE void startAppearing();
    orvane::Task<> save();
    Q_INVOKABLE void startSave();

    const QString &title() const { return m_title; }
    void setTitle(const QString &title);
    const QDateTime &startDate() const { return m_startDate; }
    void setStartDate(const QDateTime &date);
    const QDateTime &endDate() const { return m_endDate; }
    void setEndDate(const QDateTime &date);
    bool isAllDay() const { return m_isAllDay; }
    void setIsAllDay(bool allDay);
    const QString &location() const { return m_location; }
    void setLocation(const QString &location);
    const QString &notes() const { return m_notes; }
    void setNotes(const QString &notes);
    const QString &urlString() const { return m_urlString; }
    void setUrlString(const QString &url);
    const QString &selectedCalendarApp() const { return m_selectedCalendarApp; }
    void setSelectedCalendarApp(const QString &app);
    const QString &selectedCalendarID() const { return m_selectedCalendarID; }
    void setSelectedCalendarID(const QString &id);
    QVariantList apps() const;
    QVariantList calendarChoices() const;
    bool showsSpecificCalendar() const;
    bool showsGoogleNote() const;
    QString sourceLine() const { return QStringLiteral("From: ") + m_sourceEmail; }
    const QStringList &attendees() const { return m_attendees; }
    QString attendeesTitle() const;
    bool isSaving() const { return m_isSaving; }
    bool canSave() const { return !m_title.isEmpty() && !m_isSaving; }
    bool hasSaveResult() const { return m_saveResult.has_value(); }
    bool saveSucceeded() const { return m_saveResult && m_saveResult->isSuccess; }
    QString saveMessage() const { return m_saveResult ? m_saveResult->message : QString(); }
    static QColor accentColor();

Q_SIGNALS:
    void fieldsChanged();
    void choiceChanged();
    void stateChanged();
    // 0.8 s after a successful save: the sheet closes.
    void closeRequested();

private:
    void finish(std::optional<SaveResult> result);

    Services m_services;
    bool m_usesViewEngines = false;
    QString m_title;
    QDateTime m_startDate;
    QDateTime m_endDate;
    bool m_isAllDay = false;
    QString m_location;
    QString m_notes;
    QString m_urlString;
    QString m_selectedCalendarApp;
    QString m_selectedCalendarID;
    QList<CalendarChoice> m_availableCalendars;
    bool m_isSaving = false;
    std::optional<SaveResult> m_saveResult;
    QString m_sourceEmail;
    QStringList m_attendees;
    // Each presentation's own number: a save of an earlier one still ends,
    // but does not touch the fields of the next.
    quint64 m_presentation = 0;
};

} // namespace orvane::ui
