/*
 * Drives the Integrations tab. Switches, ports and preferred apps are read from the preferences
 * whenever asked for, while the secrets, the webhook list and the calendar state are held in
 * members and announced by their own signals. Collaborators come from the constructor or later
 * from useServices, and their change signals are routed into the model's own. Slow work runs as
 * detached coroutines, which check through a QPointer that the model still exists before they use
 * it after a suspension. The status shown for a row combines its stored switch with live state
 * where there is some, such as calendar access or a listening port.
 */
#include "OrvaneUI/Settings/IntegrationsSettingsModel.h"

#include "OrvaneIntegration/Servers/LocalServerStatus.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/NotificationCenter.h"
#include "OrvaneCore/Notifications/NotificationNames.h"
#include "OrvaneCore/Security/APIToken.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneIntegration/Connectors/OAuthIntegrationManager.h"
#include "OrvaneIntegration/Connectors/Todoist.h"
#include "OrvaneIntegration/System/CalendarManager.h"
#include "OrvaneIntegration/System/CloudStorageManager.h"
#include "OrvaneIntegration/System/MeetingLinkDetector.h"
#include "OrvaneNetwork/OAuth/WebAuthSession.h"

#include <QMetaEnum>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace orvane {

namespace IntegrationStatus {

QString label(Case status)
{
    switch (status) {
    case connected: return u"Connected"_s;
    case notConfigured: return u"Not configured"_s;
    case disabled: return u"Disabled"_s;
    case needsAuthentication: return u"Authenticate"_s;
    }
    // Reached by a number that names no enumerator, which is possible because statusBadgeText
    // casts a plain int. The badge text is then empty.
    return {};
}

QString colourName(Case status)
{
    switch (status) {
    case connected: return u"green"_s;
    case needsAuthentication: return u"orange"_s;
    case notConfigured:
    case disabled: break;
    }
    // Unconfigured and disabled rows share the neutral colour, as does a number outside the enum.
    return u"secondary"_s;
}

} // namespace IntegrationStatus

namespace {

// Loading the state, reading it, reading the error and disconnecting must all name the same
// connection, so they share this id. The equal text in remindersApps is a stored app choice and
// independent of it.
const QString todoistID = u"todoist"_s;

// "raw" is the text that gets stored and that indexOfRaw searches for; "label" is what the user
// sees. Menus without pictures leave the icon empty.
QVariantMap menuRow(const QString &raw, const QString &label, const QString &icon = {})
{
    return {{u"raw"_s, raw}, {u"label"_s, label}, {u"icon"_s, icon}};
}

QString calendarIcon(ExternalCalendarApp app)
{
    switch (app) {
    case ExternalCalendarApp::appleCalendar: return u"calendar"_s;
    case ExternalCalendarApp::googleCalendar: return u"globe"_s;
    case ExternalCalendarApp::fantastical: return u"calendar.badge.clock"_s;
    case ExternalCalendarApp::busyCal: return u"calendar.day.timeline.leading"_s;
    case ExternalCalendarApp::outlookCalendar: return u"envelope.badge.shield.half.filled"_s;
    case ExternalCalendarApp::notionCalendar: break;
    }
    return u"calendar.badge.plus"_s;
}

IntegrationStatus::Case switchStatus(bool on)
{
    return on ? IntegrationStatus::connected : IntegrationStatus::disabled;
}

} // namespace

IntegrationsSettingsModel::IntegrationsSettingsModel(QObject *parent)
    : IntegrationsSettingsModel(UserDefaults::standard(), {}, parent)
{
}

IntegrationsSettingsModel::IntegrationsSettingsModel(UserDefaults &defaults, Services services, QObject *parent)
    : SettingsTabModel(defaults, parent), m_services(std::move(services))
{
    useSignIns(m_services.oauth ? m_services.oauth
                                : std::make_shared<OAuthIntegrationManager>(OAuthIntegrationServices{
                                      KeychainManager::shared(), WebAuthCallbackRouter::shared()}));
    // May pass null; useServices can then supply the servers later.
    useServers(m_services.servers);
}

