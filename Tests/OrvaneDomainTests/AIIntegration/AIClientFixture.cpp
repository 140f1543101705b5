#include "AIClientFixture.h"
#include "ProcessEngines.h"
#include "StoredSecrets.h"

#include "OrvaneCore/Security/KeychainManager.h"
#include "OrvaneDomain/AI/AIAssistant.h"
#include "OrvaneDomain/AI/AIServiceClient.h"

namespace orvane::test {

QString canaryKey(AIService service)
{
    return QStringLiteral("canary-") + ai::rawValue(service) + QStringLiteral("-4f1c9e");
}

bool AIClientFixture::start(QString *error)
{
    return m_claude.start(LlmStub::Vendor::anthropic, {canaryKey(AIService::claude)}, error)
           && m_openAI.start(LlmStub::Vendor::openai, {canaryKey(AIService::openAI)}, error)
           && m_gemini.start(LlmStub::Vendor::gemini, {canaryKey(AIService::gemini)}, error)
           && m_elsewhere.start(LlmStub::Vendor::openai, {canaryKey(AIService::openAI)}, error);
}

LlmStub &AIClientFixture::stub(AIService service)
{
    switch (service) {
    case AIService::claude:
        return m_claude;
    case AIService::openAI:
        return m_openAI;
    case AIService::gemini:
        break;
    }
    return m_gemini;
}

void AIClientFixture::beginTest()
{
    m_env = std::make_unique<TestEnvironment>();
    KeychainManager::resetFallbackStorageForTesting();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    for (LlmStub *stub : {&m_claude, &m_openAI, &m_gemini, &m_elsewhere}) {
        stub->setMode(QStringLiteral("normal"));
        stub->setReplies({});
        stub->writeWorkFile(QStringLiteral("requests.jsonl"), {});
        tls.addCaCertificates(stub->caCertificates());
    }
    AIServiceClient::Options options;
    options.claudeBase = m_claude.base();
    options.openAIBase = m_openAI.base();
    options.geminiBase = m_gemini.base();
    options.tls = tls;
    m_client = std::make_shared<AIServiceClient>(options);
    processAssistant().setClient(m_client);
}

void AIClientFixture::endTest()
{
    processAssistant().setClient(nullptr);
    m_client.reset();
    KeychainManager::resetFallbackStorageForTesting();
    m_env.reset();
}

void AIClientFixture::storeKeys(const QList<AIService> &services)
{
    for (const AIService service : services)
        storeSecret(ai::keychainKey(service), canaryKey(service));
}

} // namespace orvane::test
