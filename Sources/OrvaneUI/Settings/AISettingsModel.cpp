/*
 * Backs the AI settings: the feature switches with their cost estimate, the choice of service and
 * models, the API keys and the writing style analysis. Choices are read from the stored
 * preferences on each call and written back through write(), while key texts, errors and the
 * analysis status live in the model. useServices() has to run before keys are loaded or saved,
 * since without a keychain the fields load empty and a save does nothing. The detached coroutines
 * hold a guarded pointer to the model and check it after waiting, because the model may be
 * destroyed meanwhile.
 */
#include "OrvaneUI/Settings/AISettingsModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Settings/UserFeatureFlags.h"
#include "OrvaneDomain/AI/AIServiceError.h"
#include "OrvaneDomain/AI/AIServiceModel.h"
#include "OrvaneDomain/Repository/MessageRepository.h"
#include "OrvaneDomain/Writing/WritingStyleAnalyzer.h"
#include "OrvaneUI/Assistant/ChatModels.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QPointer>

#include <utility>

using namespace Qt::StringLiterals;

namespace orvane {

namespace {

// A feature switch: its preference key and the value that holds while nothing is stored.
struct Switch {
    QString key;
    bool fallback;
    // What the feature adds to the monthly estimate while it is on.
    double monthlyCost;
};

// In the order the estimate adds them; the master switch and the inbox
// categories cost nothing.
const QList<Switch> &switches()
{
    // findSwitch() returns pointers into this list, so it has to stay static and unchanged once
    // built.
    static const QList<Switch> table{
        {prefkeys::autoCategorization, true, 4.50},
        {prefkeys::threadSummarization, true, 0.30},
        {prefkeys::personaEngineEnabled, false, 0.60},
        {prefkeys::smartSendTimeAI, false, 0.02},
        {prefkeys::aiChatAssistant, true, 3.00},
        {prefkeys::aiComposeAssist, true, 0.38},
        {prefkeys::prefAiSmartRepliesEnabled, true, 0.90},
        {prefkeys::aiEmailScreener, false, 0.18},
        {prefkeys::prefAiEnabled, true, 0.0},
        {prefkeys::aiInboxCategories, true, 0.0},
    };
    return table;
}

// Null for a key outside the table, which makes isOn() answer off and setOn() write nothing.
const Switch *findSwitch(const QString &key)
{
    for (const Switch &entry : switches()) {
        if (entry.key == key)
            return &entry;
    }
    return nullptr;
}

QString triageLabel(TriageSensitivity sensitivity)
{
    switch (sensitivity) {
    case TriageSensitivity::low: return u"Low — fewer interruptions"_s;
    case TriageSensitivity::medium: return u"Medium — balanced"_s;
    case TriageSensitivity::high: return u"High — more alerts"_s;
    }
    return {};
}

// A position in this list is the index the view works with, for the labels, the current choice and
// a new one alike: 0 is low, 1 medium, 2 high. Reordering it moves all three together.
const QList<TriageSensitivity> allSensitivities{TriageSensitivity::low, TriageSensitivity::medium,
                                                TriageSensitivity::high};

orvane::Task<> aiSettingsStyleAnalysis(std::shared_ptr<AIServiceClient> client, QStringList bodies,
                                       AIService service)
{
    // Raised only when an analysis is run, so a model without a client can still be built.
    // analyze() catches it and shows it in the status.
    if (!client)
        throw AIServiceError::requestFailed(u"No language-model client"_s);
    co_await WritingStyleAnalyzer::analyze(std::move(client), std::move(bodies), service);
}

} // namespace

AISettingsModel::AISettingsModel(QObject *parent) : AISettingsModel(UserDefaults::standard(), parent) {}

AISettingsModel::StyleAnalysis AISettingsModel::styleAnalysisOver(std::shared_ptr<AIServiceClient> client)
{
    // This lambda is not a coroutine itself. It passes the client on as a parameter, so the
    // running task owns its copy and does not depend on the closure staying alive.
    return [client](QStringList bodies, AIService service) {
        return aiSettingsStyleAnalysis(client, std::move(bodies), service);
    };
}

void AISettingsModel::useServices(const ViewServices &services)
{
    m_styleAnalysis = styleAnalysisOver(services.aiClient);
    m_keychain = services.keychain;
    m_repository = services.repository;
}

AISettingsModel::AISettingsModel(UserDefaults &defaults, QObject *parent)
    : SettingsTabModel(defaults, parent), m_costEstimate(u"Calculating..."_s),
      m_styleAnalysis(styleAnalysisOver(nullptr))
{
    // Each known service needs an entry from the start, because setKeyText() ignores a service
    // that the map doesn't contain.
    for (const AIService service : ai::allServices()) {
        m_keyTexts.insert(ai::rawValue(service), QString());
        m_keyErrors.insert(ai::rawValue(service), QString());
    }
}

AISettingsModel::~AISettingsModel() = default;

void AISettingsModel::storedValuesChanged()
{
    ++m_revision;
    Q_EMIT valuesChanged();
    // The analysis button follows the flag.
    Q_EMIT writingStyleChanged();
}

QStringList AISettingsModel::switchKeys()
{
    QStringList keys;
    for (const Switch &entry : switches())
        keys.append(entry.key);
    return keys;
}

bool AISettingsModel::isOn(const QString &key) const
{
    const Switch *entry = findSwitch(key);
    // The fallback counts only when nothing is stored. A switch with fallback true is on at first,
    // and a stored false turns it off.
    return entry && defaults().boolValue(key).value_or(entry->fallback);
}

void AISettingsModel::setOn(const QString &key, bool on)
{
    // Keeps the view from writing preferences outside the table through this method.
    if (findSwitch(key))
        write(key, on);
}

QVariantList AISettingsModel::services()
{
    QVariantList rows;
    for (const AIService service : ai::allServices()) {
        rows.append(QVariantMap{{u"raw"_s, ai::rawValue(service)},
                                {u"label"_s, ai::displayName(service)},
                                {u"icon"_s, ai::iconName(service)}});
    }
    return rows;
}

QString AISettingsModel::preferredServiceRaw() const
{
    // The stored text is returned unchecked; callers that need a service convert it and handle
    // text that names none.
    return defaults().stringValue(prefkeys::aiPreferredService).value_or(u"claude"_s);
}

int AISettingsModel::serviceIndex() const
{
    const std::optional<AIService> service = ai::serviceFromRawValue(preferredServiceRaw());
    // The position counts in allServices(), the same list that services() shows and
    // chooseService() indexes. Stored text that names no service gives -1.
    return service ? int(ai::allServices().indexOf(*service)) : -1;
}

QString AISettingsModel::model(AIService service) const
{
    // The key depends on the service, so the model is looked up for the service asked about; with
    // nothing stored, that service's default applies.
    return defaults().stringValue(ai::modelSettingKey(service)).value_or(ai::defaultModel(service));
}

QVariantList AISettingsModel::modelRows() const
{
    QVariantList rows;
    const std::optional<AIService> service = ai::serviceFromRawValue(preferredServiceRaw());
    if (!service)
        return rows;
    for (const AIServiceModel &entry : AIServiceModel::models(*service)) {
        rows.append(QVariantMap{{u"id"_s, entry.id}, {u"displayName"_s, entry.displayName}, {u"tier"_s, entry.tier}});
    }
    return rows;
}

// Gives -1 in two cases: the preferred service is unknown, or the stored model id is not in that
// service's catalogue.
int AISettingsModel::modelIndex() const
{
    const std::optional<AIService> service = ai::serviceFromRawValue(preferredServiceRaw());
    if (!service)
        return -1;
    const QString chosen = model(*service);
    const QList<AIServiceModel> catalogue = AIServiceModel::models(*service);
    for (qsizetype i = 0; i < catalogue.size(); ++i) {
        if (catalogue[i].id == chosen)
            return int(i);
    }
    return -1;
}

int AISettingsModel::chatModelIndex() const
{
    // Any text that names no chat model is Claude.
    return int(ui::allAIModels().indexOf(ui::storedChatModel(defaults())));
}

QStringList AISettingsModel::triageLabels()
{
    QStringList labels;
    for (const TriageSensitivity sensitivity : allSensitivities)
        labels.append(triageLabel(sensitivity));
    return labels;
}

int AISettingsModel::triageIndex() const
{
    // Missing and unrecognised text both count as medium, so the index is then 1 and never -1.
    const TriageSensitivity chosen =
        fromString<TriageSensitivity>(defaults().stringForKey(prefkeys::triageSensitivity)).value_or(TriageSensitivity::medium);
    return int(allSensitivities.indexOf(chosen));
}

void AISettingsModel::chooseService(int index)
{
    const QList<AIService> all = ai::allServices();
    // An index of -1, which Qt's combo boxes use for no selection, leaves the stored choice alone.
    if (index >= 0 && index < all.size())
        write(prefkeys::aiPreferredService, ai::rawValue(all[index]));
}

void AISettingsModel::chooseModel(int index)
{
    const std::optional<AIService> service = ai::serviceFromRawValue(preferredServiceRaw());
    if (!service)
        return;
    // The index is a row of modelRows() for the service preferred at this moment, so both must use
    // the same catalogue.
    const QList<AIServiceModel> catalogue = AIServiceModel::models(*service);
    if (index >= 0 && index < catalogue.size())
        write(ai::modelSettingKey(*service), catalogue[index].id);
}

void AISettingsModel::chooseChatModel(int index)
{
    const QList<ui::AIModel> all = ui::allAIModels();
    if (index >= 0 && index < all.size())
        write(ui::chatModelKey(), ui::rawValue(all[index]));
}

QStringList AISettingsModel::chatModelLabels()
{
    QStringList labels;
    for (const ui::AIModel model : ui::allAIModels())
        labels.append(ui::displayName(model));
    return labels;
}

void AISettingsModel::chooseTriage(int index)
{
    if (index >= 0 && index < allSensitivities.size())
        write(prefkeys::triageSensitivity, toString(allSensitivities[index]));
}

// With nothing stored, the switches that are on by default add up to 4.50 + 0.30 + 3.00 + 0.38 +
// 0.90, shown as $9.08/mo.
void AISettingsModel::updateCostEstimate()
{
    double total = 0;
    for (const Switch &entry : switches()) {
        if (isOn(entry.key))
            total += entry.monthlyCost;
    }
    const QString estimate = QString::asprintf("$%.2f/mo (est. ~100 emails/day)", total);
    // Compares the finished text, so the signal is sent only when the user would see a difference.
    if (estimate == m_costEstimate)
        return;
    m_costEstimate = estimate;
    Q_EMIT costEstimateChanged();
}

void AISettingsModel::setShowAdvanced(bool shown)
{
    if (shown == m_showAdvanced)
        return;
    m_showAdvanced = shown;
    Q_EMIT showAdvancedChanged();
    Q_EMIT valuesChanged();
}

void AISettingsModel::setKeyText(const QString &service, const QString &text)
{
    // Ignores unknown services, and also unchanged text, so a field that writes back the value it
    // was just given causes no further signal.
    if (!m_keyTexts.contains(service) || m_keyTexts.value(service).toString() == text)
        return;
    m_keyTexts.insert(service, text);
    Q_EMIT keysChanged();
}

void AISettingsModel::setKeyError(const QString &service, const QString &error)
{
    if (m_keyErrors.value(service).toString() == error)
        return;
    m_keyErrors.insert(service, error);
    Q_EMIT keysChanged();
}

void AISettingsModel::toggleKeyVisible()
{
    m_isKeyVisible = !m_isKeyVisible;
    Q_EMIT keyVisibilityChanged();
}

QString AISettingsModel::keyPage(const QString &service)
{
    // Text that names no service would get Claude's page here; openKeyPage() checks the name first
    // and opens nothing in that case.
    switch (ai::serviceFromRawValue(service).value_or(AIService::claude)) {
    case AIService::claude: return u"https://console.anthropic.com/settings/keys"_s;
    case AIService::openAI: return u"https://platform.openai.com/api-keys"_s;
    case AIService::gemini: return u"https://aistudio.google.com/app/apikey"_s;
    }
    return {};
}

void AISettingsModel::openKeyPage(const QString &service) const
{
    if (ai::serviceFromRawValue(service))
        LinkHandler::openSafe(keyPage(service));
}

void AISettingsModel::loadAPIKeys()
{
    // Only started here: the key texts arrive later with keysChanged, while the cost estimate is
    // updated without waiting for the keychain.
    orvane::detach(loadKeys(), u"AISettingsModel.loadAPIKeys"_s);
    updateCostEstimate();
}

orvane::Task<> AISettingsModel::loadKeys()
{
    QPointer<AISettingsModel> self(this);
    // Numbers this load. If the tab is shown twice, the loads are 1 and 2; should load 1 finish
    // last, 1 no longer equals the counter and its texts are dropped.
    const quint64 load = ++m_keyLoads;
    KeychainManager *keychain = m_keychain;
    // Collected apart from the model and put in place in one go, so the view gets one signal and
    // never a half-loaded set.
    QVariantMap texts;
    for (const AIService service : ai::allServices()) {
        QString text;
        // Each key has its own try block, so one that can't be read leaves the others intact.
        try {
            if (keychain)
                text = co_await keychain->loadString(ai::keychainKey(service));
        } catch (...) {
            // Absent, locked or not text: an empty field, as with no key.
        }
        // Checked after each read, failed or not, because the model may have gone during the wait.
        if (!self)
            co_return;
        texts.insert(ai::rawValue(service), text);
    }
    // A later load (the tab shown again) wins.
    if (load != self->m_keyLoads)
        co_return;
    self->m_keyTexts = texts;
    Q_EMIT self->keysChanged();
}

void AISettingsModel::saveAPIKey(const QString &service)
{
    if (!ai::serviceFromRawValue(service))
        return;
    // The text is taken when the save starts, so typing on while the keychain works does not
    // change what is stored.
    orvane::detach(save(service, keyText(service)), u"AISettingsModel.saveAPIKey"_s);
}

orvane::Task<> AISettingsModel::save(QString service, QString text)
{
    QPointer<AISettingsModel> self(this);
    const std::optional<AIService> found = ai::serviceFromRawValue(service);
    if (!found)
        co_return;
    const QString item = ai::keychainKey(*found);
    KeychainManager *keychain = m_keychain;
    if (!keychain)
        co_return;
    // Stays empty on success. The same text then decides what the field shows and whether the
    // preferred service changes.
    QString failure;
    try {
        // The key exactly as typed: nothing is trimmed.
        if (text.isEmpty())
            co_await keychain->deleteItem(item);
        else
            co_await keychain->save(item, text);
    } catch (...) {
        failure = errorDescription(std::current_exception());
    }
    if (!self)
        co_return;
    // On success this passes an empty text, which clears the error left by an earlier attempt.
    self->setKeyError(service, failure);
    // Only a stored key makes its vendor the preferred one.
    if (failure.isEmpty() && !text.isEmpty())
        self->write(prefkeys::aiPreferredService, service);
}

bool AISettingsModel::writingStyleEnabled() const
{
    return UserFeatureFlags::isEnabled(UserFeatureFlag::myWritingStyle, defaults());
}

void AISettingsModel::setWritingStyleEnabled(bool on)
{
    write(key(UserFeatureFlag::myWritingStyle), on);
}

// Sets the busy state and the status together under one signal, so the view doesn't see a new
// status beside an old busy state.
void AISettingsModel::setWritingStyle(bool analyzing, const QString &status)
{
    m_analyzing = analyzing;
    m_writingStyleStatus = status;
    Q_EMIT writingStyleChanged();
}

void AISettingsModel::analyzeWritingStyle()
{
    if (!canAnalyzeWritingStyle())
        return;
    orvane::detach(analyze(), u"AISettingsModel.analyzeWritingStyle"_s);
}

// Fetches a sample of sent mail, picks the usable texts and hands them to the analysis. Errors
// from both waits end up in the status text and do not leave the coroutine.
orvane::Task<> AISettingsModel::analyze()
{
    QPointer<AISettingsModel> self(this);
    // The vendor chosen when the button was pressed, for the whole run.
    const std::optional<AIService> service = ai::serviceFromRawValue(preferredServiceRaw());
    if (!service)
        co_return;
    // Set only once a service is known, so the early return above can't leave the model busy. From
    // here on, each exit with a living model sets it back to false.
    setWritingStyle(true, QString());
    const QString failed = u"Could not analyze writing style: "_s;
    MessageRepository *repository = m_repository;
    QList<Message> sent;
    try {
        // Without a repository the list stays empty, and the run ends with the message that there
        // is nothing to analyze.
        if (repository)
            sent = co_await repository->messages().fetchMessages(u"ALL_SENT"_s, std::nullopt,
                                                                 writingStyleSampleSize, 0);
    } catch (...) {
        if (self)
            self->setWritingStyle(false, failed + errorDescription(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    QStringList bodies;
    for (const Message &message : std::as_const(sent)) {
        // The body when there is one, even an empty one; the preview only
        // when there is none.
        const std::optional<QString> &text = message.bodyText ? message.bodyText : message.snippet;
        // Drops missing and empty texts, so a sample made only of such messages counts as no
        // bodies at all.
        if (text && !text->isEmpty())
            bodies.append(*text);
    }
    if (bodies.isEmpty()) {
        setWritingStyle(false, u"No sent message bodies are available to analyze."_s);
        co_return;
    }
    // A local copy keeps the function alive through the wait, even if the model is destroyed or
    // useServices() replaces the member.
    const StyleAnalysis analysis = m_styleAnalysis;
    QString status = u"Writing style profile saved."_s;
    try {
        co_await analysis(bodies, *service);
    } catch (...) {
        // Replaces the success text set beforehand, so the last step reports either outcome in the
        // same way.
        status = failed + errorDescription(std::current_exception());
    }
    if (self)
        self->setWritingStyle(false, status);
}

} // namespace orvane
