#include "OrvaneUI/PersonalData/AccessPromptModel.h"

#include <QGuiApplication>
#include <QQmlEngine>

namespace orvane::ui {

AccessPromptModel *AccessPromptModel::instance()
{
    static AccessPromptModel *model = new AccessPromptModel;
    return model;
}

AccessPromptModel::AccessPromptModel()
{
    m_lastFocused = QGuiApplication::focusWindow();
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow *window) {
        if (window)
            m_lastFocused = window;
    });
}

AccessPromptModel *AccessPromptModel::create(QQmlEngine *, QJSEngine *)
{
    AccessPromptModel *model = instance();
    QJSEngine::setObjectOwnership(model, QJSEngine::CppOwnership);
    return model;
}

void AccessPromptModel::install()
{
    // The gate keeps its prompt for the program's life; the instance is never
    // deleted, so the pointer it is handed owns nothing.
    PersonalDataAccess::installPrompt(std::shared_ptr<AccessPrompt>(instance(), [](AccessPrompt *) {}));
}

QString AccessPromptModel::titleFor(PersonalDataStore store)
{
    switch (store) {
    case PersonalDataStore::contacts:
        return tr("Allow Orvane to use your contacts?");
    case PersonalDataStore::calendars:
        return tr("Allow Orvane to use your calendars?");
    case PersonalDataStore::reminders:
        return tr("Allow Orvane to use your reminders?");
    }
    return {};
}

void AccessPromptModel::addHost(QWindow *window)
{
    if (!window || m_hosts.contains(window))
        return;
    m_hosts.append(window);
    // Closed with the question open, the window would leave it unanswerable
    // (and every later question refused): it moves to the main window.
    connect(window, &QWindow::visibleChanged, this, [this, window](bool visible) {
        if (!visible && m_pending && m_hostWindow == window)
            showInMainWindow();
    });
}

QWindow *AccessPromptModel::workingHost() const
{
    QWindow *working = QGuiApplication::focusWindow();
    if (!working)
        working = m_lastFocused;
    // A window opened over a host (a file dialog) counts as its host.
    for (QWindow *window = working; window; window = window->transientParent()) {
        if (m_hosts.contains(window) && window->isVisible())
            return window;
    }
    return nullptr;
}

void AccessPromptModel::showInMainWindow()
{
    m_hostWindow = nullptr;
    emit questionChanged();
}

orvane::Task<bool> AccessPromptModel::ask(PersonalDataStore store)
{
    if (m_pending)
        throw AccessPromptError(tr("Another access question is open."));
    AsyncResult<bool> result;
    m_pending = result;
    m_hostWindow = workingHost();
    m_title = titleFor(store);
    m_message = store == PersonalDataStore::contacts
                    ? tr("Orvane suggests recipients from your address book, shows your contacts' pictures and "
                         "adds the people who write to you. You can change this later in the settings.")
                    : tr("You can change this later in the settings.");
    emit questionChanged();
    co_return co_await result;
}

void AccessPromptModel::answer(bool allowed)
{
    if (!m_pending)
        return;
    const AsyncResult<bool> result = *m_pending;
    m_pending.reset();
    m_hostWindow = nullptr;
    emit questionChanged();
    result.setValue(allowed);
}

} // namespace orvane::ui
