/*
 * Runs the loader of the OAuth client file against real files in a temporary test root and checks
 * the values, the log lines and the file permissions it leaves behind. The main test is table
 * driven: a row gives content and mode, the path goes in through an environment variable, and
 * LogCapture records what load() reports. Other tests cover how the path is chosen, the validation
 * messages and the text of the setup guide. Environment, current folder and debug logging belong
 * to the whole process, so the tests must put back what they change.
 */
#include "LogCapture.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Foundation/AppPaths.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneCore/Providers/GraphOAuthConfig.h"
#include "OrvaneCore/Providers/ProviderCredentials.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>

using namespace orvane;

namespace {
// Returns the permission bits, or 0xFFFF when stat() fails. The mask 07777 keeps real results at
// 0xFFF or below, so a missing file can't be mistaken for one with some odd mode.
unsigned modeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? unsigned(info.st_mode & 07777) : 0xFFFFu;
}

// The mode is set after writing, since a file with mode 0400 could not be opened for writing by an
// ordinary user, and chmod() is not subject to the umask as file creation is. A failed check
// returns from this helper only: the test is marked as failed, but the caller goes on.
void writeFile(const QString &path, const QByteArray &content, unsigned mode)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Every value a file in these tests carries; none may ever reach a log line.
const QStringList &sensitiveValues()
{
    // A new identifier or secret used in a data row has to be added here too, or the leak check in
    // loadsTheFile() will not look for it.
    static const QStringList values{
        QStringLiteral("custom-google-id-77"), QStringLiteral("custom-azure-id-88"),
        QStringLiteral("tenant-contoso-99"),   QStringLiteral("yahoo-client-id-55"),
        QStringLiteral("yahoo-secret-66"),     QStringLiteral("projects/p/topics/t-44"),
    };
    return values;
}

// This text has a dash outside ASCII and must be decoded with QString::fromUtf8(). The texts below
// are plain ASCII, so QLatin1String is enough for them.
constexpr char kNotFound[] = "Credentials file not found — using production defaults (hasProductionApps: false)";
constexpr char kLoaded[] = "Credentials loaded successfully";
constexpr char kParseFailed[] = "Failed to parse credentials: ";
constexpr char kFixedMode[] = "Fixed credentials file permissions to 0600";
} // namespace

