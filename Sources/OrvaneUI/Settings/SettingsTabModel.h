#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace orvane {

class Preferences;
class UserDefaults;
class UserDefaultsWatcher;

// What every settings model shares: the settings it reads, and how it hears
// of changes. Given the views' Preferences, it writes through them, so every
// view that shows the same key redraws at once, and redraws itself when any
// of them writes; the settings file's watcher brings the other program's
// writes and everything else.
class SettingsTabModel : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QObject *preferences READ preferencesObject WRITE setPreferencesObject NOTIFY preferencesChanged)

public:
    ~SettingsTabModel() override;

    QObject *preferencesObject() const;
    void setPreferencesObject(QObject *object);

Q_SIGNALS:
    void preferencesChanged();

protected:
    SettingsTabModel(UserDefaults &defaults, QObject *parent);

    UserDefaults &defaults() const { return m_defaults; }
    // Stores the value and says so to the views, then to this model.
    void write(const QString &key, const QVariant &value);
    // A stored value may have changed, here or elsewhere.
    virtual void storedValuesChanged() = 0;

private:
    UserDefaults &m_defaults;
    std::unique_ptr<UserDefaultsWatcher> m_watcher;
    QPointer<Preferences> m_preferences;
};

} // namespace orvane
