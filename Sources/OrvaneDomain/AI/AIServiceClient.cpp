/*
 * Sends prompts to the language-model vendors and tidies what they answer. The public calls go
 * through answer, which checks the AI switch, loads and checks the key, settles the model and only
 * then hands over to the vendor's own call. Above it, complete accepts an answer that stopped at
 * the length limit, while completeWhole refuses it. The helpers for structured replies and
 * sentence completion then cut the useful part out of the free text. The key queries load keys
 * directly and do not depend on the switch.
 */
#include "OrvaneDomain/AI/AIServiceClient.h"

#include "OrvaneCore/Providers/ProviderEndpoints.h"
#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneCore/Text/UserPerceivedText.h"
#include "OrvaneData/Preferences/PreferencesReader.h"
#include "OrvaneDomain/AI/AIServiceClientLog.h"
#include "OrvaneNetwork/HTTP/RestSession.h"

#include <QRegularExpression>

#include <algorithm>

#include <utility>

namespace orvane {

namespace {

QString orDefault(QString value, const QString &fallback)
{
    return value.isEmpty() ? fallback : value;
}

// Blanks and tabs may stand in a header field's value; no other control
// character may.
bool isSendableHeaderValue(const QString &value)
{
    // Line feed (0x0A) and carriage return (0x0D) fall under 0x20 and are refused; 0x7f lies
    // outside that range and needs its own test. An empty value passes.
    return std::none_of(value.cbegin(), value.cend(), [](QChar c) {
        return (c.unicode() < 0x20 && c != u'\t') || c.unicode() == 0x7f;
    });
}

} // namespace

AIServiceClient::AIServiceClient() : AIServiceClient(Options()) {}

// An empty base address means the one from ProviderEndpoints, so a caller sets only those it wants
// to replace. The moves take single members out of options, which leaves defaults and tls readable
// afterwards.
AIServiceClient::AIServiceClient(Options options)
    : m_claudeBase(orDefault(std::move(options.claudeBase), ProviderEndpoints::current().anthropicAPI)),
      m_openAIBase(orDefault(std::move(options.openAIBase), ProviderEndpoints::current().openAIAPI)),
      m_geminiBase(orDefault(std::move(options.geminiBase), ProviderEndpoints::current().geminiAPI)),
      m_defaults(options.defaults),
      m_session(net::EphemeralHTTPSession::Timeouts{requestLimit, requestLimit},
                options.tls.value_or(net::RestSession::providerConfiguration()))
{
}

AIServiceClient::~AIServiceClient() = default;

const UserDefaults &AIServiceClient::defaults() const
{
    return m_defaults ? *m_defaults : UserDefaults::standard();
}

QString AIServiceClient::modelSetting(AIService service) const
{
    // Read anew at each call, so a changed model choice applies from the next request without a
    // new client.
    return defaults().stringValue(ai::modelSettingKey(service)).value_or(ai::defaultModel(service));
}

orvane::Task<QString> AIServiceClient::complete(QString prompt, AIService service, std::optional<QString> model,
                                                qint64 maxTokens, double temperature)
{
    // Drops the cutAtLimit mark, so the caller cannot tell a finished answer from one that was
    // cut. Use completeWhole where that matters.
    co_return (co_await answer(std::move(prompt), service, std::move(model), maxTokens, temperature)).text;
}

orvane::Task<QString> AIServiceClient::completeWhole(QString prompt, AIService service, qint64 maxTokens,
                                                     double temperature)
{
    VendorAnswer reply = co_await answer(std::move(prompt), service, std::nullopt, maxTokens, temperature);
    if (reply.cutAtLimit)
        throw AIServiceError::requestFailed(ai::displayName(service)
                                            + QStringLiteral(" stopped at its length limit before the answer was "
                                                             "complete. Try it on a shorter text."));
    // The explicit move is needed because a member of a local is not moved implicitly on return;
    // without it the text would be copied.
    co_return std::move(reply.text);
}

orvane::Task<AIServiceClient::VendorAnswer> AIServiceClient::answer(QString prompt, AIService service,
                                                                    std::optional<QString> model, qint64 maxTokens,
                                                                    double temperature)
{
    // The AI tab promises that nothing is sent while the switch is off; every
    // request passes here, so this is where the promise is kept.
    if (!PreferencesReader(defaults()).aiEnabled())
        throw AIServiceError::aiDisabled();
    // Comes after the switch check, so no key is loaded while AI is off.
    const QString apiKey = co_await loadAPIKey(service);
    // A header value cannot carry a line break: written as it is, the rest of
    // the key would become headers of its own or the start of the body.
    if (!isSendableHeaderValue(apiKey))
        throw AIServiceError::requestFailed(QStringLiteral("The ") + ai::displayName(service)
                                            + QStringLiteral(" API key holds a line break or another control "
                                                             "character. Enter it again in Settings \u2192 AI."));
    // A model named by the caller wins over the stored choice, which in turn wins over the
    // vendor's default.
    const QString chosen = model ? *model : modelSetting(service);
    switch (service) {
    case AIService::claude:
        co_return co_await callClaude(std::move(prompt), apiKey, chosen, maxTokens, temperature);
    case AIService::openAI:
        co_return co_await callOpenAI(std::move(prompt), apiKey, chosen, maxTokens, temperature);
    case AIService::gemini:
        co_return co_await callGemini(std::move(prompt), apiKey, chosen, maxTokens, temperature);
    }
    // Reached only by a value outside the enum. The throw also keeps the coroutine from running
    // off its end without a result, which would be undefined behaviour.
    throw AIServiceError::invalidResponse();
}

orvane::Task<QString> AIServiceClient::executeComposeAction(ComposeAIAction action, QString text, AIService service,
                                                            std::optional<QString> language)
{
    // Uses completeWhole so that a rewrite cut at the limit ends in an error and is not returned
    // as if it were the full text.
    co_return co_await completeWhole(compose_ai::buildPrompt(action, text, language), service,
                                     AppConstants::AI::defaultMaxTokens, 0.4);
}

orvane::Task<QString> AIServiceClient::structuredObjectText(QString prompt, AIService service)
{
    // The low temperature keeps the reply close to the requested format. A reply cut before any
    // closing brace is caught by extractJSONObjectString, which throws.
    const QString reply = co_await complete(std::move(prompt), service, std::nullopt, 1024, 0.1);
    co_return extractJSONObjectString(reply);
}

void AIServiceClient::logStructuredDecodeFailure(const JsonDecodingError &error)
{
    // The reason can quote the reply, which may quote the user's mail.
    qCCritical(lcAIServiceClient).noquote()
        << QStringLiteral("Failed to decode structured AI response: %1").arg(privateValue(error.description()));
}

// Returns the span from the first opening brace to the last closing one, dropping prose or code
// fences around it. It does not check that the span parses; that is left to the decoder.
QString AIServiceClient::extractJSONObjectString(const QString &text)
{
    // By user-perceived characters: a brace that carries a combining mark is
    // not a brace.
    const QList<qsizetype> bounds = perceived::boundaries(text);
    qsizetype first = -1;
    qsizetype lastEnd = -1;
    qsizetype lastStart = -1;
    // Each pair of neighbouring bounds encloses one character. Stopping at i + 1 means that an
    // empty list or a single bound, as for empty text, runs no pass.
    for (qsizetype i = 0; i + 1 < bounds.size(); ++i) {
        const qsizetype start = bounds.at(i);
        const qsizetype length = bounds.at(i + 1) - start;
        if (length != 1)
            continue;
        const QChar c = text.at(start);
        // The opening brace is set once and the closing one overwritten each time. In Sure:
        // {"a":{"b":1}} ok, the first is at 6 and the last at 18, so 13 characters from 6 are
        // returned.
        if (c == u'{' && first < 0)
            first = start;
        else if (c == u'}') {
            lastStart = start;
            lastEnd = start + 1;
        }
    }
    // The last test refuses text such as "} {", where both braces occur but enclose nothing;
    // without it the length passed to mid would be negative.
    if (first < 0 || lastStart < 0 || lastStart < first)
        throw AIServiceError::invalidResponse();
    return text.mid(first, lastEnd - first);
}

// Reduces a reply to its first sentence on one line. "Thanks for the update. Talk soon." in quotes
// becomes Thanks for the update. without them. Text of only quotes and blanks gives an empty
// string.
QString AIServiceClient::sanitizedSingleSentenceCompletion(const QString &text)
{
    static const QRegularExpression edges(QStringLiteral("^[\"'`\\s]+|[\"'`\\s]+$"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression spaces(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    // The mark must be followed by a blank or the end, so the point in 3.5 does not end the
    // sentence. This is also why the outer quotes go first: a closing quote after the final point
    // would hide the end.
    static const QRegularExpression sentenceEnd(QStringLiteral("[.!?](?:\\s|$)"),
                                                QRegularExpression::UseUnicodePropertiesOption);
    QString cleaned = text;
    cleaned.replace(edges, QString());
    cleaned.replace(spaces, QStringLiteral(" "));
    cleaned = cleaned.trimmed();
    if (cleaned.isEmpty())
        return {};
    const QRegularExpressionMatch match = sentenceEnd.match(cleaned);
    if (!match.hasMatch())
        return cleaned;
    // The match can include the blank after the mark, which the trim takes off again.
    return cleaned.left(match.capturedEnd()).trimmed();
}

QString AIServiceClient::completionPrompt(const QString &prefix, const QString &context,
                                          const std::optional<QString> &tone)
{
    const QString trimmedTone = tone ? tone->trimmed() : QString();
    // A tone that is missing or only blanks gives the default instruction, so the last constraint
    // in the prompt is never an empty bullet.
    const QString toneLine = trimmedTone.isEmpty() ? QStringLiteral("Match the draft's current tone.") : trimmedTone;
    return QStringLiteral("You are completing an in-progress email draft.\n"
                          "\n"
                          "Subject and context:\n")
           + context
           + QStringLiteral("\n"
                            "\n"
                            "Existing draft prefix:\n"
                            "\"\"\"\n")
           + prefix
           + QStringLiteral("\n"
                            "\"\"\"\n"
                            "\n"
                            "Write exactly one natural next sentence that continues the draft.\n"
                            "Constraints:\n"
                            "- Return only the completion text, not the original prefix\n"
                            "- Keep it to a single sentence\n"
                            "- No greeting, no signature, no bullet points\n"
                            "- ")
           + toneLine;
}

orvane::Task<QString> AIServiceClient::suggestCompletion(QString prefix, QString context, std::optional<QString> tone,
                                                         AIService service)
{
    // A cut answer is acceptable here, since only the first sentence is kept and whatever follows
    // it is dropped anyway.
    const QString reply = co_await complete(completionPrompt(prefix, context, tone), service, std::nullopt, 96, 0.4);
    co_return sanitizedSingleSentenceCompletion(reply);
}

// A key counts as present when loadAPIKey finishes without throwing; the vendor is not asked
// whether it accepts the key. Only AIServiceError means no key, and any other exception passes on
// to the caller.
orvane::Task<bool> AIServiceClient::hasAPIKey(AIService service)
{
    try {
        co_await loadAPIKey(service);
        co_return true;
    } catch (const AIServiceError &error) {
        qCCritical(lcAIServiceClient).noquote()
            << QStringLiteral("Unhandled error in AIServiceClient: %1").arg(error.description());
    }
    co_return false;
}

// Checks the vendors one after another, so the result keeps the order of allServices. It is empty
// when no key can be loaded.
orvane::Task<QList<AIService>> AIServiceClient::availableServices()
{
    QList<AIService> available;
    for (const AIService service : ai::allServices()) {
        if (co_await hasAPIKey(service))
            available.append(service);
    }
    co_return available;
}

} // namespace orvane
