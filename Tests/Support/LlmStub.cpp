/*
 * Starts a stub process for one vendor, steers it while it runs through files in its work
 * directory, and reads back the requests it logged. start() has to come first, as the other calls
 * work on what that process reports and records. requestPrompt() builds on requestBody(), which
 * picks from requests().
 */
#include "LlmStub.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace orvane::test {

bool LlmStub::start(Vendor vendor, const QStringList &keys, QString *error)
{
    // Indexed by the enumerator's value, so the order must match Vendor: openai is 1 and picks
    // "openai".
    static const char *const names[] = {"anthropic", "openai", "gemini"};
    QStringList arguments{QStringLiteral("--vendor"), QString::fromLatin1(names[int(vendor)])};
    for (const QString &key : keys)
        arguments << QStringLiteral("--key") << key;
    return FixtureServer::start(QStringLiteral("llm_stub.py"), arguments, error);
}

QSslConfiguration LlmStub::trustingConfiguration() const
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(caCertificates());
    return tls;
}

void LlmStub::setMode(const QString &mode) const
{
    writeWorkFile(QStringLiteral("mode"), mode.toUtf8());
}

void LlmStub::setReplies(const QJsonArray &replies) const
{
    writeWorkFile(QStringLiteral("replies.json"), QJsonDocument(replies).toJson(QJsonDocument::Compact));
}

QJsonObject LlmStub::requestBody(qsizetype index) const
{
    const QList<QJsonObject> all = requests();
    if (index < 0 || index >= all.size())
        return {};
    return QJsonDocument::fromJson(all.at(index).value(QStringLiteral("body")).toString().toUtf8()).object();
}

QString LlmStub::requestPrompt(qsizetype index) const
{
    const QJsonObject body = requestBody(index);
    // Only a Gemini body has "contents". A missing or empty array, or an index out of range, ends
    // as an empty string.
    if (body.contains(QStringLiteral("contents")))
        return body.value(QStringLiteral("contents")).toArray().first().toObject().value(QStringLiteral("parts"))
            .toArray().first().toObject().value(QStringLiteral("text")).toString();
    return body.value(QStringLiteral("messages")).toArray().first().toObject().value(QStringLiteral("content"))
        .toString();
}

} // namespace orvane::test
