/*
 * Holds the state behind the add-account sheet: the current step, the typed fields, the chosen
 * provider and the outcome of the last attempt. Choosing a provider either fills the form or goes
 * straight to the browser sign-in, and both ways of connecting end in startFlow. The running task
 * reports back through finishWithError, finishWithAccount or enterAdminConsentFallback, which move
 * the sheet on. Form edits are announced by fieldsChanged, a new step by stepChanged, and the rest
 * by stateChanged. Ports stay as typed text until imapCredentials turns them into numbers.
 */
#include "OrvaneUI/AccountSetup/AddAccountViewModel.h"

#include "OrvaneUI/AccountSetup/ImportableAccountModel.h"
#include "OrvaneUI/AccountSetup/ProviderRowModel.h"
#include "OrvaneUI/Onboarding/OAuthCredentialsSetup.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneCore/Foundation/UserFolders.h"
#include "OrvaneCore/Mail/EnumText.h"
#include "OrvaneCore/Providers/GraphOAuthConfig.h"
#include "OrvaneDomain/AccountSetup/AccountSetupCoordinator.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

using namespace Qt::StringLiterals;

namespace orvane {

// The later initialisers read m_services and m_providerCreds, not the parameter, which has been
// moved from by then. Members are initialised in the order the class declares them, so m_services
// must stay declared before m_providerCreds, and that before m_rows.
AddAccountViewModel::AddAccountViewModel(ViewServices views, AccountAdded onAccountAdded, Services services,
                                         QObject *parent)
    : QObject(parent), m_views(std::move(views)), m_onAccountAdded(std::move(onAccountAdded)),
      m_services(std::move(services)),
      m_providerCreds(m_services.credentials ? *m_services.credentials : ProviderCredentials::load()),
      m_rows(std::make_unique<ProviderRowModel>(m_providerCreds)),
      m_oauthSetup(std::make_unique<OAuthCredentialsSetup>(
          m_services.homeFolder.isEmpty() ? AppPaths::homeDirectory() : m_services.homeFolder)),
      m_importable(std::make_unique<ImportableAccountModel>())
{
}

// Defined here because the unique_ptr members need the complete model types to delete them, and
// the includes above supply those.
AddAccountViewModel::~AddAccountViewModel() = default;

QObject *AddAccountViewModel::providerRowsObject() const
{
    // The view model keeps ownership; the pointer is good only as long as the view model lives.
    // The same holds for the two getters below.
    return m_rows.get();
}

QObject *AddAccountViewModel::importableAccountsObject() const
{
    return m_importable.get();
}

QObject *AddAccountViewModel::oauthSetupObject() const
{
    return m_oauthSetup.get();
}

// --- Texts -----------------------------------------------------------------------------

QString AddAccountViewModel::subtitle() const
{
    switch (m_step) {
    case Step::chooseProvider:
        return u"Choose your email provider to get started."_s;
    case Step::credentials:
        return m_selectedProvider ? m_selectedProvider->name : u"Enter your account details."_s;
    case Step::connecting:
        return u"Connecting to mail server\u2026"_s;
    case Step::result:
        // The created account, not the error message, decides which outcome the result step
        // announces.
        return m_createdAccount ? u"Your account is ready."_s : u"Something went wrong."_s;
    }
    return {};
}

int AddAccountViewModel::sheetHeight(Step step)
{
    switch (step) {
    case Step::chooseProvider:
        return 460;
    case Step::credentials:
        return 540;
    case Step::connecting:
        return 260;
    case Step::result:
        return 300;
    }
    return 460;
}

QString AddAccountViewModel::setupNote() const
{
    return m_selectedProvider ? m_selectedProvider->setupNote.value_or(QString()) : QString();
}

QString AddAccountViewModel::connectingText() const
{
    return u"Connecting to "_s + (m_selectedProvider ? m_selectedProvider->name : u"server"_s) + u"\u2026"_s;
}

QString AddAccountViewModel::createdProviderLabel() const
{
    return m_createdAccount ? capitalised(toString(m_createdAccount->provider)) : QString();
}

QString AddAccountViewModel::capitalised(const QString &text)
{
    // Each run of letters gets a capital first and small letters after it, and any other character
    // starts a new run: "shared mail2box" becomes "Shared Mail2Box".
    QString result;
    result.reserve(text.size());
    bool afterLetter = false;
    for (const QChar character : text) {
        if (character.isLetter()) {
            result.append(afterLetter ? character.toLower() : character.toUpper());
            afterLetter = true;
        } else {
            result.append(character);
            afterLetter = false;
        }
    }
    return result;
}

QStringList AddAccountViewModel::ownerOptions()
{
    QStringList labels;
    // The labels follow allCases, the order ownerIndex and setOwnerIndex count in, so a label's
    // position is its index. The tiers work the same way.
    for (const AccountOwner owner : allCases<AccountOwner>())
        labels.append(capitalised(toString(owner)));
    return labels;
}

QStringList AddAccountViewModel::tierOptions()
{
    QStringList labels;
    for (const AccountTier tier : allCases<AccountTier>())
        labels.append(capitalised(toString(tier)));
    return labels;
}

// --- Fields ----------------------------------------------------------------------------

namespace {

// Tells whether the text changed. The setters signal only then, so a text field that writes back
// the value it was just given does not start another round of updates.
bool assign(QString &field, const QString &text)
{
    if (field == text)
        return false;
    field = text;
    return true;
}

template<typename E>
int caseIndex(E value)
{
    const auto cases = allCases<E>();
    for (std::size_t index = 0; index < cases.size(); ++index) {
        if (cases[index] == value)
            return int(index);
    }
    // A value that is not among the cases falls back to the first entry.
    return 0;
}

} // namespace

void AddAccountViewModel::setEmail(const QString &text)
{
    if (assign(m_email, text))
        Q_EMIT fieldsChanged();
}

void AddAccountViewModel::setPassword(const QString &text)
{
    if (assign(m_password, text))
        Q_EMIT fieldsChanged();
}

void AddAccountViewModel::setDisplayName(const QString &text)
{
    if (assign(m_displayName, text))
        Q_EMIT fieldsChanged();
}

QString AddAccountViewModel::certificateAdvice() const
{
    // The advice hangs on the wording of the error: if the sentence for an untrusted certificate
    // loses this fragment, the advice silently disappears.
    if (!m_errorMessage || !m_errorMessage->contains(QLatin1String(" is not trusted (")))
        return {};
    // An unreadable port falls back to the default just as in imapCredentials, so the command
    // names the port the attempt used.
    return certificateTrustAdvice(m_imapHost, readPort(m_imapPort).value_or(defaultIMAPPort));
}

QString AddAccountViewModel::certificateTrustAdvice(const QString &host, quint16 port, const QString &root)
{
    // The distributions keep their anchors in different places, each with
    // its own command that rebuilds the store the TLS library reads.
    struct Store {
        const char *folder;
        const char *tool;
        const char *command;
    };
    // The paths have no leading slash so that QDir::filePath resolves them below root; an absolute
    // path would ignore root. The slash is put back for the text shown to the user.
    static constexpr Store stores[] = {
        {"usr/local/share/ca-certificates", "usr/sbin/update-ca-certificates", "sudo update-ca-certificates"},
        {"etc/pki/trust/anchors", "usr/sbin/update-ca-certificates", "sudo update-ca-certificates"},
        {"etc/pki/ca-trust/source/anchors", "usr/bin/update-ca-trust", "sudo update-ca-trust"},
        {"etc/ca-certificates/trust-source/anchors", "usr/bin/update-ca-trust", "sudo update-ca-trust"},
    };
    const QDir base(root);
    // Passing both values to one arg call fills the markers in a single pass, so a "%2" inside the
    // typed host is not taken for a marker. The longer texts below rely on the same when they
    // insert this command.
    const QString fetch = u"openssl s_client -connect %1:%2 -showcerts </dev/null | openssl x509 > server.crt"_s.arg(
        host.isEmpty() ? u"HOST"_s : host, QString::number(port));
    const QString compare = u"first check that the fingerprint above matches the one your server's administrator "
                            u"gives you."_s;
    // The first entry with both its folder and its executable tool wins. Both are needed: the
    // first two entries share a tool and differ only in the folder.
    for (const Store &store : stores) {
        if (!QFileInfo(base.filePath(QLatin1String(store.folder))).isDir() ||
            !QFileInfo(base.filePath(QLatin1String(store.tool))).isExecutable())
            continue;
        const QString folder = u'/' + QLatin1String(store.folder);
        return u"To trust this server on this system: %1 Then add its certificate (or the authority that issued "
               u"it) to %2 and take it in:\n%3\nsudo cp server.crt %2/\n%4\nThen try again."_s.arg(
                   compare, folder, fetch, QLatin1String(store.command));
    }
    // With no known store found, the user still gets the fetch command, but no folder or rebuild
    // command that might not exist here.
    return u"To trust this server on this system: %1 Then add its certificate (or the authority that issued it) to "
           u"the system's trusted certificates; it can be fetched with\n%2\nThen try again."_s.arg(compare, fetch);
}

void AddAccountViewModel::setUserName(const QString &text)
{
    if (assign(m_userName, text))
        Q_EMIT fieldsChanged();
}

void AddAccountViewModel::setImapHost(const QString &text)
{
    if (assign(m_imapHost, text))
        Q_EMIT fieldsChanged();
}

void AddAccountViewModel::setImapPort(const QString &text)
{
    if (assign(m_imapPort, text))
        Q_EMIT fieldsChanged();
}

void AddAccountViewModel::setSmtpHost(const QString &text)
{
    if (assign(m_smtpHost, text))
        Q_EMIT fieldsChanged();
}

void AddAccountViewModel::setSmtpPort(const QString &text)
{
    if (assign(m_smtpPort, text))
        Q_EMIT fieldsChanged();
}

int AddAccountViewModel::ownerIndex() const
{
    return caseIndex(m_owner);
}

void AddAccountViewModel::setOwnerIndex(int index)
{
    const auto cases = allCases<AccountOwner>();
    // Negative indexes are ruled out before the cast to an unsigned type. Picking the current
    // owner again changes nothing and sends no signal.
    if (index < 0 || std::size_t(index) >= cases.size() || cases[std::size_t(index)] == m_owner)
        return;
    m_owner = cases[std::size_t(index)];
    Q_EMIT fieldsChanged();
}

int AddAccountViewModel::imapSecurityIndex() const
{
    // Going through imapCredentials shows the effective security: the user's pick, or else what
    // the typed port suggests. That field is always filled there, so the TLS fallback only unwraps
    // the optional.
    return caseIndex(imapCredentials().imapSecurity.value_or(ConnectionSecurity::tls));
}

void AddAccountViewModel::setImapSecurityIndex(int index)
{
    if (choose(m_imapSecurity, index))
        Q_EMIT fieldsChanged();
}

int AddAccountViewModel::smtpSecurityIndex() const
{
    return caseIndex(imapCredentials().smtpSecurity.value_or(ConnectionSecurity::tls));
}

void AddAccountViewModel::setSmtpSecurityIndex(int index)
{
    if (choose(m_smtpSecurity, index))
        Q_EMIT fieldsChanged();
}

bool AddAccountViewModel::choose(std::optional<ConnectionSecurity> &choice, int index)
{
    // A pick of the security the port already suggests is a choice all the
    // same: it must outlast a port typed afterwards.
    const std::optional<ConnectionSecurity> picked = connectionsecurity::atIndex(index);
    // An empty choice never equals a pick, so the first pick is stored even when it matches the
    // port's suggestion. An index without a security leaves the choice alone.
    if (!picked || choice == picked)
        return false;
    choice = picked;
    return true;
}

QStringList AddAccountViewModel::securityOptions()
{
    return connectionsecurity::displayNames();
}

int AddAccountViewModel::tierIndex() const
{
    return caseIndex(m_tier);
}

void AddAccountViewModel::setTierIndex(int index)
{
    const auto cases = allCases<AccountTier>();
    if (index < 0 || std::size_t(index) >= cases.size() || cases[std::size_t(index)] == m_tier)
        return;
    m_tier = cases[std::size_t(index)];
    Q_EMIT fieldsChanged();
}

bool AddAccountViewModel::connectEnabled() const
{
    // Only these three fields are required. An empty SMTP host does not block connecting, and
    // neither does an unreadable port, which imapCredentials replaces with the default.
    return !m_email.isEmpty() && !m_password.isEmpty() && !m_imapHost.isEmpty();
}

void AddAccountViewModel::setStep(Step step)
{
    // Setting the current step again sends no signal at all, which is why the outcome methods
    // below emit stateChanged themselves before calling this.
    if (step == m_step)
        return;
    m_step = step;
    Q_EMIT stepChanged();
    Q_EMIT stateChanged();
}

void AddAccountViewModel::setErrorMessage(std::optional<QString> message)
{
    if (message == m_errorMessage)
        return;
    m_errorMessage = std::move(message);
    Q_EMIT stateChanged();
}

void AddAccountViewModel::setWorking(bool working)
{
    if (working == m_isWorking)
        return;
    m_isWorking = working;
    Q_EMIT stateChanged();
}

void AddAccountViewModel::fillServers(const WellKnownProvider &provider)
{
    // The fields are written directly and announced once, so listeners never see one provider's
    // host beside another's port.
    m_imapHost = provider.imapHost;
    m_imapPort = QString::number(provider.imapPort);
    m_smtpHost = provider.smtpHost;
    m_smtpPort = QString::number(provider.smtpPort);
    // Earlier security picks belonged to the old servers; clearing them lets the new ports decide
    // again.
    m_imapSecurity.reset();
    m_smtpSecurity.reset();
    Q_EMIT fieldsChanged();
}

// --- The provider choice and the form --------------------------------------------------

void AddAccountViewModel::selectProvider(const QString &id)
{
    for (const ProviderRowModel::Row &row : m_rows->rows()) {
        // Only a preset row can match, and the first match settles the call. An id without a row
        // or without a catalogue entry does nothing.
        if (row.kind != ProviderRowModel::Kind::preset || row.providerID != id)
            continue;
        // A row without its client cannot be chosen.
        if (!row.configured)
            return;
        if (const std::optional<WellKnownProvider> entry = WellKnownProvider::providerForID(id))
            selectProvider(*entry);
        return;
    }
}

void AddAccountViewModel::selectProvider(const WellKnownProvider &provider)
{
    m_selectedProvider = provider;
    Q_EMIT stateChanged();
    // Providers with a browser sign-in skip the form and go straight to connecting; the others get
    // the form with their servers filled in.
    if (!ProviderRowModel::signsInThroughBrowser(provider.id)) {
        fillServers(provider);
        setStep(Step::credentials);
        return;
    }
    startOAuthFlow(provider);
}

void AddAccountViewModel::startOAuthFlow(const WellKnownProvider &provider)
{
    // While an attempt or an import is running, a second choice must not start another sign-in
    // beside it.
    if (m_isWorking)
        return;
    setErrorMessage(std::nullopt);
    setWorking(true);
    // Remembered for tryAgain, which returns a failed browser sign-in to the provider list instead
    // of the form.
    m_attemptFromForm = false;
    setStep(Step::connecting);
    startFlow(true, provider);
}

void AddAccountViewModel::chooseOtherIMAPServer()
{
    // Without a selected provider the subtitle and the connecting text use their general wording.
    // Address, password and names already typed are kept; only the server fields start afresh.
    m_selectedProvider.reset();
    m_imapHost.clear();
    m_imapPort = u"993"_s;
    m_smtpHost.clear();
    m_smtpPort = u"587"_s;
    m_imapSecurity.reset();
    m_smtpSecurity.reset();
    Q_EMIT fieldsChanged();
    Q_EMIT stateChanged();
    setStep(Step::credentials);
}

void AddAccountViewModel::autofillServerSettings()
{
    const QString domain = m_email.section(u'@', -1);
    if (domain.isEmpty())
        return;
    const std::optional<WellKnownProvider> entry = WellKnownProvider::providerForDomain(domain);
    if (!entry)
        return;
    // A host the user typed is never overwritten; one the last choice
    // filled in may be.
    if (!m_imapHost.isEmpty() && !(m_selectedProvider && m_imapHost == m_selectedProvider->imapHost))
        return;
    // Replaced only after the check above, which needs the previous provider to recognise a host
    // that was filled in automatically.
    m_selectedProvider = entry;
    fillServers(*entry);
    Q_EMIT stateChanged();
}

void AddAccountViewModel::back()
{
    setErrorMessage(std::nullopt);
    // Leaving the form also ends the admin consent fallback, so the next provider does not inherit
    // it. The typed fields stay.
    if (m_isAdminConsentFallback) {
        m_isAdminConsentFallback = false;
        Q_EMIT stateChanged();
    }
    setStep(Step::chooseProvider);
}

void AddAccountViewModel::connectAccount()
{
    // Checked here as well, so a call that does not come from an enabled button cannot start an
    // attempt with a required field empty.
    if (!connectEnabled())
        return;
    setErrorMessage(std::nullopt);
    setWorking(true);
    m_attemptFromForm = true;
    // The step changes before the flow starts: if the task ended at once, a later change to
    // connecting would cover its result.
    setStep(Step::connecting);
    startFlow(false, std::nullopt);
}

void AddAccountViewModel::tryAgain()
{
    setErrorMessage(std::nullopt);
    // A failed form goes back to the form as it was typed, so that one
    // mistyped field is all the user mends; a failed sign-in in the browser
    // has no form and goes back to the providers.
    setStep(m_attemptFromForm ? Step::credentials : Step::chooseProvider);
}

// --- Outcomes --------------------------------------------------------------------------

void AddAccountViewModel::finishWithError(const QString &message)
{
    // Message and busy flag are set before the step changes, so the result step never appears
    // without its error text.
    m_errorMessage = message;
    m_isWorking = false;
    Q_EMIT stateChanged();
    setStep(Step::result);
}

void AddAccountViewModel::finishWithAccount(const Account &account)
{
    // The busy flag stays set on purpose; runFlow clears it once the reload and sync callbacks
    // have finished.
    m_createdAccount = account;
    Q_EMIT stateChanged();
    setStep(Step::result);
}

void AddAccountViewModel::enterAdminConsentFallback()
{
    // Reached when Microsoft sign-in needs an administrator's approval. Instead of the result
    // step, the user gets the form with Outlook's servers filled in and no error. Connecting from
    // there runs the password flow, and back() ends the fallback.
    m_isAdminConsentFallback = true;
    m_selectedProvider = WellKnownProvider::outlookMicrosoft();
    fillServers(*m_selectedProvider);
    m_errorMessage.reset();
    m_isWorking = false;
    Q_EMIT stateChanged();
    setStep(Step::credentials);
}

// --- Ports and credentials -------------------------------------------------------------

std::optional<quint16> AddAccountViewModel::readPort(const QString &text)
{
    // Reads one optional sign followed by digits only. "+993" and "0993" give 993, and "-0" gives
    // 0; "", "+", "-5", " 993" and "65536" give nothing. Zero counts as a readable port, so
    // callers' defaults do not replace it.
    QStringView digits(text);
    bool negative = false;
    if (!digits.isEmpty() && (digits.front() == u'+' || digits.front() == u'-')) {
        negative = digits.front() == u'-';
        digits = digits.mid(1);
    }
    if (digits.isEmpty())
        return std::nullopt;
    quint32 value = 0;
    for (const QChar character : digits) {
        // Compared with the ASCII range because QChar::isDigit also accepts digits of other
        // scripts, for which the subtraction below would give wrong values.
        if (character < u'0' || character > u'9')
            return std::nullopt;
        value = value * 10 + quint32(character.unicode() - u'0');
        // Checking after every digit keeps the sum small: at most 65535 * 10 + 9 = 655359 before
        // the next test, so even a very long text cannot overflow 32 bits.
        if (value > 65535)
            return std::nullopt;
    }
    if (negative && value != 0)
        return std::nullopt;
    return quint16(value);
}

IMAPCredentials AddAccountViewModel::imapCredentials() const
{
    // The ports are read first because they also decide the security wherever the user picked
    // none. A text such as "99x" counts as the default port, and the security then follows that
    // default, not the typed text.
    const quint16 imapPort = readPort(m_imapPort).value_or(defaultIMAPPort);
    const quint16 smtpPort = readPort(m_smtpPort).value_or(defaultSMTPPort);
    return IMAPCredentials{.email = m_email,
                           .password = m_password,
                           .displayName = m_displayName,
                           .imapHost = m_imapHost,
                           .imapPort = imapPort,
                           .smtpHost = m_smtpHost,
                           .smtpPort = smtpPort,
                           .imapSecurity = m_imapSecurity.value_or(connectionsecurity::forIMAPPort(imapPort)),
                           .smtpSecurity = m_smtpSecurity.value_or(connectionsecurity::forSMTPPort(smtpPort)),
                           .owner = m_owner,
                           .tier = m_tier,
                           .userName = m_userName};
}

// --- The administrator's consent -------------------------------------------------------

std::optional<QUrl> AddAccountViewModel::adminConsentURL() const
{
    // Without a configured tenant, the link uses the common one.
    const QString tenant =
        m_providerCreds.graphTenantID.isEmpty() ? GraphOAuthConfig::commonTenant() : m_providerCreds.graphTenantID;
    return GraphOAuthConfig::adminConsentURL(m_providerCreds.graphClientID, tenant);
}

void AddAccountViewModel::openAdminConsentPage()
{
    const std::optional<QUrl> link = adminConsentURL();
    if (!link) {
        // This leaves the step alone, so the message appears on the form the user is looking at.
        setErrorMessage(u"Failed to construct the Microsoft admin consent URL."_s);
        return;
    }
    LinkHandler::openSafe(*link);
}

void AddAccountViewModel::copyAdminConsentLink()
{
    const std::optional<QUrl> link = adminConsentURL();
    if (!link) {
        setErrorMessage(u"Failed to construct the Microsoft admin consent URL."_s);
        return;
    }
    if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        // The fully encoded form keeps spaces and special characters percent-encoded, so the link
        // stays in one piece when pasted into a message.
        clipboard->setText(u"Please approve "_s + AppConstants::appName() + u" for our organization:\n"_s +
                           link->toString(QUrl::FullyEncoded));
    }
}

} // namespace orvane
