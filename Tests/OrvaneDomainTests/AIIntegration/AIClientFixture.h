#pragma once

#include "LlmStub.h"
#include "TestEnvironment.h"

#include "OrvaneDomain/AI/AIService.h"

#include <QJsonObject>
#include <QString>

#include <memory>

namespace orvane {
class AIServiceClient;
}

namespace orvane::test {

// The keys the suites store. Each carries a marker the debug-log run of the
// suite watches its whole output for.
QString canaryKey(AIService service);

// One stub per vendor, started once per suite; each test gets a fresh home,
// empty secrets, the stubs back to normal with empty logs, and a client of
// its own that reaches the stubs and trusts their authorities, which the
// test program's assistant is handed too.
class AIClientFixture {
public:
    bool start(QString *error);
    void beginTest();
    void endTest();

    LlmStub &stub(AIService service);
    // The test's client; none outside a test.
    const std::shared_ptr<AIServiceClient> &client() const { return m_client; }
    // An OpenAI stub that no request should ever reach.
    LlmStub &elsewhere() { return m_elsewhere; }
    TestEnvironment &environment() { return *m_env; }

    // Stores the canary key of each vendor given.
    void storeKeys(const QList<AIService> &services);

private:
    LlmStub m_claude;
    LlmStub m_openAI;
    LlmStub m_gemini;
    LlmStub m_elsewhere;
    std::unique_ptr<TestEnvironment> m_env;
    std::shared_ptr<AIServiceClient> m_client;
};

} // namespace orvane::test
