#pragma once

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/JsonCodec.h"
#include "OrvaneDomain/AI/AIService.h"
#include "OrvaneDomain/AI/AIServiceError.h"
#include "OrvaneDomain/AI/ComposeAIAction.h"
#include "OrvaneDomain/Rules/AutomationRule.h"
#include "OrvaneNetwork/HTTP/EphemeralHTTPSession.h"

#include <QList>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QString>

#include <chrono>
#include <optional>

namespace orvane {

class UserDefaults;

// The one road to the language-model vendors: reads the user's key from the
// secret store for every request, settles the model, sends one HTTPS POST
// and reduces the reply to its text. On top of it: structured answers read
// from JSON, a one-sentence continuation of a draft, the compose rewrites
// and rules parsed from a sentence.
//
// Nothing is sent while the AI switch of the settings is off. Keys travel
// only in their vendor's header, to that vendor's host: no redirect is
// followed, and a key is never put into a URL, a body, a log line or an
// error text. Nothing is retried, cached or queued.
//
// Lives on the main thread; its requests run side by side, each suspended
// while the secret store and the vendor answer. The program's composition
// root makes the one client and hands it to its users; it goes before the
// application object, which its session must not outlive.
class AIServiceClient {
public:
    struct Options {
        // Scheme and host (and, for tests, ":port") of each vendor's
        // interface; the endpoints' hosts when empty.
        QString claudeBase;
        QString openAIBase;
        QString geminiBase;
        // The TLS set-up of the session: the system's authorities plus the
        // endpoints' extra one when none is given.
        std::optional<QSslConfiguration> tls;
        // The store the AI switch and the model choices are read from; the
        // standard one when none is given. Must outlive the client.
        const UserDefaults *defaults = nullptr;
    };

    // The longest whole request, the wait for a network included.
    static constexpr std::chrono::seconds requestLimit{60};

    AIServiceClient();
    explicit AIServiceClient(Options options);
    ~AIServiceClient();
    AIServiceClient(const AIServiceClient &) = delete;
    AIServiceClient &operator=(const AIServiceClient &) = delete;

    // One completion of `prompt`. The model is `model` when given, else the
    // user's choice for the vendor, else the vendor's default. Throws
    // AIServiceError (aiDisabled, noAPIKey, rateLimited, serverError,
    // invalidResponse, requestFailed), HTTPTransportError, or
    // JsonDecodingError for a reply that is no JSON.
    orvane::Task<QString> complete(QString prompt, AIService service, std::optional<QString> model = std::nullopt,
                                   qint64 maxTokens = AppConstants::AI::defaultMaxTokens, double temperature = 0.7);

    // As complete, for an answer that takes the place of the user's own
    // text: one the vendor stopped at the token limit, which holds only the
    // beginning of what was asked for, is refused with requestFailed.
    orvane::Task<QString> completeWhole(QString prompt, AIService service,
                                        qint64 maxTokens = AppConstants::AI::defaultMaxTokens,
                                        double temperature = 0.7);

    // One rewrite of a draft; the answer as the vendor gave it, trimmed. A
    // rewrite cut at the token limit is refused as completeWhole refuses it.
    orvane::Task<QString> executeComposeAction(ComposeAIAction action, QString text, AIService service,
                                               std::optional<QString> language);

    // A value of T read from the JSON object of the reply (from its first
    // "{" to its last "}"): T::fromJson(QJsonValue) where T has one, the
    // JSON codec's reading otherwise. A reply that does not decode is logged
    // and thrown as invalidResponse.
    template<typename T>
    orvane::Task<T> generateStructured(QString prompt, AIService service = AIService::claude);

    // A new rule from a sentence, neither stored nor applied. A
    // saveAttachments action comes back without a value: its folder is the
    // user's to pick in the rule editor, never a reply's.
    orvane::Task<AutomationRule> parseRule(QString naturalLanguage, AIService service = AIService::claude);
    struct ParsedRuleParts {
        QList<RuleCondition> conditions;
        QList<RuleAction> actions;
    };
    orvane::Task<ParsedRuleParts> parseNaturalLanguageRule(QString naturalLanguage,
                                                           AIService service = AIService::claude);

    // One cleaned next sentence for a draft, possibly empty.
    orvane::Task<QString> suggestCompletion(QString prefix, QString context, std::optional<QString> tone = std::nullopt,
                                            AIService service = AIService::claude);

    // Whether the vendor's key can be read (an empty key counts); sends
    // nothing.
    orvane::Task<bool> hasAPIKey(AIService service);
    // The vendors whose key can be read, in the order of ai::allServices().
    orvane::Task<QList<AIService>> availableServices();

    // The text from its first "{" through its last "}". Throws
    // invalidResponse when either is missing or the last stands first.
    static QString extractJSONObjectString(const QString &text);
    // One plain sentence: surrounding quotes, backticks and white space
    // dropped, runs of white space made one blank, cut after the first ".",
    // "!" or "?" that ends the text or stands before white space.
    static QString sanitizedSingleSentenceCompletion(const QString &text);

    // The prompt suggestCompletion sends.
    static QString completionPrompt(const QString &prefix, const QString &context, const std::optional<QString> &tone);
    // The prompt parseRule sends.
    static QString rulePrompt(const QString &naturalLanguage);

private:
    // A vendor's text, trimmed, and whether the vendor says it stopped at
    // the request's token limit rather than at the answer's end.
    struct VendorAnswer {
        QString text;
        bool cutAtLimit = false;
    };
    orvane::Task<VendorAnswer> answer(QString prompt, AIService service, std::optional<QString> model,
                                      qint64 maxTokens, double temperature);
    orvane::Task<VendorAnswer> callClaude(QString prompt, QString apiKey, QString model, qint64 maxTokens,
                                          double temperature);
    orvane::Task<VendorAnswer> callOpenAI(QString prompt, QString apiKey, QString model, qint64 maxTokens,
                                          double temperature);
    orvane::Task<VendorAnswer> callGemini(QString prompt, QString apiKey, QString model, qint64 maxTokens,
                                          double temperature);
    orvane::Task<QString> loadAPIKey(AIService service);
    // Throws for any status outside 200 to 299; a copy of `apiKey` in the
    // body is masked before the body becomes error text.
    static void validateHTTPResponse(const net::HTTPResponse &response, const QString &apiKey);
    // Sends the JSON body and answers the validated reply's bytes.
    orvane::Task<QByteArray> post(QNetworkRequest request, QByteArray body, QString apiKey);

    // The JSON object of a structured reply, as text.
    orvane::Task<QString> structuredObjectText(QString prompt, AIService service);
    static void logStructuredDecodeFailure(const JsonDecodingError &error);

    QString modelSetting(AIService service) const;
    const UserDefaults &defaults() const;

    const QString m_claudeBase;
    const QString m_openAIBase;
    const QString m_geminiBase;
    const UserDefaults *const m_defaults;
    net::EphemeralHTTPSession m_session;
};

template<typename T>
orvane::Task<T> AIServiceClient::generateStructured(QString prompt, AIService service)
{
    const QString object = co_await structuredObjectText(std::move(prompt), service);
    try {
        const QJsonValue value = json::parse(object.toUtf8());
        if constexpr (requires { T::fromJson(value); })
            co_return T::fromJson(value);
        else
            co_return json::read<T>(value);
    } catch (const JsonDecodingError &error) {
        logStructuredDecodeFailure(error);
    }
    throw AIServiceError::invalidResponse();
}

} // namespace orvane