IntegrationsSettingsModel::~IntegrationsSettingsModel() = default;

void IntegrationsSettingsModel::useServices(const ViewServices &services)
{
    // A calendar manager or keychain given to the constructor wins over the one from the view
    // services.
    if (!m_services.calendars)
        m_services.calendars = services.calendar;
    if (!m_services.keychain)
        m_services.keychain = services.keychain;
    // Unlike the two above, this replaces what is there: the constructor always sets a manager, so
    // its presence does not tell whether a caller chose it. A null one is ignored, which keeps the
    // member usable.
    if (const std::shared_ptr<OAuthIntegrationManager> &signIns = services.integrationSignIns)
        useSignIns(signIns);
    if (!m_servers)
        useServers(services.localServers);
}

void IntegrationsSettingsModel::useServers(LocalServerStatus *servers)
{
    // Without this the previous object would go on triggering updates, and passing the same one
    // twice would connect it twice.
    if (m_servers)
        disconnect(m_servers, nullptr, this, nullptr);
    m_servers = servers;
    if (m_servers)
        connect(m_servers, &LocalServerStatus::changed, this, &IntegrationsSettingsModel::storedValuesChanged);
    // The ports and problems are read through m_servers, so swapping the object changes them even
    // before it emits anything.
    storedValuesChanged();
}

int IntegrationsSettingsModel::restAPIListeningPort() const
{
    // 0 stands for "not listening" and also for having no status object; automationStatus treats
    // both alike.
    return m_servers ? m_servers->rest().port : 0;
}

QString IntegrationsSettingsModel::restAPIProblem() const
{
    return m_servers ? m_servers->rest().problem : QString();
}

int IntegrationsSettingsModel::webSocketListeningPort() const
{
    return m_servers ? m_servers->webSocket().port : 0;
}

QString IntegrationsSettingsModel::webSocketProblem() const
{
    return m_servers ? m_servers->webSocket().problem : QString();
}

// The manager must not be null, since it is connected to at once and used unchecked elsewhere.
void IntegrationsSettingsModel::useSignIns(std::shared_ptr<OAuthIntegrationManager> signIns)
{
    // Has to come before the assignment, which may release the last reference to the old manager.
    if (m_services.oauth)
        disconnect(m_services.oauth.get(), nullptr, this, nullptr);
    m_services.oauth = std::move(signIns);
    // State and error share one signal, so the page reads both again when either changes.
    connect(m_services.oauth.get(), &OAuthIntegrationManager::connectionStatesChanged, this,
            &IntegrationsSettingsModel::todoistChanged);
    connect(m_services.oauth.get(), &OAuthIntegrationManager::errorsChanged, this,
            &IntegrationsSettingsModel::todoistChanged);
}

void IntegrationsSettingsModel::storedValuesChanged()
{
    // Raised before the signal, so bindings that depend on the revision see the new number.
    ++m_revision;
    Q_EMIT valuesChanged();
    // Every change of the switch after the first load is announced, whoever
    // wrote it; the shell only logs it.
    if (!m_seenMcpEnabled)
        return;
    const bool enabled = mcpServerEnabled();
    if (enabled == *m_seenMcpEnabled)
        return;
    // Remembered before posting, so a receiver that causes another pass through here is compared
    // with the new value and the same change is not posted twice.
    m_seenMcpEnabled = enabled;
    NotificationCenter::defaultCenter().post(orvMCPServerPreferenceChanged, {}, {{u"enabled"_s, enabled}});
}

// The fallback is returned but not stored, so an unset key stays distinguishable from a stored
// false. contactsEnabled, for instance, is true until false is written.
bool IntegrationsSettingsModel::storedBool(const QString &key, bool fallback) const
{
    return defaults().boolValue(key).value_or(fallback);
}

