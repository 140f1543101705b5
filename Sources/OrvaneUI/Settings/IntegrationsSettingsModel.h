#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneUI/Settings/SettingsTabModel.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace orvane {

class CalendarManager;
class LocalServerStatus;
class OAuthIntegrationManager;
class UserDefaults;
namespace net {
class ContinuousClock;
}

// What a service row's badge says: its label and colour.
namespace IntegrationStatus {
Q_NAMESPACE
enum Case { connected, notConfigured, disabled, needsAuthentication };
Q_ENUM_NS(Case)
QString label(Case status);
// "green", "secondary" or "orange": the views map the names to colours.
QString colourName(Case status);
} // namespace IntegrationStatus

// The Integrations tab: the services and the local automation (the coding
// assistant, the REST API, the agent tool server and the snippet that
// connects an assistant to it, the WebSocket, webhooks and N8N), the
// personal-data applications with the calendar settings, and the Todoist
// sign-in. Stored settings are written on the user's action only; the views
// lay out what this holds. The Todoist sign-in goes through the view
// services' integration sign-ins when QML makes the tab, so a sign-in
// outlives the tab that started it.
class IntegrationsSettingsModel : public SettingsTabModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(int revision READ revision NOTIFY valuesChanged)
    // The stored settings, in the tab's order.
    Q_PROPERTY(bool claudeCodeEnabled READ claudeCodeEnabled WRITE setClaudeCodeEnabled NOTIFY valuesChanged)
    Q_PROPERTY(bool restAPIEnabled READ restAPIEnabled WRITE setRestAPIEnabled NOTIFY valuesChanged)
    Q_PROPERTY(int apiPort READ apiPort WRITE setApiPort NOTIFY valuesChanged)
    Q_PROPERTY(QString apiAuthToken READ apiAuthToken WRITE setApiAuthToken NOTIFY apiAuthTokenChanged)
    Q_PROPERTY(bool webSocketEnabled READ webSocketEnabled WRITE setWebSocketEnabled NOTIFY valuesChanged)
    Q_PROPERTY(int webSocketPort READ webSocketPort WRITE setWebSocketPort NOTIFY valuesChanged)
    Q_PROPERTY(bool mcpServerEnabled READ mcpServerEnabled WRITE setMcpServerEnabled NOTIFY valuesChanged)
    Q_PROPERTY(int mcpServerBoundPort READ mcpServerBoundPort NOTIFY valuesChanged)
    Q_PROPERTY(QString mcpServerError READ mcpServerError NOTIFY valuesChanged)
    Q_PROPERTY(QString n8nConnectionURL READ n8nConnectionURL WRITE setN8nConnectionURL NOTIFY valuesChanged)
    Q_PROPERTY(bool contactsEnabled READ contactsEnabled WRITE setContactsEnabled NOTIFY valuesChanged)
    Q_PROPERTY(QString preferredContactsApp READ preferredContactsApp WRITE setPreferredContactsApp NOTIFY valuesChanged)
    Q_PROPERTY(bool calendarEnabled READ calendarEnabled WRITE setCalendarEnabled NOTIFY valuesChanged)
    Q_PROPERTY(QString preferredCalendarApp READ preferredCalendarApp WRITE setPreferredCalendarApp NOTIFY valuesChanged)
    Q_PROPERTY(QString defaultCalendarID READ defaultCalendarID WRITE setDefaultCalendarID NOTIFY valuesChanged)
    Q_PROPERTY(bool calendarAutoExtract READ calendarAutoExtract WRITE setCalendarAutoExtract NOTIFY valuesChanged)
    Q_PROPERTY(bool remindersEnabled READ remindersEnabled WRITE setRemindersEnabled NOTIFY valuesChanged)
    Q_PROPERTY(QString preferredRemindersApp READ preferredRemindersApp WRITE setPreferredRemindersApp NOTIFY valuesChanged)
    Q_PROPERTY(bool notesEnabled READ notesEnabled WRITE setNotesEnabled NOTIFY valuesChanged)
    Q_PROPERTY(QString preferredNotesApp READ preferredNotesApp WRITE setPreferredNotesApp NOTIFY valuesChanged)
    Q_PROPERTY(bool cloudStorageEnabled READ cloudStorageEnabled WRITE setCloudStorageEnabled NOTIFY valuesChanged)
    Q_PROPERTY(QString preferredCloudStorageProvider READ preferredCloudStorageProvider WRITE
                   setPreferredCloudStorageProvider NOTIFY valuesChanged)
    Q_PROPERTY(bool meetingsAutoDetect READ meetingsAutoDetect WRITE setMeetingsAutoDetect NOTIFY valuesChanged)
    Q_PROPERTY(QString preferredMeetingProvider READ preferredMeetingProvider WRITE setPreferredMeetingProvider NOTIFY
                   valuesChanged)
    // [{ id, title }] of the desktop's calendars, read once access is granted.
    Q_PROPERTY(QVariantList availableCalendars READ availableCalendars NOTIFY calendarChanged)
    Q_PROPERTY(bool calendarAccessGranted READ calendarAccessGranted NOTIFY calendarChanged)
    Q_PROPERTY(bool showAdvanced READ showAdvanced WRITE setShowAdvanced NOTIFY showAdvancedChanged)
    Q_PROPERTY(QStringList webhookURLs READ webhookURLs NOTIFY webhookURLsChanged)
    Q_PROPERTY(QString newWebhookURL READ newWebhookURL WRITE setNewWebhookURL NOTIFY webhookURLsChanged)
    Q_PROPERTY(bool isAPITokenVisible READ isAPITokenVisible WRITE setAPITokenVisible NOTIFY apiAuthTokenChanged)
    // A text while a connection test has a result, else undefined.
    Q_PROPERTY(QVariant connectionTestResult READ connectionTestResult NOTIFY connectionTestResultChanged)
    // "Claude Code" or "Claude Desktop" for 2 s after a copy, else undefined.
    Q_PROPERTY(QVariant copiedMCPConfigKind READ copiedMCPConfigKind NOTIFY copiedMCPConfigKindChanged)
    Q_PROPERTY(QObject *oauthManager READ oauthManagerObject CONSTANT)
    Q_PROPERTY(QString todoistClientID READ todoistClientID WRITE setTodoistClientID NOTIFY valuesChanged)
    Q_PROPERTY(QString todoistClientSecret READ todoistClientSecret WRITE setTodoistClientSecret NOTIFY
                   todoistClientSecretChanged)

    // What the rows show.
    Q_PROPERTY(QString todoistState READ todoistState NOTIFY todoistChanged)
    Q_PROPERTY(QString todoistError READ todoistError NOTIFY todoistChanged)
    // What the program's local servers do: the port each listens on (0
    // while it does not) and why it does not listen where asked.
    Q_PROPERTY(int restAPIListeningPort READ restAPIListeningPort NOTIFY valuesChanged)
    Q_PROPERTY(QString restAPIProblem READ restAPIProblem NOTIFY valuesChanged)
    Q_PROPERTY(int webSocketListeningPort READ webSocketListeningPort NOTIFY valuesChanged)
    Q_PROPERTY(QString webSocketProblem READ webSocketProblem NOTIFY valuesChanged)
    Q_PROPERTY(QString mcpStatusText READ mcpStatusText NOTIFY valuesChanged)
    Q_PROPERTY(QString mcpStatusColour READ mcpStatusColour NOTIFY valuesChanged)
    // The caption under the copy buttons: what the switch and the agent's
    // server mean together.
    Q_PROPERTY(QString mcpStatusHint READ mcpStatusHint NOTIFY valuesChanged)
    Q_PROPERTY(QString mcpBridgePath READ mcpBridgePath CONSTANT)
    Q_PROPERTY(QString mcpClientConfigJSON READ mcpClientConfigJSON CONSTANT)
    Q_PROPERTY(QString installedCalendarAppsText READ installedCalendarAppsText CONSTANT)
    // [{ raw, label, icon }] of each menu, in the menus' order.
    Q_PROPERTY(QVariantList contactsApps READ contactsApps CONSTANT)
    Q_PROPERTY(QVariantList remindersApps READ remindersApps CONSTANT)
    Q_PROPERTY(QVariantList notesApps READ notesApps CONSTANT)
    Q_PROPERTY(QVariantList cloudStorageProviders READ cloudStorageProviders CONSTANT)
    Q_PROPERTY(QVariantList meetingProviders READ meetingProviders CONSTANT)
    Q_PROPERTY(QVariantList calendarApps READ calendarApps CONSTANT)
    // "System Default" first, then each calendar by title.
    Q_PROPERTY(QVariantList defaultCalendarChoices READ defaultCalendarChoices NOTIFY calendarChanged)
    // "eventKit", "google" or "none": what follows the calendar menu.
    Q_PROPERTY(QString calendarAppBlock READ calendarAppBlock NOTIFY valuesChanged)

