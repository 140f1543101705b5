#pragma once

#include "OrvaneUI/AccountSetup/AddAccountViewModel.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QRect>
#include <QVariantMap>
#include <QPointer>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace orvane::ui {
class ComposeSession;
}

namespace orvane {

class AccessibilityAnnouncer;
class AccountManager;
class AccountRoster;
class AccountsSettingsViewModel;
class DatabaseManager;
class MessageChanges;
class MessageListViewModel;
class OnboardingViewModel;
class OutboxItemModel;
class SidebarModel;
class SidebarViewModel;
class UserDefaults;
class WebAuthSessionModel;

// What the application window shows and the view models behind it, made of
// the views' services: the program's selection, accounts, status board and
// the rest. Until services with a selection arrive (or when none ever do)
// the model keeps empty accounts of its own, so the window shows the
// first-run sheet of a program that knows no account yet. The sheet is
// shown once start-up is done with no account and the user never skipped
// it, and goes away when it asks to close or an account arrives; it comes
// back when the last account goes. All of this waits for the terms to be
// accepted; each time it is offered it starts at its first step. A request
// for a new account (the first-run sheet's buttons, the sidebar's flag,
// Accounts › Add Account…) comes to one place, `showsAddAccount`, which
// shows a fresh add-account sheet; the account it adds is reported to
// whoever asked (the first-run sheet, else the sidebar, which selects it),
// even when the sheet was closed before the account arrived. A request of
// the program for the compose window (New Message, a mailto link, a reply) opens its one window,
// or brings the open one forward. "Create Rule from Message" (the row menu,
// the reading pane) asks the window for the rules editor, with a new rule
// for the message's sender.
class MainWindowModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // The selection's tag: which list the list pane shows.
    Q_PROPERTY(QString selectedTag READ selectedTag NOTIFY selectedTagChanged)
    // The undo offer the toast shows, and its Undo.
    Q_PROPERTY(bool hasUndo READ hasUndo NOTIFY undoChanged)
    Q_PROPERTY(QString undoLabel READ undoLabel NOTIFY undoChanged)
    Q_PROPERTY(QObject *sidebarViewModel READ sidebarViewModelObject NOTIFY viewModelsChanged)
    Q_PROPERTY(QObject *sidebarRows READ sidebarRowsObject NOTIFY viewModelsChanged)
    Q_PROPERTY(QObject *onboarding READ onboardingObject NOTIFY viewModelsChanged)
    // The message list of the program's selection; none for the stand-in,
    // which has no store to list.
    Q_PROPERTY(QObject *messageListViewModel READ messageListObject NOTIFY viewModelsChanged)
    // The outbox list, shown in the list pane while the outbox is selected.
    Q_PROPERTY(QObject *outboxModel READ outboxModelObject NOTIFY viewModelsChanged)
    Q_PROPERTY(bool showsOutbox READ showsOutbox NOTIFY showsOutboxChanged)
    Q_PROPERTY(bool showsOnboarding READ showsOnboarding NOTIFY showsOnboardingChanged)
    // The current terms were accepted: read once, when the model is handed
    // its services; until then the window shows only the consent view.
    Q_PROPERTY(bool eulaAccepted READ eulaAccepted NOTIFY eulaAcceptedChanged)
    Q_PROPERTY(double minimumWidth READ minimumWidth CONSTANT)
    // The message of the open compose window; null while none is open.
    Q_PROPERTY(QObject *composeSession READ composeSessionObject NOTIFY composeSessionChanged)
    // A new account was asked for and the answer is on screen.
    Q_PROPERTY(bool showsAddAccount READ showsAddAccount NOTIFY showsAddAccountChanged)
    // The add-account sheet's model while it shows; null otherwise.
    Q_PROPERTY(QObject *addAccount READ addAccountObject NOTIFY showsAddAccountChanged)
    // The browser sign-in waiting for its redirect, for the waiting dialog.
    Q_PROPERTY(QObject *webAuthSession READ webAuthSessionObject CONSTANT)

public:
    explicit MainWindowModel(QObject *parent = nullptr);
    // Tests give their own settings.
    MainWindowModel(UserDefaults &defaults, QObject *parent = nullptr);
    ~MainWindowModel() override;

    QObject *webAuthSessionObject() const;

    // Takes the engines of its engine's views' services.
    void classBegin() override;
    void componentComplete() override;
    // The views' services, for a model made outside QML: before its views
    // are built, or later, when they are built again from these. Services
    // without a selection leave the model a stand-in of its own.
    void useServices(ViewServices services);
    // No program's services: the views show empty accounts of the model's own.
    bool standsIn() const { return m_ownAccounts != nullptr; }

    QString selectedTag() const;
    bool hasUndo() const;
    QString undoLabel() const;
    // The toast's Undo.
    Q_INVOKABLE void undoLastAction();

    SidebarViewModel *sidebarViewModel() const { return m_sidebar.get(); }
    QObject *sidebarViewModelObject() const;
    QObject *sidebarRowsObject() const;
    OnboardingViewModel *onboarding() const { return m_onboarding.get(); }
    QObject *onboardingObject() const;
    MessageListViewModel *messageList() const { return m_messageList.get(); }
    QObject *messageListObject() const;