QString IntegrationsSettingsModel::storedString(const QString &key, const QString &fallback) const
{
    return defaults().stringValue(key).value_or(fallback);
}

int IntegrationsSettingsModel::storedInt(const QString &key, int fallback) const
{
    return int(defaults().integerValue(key).value_or(fallback));
}

bool IntegrationsSettingsModel::claudeCodeEnabled() const { return storedBool(u"claudeCodeIntegration"_s, false); }
void IntegrationsSettingsModel::setClaudeCodeEnabled(bool on) { write(u"claudeCodeIntegration"_s, on); }
bool IntegrationsSettingsModel::restAPIEnabled() const { return storedBool(u"restAPIEnabled"_s, false); }
void IntegrationsSettingsModel::setRestAPIEnabled(bool on) { write(u"restAPIEnabled"_s, on); }
// The port asked for, which can differ from restAPIListeningPort, the one the running server
// reports.
int IntegrationsSettingsModel::apiPort() const { return storedInt(prefkeys::apiPort, 7890); }
void IntegrationsSettingsModel::setApiPort(int port) { write(prefkeys::apiPort, port); }
bool IntegrationsSettingsModel::webSocketEnabled() const { return storedBool(u"webSocketEnabled"_s, false); }
void IntegrationsSettingsModel::setWebSocketEnabled(bool on) { write(u"webSocketEnabled"_s, on); }
int IntegrationsSettingsModel::webSocketPort() const { return storedInt(prefkeys::webSocketPort, 7891); }
void IntegrationsSettingsModel::setWebSocketPort(int port) { write(prefkeys::webSocketPort, port); }
// Reads false while the key is unset, but load stores true in that case, so the switch is off only
// until the first load has finished.
bool IntegrationsSettingsModel::mcpServerEnabled() const { return storedBool(prefkeys::mcpServerEnabled, false); }
void IntegrationsSettingsModel::setMcpServerEnabled(bool on) { write(prefkeys::mcpServerEnabled, on); }
int IntegrationsSettingsModel::mcpServerBoundPort() const { return storedInt(prefkeys::mcpServerBoundPort, 0); }
QString IntegrationsSettingsModel::mcpServerError() const { return storedString(prefkeys::mcpServerError, {}); }
QString IntegrationsSettingsModel::n8nConnectionURL() const { return storedString(u"n8nConnectionURL"_s, {}); }
void IntegrationsSettingsModel::setN8nConnectionURL(const QString &url) { write(u"n8nConnectionURL"_s, url); }
bool IntegrationsSettingsModel::contactsEnabled() const { return storedBool(prefkeys::contactsEnabled, true); }
void IntegrationsSettingsModel::setContactsEnabled(bool on) { write(prefkeys::contactsEnabled, on); }
// The fallback has to be a raw value of contactsApps, or indexOfRaw would find no row while
// nothing is stored. The same bond holds between the other preferred apps and their lists.
QString IntegrationsSettingsModel::preferredContactsApp() const
{
    return storedString(prefkeys::contactsPreferredApp, u"apple_contacts"_s);
}
void IntegrationsSettingsModel::setPreferredContactsApp(const QString &raw)
{
    write(prefkeys::contactsPreferredApp, raw);
}
bool IntegrationsSettingsModel::calendarEnabled() const { return storedBool(prefkeys::calendarEnabled, true); }
void IntegrationsSettingsModel::setCalendarEnabled(bool on) { write(prefkeys::calendarEnabled, on); }
QString IntegrationsSettingsModel::preferredCalendarApp() const
{
    return storedString(prefkeys::calendarPreferredApp, u"apple_calendar"_s);
}
void IntegrationsSettingsModel::setPreferredCalendarApp(const QString &raw)
{
    write(prefkeys::calendarPreferredApp, raw);
}
// The empty id is a real choice: it matches the "System Default" row that defaultCalendarChoices
// puts first.
QString IntegrationsSettingsModel::defaultCalendarID() const
{
    return storedString(prefkeys::calendarDefaultCalendarID, {});
}
void IntegrationsSettingsModel::setDefaultCalendarID(const QString &id)
{
    write(prefkeys::calendarDefaultCalendarID, id);
}
bool IntegrationsSettingsModel::calendarAutoExtract() const { return storedBool(prefkeys::calendarAutoExtract, true); }
void IntegrationsSettingsModel::setCalendarAutoExtract(bool on) { write(prefkeys::calendarAutoExtract, on); }
bool IntegrationsSettingsModel::remindersEnabled() const { return storedBool(prefkeys::remindersEnabled, true); }
void IntegrationsSettingsModel::setRemindersEnabled(bool on) { write(prefkeys::remindersEnabled, on); }
QString IntegrationsSettingsModel::preferredRemindersApp() const
{
    return storedString(prefkeys::remindersPreferredApp, u"apple_reminders"_s);
}
void IntegrationsSettingsModel::setPreferredRemindersApp(const QString &raw)
{
    write(prefkeys::remindersPreferredApp, raw);
}
bool IntegrationsSettingsModel::notesEnabled() const { return storedBool(prefkeys::notesEnabled, true); }
void IntegrationsSettingsModel::setNotesEnabled(bool on) { write(prefkeys::notesEnabled, on); }
QString IntegrationsSettingsModel::preferredNotesApp() const
{
    return storedString(prefkeys::notesPreferredApp, u"apple_notes"_s);
}
void IntegrationsSettingsModel::setPreferredNotesApp(const QString &raw) { write(prefkeys::notesPreferredApp, raw); }
bool IntegrationsSettingsModel::cloudStorageEnabled() const { return storedBool(prefkeys::cloudStorageEnabled, true); }
void IntegrationsSettingsModel::setCloudStorageEnabled(bool on) { write(prefkeys::cloudStorageEnabled, on); }
QString IntegrationsSettingsModel::preferredCloudStorageProvider() const
{
    return storedString(prefkeys::cloudStoragePreferredProvider, u"icloud"_s);
}
void IntegrationsSettingsModel::setPreferredCloudStorageProvider(const QString &raw)
{
    write(prefkeys::cloudStoragePreferredProvider, raw);
}
bool IntegrationsSettingsModel::meetingsAutoDetect() const { return storedBool(prefkeys::meetingsAutoDetect, true); }
void IntegrationsSettingsModel::setMeetingsAutoDetect(bool on) { write(prefkeys::meetingsAutoDetect, on); }
QString IntegrationsSettingsModel::preferredMeetingProvider() const
{
    return storedString(prefkeys::meetingsPreferredProvider, u"zoom"_s);
}
void IntegrationsSettingsModel::setPreferredMeetingProvider(const QString &raw)
{
    write(prefkeys::meetingsPreferredProvider, raw);
}
// The client id is an ordinary preference, while the matching secret goes to the keychain.
QString IntegrationsSettingsModel::todoistClientID() const { return storedString(u"todoist.clientID"_s, {}); }
void IntegrationsSettingsModel::setTodoistClientID(const QString &id) { write(u"todoist.clientID"_s, id); }

