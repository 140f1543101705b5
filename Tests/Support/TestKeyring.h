#pragma once

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace orvane::test {

// A throwaway OpenPGP keyring: a temporary GNUPGHOME, set in the process's
// environment while the object lives (and so handed to every gpg the code
// under test starts), never the user's own. Its path is short because
// gpg-agent's socket lives inside it; the agent is stopped at the end.
class TestKeyring {
public:
    TestKeyring() : m_home(QStringLiteral("/tmp/orvkeyXXXXXX"))
    {
        if (!m_home.isValid())
            qFatal("no folder for the test keyring");
        QFile::setPermissions(m_home.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (qEnvironmentVariableIsSet("GNUPGHOME"))
            m_previous = qgetenv("GNUPGHOME");
        qputenv("GNUPGHOME", QFile::encodeName(m_home.path()));
    }
    // The keyring before this one again (the suite's own): without one gpg
    // would make its folder in the user's home.
    ~TestKeyring()
    {
        QProcess::execute(QStringLiteral("gpgconf"), {QStringLiteral("--kill"), QStringLiteral("all")});
        if (m_previous)
            qputenv("GNUPGHOME", *m_previous);
        else
            qunsetenv("GNUPGHOME");
    }
    TestKeyring(const TestKeyring &) = delete;
    TestKeyring &operator=(const TestKeyring &) = delete;

    QString path() const { return m_home.path(); }

    // gpg in batch mode, without a passphrase, run to its end: its standard
    // output. A failing run ends the test program with gpg's words.
    QByteArray gpg(const QStringList &arguments, const QByteArray &input = {}) const
    {
        QProcess process;
        process.start(QStringLiteral("gpg"), QStringList{QStringLiteral("--batch"), QStringLiteral("--pinentry-mode"),
                                                         QStringLiteral("loopback"), QStringLiteral("--passphrase"),
                                                         QString()}
                                                 + arguments);
        if (!process.waitForStarted(30000))
            qFatal("could not start gpg");
        process.write(input);
        process.closeWriteChannel();
        process.waitForFinished(120000);
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            qFatal("gpg %s failed: %s", qPrintable(arguments.join(u' ')), process.readAllStandardError().constData());
        return process.readAllStandardOutput();
    }

    // A key that signs and encrypts, never expires and wants no passphrase.
    void generateKey(const QString &userID) const
    {
        gpg({QStringLiteral("--quick-gen-key"), userID, QStringLiteral("future-default"), QStringLiteral("default"),
             QStringLiteral("never")});
    }

    // Armoured, to the key of `address`, trusted as it is; signed by the
    // key of `signer` too when one is given.
    QByteArray encryptTo(const QString &address, const QByteArray &plaintext, const QString &signer = {}) const
    {
        QStringList arguments{QStringLiteral("--armor"), QStringLiteral("--trust-model"), QStringLiteral("always"),
                              QStringLiteral("--encrypt"), QStringLiteral("-r"), address};
        if (!signer.isEmpty())
            arguments << QStringLiteral("--sign") << QStringLiteral("--local-user") << signer;
        return gpg(arguments, plaintext);
    }

    // Cleartext-signed by the key of `signer`.
    QByteArray clearSign(const QString &signer, const QByteArray &text) const
    {
        return gpg({QStringLiteral("--clearsign"), QStringLiteral("--local-user"), signer}, text);
    }

    // Removes the key of `address`, secret and public part.
    void deleteKey(const QString &address) const
    {
        QString fingerprint;
        const QByteArray listing = gpg({QStringLiteral("--with-colons"), QStringLiteral("--list-keys"),
                                        QLatin1Char('<') + address + QLatin1Char('>')});
        for (const QByteArray &line : listing.split('\n')) {
            if (line.startsWith("fpr:")) {
                fingerprint = QString::fromLatin1(line.split(':').value(9));
                break;
            }
        }
        gpg({QStringLiteral("--yes"), QStringLiteral("--delete-secret-and-public-key"), fingerprint});
    }

private:
    QTemporaryDir m_home;
    std::optional<QByteArray> m_previous;
};

} // namespace orvane::test