public:
    // What is not given comes with the view services; without calendars
    // there is no access, without a secret store nothing is kept.
    struct Services {
        std::shared_ptr<CalendarManager> calendars;
        KeychainManager *keychain = nullptr;
        // One of the tab's own when none is given.
        std::shared_ptr<OAuthIntegrationManager> oauth;
        // The copy confirmation's 2 s; the system clock when unset.
        std::shared_ptr<net::ContinuousClock> clock;
        // Where the snippet goes; the general clipboard when unset.
        std::function<void(const QString &)> copyText;
        // What the local servers do; the view services' when unset.
        LocalServerStatus *servers = nullptr;
    };

    explicit IntegrationsSettingsModel(QObject *parent = nullptr);
    IntegrationsSettingsModel(UserDefaults &defaults, Services services, QObject *parent = nullptr);
    ~IntegrationsSettingsModel() override;

    void classBegin() override { useServices(ViewServices::of(this)); }
    void componentComplete() override {}
    void useServices(const ViewServices &services);

    static QString webhookURLsKey() { return QStringLiteral("integration.webhookURLs"); }
    static QString todoistSecretKey() { return QStringLiteral("integration.todoist.clientSecret"); }

    int revision() const { return m_revision; }

    bool claudeCodeEnabled() const;
    void setClaudeCodeEnabled(bool on);
    bool restAPIEnabled() const;
    void setRestAPIEnabled(bool on);
    int apiPort() const;
    void setApiPort(int port);
    QString apiAuthToken() const { return m_apiAuthToken; }
    void setApiAuthToken(const QString &token);
    bool webSocketEnabled() const;
    void setWebSocketEnabled(bool on);
    int webSocketPort() const;
    void setWebSocketPort(int port);
    bool mcpServerEnabled() const;
    void setMcpServerEnabled(bool on);
    int mcpServerBoundPort() const;
    QString mcpServerError() const;
    QString n8nConnectionURL() const;
    void setN8nConnectionURL(const QString &url);
    bool contactsEnabled() const;
    void setContactsEnabled(bool on);
    QString preferredContactsApp() const;
    void setPreferredContactsApp(const QString &raw);
    bool calendarEnabled() const;
    void setCalendarEnabled(bool on);
    QString preferredCalendarApp() const;
    void setPreferredCalendarApp(const QString &raw);
    QString defaultCalendarID() const;
    void setDefaultCalendarID(const QString &id);
    bool calendarAutoExtract() const;
    void setCalendarAutoExtract(bool on);
    bool remindersEnabled() const;
    void setRemindersEnabled(bool on);
    QString preferredRemindersApp() const;
    void setPreferredRemindersApp(const QString &raw);
    bool notesEnabled() const;
    void setNotesEnabled(bool on);
    QString preferredNotesApp() const;
    void setPreferredNotesApp(const QString &raw);
    bool cloudStorageEnabled() const;
    void setCloudStorageEnabled(bool on);
    QString preferredCloudStorageProvider() const;
    void setPreferredCloudStorageProvider(const QString &raw);
    bool meetingsAutoDetect() const;
    void setMeetingsAutoDetect(bool on);
    QString preferredMeetingProvider() const;
    void setPreferredMeetingProvider(const QString &raw);
    QVariantList availableCalendars() const { return m_availableCalendars; }
    bool calendarAccessGranted() const { return m_calendarAccessGranted; }
    bool showAdvanced() const { return m_showAdvanced; }
    void setShowAdvanced(bool shown);
    QStringList webhookURLs() const { return m_webhookURLs; }
    QString newWebhookURL() const { return m_newWebhookURL; }
    void setNewWebhookURL(const QString &text);
    bool isAPITokenVisible() const { return m_isAPITokenVisible; }
    void setAPITokenVisible(bool visible);
    QVariant connectionTestResult() const { return m_connectionTestResult; }
    QVariant copiedMCPConfigKind() const { return m_copiedMCPConfigKind; }
    QObject *oauthManagerObject() const;
    QString todoistClientID() const;
    void setTodoistClientID(const QString &id);
    QString todoistClientSecret() const { return m_todoistClientSecret; }
    // Each change reaches the secret store at once.
    void setTodoistClientSecret(const QString &secret);

    int restAPIListeningPort() const;
    QString restAPIProblem() const;
    int webSocketListeningPort() const;
    QString webSocketProblem() const;
    QString todoistState() const;
    QString todoistError() const;
    QString mcpStatusText() const;
    QString mcpStatusColour() const;
    QString mcpStatusHint() const;
    static QString mcpBridgePath();
    static QString mcpClientConfigJSON();
    static QString installedCalendarAppsText();
    static QVariantList contactsApps();
    static QVariantList remindersApps();
    static QVariantList notesApps();
    static QVariantList cloudStorageProviders();
    static QVariantList meetingProviders();
    static QVariantList calendarApps();
    QVariantList defaultCalendarChoices() const;
    QString calendarAppBlock() const;

    // A service row's badge: the given text, else the state's label.
    Q_INVOKABLE static QString statusBadgeText(int status, const QString &text = {});
    Q_INVOKABLE static QString statusColourName(int status);
    // The case of that name ("connected", "disabled", ...); QML reads
    // enumerations only by capitalised names.
    Q_INVOKABLE static int statusCase(const QString &name);
    // The App Connectivity rows' badges, by row ("contacts", "calendar",
    // "reminders", "notes", "cloudStorage", "meetings").
    Q_INVOKABLE int serviceStatus(const QString &row) const;
    // Of the Services rows ("claudeCode", "restAPI"): the REST API is
    // connected while it listens, "Not running" while switched on without
    // listening.
    Q_INVOKABLE int automationStatus(const QString &row) const;
    Q_INVOKABLE QString automationStatusText(const QString &row) const;
    // The index of `raw` among a menu's rows; -1 when it names none.
    Q_INVOKABLE static int indexOfRaw(const QVariantList &rows, const QString &raw);

    // The tab comes on screen: the Todoist state from its stored token, the
    // token field and the client secret from the secret store, the stored
    // webhooks, and the tool server switched on when nothing is stored.
    Q_INVOKABLE void loadSettings();
    orvane::Task<> load();
    // The calendar settings come on screen.
    Q_INVOKABLE void checkCalendarAccess();
    orvane::Task<> checkCalendar();
    // "Grant Access".
    Q_INVOKABLE void requestCalendarAccess();
    orvane::Task<> requestCalendar();
    // "Open Settings": the program's own access dialog.
    Q_INVOKABLE void openCalendarPrivacySettings();
    Q_INVOKABLE void authenticateTodoist();
    orvane::Task<> authenticate();
    Q_INVOKABLE void disconnectTodoist();

    // The tool server's status from the background agent's discovery files,
    // kept under "mcpServerBoundPort" (while it answers) and "mcpServerError"
    // (while its files cannot be used); loadSettings() runs it too, and the
    // tab again while it is on screen.
    Q_INVOKABLE void refreshToolServerStatus();
    orvane::Task<> refreshToolServer();

    // The automation sections.
    Q_INVOKABLE void generateAPIToken();
    Q_INVOKABLE void testConnection();
    orvane::Task<> runConnectionTest();
    Q_INVOKABLE void addWebhookURL();
    Q_INVOKABLE void removeWebhookURL(const QString &url);
    Q_INVOKABLE void copyMCPConfig(const QString &kind);
    // The hint under the copy buttons while the confirmation shows.
    Q_INVOKABLE static QString copiedHint(const QString &kind);