void IntegrationsSettingsModel::setApiAuthToken(const QString &token)
{
    // Typing changes the field only; "Generate" is what stores a token.
    if (token == m_apiAuthToken)
        return;
    m_apiAuthToken = token;
    Q_EMIT apiAuthTokenChanged();
}

void IntegrationsSettingsModel::setShowAdvanced(bool shown)
{
    if (shown == m_showAdvanced)
        return;
    m_showAdvanced = shown;
    Q_EMIT showAdvancedChanged();
}

void IntegrationsSettingsModel::setNewWebhookURL(const QString &text)
{
    if (text == m_newWebhookURL)
        return;
    m_newWebhookURL = text;
    // The text being typed shares its signal with the stored list, so both are read again
    // together.
    Q_EMIT webhookURLsChanged();
}

void IntegrationsSettingsModel::setAPITokenVisible(bool visible)
{
    if (visible == m_isAPITokenVisible)
        return;
    m_isAPITokenVisible = visible;
    // Showing or hiding the token is announced through the token's own signal, as the field
    // displays both.
    Q_EMIT apiAuthTokenChanged();
}

QObject *IntegrationsSettingsModel::oauthManagerObject() const
{
    // Ownership stays with the shared pointer, so the result must not be kept across a call of
    // useSignIns, which can release this manager.
    return m_services.oauth.get();
}

