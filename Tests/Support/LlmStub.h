#pragma once

#include "TestServers.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSslConfiguration>

namespace orvane::test {

// One language-model vendor's interface as its reference describes it
// (Tests/Fixtures/servers/llm_stub.py): Anthropic's messages, OpenAI's chat
// completions or Gemini's generateContent, each with its own key check and
// error bodies, scripted replies, switches for failures, every request
// logged.
class LlmStub : public FixtureServer {
public:
    enum class Vendor { anthropic, openai, gemini };

    // Accepts exactly the keys in `keys`.
    bool start(Vendor vendor, const QStringList &keys, QString *error);

    quint16 port() const { return quint16(info().value(QStringLiteral("port")).toInt()); }
    QString base() const { return QStringLiteral("https://127.0.0.1:%1").arg(port()); }
    QString caPath() const { return info().value(QStringLiteral("caCert")).toString(); }
    // The default TLS set-up plus this stub's authority.
    QSslConfiguration trustingConfiguration() const;

    // One of the stub's switches ("rate_limited", "hold", "redirect 1234",
    // ...); "normal" ends it.
    void setMode(const QString &mode) const;
    // The next replies, used in order, the last repeating: {"text": T} or
    // {"status": N, "json": VALUE} / {"status": N, "body": TEXT}.
    void setReplies(const QJsonArray &replies) const;
    void setReplyText(const QString &text) const { setReplies({QJsonObject{{QStringLiteral("text"), text}}}); }

    // The requests received so far, oldest first: method, path, query,
    // headers (lower-cased names), body.
    QList<QJsonObject> requests() const { return jsonLines(); }
    // The body of the request at `index`, parsed.
    QJsonObject requestBody(qsizetype index) const;
    // The prompt of the request at `index`: the first message's content
    // (Anthropic, OpenAI) or the first part's text (Gemini).
    QString requestPrompt(qsizetype index = 0) const;
};

} // namespace orvane::test
