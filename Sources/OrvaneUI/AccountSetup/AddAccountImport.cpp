// The add-account sheet's import: the accounts of the Thunderbird profile
// on this computer, and one of them added as an account row. The row holds
// no password and no message; the first sync and the account's settings do
// the rest.
#include "OrvaneUI/AccountSetup/AddAccountViewModel.h"
#include "OrvaneUI/AccountSetup/ImportableAccountModel.h"

#include "OrvaneCore/Async/Async.h"
#include "OrvaneCore/Foundation/OrvaneError.h"
#include "OrvaneCore/Logging/Log.h"
#include "OrvaneDomain/Import/ThunderbirdImporter.h"
#include "OrvaneDomain/Repository/MessageRepository.h"

#include <QDir>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace orvane {

// The string is the same as in AddAccountFlows.cpp, so a logging rule for "AddAccountSheet"
// governs the connect flows and the import alike.
ORVANE_LOG_CATEGORY(lcAddAccountImport, "AddAccountSheet")

void AddAccountViewModel::setShowingAppleMailAccounts(bool showing)
{
    if (showing == m_showingAppleMailAccounts)
        return;
    m_showingAppleMailAccounts = showing;
    Q_EMIT stateChanged();
}

void AddAccountViewModel::startAppleMailDiscovery()
{
    setErrorMessage(std::nullopt);
    setWorking(true);
    // The task gets a weak pointer made from this and its own copy of the folder, so it may
    // outlive the sheet.
    orvane::detach(runDiscovery(this, m_services.homeFolder.isEmpty() ? QDir::homePath() : m_services.homeFolder),
                   u"discover Thunderbird accounts"_s);
}

void AddAccountViewModel::importAppleMailAccount(int row)
{
    // A row outside the list, such as -1, is ignored.
    if (row >= 0 && row < m_appleMailAccounts.size())
        importAppleMailAccount(m_appleMailAccounts.at(row));
}

void AddAccountViewModel::importAppleMailAccount(const ImportableAccount &entry)
{
    setWorking(true);
    setErrorMessage(std::nullopt);
    // runImport takes its arguments by value. The entry may refer to an element of
    // m_appleMailAccounts, which a later discovery replaces, so the suspended task needs its own
    // copy.
    orvane::detach(runImport(this, m_views, m_onAccountAdded, entry), u"import account"_s);
}

void AddAccountViewModel::finishDiscovery(const QList<ImportableAccount> &accounts)
{
    // The members are set directly and announced once, so no listener sees the new list while the
    // sheet still counts as busy. An empty list opens the account view as well.
    m_appleMailAccounts = accounts;
    m_importable->setAccounts(accounts);
    m_showingAppleMailAccounts = true;
    m_isWorking = false;
    Q_EMIT stateChanged();
}

void AddAccountViewModel::finishImport(const Account &account, const QString &summary)
{
    // The sheet stays busy here: runImport clears m_isWorking only after the reload and the first
    // sync.
    m_createdAccount = account;
    m_importSummary = summary;
    m_showingAppleMailAccounts = false;
    Q_EMIT stateChanged();
    setStep(Step::result);
}

// Unlike finishWithError, this keeps the current step, so the message appears where the user
// started the discovery or the import.
void AddAccountViewModel::failQuietly(const QString &message)
{
    m_errorMessage = message;
    m_isWorking = false;
    Q_EMIT stateChanged();
}

orvane::Task<> AddAccountViewModel::runDiscovery(QPointer<AddAccountViewModel> view, QString homeFolder)
{
    const ThunderbirdImporter importer(homeFolder);
    QList<ImportableAccount> accounts;
    std::optional<QString> failure;
    // Set only for the importer's own errors: the log then gets their description and the sheet
    // this friendlier sentence. Other errors show the same text in both places.
    std::optional<QString> shown;
    try {
        accounts = co_await importer.discover();
    } catch (const ThunderbirdImporter::ThunderbirdImporterError &error) {
        failure = error.description();
        shown = u"No Thunderbird accounts found on this computer. If you use Thunderbird, make sure it has at "
                u"least one mail account, then try again."_s;
    } catch (...) {
        failure = errorDescription(std::current_exception());
    }
    if (failure) {
        qCCritical(lcAddAccountImport).noquote() << u"Thunderbird discovery failed: %1"_s.arg(*failure);
        if (view)
            view->failQuietly(shown.value_or(*failure));
        co_return;
    }
    if (view)
        view->finishDiscovery(accounts);
}

orvane::Task<> AddAccountViewModel::runImport(QPointer<AddAccountViewModel> view, ViewServices views,
                                              AccountAdded onAccountAdded, ImportableAccount entry)
{
    std::optional<Account> account;
    std::optional<QString> failure;
    try {
        // Throwing here sends a missing repository down the same path as a failed read or insert:
        // logged, shown, and nothing added.
        if (!views.repository)
            throw std::runtime_error("No account store is available.");
        AccountStore &store = views.repository->accounts();
        const QList<Account> existing = co_await store.fetchAccounts();
        // The count is taken before the insert, so with two stored accounts makeAccount receives
        // 2.
        account = entry.makeAccount(existing.size());
        co_await store.insertAccount(*account);
    } catch (...) {
        failure = errorDescription(std::current_exception());
    }
    if (failure) {
        qCCritical(lcAddAccountImport).noquote() << u"Thunderbird import failed: %1"_s.arg(privateValue(*failure));
        if (view)
            view->failQuietly(*failure);
        co_return;
    }

    const QString summary = u"Discovered "_s + QString::number(entry.messageCount) + u" local messages at "_s +
                            entry.mailboxPath + u". Deep mbox parsing is deferred."_s;
    // The weak pointer is tested again after the awaits, since the sheet may close during any of
    // them. The callback, reload and sync run even without it, because the account is already
    // stored.
    if (view)
        view->finishImport(*account, summary);
    if (onAccountAdded)
        onAccountAdded(*account);
    if (views.reloadAccounts)
        co_await views.reloadAccounts();
    if (views.syncAccount)
        co_await views.syncAccount(*account);
    if (view)
        view->setWorking(false);
}

} // namespace orvane