void IntegrationsSettingsModel::setTodoistClientSecret(const QString &secret)
{
    // Setting the text already held causes no save. load assigns the member directly, so a secret
    // just read is not written back either.
    if (secret == m_todoistClientSecret)
        return;
    m_todoistClientSecret = secret;
    Q_EMIT todoistClientSecretChanged();
    // Saved in the order typed, on the store's own thread; an emptied field
    // stores the empty text. A refusal is not reported.
    orvane::detach(
        [](KeychainManager *keychain, QString text) -> orvane::Task<> {
            // The keychain and the text are parameters, not captures: a coroutine keeps its
            // parameters, whereas captures would vanish with the temporary lambda. The model is
            // not used here, so closing the tab does not disturb a save.
            try {
                if (keychain)
                    co_await keychain->save(todoistSecretKey(), text);
            } catch (...) {
            }
        }(m_services.keychain, secret),
        u"IntegrationsSettingsModel.saveTodoistSecret"_s);
}

QString IntegrationsSettingsModel::todoistState() const
{
    const std::optional<OAuthConnectionState> state = m_services.oauth->connectionState(todoistID);
    // A connection the manager has no state for is shown as disconnected.
    return toString(state.value_or(OAuthConnectionState::disconnected));
}

QString IntegrationsSettingsModel::todoistError() const
{
    return m_services.oauth->error(todoistID).value_or(u"Error"_s);
}

QString IntegrationsSettingsModel::statusBadgeText(int status, const QString &text)
{
    // A text of the row's own wins over the standard label; automationStatusText returns an empty
    // one to ask for that label.
    if (!text.isEmpty())
        return text;
    return IntegrationStatus::label(IntegrationStatus::Case(status));
}

QString IntegrationsSettingsModel::statusColourName(int status)
{
    return IntegrationStatus::colourName(IntegrationStatus::Case(status));
}

int IntegrationsSettingsModel::statusCase(const QString &name)
{
    bool known = false;
    // The flag is needed to detect an unknown name, because keyToValue then returns -1, which
    // would otherwise be passed on as a status. Such a name becomes notConfigured.
    const int status = QMetaEnum::fromType<IntegrationStatus::Case>().keyToValue(name.toLatin1().constData(), &known);
    return known ? status : int(IntegrationStatus::notConfigured);
}

int IntegrationsSettingsModel::serviceStatus(const QString &row) const
{
    if (row == u"calendar"_s) {
        if (!calendarEnabled())
            return IntegrationStatus::disabled;
        // The switch alone is not enough here: with the calendar enabled but access not granted,
        // the row asks for authentication.
        return m_calendarAccessGranted ? IntegrationStatus::connected : IntegrationStatus::needsAuthentication;
    }
    if (row == u"contacts"_s)
        return switchStatus(contactsEnabled());
    if (row == u"reminders"_s)
        return switchStatus(remindersEnabled());
    if (row == u"notes"_s)
        return switchStatus(notesEnabled());
    if (row == u"cloudStorage"_s)
        return switchStatus(cloudStorageEnabled());
    if (row == u"meetings"_s)
        return switchStatus(meetingsAutoDetect());
    return IntegrationStatus::notConfigured;
}

