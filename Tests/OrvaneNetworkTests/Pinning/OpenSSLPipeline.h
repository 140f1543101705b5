#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace orvane::test {

inline QByteArray runTool(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return {};
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    return process.exitCode() == 0 ? process.readAllStandardOutput() : QByteArray();
}

// The pin of a PEM certificate file as the command line computes it:
//   openssl x509 -pubkey -noout -in X | openssl pkey -pubin -outform der
//     | openssl dgst -sha256 -binary | base64
inline QString opensslPin(const QString &certificatePath)
{
    const QByteArray pem = runTool(QStringLiteral("openssl"),
                                   {QStringLiteral("x509"), QStringLiteral("-pubkey"), QStringLiteral("-noout"),
                                    QStringLiteral("-in"), certificatePath});
    const QByteArray der = runTool(QStringLiteral("openssl"),
                                   {QStringLiteral("pkey"), QStringLiteral("-pubin"), QStringLiteral("-outform"),
                                    QStringLiteral("der")},
                                   pem);
    const QByteArray digest = runTool(QStringLiteral("openssl"),
                                      {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-binary")}, der);
    if (digest.size() != 32)
        return {};
    return QString::fromLatin1(runTool(QStringLiteral("base64"), {}, digest).trimmed());
}

} // namespace orvane::test
