#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneDomain/AI/AIService.h"
#include "OrvaneDomain/AI/ComposeAIAction.h"
#include "OrvaneUI/Assistant/ComposeAIResult.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace orvane {
class AIServiceClient;
class UserDefaults;
class UserDefaultsWatcher;
} // namespace orvane

namespace orvane::ui {

ORVANE_LOG_CATEGORY(lcComposeAIPanel, "ComposeAIPanel")

// The compose window's writing assistant for one opening of its popover:
// the services with a stored key (the preferred one chosen), the twelve
// ready-made rewrites with the translate menu, the free instruction, the
// preview of the answer and its hand-over (insert after the body, or replace
// it). Follows the AI switch live. A request runs on by itself when the
// panel is cancelled or closed; it writes only into the panel that started
// it, only while that panel exists, and only while no later request was
// started in it. Main thread only. A panel QML makes asks the language-model
// client of its engine's views' services; without one it offers no service
// and a request fails.
class ComposeAIPanelModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(QString bodyText READ bodyText WRITE setBodyText NOTIFY bodyTextChanged)
    // "disabled", "noKeys", "result", "progress" or "actions".
    Q_PROPERTY(QString content READ content NOTIFY stateChanged)
    Q_PROPERTY(bool aiEnabled READ aiEnabled NOTIFY stateChanged)
    // Each {service, name, icon}, in the client's order.
    Q_PROPERTY(QVariantList availableServices READ availableServiceList NOTIFY stateChanged)
    // The raw value of the service the next request goes to.
    Q_PROPERTY(QString selectedService READ selectedServiceText WRITE setSelectedServiceText NOTIFY stateChanged)
    Q_PROPERTY(QString selectedServiceName READ selectedServiceName NOTIFY stateChanged)
    Q_PROPERTY(QString customPrompt READ customPrompt WRITE setCustomPrompt NOTIFY stateChanged)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY stateChanged)
    Q_PROPERTY(QString resultText READ resultTextOrEmpty NOTIFY stateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageOrEmpty NOTIFY stateChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY stateChanged)
    Q_PROPERTY(bool showTranslateLanguagePicker MEMBER m_showTranslateLanguagePicker NOTIFY stateChanged)
    // Each {category, actions: [{action, title, icon}]}, Edit to Transform.
    Q_PROPERTY(QVariantList actionGroups READ actionGroups CONSTANT)
    Q_PROPERTY(QStringList translationLanguages READ translationLanguages CONSTANT)

public:
    explicit ComposeAIPanelModel(QObject *parent = nullptr);
    ~ComposeAIPanelModel() override;

    void classBegin() override;
    void componentComplete() override {}

    // Tests: the settings store the switch and the preferred service come
    // from (the standard one otherwise). Must outlive the panel.
    void setDefaults(const UserDefaults &defaults);
    // Tests and panels made in C++: the client the requests go through.
    void setClient(std::shared_ptr<AIServiceClient> client) { m_client = std::move(client); }

    QString bodyText() const { return m_bodyText; }
    void setBodyText(const QString &text);
    QString content() const;
    bool aiEnabled() const { return m_aiEnabled; }
    const QList<AIService> &availableServices() const { return m_availableServices; }
    AIService selectedService() const { return m_selectedService; }
    void setSelectedService(AIService service);
    QString customPrompt() const { return m_customPrompt; }
    void setCustomPrompt(const QString &prompt);
    bool isProcessing() const { return m_isProcessing; }
    const std::optional<QString> &resultText() const { return m_resultText; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    bool showTranslateLanguagePicker() const { return m_showTranslateLanguagePicker; }
    const QString &translateLanguage() const { return m_translateLanguage; }

    static QStringList translationLanguages();
    static QVariantList actionGroups();

    // Each opening: the services with a key, and the preferred one when it
    // is among them.
    orvane::Task<> loadServices();
    Q_INVOKABLE void appeared();
    // A row of the action list, by its raw value; "translate" opens the menu.
    Q_INVOKABLE void chooseAction(const QString &action);
    Q_INVOKABLE void chooseLanguage(const QString &language);
    orvane::Task<> runAction(ComposeAIAction action, std::optional<QString> language);
    // Does nothing while the instruction is empty.
    Q_INVOKABLE void submitCustomPrompt();
    orvane::Task<> runCustomPrompt();
    // The prompt the free instruction sends.
    static QString customPromptText(const QString &bodyText, const QString &instruction);

    // Back to the actions; the request goes on.
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void discard();
    Q_INVOKABLE void insert();
    Q_INVOKABLE void replaceAll();
    Q_INVOKABLE void dismiss();

Q_SIGNALS:
    void bodyTextChanged();
    void stateChanged();
    // kind is "insert" or "replaceAll".
    void result(const QString &kind, const QString &text);
    void resultChosen(const orvane::ui::ComposeAIResult &result);
    void dismissed();

private:
    const UserDefaults &defaults() const;
    // The client, held by a request for its whole length; throws
    // requestFailed without one.
    std::shared_ptr<AIServiceClient> client() const;
    void readSwitch();
    // Starts a request and answers its number.
    quint64 begin();
    void finish(std::optional<QString> text, std::optional<QString> error);
    void handOver(ComposeAIResult::Kind kind);

    QVariantList availableServiceList() const;
    QString selectedServiceText() const { return ai::rawValue(m_selectedService); }
    void setSelectedServiceText(const QString &raw);
    QString selectedServiceName() const { return ai::displayName(m_selectedService); }
    QString resultTextOrEmpty() const { return m_resultText.value_or(QString()); }
    QString errorMessageOrEmpty() const { return m_errorMessage.value_or(QString()); }
    bool hasError() const { return m_errorMessage.has_value(); }

    const UserDefaults *m_defaults = nullptr;
    std::shared_ptr<AIServiceClient> m_client;
    UserDefaultsWatcher *m_watcher = nullptr;
    QString m_bodyText;
    AIService m_selectedService = AIService::claude;
    QList<AIService> m_availableServices;
    QString m_customPrompt;
    QString m_translateLanguage = QStringLiteral("French");
    bool m_isProcessing = false;
    // The requests started; only the latest one writes its outcome, so an
    // answer to one cancelled and asked again never replaces the newer.
    quint64 m_requests = 0;
    std::optional<QString> m_resultText;
    std::optional<QString> m_errorMessage;
    bool m_showTranslateLanguagePicker = false;
    bool m_aiEnabled = true;
};

} // namespace orvane::ui