int IntegrationsSettingsModel::automationStatus(const QString &row) const
{
    if (row == u"claudeCode"_s)
        return switchStatus(claudeCodeEnabled());
    if (row == u"restAPI"_s) {
        if (!restAPIEnabled())
            return IntegrationStatus::disabled;
        // Enabled means wanted, connected means a port is really open. An enabled server without a
        // port is reported as notConfigured, and automationStatusText words that as "Not running".
        return restAPIListeningPort() > 0 ? IntegrationStatus::connected : IntegrationStatus::notConfigured;
    }
    return IntegrationStatus::notConfigured;
}

QString IntegrationsSettingsModel::automationStatusText(const QString &row) const
{
    if (row == u"restAPI"_s && automationStatus(row) == IntegrationStatus::notConfigured)
        return u"Not running"_s;
    return {};
}

int IntegrationsSettingsModel::indexOfRaw(const QVariantList &rows, const QString &raw)
{
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // Searching remindersApps for "things" gives 1. A stored value that no row carries gives
        // -1, so the menu shows no selection.
        if (rows[i].toMap().value(u"raw"_s).toString() == raw)
            return int(i);
    }
    return -1;
}

QVariantList IntegrationsSettingsModel::contactsApps()
{
    return {menuRow(u"apple_contacts"_s, u"System Contacts"_s), menuRow(u"busy_contacts"_s, u"BusyContacts"_s),
            menuRow(u"cardhop"_s, u"Cardhop"_s)};
}

QVariantList IntegrationsSettingsModel::remindersApps()
{
    // The raw texts end up in the preferences, so changing one would leave users who picked it
    // without a matching row; the labels can change freely.
    return {menuRow(u"apple_reminders"_s, u"System Reminders"_s), menuRow(u"things"_s, u"Things 3"_s),
            menuRow(u"todoist"_s, u"Todoist"_s), menuRow(u"omnifocus"_s, u"OmniFocus"_s),
            menuRow(u"ticktick"_s, u"TickTick"_s)};
}

QVariantList IntegrationsSettingsModel::notesApps()
{
    return {menuRow(u"apple_notes"_s, u"System Notes"_s), menuRow(u"bear"_s, u"Bear"_s),
            menuRow(u"obsidian"_s, u"Obsidian"_s), menuRow(u"notion"_s, u"Notion"_s), menuRow(u"craft"_s, u"Craft"_s)};
}

QVariantList IntegrationsSettingsModel::cloudStorageProviders()
{
    QVariantList rows;
    for (const CloudStorageProvider provider : CloudStorageProviders::allCases()) {
        rows.append(menuRow(CloudStorageProviders::rawValue(provider), CloudStorageProviders::displayName(provider),
                            CloudStorageProviders::iconName(provider)));
    }
    return rows;
}

QVariantList IntegrationsSettingsModel::meetingProviders()
{
    QVariantList rows;
    for (const MeetingProvider provider : MeetingProviders::allCases())
        rows.append(menuRow(MeetingProviders::rawValue(provider), MeetingProviders::displayName(provider)));
    return rows;
}

QVariantList IntegrationsSettingsModel::calendarApps()
{
    QVariantList rows;
    for (const ExternalCalendarApp app : externalcalendarapp::allCases()) {
        rows.append(menuRow(externalcalendarapp::rawValue(app), externalcalendarapp::displayName(app),
                            calendarIcon(app)));
    }
    return rows;
}

QString IntegrationsSettingsModel::installedCalendarAppsText()
{
    const QList<ExternalCalendarApp> all = externalcalendarapp::allCases();
    QStringList installed;
    for (const ExternalCalendarApp app : all) {
        if (externalcalendarapp::isAvailable(app))
            installed.append(externalcalendarapp::displayName(app));
    }
    // Shown only while some application is missing.
    if (installed.size() == all.size())
        return {};
    return u"Installed: "_s + installed.join(u", "_s);
}

