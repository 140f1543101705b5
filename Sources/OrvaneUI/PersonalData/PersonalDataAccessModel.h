#pragma once

#include "OrvaneCore/PersonalData/PersonalDataAccess.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace orvane::ui {

// The settings page of the personal-data gate (PersonalDataAccessDialog.qml):
// a switch per store, on while the store's answer is "authorized". Turning
// one off stores "denied"; on stores "authorized". open() raises the dialog
// over the main window. Main thread.
class PersonalDataAccessModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool contactsAllowed READ contactsAllowed WRITE setContactsAllowed NOTIFY accessChanged)
    Q_PROPERTY(bool calendarsAllowed READ calendarsAllowed WRITE setCalendarsAllowed NOTIFY accessChanged)
    Q_PROPERTY(bool remindersAllowed READ remindersAllowed WRITE setRemindersAllowed NOTIFY accessChanged)

public:
    static PersonalDataAccessModel *instance();
    static PersonalDataAccessModel *create(QQmlEngine *, QJSEngine *);
    // Asks the main window to show the dialog.
    static void open();

    bool contactsAllowed() const { return allowed(PersonalDataStore::contacts); }
    bool calendarsAllowed() const { return allowed(PersonalDataStore::calendars); }
    bool remindersAllowed() const { return allowed(PersonalDataStore::reminders); }
    void setContactsAllowed(bool on) { setAllowed(PersonalDataStore::contacts, on); }
    void setCalendarsAllowed(bool on) { setAllowed(PersonalDataStore::calendars, on); }
    void setRemindersAllowed(bool on) { setAllowed(PersonalDataStore::reminders, on); }

    // Reads the answers again (the dialog calls it when it opens).
    Q_INVOKABLE void refresh() { emit accessChanged(); }

signals:
    void accessChanged();
    void openRequested();

private:
    PersonalDataAccessModel() = default;
    static bool allowed(PersonalDataStore store);
    void setAllowed(PersonalDataStore store, bool on);
};

} // namespace orvane::ui
