#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace orvane {

class UserDefaults;

// The user-defaults keys the views bind their controls to, for QML: a key
// never written reads as the default the views give it (a feature switch as
// UserFeatureFlags reads it), and every write through here announces the
// key. Sizes follow "general.textSize".
class Preferences : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double textScale READ textScale NOTIFY valueChanged)

public:
    explicit Preferences(QObject *parent = nullptr);
    Preferences(UserDefaults &defaults, QObject *parent = nullptr);

    // The views' defaults for keys that have no stored value.
    static const QVariantMap &viewDefaults();

    Q_INVOKABLE QVariant value(const QString &key) const;
    Q_INVOKABLE bool boolValue(const QString &key) const { return value(key).toBool(); }
    Q_INVOKABLE void setValue(const QString &key, const QVariant &value);

    // "general.textSize" / 14, held between 0.75 and 1.45.
    double textScale() const;
    // A size of the designs in logical pixels at the current text size.
    Q_INVOKABLE double scaled(double points) const { return points * textScale(); }

Q_SIGNALS:
    void valueChanged(const QString &key);

private:
    UserDefaults &m_defaults;
};

} // namespace orvane