QVariantList IntegrationsSettingsModel::defaultCalendarChoices() const
{
    // The empty raw value equals the fallback of defaultCalendarID, so an unset preference selects
    // this row.
    QVariantList rows{menuRow(QString(), u"System Default"_s)};
    for (const QVariant &calendar : m_availableCalendars) {
        const QVariantMap entry = calendar.toMap();
        rows.append(menuRow(entry.value(u"id"_s).toString(), entry.value(u"title"_s).toString()));
    }
    return rows;
}

QString IntegrationsSettingsModel::calendarAppBlock() const
{
    const std::optional<ExternalCalendarApp> app = externalcalendarapp::fromRawValue(preferredCalendarApp());
    // A stored text that names no known application shows neither block.
    if (!app)
        return u"none"_s;
    // Tested before the comparison with Google, so that block appears only if the application does
    // not go through EventKit.
    if (externalcalendarapp::usesEventKit(*app))
        return u"eventKit"_s;
    return *app == ExternalCalendarApp::googleCalendar ? u"google"_s : u"none"_s;
}

void IntegrationsSettingsModel::loadSettings()
{
    orvane::detach(load(), u"IntegrationsSettingsModel.loadSettings"_s);
}

orvane::Task<> IntegrationsSettingsModel::load()
{
    // The model can be destroyed during any co_await below. After each one this pointer is checked
    // before a member is touched.
    QPointer<IntegrationsSettingsModel> self(this);
    // Numbers the loads so that a newer one supersedes an older: if load 2 starts while load 1
    // waits, m_loads is 2 and load 1 stops at the comparison below.
    const quint64 loadNumber = ++m_loads;
    // A local copy keeps the manager alive across the wait even if useSignIns replaces it
    // meanwhile.
    const std::shared_ptr<OAuthIntegrationManager> signIns = m_services.oauth;
    co_await signIns->loadInitialStates({todoistID});
    if (!self)
        co_return;
    // The secrets are read off the event loop, so the window never waits on
    // the store; a missing or unreadable item is an empty field.
    KeychainManager *keychain = m_services.keychain;
    // Takes its inputs as parameters and captures nothing, so it depends on neither the model nor
    // the surrounding variables while suspended.
    const auto read = [](KeychainManager *secrets, QString key) -> orvane::Task<QString> {
        try {
            if (secrets)
                co_return co_await secrets->loadString(key);
        } catch (...) {
        }
        co_return QString();
    };
    // The local servers' own item: a generated token is what they check from
    // their next start.
    const QString token = co_await read(keychain, apitoken::keychainKey());
    if (!self)
        co_return;
    const QString secret = co_await read(keychain, todoistSecretKey());
    // Checked after the last read and before the first assignment, so a superseded load changes
    // neither field, and token and secret come from the same load.
    if (!self || loadNumber != self->m_loads)
        co_return;
    self->m_apiAuthToken = token;
    Q_EMIT self->apiAuthTokenChanged();
    self->m_todoistClientSecret = secret;
    Q_EMIT self->todoistClientSecretChanged();

    // When no list is stored, the one in memory is left as it is.
    if (const std::optional<QStringList> stored = self->defaults().stringArrayValue(webhookURLsKey())) {
        self->m_webhookURLs = *stored;
        Q_EMIT self->webhookURLsChanged();
    }
    // Must precede the default written below: with the key unset the remembered value is false, so
    // storing true counts as a change to announce. Later loads keep the value already remembered.
    if (!self->m_seenMcpEnabled)
        self->m_seenMcpEnabled = self->mcpServerEnabled();
    // Tests for presence, not for the value, so a user who stored false is not switched back on.
    if (!self->defaults().object(prefkeys::mcpServerEnabled))
        self->setMcpServerEnabled(true);
    co_await self->refreshToolServer();
}

QVariantList IntegrationsSettingsModel::readCalendars() const
{
    QVariantList rows;
    if (!m_services.calendars)
        return rows;
    for (const CalendarChoice &choice : m_services.calendars->availableCalendars())
        rows.append(QVariantMap{{u"id"_s, choice.id}, {u"title"_s, choice.title}});
    return rows;
}

