/*
 * Picks the one failure sentence to show and passes on the change signals of the status board and
 * the undo offer as its own. The texts are read from those services on each call; only the
 * dismissal of the bootstrap error is remembered here.
 */
#include "OrvaneUI/MainWindow/TransientErrorModel.h"

#include "OrvaneDomain/App/StatusBoard.h"
#include "OrvaneDomain/App/UndoOffer.h"

namespace orvane {

TransientErrorModel::TransientErrorModel(QObject *parent) : QObject(parent) {}

void TransientErrorModel::useServices(const ViewServices &services)
{
    // The old connections go first, or a repeated call with the same services would emit each
    // change twice.
    if (m_statusBoard)
        disconnect(m_statusBoard, nullptr, this, nullptr);
    if (m_undoOffer)
        disconnect(m_undoOffer, nullptr, this, nullptr);
    m_statusBoard = services.statusBoard;
    m_undoOffer = services.undoOffer;
    if (m_statusBoard) {
        connect(m_statusBoard, &StatusBoard::transientErrorChanged, this, &TransientErrorModel::messageChanged);
        connect(m_statusBoard, &StatusBoard::bootstrapErrorChanged, this, [this] {
            // A changed bootstrap error is shown even if an earlier one was dismissed.
            m_bootstrapErrorDismissed = false;
            Q_EMIT messageChanged();
        });
    }
    if (m_undoOffer)
        connect(m_undoOffer, &UndoOffer::actionChanged, this, &TransientErrorModel::undoShownChanged);
    // The new services may already hold an error or an offer, so both properties are announced
    // without waiting for a change.
    Q_EMIT messageChanged();
    Q_EMIT undoShownChanged();
}

bool TransientErrorModel::showsBootstrapError() const
{
    return m_statusBoard && m_statusBoard->bootstrapError() && !m_bootstrapErrorDismissed;
}

QString TransientErrorModel::message() const
{
    if (!m_statusBoard)
        return {};
    // A start-up that failed says why at once, and the failures that follow
    // from it (every read of a store that never opened) do not hide it.
    if (showsBootstrapError())
        return *m_statusBoard->bootstrapError();
    return m_statusBoard->transientError().value_or(QString());
}

bool TransientErrorModel::undoShown() const
{
    return m_undoOffer && m_undoOffer->action().has_value();
}

void TransientErrorModel::dismiss()
{
    if (!m_statusBoard)
        return;
    if (showsBootstrapError()) {
        // Set before the signal, so that a handler reading message() no longer gets the bootstrap
        // error.
        m_bootstrapErrorDismissed = true;
        Q_EMIT messageChanged();
    }
    // Runs in both cases: one dismissal also clears the transient error that the bootstrap error
    // was covering.
    m_statusBoard->setTransientError(std::nullopt);
}

} // namespace orvane