class ProviderCredentialsTests : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Done here and not at the end of a test, because a failing QVERIFY or QCOMPARE leaves the
    // test function at once and would keep debug logging on for the next one.
    void cleanup() { logging::setDebugLoggingEnabled(false); }

    void loadsTheFile_data()
    {
        QTest::addColumn<bool>("hasFile");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<unsigned>("mode");
        // Expected: gmail, topic, graph, tenant, yahoo id, yahoo secret.
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("production");
        QTest::addColumn<QString>("logLine");

        // The built-in ids are asked from the product instead of being spelled out, so the
        // expected lists follow them when they change.
        const QString G = ProviderCredentials::productionGmailClientID();
        const QString A = ProviderCredentials::productionAzureClientID();
        const QString common = QStringLiteral("common");
        const QStringList defaults{G, {}, A, common, {}, {}};
        const QString loaded = QLatin1String(kLoaded);
        const QString failed = QLatin1String(kParseFailed);

        // Without a file the content and mode columns go unused; they are filled because a row
        // needs a value for each column.
        QTest::newRow("no file") << false << QByteArray() << 0600u << defaults << false << QString::fromUtf8(kNotFound);
        QTest::newRow("empty object") << true << QByteArray("{}") << 0600u << defaults << false << loaded;
        QTest::newRow("custom google id, mode 0644")
            << true << QByteArray(R"({"gmail": {"client_id": "custom-google-id-77"}})") << 0644u
            << QStringList{QStringLiteral("custom-google-id-77"), {}, A, common, {}, {}} << false << loaded;
        // 0400 is stricter than 0600 but not equal to it, and the loader is expected to set
        // exactly 0600. The row therefore expects one permission message, just like 0644.
        QTest::newRow("mode 0400 is fixed too")
            << true << QByteArray("{}") << 0400u << defaults << false << loaded;
        // The fallback works field by field: the empty Google id is replaced while the custom
        // Azure id from the same file is kept.
        QTest::newRow("empty google id falls back to the built-in one")
            << true << QByteArray(R"({"gmail": {"client_id": ""}, "graph": {"client_id": "custom-azure-id-88"}})")
            << 0600u << QStringList{G, {}, QStringLiteral("custom-azure-id-88"), common, {}, {}} << false << loaded;
        QTest::newRow("empty ids everywhere count as the built-in ones")
            << true << QByteArray(R"({"gmail": {"client_id": ""}, "graph": {"client_id": ""}})") << 0600u
            << defaults << false << loaded;
        QTest::newRow("repeating the built-in ids counts as production")
            << true << QStringLiteral(R"({"gmail": {"client_id": "%1"}, "graph": {"client_id": "%2"}})").arg(G, A).toUtf8()
            << 0600u << defaults << false << loaded;
        // An empty tenant is a value and is kept, while the null in the next row is treated like a
        // missing key and gives "common".
        QTest::newRow("empty tenant stays empty")
            << true << QByteArray(R"({"graph": {"client_id": "custom-azure-id-88", "tenant_id": ""}})") << 0600u
            << QStringList{G, {}, QStringLiteral("custom-azure-id-88"), QString(), {}, {}} << false << loaded;
        QTest::newRow("null tenant is common")
            << true << QByteArray(R"({"graph": {"client_id": "custom-azure-id-88", "tenant_id": null}})") << 0600u
            << QStringList{G, {}, QStringLiteral("custom-azure-id-88"), common, {}, {}} << false << loaded;
        QTest::newRow("everything, unknown keys ignored")
            << true
            << QByteArray(R"({"gmail": {"client_id": "custom-google-id-77", "watch_topic": "projects/p/topics/t-44", "x": 1},
                  "graph": {"client_id": "custom-azure-id-88", "tenant_id": "tenant-contoso-99"},
                  "yahoo": {"client_id": "yahoo-client-id-55", "client_secret": "yahoo-secret-66"},
                  "future": [1, 2]})")
            << 0600u
            << QStringList{QStringLiteral("custom-google-id-77"), QStringLiteral("projects/p/topics/t-44"),
                           QStringLiteral("custom-azure-id-88"), QStringLiteral("tenant-contoso-99"),
                           QStringLiteral("yahoo-client-id-55"), QStringLiteral("yahoo-secret-66")}
            << false << loaded;
        // The empty client_secret is accepted because the key is present. The later row that
        // leaves the key out loses the whole file.
        QTest::newRow("null section is absent")
            << true << QByteArray(R"({"gmail": null, "yahoo": {"client_id": "yahoo-client-id-55", "client_secret": ""}})")
            << 0600u << QStringList{G, {}, A, common, QStringLiteral("yahoo-client-id-55"), {}} << false << loaded;
        // Blanks before the # may be spaces, tabs or the no-break space, whose UTF-8 bytes are C2
        // A0, and a line may end in CR LF. Lines after the JSON are dropped as well.
        QTest::newRow("whole-line comments are dropped")
            << true
            << QByteArray("# my clients\n   # indented\n\t# tabbed\n\xC2\xA0# after a no-break space\r\n"
                          "{\"gmail\": {\"client_id\": \"custom-google-id-77\"}}\n# trailing\n")
            << 0600u << QStringList{QStringLiteral("custom-google-id-77"), {}, A, common, {}, {}} << false << loaded;
        // A # that follows other text on its line is not a comment here, so it stays in the input
        // and the JSON parser rejects it.
        QTest::newRow("comment after text breaks the file")
            << true << QByteArray("{\"gmail\": {\"client_id\": \"custom-google-id-77\"}} # mine\n") << 0600u
            << defaults << false << failed;
        // Decoding is all or nothing: the Gmail id is valid, but the broken graph section makes
        // the loader go back to the defaults for it too.
        QTest::newRow("graph section without client_id discards the file")
            << true << QByteArray(R"({"gmail": {"client_id": "custom-google-id-77"}, "graph": {"tenant_id": "tenant-contoso-99"}})")
            << 0600u << defaults << false << failed;
        QTest::newRow("yahoo section without secret discards the file")
            << true << QByteArray(R"({"yahoo": {"client_id": "yahoo-client-id-55"}})") << 0600u << defaults << false
            << failed;
        QTest::newRow("number instead of text")
            << true << QByteArray(R"({"gmail": {"client_id": 77}})") << 0600u << defaults << false << failed;
        QTest::newRow("section that is not an object")
            << true << QByteArray(R"({"graph": "custom-azure-id-88"})") << 0600u << defaults << false << failed;
        QTest::newRow("top level array") << true << QByteArray("[]") << 0600u << defaults << false << failed;
        // Mode 0644 on a file that can't be parsed shows that the permissions are put right even
        // when the content is refused.
        QTest::newRow("empty file") << true << QByteArray() << 0644u << defaults << false << failed;
        QTest::newRow("comments only") << true << QByteArray("# nothing yet\n") << 0600u << defaults << false << failed;
        // The byte FF does not occur in valid UTF-8, so this content can't be decoded as text.
        QTest::newRow("not UTF-8") << true << QByteArray("{\"gmail\": {\"client_id\": \"\xff\"}}") << 0600u
                                   << defaults << false << failed;
    }

    void loadsTheFile()
    {
        QFETCH(bool, hasFile);
        QFETCH(QByteArray, content);
        QFETCH(unsigned, mode);
        QFETCH(QStringList, expected);
        QFETCH(bool, production);
        QFETCH(QString, logLine);

        test::TestEnvironment env;
        const QString path = env.root() + QStringLiteral("/clients/oauth-clients.json");
        QVERIFY(QDir().mkpath(env.root() + QStringLiteral("/clients")));
        // The variable has to point at the test file before load() runs, since load() takes no
        // path and finds the file through it.
        env.setEnv("ORVANE_OAUTH_CLIENTS_PATH", QFile::encodeName(path));
        if (hasFile)
            writeFile(path, content, mode);

        // Debug logging reveals private values: even then nothing sensitive
        // may show up.
        logging::setDebugLoggingEnabled(true);
        // Created after the setup and right before load(), so messages logged while the file was
        // prepared don't count below.
        test::LogCapture log;
        const ProviderCredentials credentials = ProviderCredentials::load();

        const QStringList actual{credentials.gmailClientID,  credentials.gmailWatchTopic,
                                 credentials.graphClientID,  credentials.graphTenantID,
                                 credentials.yahooClientID,  credentials.yahooClientSecret};
        // A null QString equals an empty one, so {} in a row matches a field that was never set as
        // well as one set to empty text.
        QCOMPARE(actual, expected);
        QCOMPARE(credentials.usingProductionDefaults, production);
        // No client is built in, so a file without both identifiers is
        // reported as incomplete.
        if (logLine == QLatin1String(kLoaded) && !credentials.isComplete())
            logLine = QStringLiteral("Credentials loaded but incomplete");
        // The match is by substring. For the parse failure rows the fixed beginning of the message
        // is enough, whatever detail the parser adds. On failure the captured messages are
        // printed.
        QVERIFY2(log.contains(logLine), qPrintable(log.messages().join(u'\n')));
        for (const QString &message : log.messages()) {
            for (const QString &value : sensitiveValues())
                QVERIFY2(!message.contains(value), qPrintable(message));
        }
        if (hasFile) {
            // Holds for each row with a file, whether or not its content was accepted. The message
            // count follows the starting mode: 0600 needs no change and gives 0, while 0644 and
            // 0400 give 1.
            QCOMPARE(modeOf(path), 0600u);
            QCOMPARE(log.count(QLatin1String(kFixedMode)), mode == 0600u ? 0 : 1);
        }
    }

    void environmentVariableIsTakenAsWritten()
    {
        test::TestEnvironment env;
        // Under $HOME when it is absolute, where the onboarding banner writes
        // the template; else under the password database's home.
        env.setEnv("HOME", QFile::encodeName(env.root()));
        const QString home = env.root() + QStringLiteral("/.orvane/oauth-clients.json");

        // A value made of blanks alone counts as unset and leads to the path under the home
        // folder, the same as removing the variable. Blanks around a real file name are kept, as
        // the relative path further down shows.
        env.setEnv("ORVANE_OAUTH_CLIENTS_PATH", " \t\n ");
        QCOMPARE(ProviderCredentials::configFilePath(), home);
        qunsetenv("ORVANE_OAUTH_CLIENTS_PATH");
        QCOMPARE(ProviderCredentials::configFilePath(), home);
        env.setEnv("HOME", "relative/home");
        QCOMPARE(ProviderCredentials::configFilePath(),
                 AppPaths::userHomeDirectory() + QStringLiteral("/.orvane/oauth-clients.json"));

        // Surrounding blanks are part of the path: a relative " oauth.json "
        // in the current folder.
        const QString previous = QDir::currentPath();
        // load() resolves the relative path against the current folder, which is shared by the
        // whole process. It is put back before the loaded values are compared, and the permission
        // check below therefore uses the absolute path.
        QVERIFY(QDir::setCurrent(env.root()));
        const QString blanked = QStringLiteral(" oauth.json ");
        writeFile(env.root() + QLatin1Char('/') + blanked, R"({"gmail": {"client_id": "custom-google-id-77"}})", 0644);
        env.setEnv("ORVANE_OAUTH_CLIENTS_PATH", QFile::encodeName(blanked));
        QCOMPARE(ProviderCredentials::configFilePath(), blanked);
        const ProviderCredentials loaded = ProviderCredentials::load();
        QVERIFY(QDir::setCurrent(previous));
        QCOMPARE(loaded.gmailClientID, QStringLiteral("custom-google-id-77"));
        QCOMPARE(modeOf(env.root() + QLatin1Char('/') + blanked), 0600u);

        // A set variable wins even when nothing is there.
        test::LogCapture log;
        env.setEnv("ORVANE_OAUTH_CLIENTS_PATH", QFile::encodeName(env.root() + QStringLiteral("/missing.json")));
        const ProviderCredentials missing = ProviderCredentials::load();
        QVERIFY(!missing.usingProductionDefaults);
        QVERIFY(log.contains(QString::fromUtf8(kNotFound)));
    }

    void defaultsAndValidation()
    {
        // No client is built in: without the file nothing can sign in, and
        // the user is told which identifiers are missing.
        const ProviderCredentials defaults = ProviderCredentials::defaults();
        QVERIFY(defaults.gmailClientID.isEmpty());
        QVERIFY(defaults.graphClientID.isEmpty());
        QCOMPARE(defaults.graphTenantID, QStringLiteral("common"));
        QVERIFY(!defaults.isComplete());
        QVERIFY(!defaults.hasAnyConfig());
        QVERIFY(!ProviderCredentials::hasProductionOAuthApps());
        // One issue for each of Gmail, Microsoft and Yahoo, as the list compared further down
        // spells out.
        QCOMPARE(defaults.validationIssues().size(), 3);

        ProviderCredentials empty;
        empty.usingProductionDefaults = false;
        QVERIFY(!empty.isComplete());
        QVERIFY(!empty.hasAnyConfig());
        QCOMPARE(empty.validationIssues(),
                 (QStringList{QStringLiteral("Gmail Client ID is missing. Gmail sign-in will be unavailable."),
                              QStringLiteral("Microsoft Client ID is missing. Outlook/M365 sign-in will be unavailable."),
                              QStringLiteral("Yahoo Client ID is missing. Yahoo OAuth sign-in will fall back to app password.")}));
        // The flag alone shortens the list from three issues to one, although the identifiers are
        // still empty. Code that sets it thus changes what the user is told.
        empty.usingProductionDefaults = true;
        QCOMPARE(empty.validationIssues().size(), 1);

        // One Yahoo id is enough for hasAnyConfig(), but isComplete() asks for more than that.
        ProviderCredentials yahooOnly;
        yahooOnly.yahooClientID = QStringLiteral("y");
        QVERIFY(yahooOnly.hasAnyConfig());
        QVERIFY(!yahooOnly.isComplete());
    }

    void setupGuideNamesTheProductAndTheRedirect()
    {
        // Indices count from zero, so lines[34] is the last of 35. Adding or removing a line in
        // the guide shifts the fixed indices after it, the list of blank lines and the slice taken
        // for the example.
        const QStringList lines = ProviderCredentials::setupInstructions().split(u'\n');
        QCOMPARE(lines.size(), 35);
        QVERIFY(!ProviderCredentials::setupInstructions().endsWith(u'\n'));
        QCOMPARE(lines[0], QStringLiteral("Orvane requires credentials to connect Gmail and Microsoft accounts."));
        QCOMPARE(lines[9], QStringLiteral("   - Set the bundle ID to: com.orvane.app"));
        QCOMPARE(lines[16], QStringLiteral("   - Add a Mobile/Desktop redirect URI: ") + GraphOAuthConfig::redirectURI());
        QCOMPARE(lines[24], QStringLiteral("       \"gmail\": {"));
        QVERIFY(lines[25].startsWith(QStringLiteral("           \"client_id\": \"YOUR_GOOGLE_CLIENT_ID.")));
        QVERIFY(lines[25].endsWith(u'"'));
        QCOMPARE(lines[33], QStringLiteral("5. RESTART ORVANE"));
        QCOMPARE(lines[34], QStringLiteral("   The app will pick up the new credentials on next launch."));
        for (int empty : {1, 5, 12, 19, 22, 32})
            QVERIFY2(lines[empty].isEmpty(), qPrintable(QString::number(empty)));

        // The example in the guide is itself a file the loader accepts.
        QStringList example = lines.mid(23, 9);
        QVERIFY(QJsonDocument::fromJson(example.join(u'\n').toUtf8()).isObject());
    }
};

ORVANE_TEST_CLASS(ProviderCredentialsTests)

#include "ProviderCredentialsTests.moc"