void IntegrationsSettingsModel::setCalendarState(bool granted, const std::optional<QVariantList> &calendars)
{
    m_calendarAccessGranted = granted;
    // No list means "leave it", which differs from an empty list: a refusal keeps the calendars
    // read earlier, while a grant with no calendars clears them.
    if (calendars)
        m_availableCalendars = *calendars;
    Q_EMIT calendarChanged();
}

void IntegrationsSettingsModel::checkCalendarAccess()
{
    orvane::detach(checkCalendar(), u"IntegrationsSettingsModel.checkCalendarAccess"_s);
}

orvane::Task<> IntegrationsSettingsModel::checkCalendar()
{
    QPointer<IntegrationsSettingsModel> self(this);
    const std::shared_ptr<CalendarManager> calendars = m_services.calendars;
    // Without a manager the status counts as denied, so the branch for notDetermined can use the
    // pointer unchecked.
    const int status = calendars ? calendars->authorizationStatus() : CalendarManager::denied;
    if (status == CalendarManager::notDetermined) {
        const bool granted = co_await calendars->requestAccess();
        if (self)
            self->setCalendarState(granted, granted ? std::optional(self->readCalendars()) : std::nullopt);
    } else if (status == CalendarManager::fullAccess) {
        // Nothing has been awaited on this path, so the model is used directly without the guard.
        setCalendarState(true, readCalendars());
    } else {
        setCalendarState(false, std::nullopt);
    }
}

void IntegrationsSettingsModel::requestCalendarAccess()
{
    orvane::detach(requestCalendar(), u"IntegrationsSettingsModel.requestCalendarAccess"_s);
}

orvane::Task<> IntegrationsSettingsModel::requestCalendar()
{
    QPointer<IntegrationsSettingsModel> self(this);
    const std::shared_ptr<CalendarManager> calendars = m_services.calendars;
    bool granted = false;
    // Asks whatever the present status is, unlike checkCalendar, which does so only while the user
    // has not decided. Without a manager the answer stays false.
    if (calendars)
        granted = co_await calendars->requestAccess();
    if (self)
        self->setCalendarState(granted, granted ? std::optional(self->readCalendars()) : std::nullopt);
}

void IntegrationsSettingsModel::openCalendarPrivacySettings()
{
    if (m_services.calendars)
        m_services.calendars->openCalendarPrivacySettings();
}

void IntegrationsSettingsModel::authenticateTodoist()
{
    orvane::detach(authenticate(), u"IntegrationsSettingsModel.authenticateTodoist"_s);
}

orvane::Task<> IntegrationsSettingsModel::authenticate()
{
    // Id and secret are copied before the wait, so editing the fields during the sign-in does not
    // affect it. If either is empty, nothing starts and nothing is reported.
    const QString clientID = todoistClientID();
    const QString secret = m_todoistClientSecret;
    if (clientID.isEmpty() || secret.isEmpty())
        co_return;
    const std::shared_ptr<const TodoistOAuthConfig> config = TodoistOAuthConfig::make(clientID, secret);
    if (!config)
        co_return;
    // The manager publishes the outcome; the tab shows what it published.
    const std::shared_ptr<OAuthIntegrationManager> manager = m_services.oauth;
    // Failures end here because the detached task has no caller to receive them. The model is not
    // touched after the wait, and the local shared pointer keeps the manager alive, so no guard is
    // needed.
    try {
        co_await manager->authenticate(config);
    } catch (...) {
    }
}

void IntegrationsSettingsModel::disconnectTodoist()
{
    // The manager is kept until the disconnection ends.
    orvane::detach(
        [](std::shared_ptr<OAuthIntegrationManager> manager) -> orvane::Task<> {
            // This is the manager's own awaitable disconnect, which takes a connection id, not the
            // QObject function that removes signal connections.
            co_await manager->disconnect(todoistID);
        }(m_services.oauth),
        u"IntegrationsSettingsModel.disconnectTodoist"_s);
}

} // namespace orvane
