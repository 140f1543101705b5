#pragma once

#include "OrvaneUI/Settings/SettingsTabModel.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace orvane {

class UserDefaults;

// The Junk Mail tab: the junk and blocked-mail switches and what is done with
// such mail. Only the tab reads these keys for now. A stored action that
// names no case shows the default and stays stored until the user picks.
class JunkMailSettingsModel : public SettingsTabModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int revision READ revision NOTIFY valuesChanged)
    Q_PROPERTY(QStringList junkActionLabels READ junkActionLabels CONSTANT)
    Q_PROPERTY(int junkActionIndex READ junkActionIndex NOTIFY valuesChanged)
    Q_PROPERTY(QStringList blockedActionLabels READ blockedActionLabels CONSTANT)
    Q_PROPERTY(int blockedActionIndex READ blockedActionIndex NOTIFY valuesChanged)

public:
    explicit JunkMailSettingsModel(QObject *parent = nullptr);
    explicit JunkMailSettingsModel(UserDefaults &defaults, QObject *parent = nullptr);
    ~JunkMailSettingsModel() override;

    int revision() const { return m_revision; }

    // The seven switches by their short names ("filteringEnabled",
    // "exemptContacts", ...); all on while unset.
    Q_INVOKABLE bool isOn(const QString &toggle) const;
    Q_INVOKABLE void setOn(const QString &toggle, bool on);
    // The key behind a switch's short name; empty for an unknown one.
    static QString keyOf(const QString &toggle);

    static QStringList junkActionLabels();
    int junkActionIndex() const;
    Q_INVOKABLE void chooseJunkAction(int index);
    static QStringList blockedActionLabels();
    int blockedActionIndex() const;
    Q_INVOKABLE void chooseBlockedAction(int index);

Q_SIGNALS:
    void valuesChanged();

protected:
    void storedValuesChanged() override;

private:
    int m_revision = 0;
};

} // namespace orvane
