/*
 * Backs a writing-assistant popover with one bundle of state that content() turns into the name of
 * the view to show. Opening it loads the services and picks one; a chosen action, language or free
 * instruction then becomes a detached coroutine. Both kinds of request take the same path: begin()
 * clears the last outcome and hands out a number, the client is awaited, and finish() stores the
 * text or the error if that number is still the latest. The preview leaves through handOver(),
 * which signals the text and then the dismissal. Nearly every change is announced by the one
 * signal stateChanged, so fields that belong together are set before it is emitted.
 */
#include "OrvaneUI/Assistant/ComposeAIPanelModel.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Settings/PreferenceKeys.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneData/Preferences/PreferencesReader.h"
#include "OrvaneDomain/AI/AIServiceClient.h"
#include "OrvaneDomain/AI/AIServiceError.h"
#include "OrvaneUI/Support/ViewServices.h"
#include "OrvaneUI/Support/UserDefaultsWatcher.h"

#include <QPointer>
#include <QVariantMap>

namespace orvane::ui {

ComposeAIPanelModel::ComposeAIPanelModel(QObject *parent) : QObject(parent)
{
    setDefaults(UserDefaults::standard());
}

ComposeAIPanelModel::~ComposeAIPanelModel() = default;

void ComposeAIPanelModel::setDefaults(const UserDefaults &store)
{
    m_defaults = &store;
    // Deleting the old watcher also drops its connection, so the former store can no longer
    // trigger readSwitch(). On the first call the pointer is null and the delete does nothing.
    delete m_watcher;
    // The switch may be turned off in the settings window while the panel is open.
    m_watcher = new UserDefaultsWatcher(store, this);
    connect(m_watcher, &UserDefaultsWatcher::changed, this, &ComposeAIPanelModel::readSwitch);
    // Read at once, so the panel takes on the new store's value without waiting for a change in
    // it.
    readSwitch();
}

const UserDefaults &ComposeAIPanelModel::defaults() const
{
    // Not null once the constructor has run: only setDefaults() writes the pointer, and it takes a
    // reference.
    return *m_defaults;
}

void ComposeAIPanelModel::readSwitch()
{
    const bool enabled = PreferencesReader(defaults()).aiEnabled();
    // A change signal that leaves the switch as it was ends here, without making the views read
    // everything again.
    if (enabled == m_aiEnabled)
        return;
    m_aiEnabled = enabled;
    emit stateChanged();
}

void ComposeAIPanelModel::setBodyText(const QString &text)
{
    if (m_bodyText == text)
        return;
    m_bodyText = text;
    emit bodyTextChanged();
}

// The order of the tests is the precedence. A switched-off assistant hides everything else, even a
// finished result, and a missing service comes next. A result counts as soon as the optional holds
// a value, even an empty string, which is how a failed request reaches the "result" view with its
// error message.
QString ComposeAIPanelModel::content() const
{
    if (!m_aiEnabled)
        return QStringLiteral("disabled");
    if (m_availableServices.isEmpty())
        return QStringLiteral("noKeys");
    if (m_resultText)
        return QStringLiteral("result");
    if (m_isProcessing)
        return QStringLiteral("progress");
    return QStringLiteral("actions");
}

void ComposeAIPanelModel::setSelectedService(AIService service)
{
    if (m_selectedService == service)
        return;
    m_selectedService = service;
    emit stateChanged();
}

void ComposeAIPanelModel::setSelectedServiceText(const QString &raw)
{
    // Text that names no service leaves the selection as it is.
    if (const auto service = ai::serviceFromRawValue(raw))
        setSelectedService(*service);
}

void ComposeAIPanelModel::setCustomPrompt(const QString &prompt)
{
    if (m_customPrompt == prompt)
        return;
    m_customPrompt = prompt;
    emit stateChanged();
}

QStringList ComposeAIPanelModel::translationLanguages()
{
    return {QStringLiteral("Arabic"),   QStringLiteral("Chinese (Simplified)"), QStringLiteral("Chinese (Traditional)"),
            QStringLiteral("Dutch"),    QStringLiteral("English"),              QStringLiteral("French"),
            QStringLiteral("German"),   QStringLiteral("Hindi"),                QStringLiteral("Italian"),
            QStringLiteral("Japanese"), QStringLiteral("Korean"),               QStringLiteral("Persian (Farsi)"),
            QStringLiteral("Portuguese"), QStringLiteral("Russian"),            QStringLiteral("Spanish"),
            QStringLiteral("Turkish"),  QStringLiteral("Urdu")};
}

// Walks all actions once per category, so groups follow the order of allCategories() and rows the
// order of allActions(). A category without actions would still give a group, with an empty list.
QVariantList ComposeAIPanelModel::actionGroups()
{
    QVariantList groups;
    for (const ComposeAIActionCategory category : compose_ai::allCategories()) {
        QVariantList actions;
        for (const ComposeAIAction action : compose_ai::allActions()) {
            if (compose_ai::category(action) != category)
                continue;
            actions.append(QVariantMap{{QStringLiteral("action"), toString(action)},
                                       {QStringLiteral("title"), compose_ai::displayName(action)},
                                       {QStringLiteral("icon"), compose_ai::iconName(action)}});
        }
        groups.append(QVariantMap{{QStringLiteral("category"), toString(category)},
                                  {QStringLiteral("actions"), actions}});
    }
    return groups;
}

QVariantList ComposeAIPanelModel::availableServiceList() const
{
    QVariantList list;
    for (const AIService service : m_availableServices)
        list.append(QVariantMap{{QStringLiteral("service"), ai::rawValue(service)},
                                {QStringLiteral("name"), ai::displayName(service)},
                                {QStringLiteral("icon"), ai::iconName(service)}});
    return list;
}

void ComposeAIPanelModel::classBegin()
{
    // QML calls this before it sets any property. A client already given through setClient() is
    // kept.
    if (!m_client)
        m_client = ViewServices::of(this).aiClient;
}

std::shared_ptr<AIServiceClient> ComposeAIPanelModel::client() const
{
    // Both callers call this inside their try block, so a missing client ends up as an error
    // message in the panel.
    if (!m_client)
        throw AIServiceError::requestFailed(QStringLiteral("No language-model client"));
    return m_client;
}

// --- Opening.

orvane::Task<> ComposeAIPanelModel::loadServices()
{
    // The panel may be destroyed during the await, so nothing of it is touched afterwards until
    // self is tested. The local shared pointer keeps the client alive for the same stretch.
    // Without a client the list is empty and content() answers "noKeys".
    const QPointer<ComposeAIPanelModel> self(this);
    const std::shared_ptr<AIServiceClient> held = m_client;
    const QList<AIService> services = held ? co_await held->availableServices() : QList<AIService>();
    if (!self)
        co_return;
    m_availableServices = services;
    const auto preferred = ai::serviceFromRawValue(
        defaults().stringForKey(prefkeys::aiPreferredService, QStringLiteral("claude")));
    // The stored preference wins only if it is listed: with "claude" stored and a list that lacks
    // it, the first listed service is chosen. An empty list leaves the selection unchanged.
    if (preferred && services.contains(*preferred))
        m_selectedService = *preferred;
    else if (!services.isEmpty())
        m_selectedService = services.first();
    emit stateChanged();
}

void ComposeAIPanelModel::appeared()
{
    detach(loadServices(), QStringLiteral("compose AI panel: services"));
}

// --- Requests.

void ComposeAIPanelModel::chooseAction(const QString &raw)
{
    const auto action = fromString<ComposeAIAction>(raw);
    if (!action)
        return;
    // Translation needs a language first, so this only raises the picker flag; the request starts
    // in chooseLanguage().
    if (*action == ComposeAIAction::translate) {
        m_showTranslateLanguagePicker = true;
        emit stateChanged();
        return;
    }
    detach(runAction(*action, std::nullopt), QStringLiteral("compose AI panel: action"));
}

void ComposeAIPanelModel::chooseLanguage(const QString &language)
{
    m_translateLanguage = language;
    m_showTranslateLanguagePicker = false;
    emit stateChanged();
    detach(runAction(ComposeAIAction::translate, language), QStringLiteral("compose AI panel: translate"));
}

// Resetting the result matters as much as the flag, because content() tests the result before the
// progress. The number ties an answer to its request: if request 1 is still waiting when request 2
// begins, m_requests is 2 and the answer to 1 is dropped.
quint64 ComposeAIPanelModel::begin()
{
    m_isProcessing = true;
    m_errorMessage.reset();
    m_resultText.reset();
    emit stateChanged();
    return ++m_requests;
}

void ComposeAIPanelModel::finish(std::optional<QString> text, std::optional<QString> error)
{
    if (error) {
        qCCritical(lcComposeAIPanel).noquote()
            << QStringLiteral("Unhandled error in ComposeAIPanel: %1").arg(privateValue(*error));
        m_errorMessage = error;
        // An empty string, not an empty optional: content() then answers "result", where the error
        // can be shown, and handOver() refuses the blank text.
        m_resultText = QString();
    } else {
        m_resultText = std::move(text);
    }
    m_isProcessing = false;
    emit stateChanged();
}

orvane::Task<> ComposeAIPanelModel::runAction(ComposeAIAction action, std::optional<QString> language)
{
    // A blank body is answered here without begin() or a call to the client. It leaves the same
    // state as a failed request: a message and an empty result. Trimming serves the test alone.
    if (m_bodyText.trimmed().isEmpty()) {
        m_errorMessage = QStringLiteral("Write some text first, then use AI to improve it.");
        m_resultText = QString();
        emit stateChanged();
        co_return;
    }
    const QPointer<ComposeAIPanelModel> self(this);
    const quint64 request = begin();
    std::optional<QString> text;
    std::optional<QString> error;
    try {
        // The body goes as it is: its surrounding blank space is kept.
        text = co_await client()->executeComposeAction(action, m_bodyText, m_selectedService, std::move(language));
    } catch (const std::exception &failure) {
        error = errorDescription(failure);
    }
    // self is tested first, since m_requests can be read only while the panel exists.
    if (self && request == self->m_requests)
        self->finish(std::move(text), std::move(error));
}

QString ComposeAIPanelModel::customPromptText(const QString &bodyText, const QString &instruction)
{
    // Joined with + and not with arg(), so a "%1" typed in the body or the instruction stays as it
    // is.
    return QStringLiteral("Given the following email text, follow the user's instruction.\n"
                          "Return only the result, nothing else.\n\n"
                          "Email text:\n")
           + bodyText + QStringLiteral("\n\nInstruction: ") + instruction;
}

void ComposeAIPanelModel::submitCustomPrompt()
{
    if (m_customPrompt.isEmpty())
        return;
    detach(runCustomPrompt(), QStringLiteral("compose AI panel: instruction"));
}

orvane::Task<> ComposeAIPanelModel::runCustomPrompt()
{
    const QPointer<ComposeAIPanelModel> self(this);
    // The instruction does not look at the body: a blank one goes as it is.
    const QString prompt = customPromptText(m_bodyText, m_customPrompt);
    // The prompt is already built at this point, so edits made while the answer is awaited do not
    // reach it.
    const quint64 request = begin();
    std::optional<QString> text;
    std::optional<QString> error;
    try {
        // Its answer, too, is offered in place of the draft.
        text = co_await client()->completeWhole(prompt, m_selectedService, AppConstants::AI::defaultMaxTokens, 0.5);
    } catch (const std::exception &failure) {
        error = errorDescription(failure);
    }
    if (!self || request != self->m_requests)
        co_return;
    // A failed instruction stays in the field to be sent again. Clearing comes before finish(),
    // whose stateChanged then announces both changes.
    if (!error)
        self->m_customPrompt.clear();
    self->finish(std::move(text), std::move(error));
}

// --- The result.

void ComposeAIPanelModel::cancel()
{
    // m_requests is left alone, so the running request still counts as the latest: its answer
    // appears through finish() unless another one is started first.
    m_isProcessing = false;
    emit stateChanged();
}

void ComposeAIPanelModel::discard()
{
    // Both are reset to no value, which takes content() out of "result"; an empty string would
    // keep it there.
    m_resultText.reset();
    m_errorMessage.reset();
    emit stateChanged();
}

void ComposeAIPanelModel::handOver(ComposeAIResult::Kind kind)
{
    // A copy, so a listener that discards the result during the first signal does not change what
    // the second one carries.
    const QString text = m_resultText.value_or(QString());
    // A failure leaves an empty preview: handed out, Replace All would empty
    // the user's draft.
    if (text.trimmed().isEmpty())
        return;
    // The same text goes out twice, once as a typed struct and once with the kind as a string. The
    // dismissal comes last, after listeners have received the text.
    emit resultChosen({kind, text});
    emit result(kind == ComposeAIResult::Kind::replaceAll ? QStringLiteral("replaceAll") : QStringLiteral("insert"),
                text);
    emit dismissed();
}

void ComposeAIPanelModel::insert()
{
    handOver(ComposeAIResult::Kind::insert);
}

void ComposeAIPanelModel::replaceAll()
{
    handOver(ComposeAIResult::Kind::replaceAll);
}

void ComposeAIPanelModel::dismiss()
{
    // Only signals: the result, the instruction and a running request are left untouched.
    emit dismissed();
}

} // namespace orvane::ui
