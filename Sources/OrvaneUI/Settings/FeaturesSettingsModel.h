#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneUI/Settings/SettingsTabModel.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

namespace orvane {

class AIKeyPresence;
class UserDefaults;
enum class UserFeatureFlag;

// The Features tab: one switch per feature flag, in the five categories'
// sections, and the priority-sender list inside the first. The four switches
// of language-model features are locked while no service has a key; the
// answer comes from the cached key presence of the view services, never from
// the secret store while the tab is drawn. The gate leaves their stored
// values alone.
class FeaturesSettingsModel : public SettingsTabModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(bool hasAnyAIKey READ hasAnyAIKey NOTIFY aiKeyChanged)
    // [{ id, title, flags: [{ id, title, details, needsAIKey }] }] in order.
    Q_PROPERTY(QVariantList sections READ sections CONSTANT)
    Q_PROPERTY(int revision READ revision NOTIFY valuesChanged)
    Q_PROPERTY(bool showsPrioritySenders READ showsPrioritySenders NOTIFY valuesChanged)
    // The stored addresses, sorted, as the last finished load found them.
    Q_PROPERTY(QStringList prioritySenders READ prioritySenders NOTIFY prioritySendersChanged)
    Q_PROPERTY(QString newPrioritySender READ newPrioritySender WRITE setNewPrioritySender NOTIFY newPrioritySenderChanged)
    Q_PROPERTY(bool canAddPrioritySender READ canAddPrioritySender NOTIFY newPrioritySenderChanged)

public:
    explicit FeaturesSettingsModel(QObject *parent = nullptr);
    explicit FeaturesSettingsModel(UserDefaults &defaults, QObject *parent = nullptr);
    ~FeaturesSettingsModel() override;

    void classBegin() override { useServices(ViewServices::of(this)); }
    void componentComplete() override {}
    void useServices(const ViewServices &services);
    bool hasAnyAIKey() const;

    static QVariantList sections();
    static bool needsAIKey(UserFeatureFlag flag);
    int revision() const { return m_revision; }

    // By raw value; an unknown one is off and cannot be written.
    Q_INVOKABLE bool isEnabled(const QString &flag) const;
    Q_INVOKABLE bool isLocked(const QString &flag) const;
    // The user's flip. "menu_bar_agent" also writes "general.showMenuBarAgent",
    // which the flag reads first.
    Q_INVOKABLE void setEnabled(const QString &flag, bool on);

    bool showsPrioritySenders() const;
    QStringList prioritySenders() const { return m_prioritySenders; }
    QString newPrioritySender() const { return m_newPrioritySender; }
    void setNewPrioritySender(const QString &text);
    bool canAddPrioritySender() const { return !m_newPrioritySender.trimmed().isEmpty(); }

    // Each returns at once; the list follows when its reload ends.
    Q_INVOKABLE void loadPrioritySenders();
    Q_INVOKABLE void addPrioritySender();
    Q_INVOKABLE void removePrioritySender(const QString &email);
    // The same work, for tests to await.
    orvane::Task<> reloadPrioritySenders();
    orvane::Task<> addTyped(QString text);
    orvane::Task<> removeAddress(QString email);

Q_SIGNALS:
    void aiKeyChanged();
    void valuesChanged();
    void prioritySendersChanged();
    void newPrioritySenderChanged();

protected:
    void storedValuesChanged() override;

private:
    QPointer<AIKeyPresence> m_aiKeys;
    // The priority senders' table and the list that writes it.
    MessageRepository *m_repository = nullptr;
    PrioritySenderManager *m_prioritySenderList = nullptr;
    QStringList m_prioritySenders;
    QString m_newPrioritySender;
    int m_revision = 0;
};

} // namespace orvane
