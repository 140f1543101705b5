/*
 * Pins the fixed texts around the AI vendors: raw values, storage keys, model lists, error
 * sentences and the prompts built for the compose actions. Lists are walked in the order the
 * library gives them and compared whole, so a changed order fails just as a changed word does.
 * Tables drive the raw value, error and prompt tests, one row to a run.
 */
#include "TestRegistry.h"

#include "OrvaneDomain/AI/AIService.h"
#include "OrvaneDomain/AI/AIServiceError.h"
#include "OrvaneDomain/AI/AIServiceModel.h"
#include "OrvaneDomain/AI/ComposeAIAction.h"

#include <QTest>

using namespace orvane;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(std::optional<AIService>)

namespace {
// A found case's raw text, or "none".
template<typename E>
QString named(const std::optional<E> &value)
{
    // Turns an optional into text so that a mismatch prints both sides readably.
    return value ? toString(*value) : u"none"_s;
}
} // namespace

// The vendors, their catalogue and the sentences the user reads.
class AICatalogueTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rawValues_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<std::optional<AIService>>("expected");
        QTest::newRow("claude") << u"claude"_s << std::optional(AIService::claude);
        QTest::newRow("openai") << u"openai"_s << std::optional(AIService::openAI);
        QTest::newRow("gemini") << u"gemini"_s << std::optional(AIService::gemini);
        // Raw text must match exactly. The differently cased spellings here and the leading blank
        // further down find nothing, since input is neither folded nor trimmed.
        QTest::newRow("the case name") << u"openAI"_s << std::optional<AIService>();
        QTest::newRow("the display name") << u"OpenAI"_s << std::optional<AIService>();
        QTest::newRow("capitalised") << u"Claude"_s << std::optional<AIService>();
        QTest::newRow("empty") << QString() << std::optional<AIService>();
        QTest::newRow("leading blank") << u" claude"_s << std::optional<AIService>();
    }
    void rawValues()
    {
        QFETCH(QString, raw);
        QFETCH(std::optional<AIService>, expected);
        QCOMPARE(named(ai::serviceFromRawValue(raw)), named(expected));
        // The second lookup cannot fail: "OpenAI" finds no vendor above and comes back as claude
        // here.
        QCOMPARE(toString(ai::serviceOrClaude(raw)), toString(expected.value_or(AIService::claude)));
    }

    void vendorsInOrderWithTheirKeysAndModels()
    {
        // The three lists compared below are collected in this order, so moving a vendor shifts
        // all of them.
        QVERIFY(ai::allServices() == (QList<AIService>{AIService::claude, AIService::openAI, AIService::gemini}));
        QStringList keys, names, defaults;
        for (const AIService service : ai::allServices()) {
            keys << ai::keychainKey(service);
            names << ai::displayName(service);
            defaults << ai::defaultModel(service);
            // The Balanced entry is the vendor's default model.
            const QList<AIServiceModel> models = AIServiceModel::models(service);
            // Checked first because a shorter list would make index 1 invalid.
            QCOMPARE(models.size(), 3);
            QCOMPARE(models.at(1).tier, u"Balanced"_s);
            // Ties two separate sources together: a new default model has to be entered in the
            // catalogue's middle place as well.
            QCOMPARE(models.at(1).id, ai::defaultModel(service));
        }
        QCOMPARE(keys, (QStringList{u"ai.claude.api_key"_s, u"ai.openai.api_key"_s, u"ai.gemini.api_key"_s}));
        QCOMPARE(names, (QStringList{u"Claude"_s, u"OpenAI"_s, u"Gemini"_s}));
        QCOMPARE(defaults, (QStringList{u"claude-sonnet-4-6"_s, u"gpt-4.1"_s, u"gemini-2.5-flash"_s}));
        // Joins each id with its tier, so one comparison covers ids, tiers and their order from
        // Fast to Powerful.
        QStringList gemini;
        for (const AIServiceModel &model : AIServiceModel::models(AIService::gemini))
            gemini << model.id + u'/' + model.tier;
        QCOMPARE(gemini, (QStringList{u"gemini-2.0-flash/Fast"_s, u"gemini-2.5-flash/Balanced"_s,
                                      u"gemini-2.5-pro-preview-05-06/Powerful"_s}));
    }

    // The number in each row is an index into the array in errorSentences(), so rows and array
    // must be changed together.
    void errorSentences_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("no key") << 0 << u"No API key configured for OpenAI. Add your key in Settings \u2192 AI."_s;
        QTest::newRow("server error") << 1 << u"AI service error (401): {}"_s;
        // With no text the sentence still ends in the colon and its blank; nothing is trimmed or
        // filled in. The status is printed as given, even a negative one.
        QTest::newRow("server error, no text") << 2 << u"AI service error (-1): "_s;
        QTest::newRow("request failed, no text") << 3 << u"AI request failed: "_s;
        QTest::newRow("patient data, no advice") << 4 << u"Cannot summarize: email may contain patient information. "_s;
        QTest::newRow("invalid") << 5 << u"Received an invalid response from the AI service."_s;
        QTest::newRow("rate limited") << 6 << u"Rate limited. Please wait a moment and try again."_s;
        QTest::newRow("switched off") << 7 << u"AI features are disabled. Enable them in Settings \u2192 AI."_s;
    }
    void errorSentences()
    {
        QFETCH(int, which);
        QFETCH(QString, sentence);
        // Indexes 0 to 7 follow this order, and each is used by one row.
        const AIServiceError errors[] = {AIServiceError::noAPIKey(AIService::openAI),
                                         AIServiceError::serverError(401, u"{}"_s),
                                         AIServiceError::serverError(-1, QString()),
                                         AIServiceError::requestFailed(QString()),
                                         AIServiceError::phiDetected(QString()),
                                         AIServiceError::invalidResponse(),
                                         AIServiceError::rateLimited(),
                                         AIServiceError::aiDisabled()};
        QCOMPARE(errors[which].description(), sentence);
    }

    // The panel shows the groups in order with their actions in order.
    void composeActionsByGroup()
    {
        // Builds one line for each group, such as "Edit: improve grammar", by filtering the full
        // action list. The comparison thus checks membership, both orders and the raw texts
        // together.
        QStringList groups;
        for (const ComposeAIActionCategory category : compose_ai::allCategories()) {
            QStringList members;
            for (const ComposeAIAction action : compose_ai::allActions()) {
                if (compose_ai::category(action) == category)
                    members << toString(action);
            }
            groups << toString(category) + u": "_s + members.join(u' ');
        }
        QCOMPARE(groups, (QStringList{u"Edit: improve grammar"_s, u"Length: shorter longer continue"_s,
                                      u"Tone: tone_professional tone_friendly tone_casual tone_direct"_s,
                                      u"Transform: translate summarize subject"_s}));
        QCOMPARE(named(fromString<ComposeAIAction>(u"subject")), u"subject"_s);
        // Neither a longer name nor a hyphen in place of the underscore is accepted as raw text.
        QCOMPARE(named(fromString<ComposeAIAction>(u"generateSubject")), u"none"_s);
        QCOMPARE(named(fromString<ComposeAIAction>(u"tone-casual")), u"none"_s);
        QCOMPARE(compose_ai::displayName(ComposeAIAction::translate), u"Translate..."_s);
    }

    void composePrompts_data()
    {
        QTest::addColumn<ComposeAIAction>("action");
        QTest::addColumn<std::optional<QString>>("language");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("prompt");
        // Shared by the translation rows. It closes the sentence after the language and leaves an
        // empty line before the user's text.
        const QString tail = u". Preserve formatting and paragraph structure. Return only the translated text.\n\n"_s;
        // An absent language means French.
        QTest::newRow("translate, no language")
            << ComposeAIAction::translate << std::optional<QString>() << u"Hallo"_s
            << u"Translate the following email text to French"_s + tail + u"Hallo"_s;
        QTest::newRow("translate to German")
            << ComposeAIAction::translate << std::optional(u"German"_s) << u"Hi"_s
            << u"Translate the following email text to German"_s + tail + u"Hi"_s;
        // An empty language counts as given, so French is not put in and the prompt reads "to .
        // Preserve".
        QTest::newRow("translate to the empty language")
            << ComposeAIAction::translate << std::optional(QString()) << u"Hi"_s
            << u"Translate the following email text to "_s + tail + u"Hi"_s;
        // The language is accepted but has no effect on this action. Line feeds and quotes in the
        // draft go into the prompt as they are, without escaping.
        QTest::newRow("summarize ignores the language")
            << ComposeAIAction::summarize << std::optional(u"German"_s) << u"a\n\"b\""_s
            << u"Summarize the following email text in 1-3 bullet points. Return only the summary bullets.\n\na\n\"b\""_s;
        // An empty draft is not refused: the full instruction is returned, ending in its two line
        // feeds.
        QTest::newRow("grammar, empty draft")
            << ComposeAIAction::fixGrammar << std::optional<QString>() << QString()
            << u"Fix all grammar, spelling, and punctuation errors in the following email text. Make minimal "
               "changes \u2014 only correct errors, don't rewrite. Return only the corrected text.\n\n"_s;
    }
    void composePrompts()
    {
        QFETCH(ComposeAIAction, action);
        QFETCH(std::optional<QString>, language);
        QFETCH(QString, text);
        QFETCH(QString, prompt);
        QCOMPARE(compose_ai::buildPrompt(action, text, language), prompt);
    }
};

// The generated .moc file has to be included after the class, because a Q_OBJECT class defined in
// a .cpp file needs its meta-object code compiled in that same file.
ORVANE_TEST_CLASS(AICatalogueTests)

#include "AICatalogueTests.moc"