    bool showsOnboarding() const { return m_showsOnboarding; }
    QObject *outboxModelObject() const;
    bool showsOutbox() const { return m_showsOutbox; }
    bool eulaAccepted() const { return m_eulaAccepted; }
    // The consent view's accept: records the acceptance unless the view
    // already did, and shows the main content.
    Q_INVOKABLE void acceptTerms();
    double minimumWidth() const;

    bool showsAddAccount() const { return m_showsAddAccount; }
    AddAccountViewModel *addAccount() const { return m_addAccount.data(); }
    QObject *addAccountObject() const;
    // The add-account sheet was closed (Cancel, Done, Escape).
    Q_INVOKABLE void closeAddAccount();
    // What each new sheet is made with; tests give their own clock and
    // coordinator.
    void setAddAccountServices(std::function<AddAccountViewModel::Services()> services)
    {
        m_addAccountServices = std::move(services);
    }

    // --- The compose window.
    // A session for the window asked for with that context.
    using ComposeSessionFactory = std::function<ui::ComposeSession *(std::optional<ComposeContext> context)>;
    // Tests give sessions of their own; by default a session of the views'
    // services, owned by the application object so that its send and its
    // save outlive the window.
    void setComposeSessionFactory(ComposeSessionFactory factory) { m_composeFactory = std::move(factory); }
    ui::ComposeSession *composeSession() const;
    QObject *composeSessionObject() const;
    // The "New Message" action.
    Q_INVOKABLE void newMessage();
    // The compose window closed: its session finishes on its own.
    Q_INVOKABLE void composeWindowClosed();

    // The divider positions the window's split last had, "" if none.
    Q_INVOKABLE QByteArray splitState() const;
    Q_INVOKABLE void saveSplitState(const QByteArray &state);

    // The window's size, and its place where the platform lets a program
    // place its windows, as last kept: { width, height } with x and y when
    // the place was kept and still lies on one of the screens now there.
    // Empty when nothing usable was kept.
    Q_INVOKABLE QVariantMap windowFrame() const;
    Q_INVOKABLE void saveWindowFrame(int x, int y, int width, int height, bool withPosition);
    // A kept frame fitted to the screens' available areas: no larger than
    // the largest of them, and its place dropped unless a strip of its top
    // (where a title bar is grabbed) lies on one.
    static QVariantMap fitWindowFrame(const QVariantMap &kept, const QList<QRect> &screens);

Q_SIGNALS:
    void selectedTagChanged();
    void undoChanged();
    void viewModelsChanged();
    void showsOnboardingChanged();
    void showsOutboxChanged();
    void eulaAcceptedChanged();
    void composeSessionChanged();
    void showsAddAccountChanged();
    // The compose window should show and come to the front.
    void composeWindowRequested();
    // The settings window should show Rules with a new, unsaved rule for
    // mail from that sender.
    void ruleFromSenderRequested(const QString &senderEmail);

private:
    void rebuild();
    // The first-run sheet's rules: when the main content appears, and when
    // start-up ends or the number of accounts changes after that.
    void mainContentAppeared();
    void bootstrapCompleteChanged();
    void accountCountChanged();
    void setShowsOnboarding(bool shows);
    void selectionChanged();
    void setShowsAddAccount(bool shows);
    bool isBootstrapComplete() const;
    bool hasSkippedOnboarding() const;
    void openComposeWindowIfAsked();
    void showComposeWindow(std::optional<ComposeContext> context);
    // The views go, before the parts they watch.
    void dropViews();
    const AccountRoster &accounts() const;

    UserDefaults &m_defaults;
    bool m_complete = false;
    // The stand-in's: no account, and a manager that connects nothing.
    std::unique_ptr<AccountRoster> m_ownAccounts;
    std::shared_ptr<DatabaseManager> m_ownDatabase;
    std::shared_ptr<MessageChanges> m_ownChanges;
    std::shared_ptr<AccountManager> m_ownManager;
    std::unique_ptr<AccessibilityAnnouncer> m_announcer;
    // Declared after the parts they watch, so they go first.
    std::unique_ptr<SidebarViewModel> m_sidebar;
    std::unique_ptr<SidebarModel> m_rows;
    std::unique_ptr<OnboardingViewModel> m_onboarding;
    std::unique_ptr<MessageListViewModel> m_messageList;
    std::unique_ptr<OutboxItemModel> m_outbox;
    bool m_showsOutbox = false;
    bool m_showsOnboarding = false;
    bool m_eulaAccepted = false;
    bool m_showsAddAccount = false;
    QPointer<AddAccountViewModel> m_addAccount;
    // The accounts settings tab, when it asked for the showing sheet.
    QPointer<AccountsSettingsViewModel> m_addAccountFromSettings;
    std::function<AddAccountViewModel::Services()> m_addAccountServices;
    // The values the rules last saw, so that they act on changes only.
    bool m_bootstrapComplete = false;
    qsizetype m_accountCount = 0;
    ComposeSessionFactory m_composeFactory;
    // The program's parts and engines the views use; none for a model made
    // outside QML until it is handed some.
    ViewServices m_engines;
    // The parts of the services the views were built from, followed until
    // the next build.
    QList<QMetaObject::Connection> m_partConnections;
    QPointer<ui::ComposeSession> m_composeSession;
    WebAuthSessionModel *m_webAuthSession = nullptr;
};

} // namespace orvane
