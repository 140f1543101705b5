#include "OrvaneUI/Compose/ComposeSession.h"

namespace orvane::ui {

ComposeSession::ComposeSession(AppState &appState, ComposeServices services, QObject *owner)
    : QObject(owner), m_viewModel(new ComposeViewModel(appState, std::move(services), this))
{
    connect(m_viewModel, &ComposeViewModel::dismissRequested, this, &ComposeSession::closeWindow);
    connect(m_viewModel, &ComposeViewModel::idle, this, [this] {
        if (m_finished)
            return;
        m_finished = true;
        emit finished();
        deleteLater();
    });
}

ComposeSession *ComposeSession::open(AppState &appState, QObject *owner)
{
    return new ComposeSession(appState, ComposeServices::standard(), owner);
}

void ComposeSession::windowShown()
{
    m_viewModel->appeared();
}

void ComposeSession::windowClosed()
{
    m_viewModel->windowClosed();
}

} // namespace orvane::ui
