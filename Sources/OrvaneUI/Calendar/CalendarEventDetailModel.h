#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QDateTime>
#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace orvane::ui {

// The event sheet of the calendar panel: a shown event's fields to edit, or
// a new event from 09:00 of the panel's day. Saving always adds a new event
// (the calendars offer no change of a stored one); a failure keeps the
// sheet open with the store's sentence.
class CalendarEventDetailModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString heading READ heading NOTIFY fieldsChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY fieldsChanged)
    Q_PROPERTY(QDateTime startDate READ startDate WRITE setStartDate NOTIFY fieldsChanged)
    Q_PROPERTY(QDateTime endDate READ endDate WRITE setEndDate NOTIFY fieldsChanged)
    Q_PROPERTY(QString location READ location WRITE setLocation NOTIFY fieldsChanged)
    Q_PROPERTY(QString notes READ notes WRITE setNotes NOTIFY fieldsChanged)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY stateChanged)
    Q_PROPERTY(QString saveError READ saveError NOTIFY stateChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY stateChanged)

public:
    using CreateEvent = std::function<orvane::Task<QString>(QString, QDateTime, QDateTime, std::optional<QString>,
                                                            std::optional<QString>)>;

    // Saves into the calendar manager of the services it is handed; without
    // one nothing is saved and the sheet stays open.
    explicit CalendarEventDetailModel(QObject *parent = nullptr);
    explicit CalendarEventDetailModel(CreateEvent createEvent, QObject *parent = nullptr);

    void classBegin() override { useServices(ViewServices::of(this)); }
    void componentComplete() override {}
    void useServices(const ViewServices &services);

    QString heading() const { return m_eventTitle.value_or(QStringLiteral("New Event")); }
    const QString &title() const { return m_title; }
    void setTitle(const QString &title);
    const QDateTime &startDate() const { return m_startDate; }
    void setStartDate(const QDateTime &date);
    const QDateTime &endDate() const { return m_endDate; }
    void setEndDate(const QDateTime &date);
    const QString &location() const { return m_location; }
    void setLocation(const QString &location);
    const QString &notes() const { return m_notes; }
    void setNotes(const QString &notes);
    bool isSaving() const { return m_isSaving; }
    QString saveError() const { return m_saveError.value_or(QString()); }
    bool canSave() const { return !m_title.isEmpty() && !m_isSaving; }

    // A new event on `date`: 09:00 to 10:00 of that day, nothing typed.
    Q_INVOKABLE void openNew(const QDateTime &date);
    // The day view's event: { title, startDate, endDate, location, notes }.
    Q_INVOKABLE void openEvent(const QVariantMap &event);
    orvane::Task<> save();
    Q_INVOKABLE void startSave();

Q_SIGNALS:
    void fieldsChanged();
    void stateChanged();
    // A save succeeded: the sheet closes.
    void closeRequested();

private:
    CreateEvent m_createEvent;
    bool m_usesViewEngines = false;
    std::optional<QString> m_eventTitle;
    QString m_title;
    QDateTime m_startDate;
    QDateTime m_endDate;
    QString m_location;
    QString m_notes;
    bool m_isSaving = false;
    std::optional<QString> m_saveError;
    // The sheet is reused: each opening has its own number, and a save
    // begun in an earlier one (Cancel does not stop it) still ends but
    // neither closes nor writes into the sheet opened since.
    quint64 m_presentation = 0;
};

} // namespace orvane::ui