Q_SIGNALS:
    void valuesChanged();
    void apiAuthTokenChanged();
    void calendarChanged();
    void showAdvancedChanged();
    void webhookURLsChanged();
    void connectionTestResultChanged();
    void copiedMCPConfigKindChanged();
    void todoistClientSecretChanged();
    void todoistChanged();

protected:
    void storedValuesChanged() override;

private:
    bool storedBool(const QString &key, bool fallback) const;
    QString storedString(const QString &key, const QString &fallback) const;
    int storedInt(const QString &key, int fallback) const;
    void setConnectionTestResult(const QVariant &result);
    void setCalendarState(bool granted, const std::optional<QVariantList> &calendars);
    QVariantList readCalendars() const;
    orvane::Task<> clearCopiedAfterDelay();
    void useSignIns(std::shared_ptr<OAuthIntegrationManager> signIns);
    void useServers(LocalServerStatus *servers);

    Services m_services;
    QPointer<LocalServerStatus> m_servers;
    int m_revision = 0;
    QString m_apiAuthToken;
    QVariantList m_availableCalendars;
    bool m_calendarAccessGranted = false;
    bool m_showAdvanced = false;
    QStringList m_webhookURLs;
    QString m_newWebhookURL;
    bool m_isAPITokenVisible = false;
    QVariant m_connectionTestResult;
    QVariant m_copiedMCPConfigKind;
    QString m_todoistClientSecret;
    // The tool-server switch as last seen; each change after the first load
    // is announced.
    std::optional<bool> m_seenMcpEnabled;
    quint64 m_loads = 0;
    quint64 m_toolServerReads = 0;
};

} // namespace orvane
