/*
 * Checks that chat models and roles are read only from their exact raw text, and that the saved
 * model choice falls back to Claude when that text gives none. The stored-choice test writes a raw
 * setting, reads it through both the strict parser and the forgiving reader, then saves a new
 * choice over it.
 */
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/Settings/UserDefaults.h"
#include "OrvaneUI/Assistant/ChatModels.h"

#include <QTest>

using namespace orvane;
using namespace orvane::ui;
using namespace Qt::StringLiterals;

// The chat's models and roles by their raw values, and the chat-model
// choice as the settings keep it.
class ChatModelsTests : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void storedChatModelReadsExactRawValues_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<std::optional<AIModel>>("model");
        QTest::newRow("openai") << QVariant(u"openai"_s) << std::optional(AIModel::openAI);
        QTest::newRow("gemini") << QVariant(u"gemini"_s) << std::optional(AIModel::gemini);
        QTest::newRow("claude") << QVariant(u"claude"_s) << std::optional(AIModel::claude);
        QTest::newRow("OpenAI") << QVariant(u"OpenAI"_s) << std::optional<AIModel>();
        QTest::newRow("empty") << QVariant(QString()) << std::optional<AIModel>();
        // A value of the wrong type has to end like unknown text: no model, and so the fallback.
        QTest::newRow("a number") << QVariant(3) << std::optional<AIModel>();
        QTest::newRow("nothing stored") << QVariant() << std::optional<AIModel>();
    }
    void storedChatModelReadsExactRawValues()
    {
        QFETCH(QVariant, stored);
        QFETCH(std::optional<AIModel>, model);
        test::TestEnvironment environment;
        UserDefaults defaults(u"test.chatModels"_s);
        // An invalid QVariant marks the row where the key must be absent, which is a different
        // case from the stored empty string.
        if (stored.isValid())
            defaults.set(u"aiModel"_s, stored);
        else
            defaults.remove(u"aiModel"_s);
        QCOMPARE(aiModelFromRawValue(defaults.stringForKey(u"aiModel"_s)), model);
        // For "openai" both reads give openAI; for "OpenAI" the strict one gives nothing and this
        // one gives claude.
        QCOMPARE(storedChatModel(defaults), model.value_or(AIModel::claude));

        // Runs after every row, so saving is also checked over a number, unknown text and a
        // missing key.
        storeChatModel(defaults, AIModel::gemini);
        QCOMPARE(defaults.stringForKey(u"aiModel"_s), u"gemini"_s);
        QCOMPARE(storedChatModel(defaults), AIModel::gemini);
    }

    void modelsAreListedAndHashedByRawValue()
    {
        QStringList raw, names, icons;
        for (const AIModel model : allAIModels()) {
            raw.append(rawValue(model));
            names.append(displayName(model));
            icons.append(iconName(model));
            // Both hashes take the same seed, 42, since hashes made with different seeds could not
            // be compared.
            QCOMPARE(qHash(model, 42), qHash(rawValue(model), 42));
        }
        QCOMPARE(raw, (QStringList{u"claude"_s, u"openai"_s, u"gemini"_s}));
        QCOMPARE(names, (QStringList{u"Claude"_s, u"OpenAI"_s, u"Gemini"_s}));
        QCOMPARE(icons, (QStringList{u"brain.head.profile"_s, u"cpu"_s, u"sparkles"_s}));
        // The repeated openAI must collapse into one entry, which needs equality and hash to
        // agree: three values in, two kept.
        QSet<AIModel> set{AIModel::openAI, AIModel::openAI, AIModel::claude};
        QCOMPARE(set.size(), 2);
    }

    void rolesReadExactRawValues_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<ChatMessage::Role>>("role");
        QTest::newRow("assistant") << u"assistant"_s << std::optional(ChatMessage::Role::assistant);
        QTest::newRow("user") << u"user"_s << std::optional(ChatMessage::Role::user);
        QTest::newRow("system") << u"system"_s << std::optional(ChatMessage::Role::system);
        QTest::newRow("Assistant") << u"Assistant"_s << std::optional<ChatMessage::Role>();
        QTest::newRow("assistant ") << u"assistant "_s << std::optional<ChatMessage::Role>();
    }
    void rolesReadExactRawValues()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<ChatMessage::Role>, role);
        QCOMPARE(chatRoleFromRawValue(text), role);
        // Rows without a role have nothing to turn back into text, and the optional must not be
        // dereferenced when empty.
        if (role)
            QCOMPARE(rawValue(*role), text);
    }
};

ORVANE_TEST_CLASS(ChatModelsTests)
#include "ChatModelsTests.moc"
