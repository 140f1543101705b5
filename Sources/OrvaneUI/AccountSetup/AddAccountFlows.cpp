// The add-account sheet's two connect flows: the browser sign-in of Google
// or Microsoft, and the password account typed into the form. Each first
// waits for the program's start-up, then asks one new coordinator once.
#include "OrvaneUI/AccountSetup/AddAccountViewModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneDomain/AccountSetup/AccountSetupCoordinator.h"
#include "OrvaneDomain/Accounts/AccountManager.h"
#include "OrvaneDomain/App/StatusBoard.h"
#include "OrvaneNetwork/Pool/ConnectionPool.h"
#include "OrvaneNetwork/Timing/ContinuousClock.h"

using namespace Qt::StringLiterals;

namespace orvane {

ORVANE_LOG_CATEGORY(lcAddAccountSheet, "AddAccountSheet")

// What one attempt needs, owned by its task: the sheet is held weakly, so a
// closed sheet is simply no longer written to.
struct AddAccountViewModel::Flow {
    QPointer<AddAccountViewModel> view;
    ViewServices views;
    AccountAdded onAccountAdded;
    std::shared_ptr<net::ContinuousClock> clock;
    CoordinatorFactory coordinator;
    // The browser sign-in's catalogue entry; none for the password flow.
    std::optional<WellKnownProvider> provider;
    IMAPCredentials credentials;
    AccountOwner owner = AccountOwner::personal;
    AccountTier tier = AccountTier::primary;
};

void AddAccountViewModel::startFlow(bool oauth, std::optional<WellKnownProvider> provider)
{
    auto flow = std::make_shared<Flow>();
    flow->view = this;
    flow->views = m_views;
    flow->onAccountAdded = m_onAccountAdded;
    flow->clock = m_services.clock ? m_services.clock : net::ContinuousClock::system();
    flow->coordinator = m_services.coordinator;
    if (oauth)
        flow->provider = std::move(provider);
    // The form cannot change while the sheet shows the connecting step, so
    // what it holds now is what it holds once start-up has finished.
    flow->credentials = imapCredentials();
    flow->owner = m_owner;
    flow->tier = m_tier;
    orvane::detach(runFlow(std::move(flow)), u"add account"_s);
}

namespace {

// Ends the attempt with a failure sentence on the sheet, if it is still there.
void fail(const QPointer<AddAccountViewModel> &view, const QString &message)
{
    if (view)
        view->finishWithError(message);
}

} // namespace

orvane::Task<> AddAccountViewModel::runFlow(std::shared_ptr<Flow> flow)
{
    const QPointer<StatusBoard> &status = flow->views.statusBoard;
    if (!status)
        co_return;

    // The coordinator needs the started account manager: wait for the
    // start-up, checking at once and after each pause.
    int waits = 0;
    while (!status->isBootstrapComplete()) {
        try {
            co_await flow->clock->sleep(startupPollInterval);
        } catch (const CancellationError &) {
            // A pause cut short counts as a pause.
        }
        ++waits;
        if (!status)
            co_return;
        if (status->isBootstrapComplete())
            break;
        if (waits >= startupPollLimit) {
            fail(flow->view, u"App startup timed out \u2014 please quit and relaunch."_s);
            co_return;
        }
    }
    if (const std::optional<QString> &error = status->bootstrapError()) {
        fail(flow->view, u"App startup failed \u2014 please quit and relaunch. ("_s + *error + u")"_s);
        co_return;
    }

    AccountManager *manager = flow->views.accountManager;
    if (!manager)
        co_return;
    std::unique_ptr<AccountSetupCoordinator> coordinator =
        flow->coordinator ? flow->coordinator(*manager)
                          : std::make_unique<AccountSetupCoordinator>(*manager, manager->connectionPool(),
                                                                      ProviderCredentials::load());
    const bool oauth = flow->provider.has_value();
    std::optional<Account> account;
    std::optional<QString> failure;
    try {
        if (!oauth) {
            account = co_await coordinator->addIMAPAccount(flow->credentials);
        } else if (flow->provider->id == u"gmail"_s) {
            account = co_await coordinator->addGmailAccount(flow->owner, flow->tier);
        } else if (flow->provider->id == u"outlook"_s) {
            qCInfo(lcAddAccountSheet) << "Microsoft branch entered \u2014 using Graph API path";
            account = co_await coordinator->addMicrosoftGraphAccount(flow->owner, flow->tier);
        } else {
            throw AccountSetupError::providerNotSupported(EmailProvider::imap);
        }
    } catch (const CancellationError &) {
        if (oauth) {
            qCCritical(lcAddAccountSheet) << "Account setup cancelled by the user";
            fail(flow->view, u"Setup was cancelled."_s);
            co_return;
        }
        failure = errorDescription(std::current_exception());
    } catch (const AccountSetupError &error) {
        if (oauth && error.isAdminConsentRequired()) {
            qCInfo(lcAddAccountSheet) << "Admin consent required \u2014 offering IMAP/SMTP fallback";
            if (flow->view)
                flow->view->enterAdminConsentFallback();
            co_return;
        }
        failure = error.description();
    } catch (...) {
        failure = errorDescription(std::current_exception());
    }

    if (failure) {
        qCCritical(lcAddAccountSheet).noquote()
            << (oauth ? u"OAuth flow failed: %1"_s : u"IMAP setup failed: %1"_s).arg(*failure);
        flow->views.showTransientError(*failure);
        if (flow->view)
            flow->view->m_postedFailure = failure;
        fail(flow->view, *failure);
        co_return;
    }

    // A failure this sheet put on the window (an untrusted certificate,
    // say) is no longer so once the account is added: it goes, unless
    // another notice has taken its place.
    if (flow->view) {
        if (const std::optional<QString> posted = std::exchange(flow->view->m_postedFailure, std::nullopt);
            posted && status && status->transientError() == posted)
            status->setTransientError(std::nullopt);
    }

    // Shown first, then told, then the state catches up; the sheet stays
    // busy until it has.
    if (flow->view)
        flow->view->finishWithAccount(*account);
    if (flow->onAccountAdded)
        flow->onAccountAdded(*account);
    if (flow->views.reloadAccounts)
        co_await flow->views.reloadAccounts();
    if (flow->views.syncAccount)
        co_await flow->views.syncAccount(*account);
    if (flow->view)
        flow->view->setWorking(false);
}

} // namespace orvane
