#include "OrvaneUI/MainWindow/TransientErrorModel.h"

#include "OrvaneDomain/App/StatusBoard.h"
#include "OrvaneDomain/Actions/UndoOffer.h"

namespace orvane {

TransientErrorModel::TransientErrorModel(QObject *parent) : QObject(parent) {}

void TransientErrorModel::useServices(const ViewServices &services)
{
    if (m_statusBoard)
        disconnect(m_statusBoard, nullptr, this, nullptr);
    if (m_undoOffer)
        disconnect(m_undoOffer, nullptr, this, nullptr);
    m_statusBoard = services.statusBoard;
    m_undoOffer = services.undoOffer;
    if (m_statusBoard)
        connect(m_statusBoard, &StatusBoard::transientErrorChanged, this, &TransientErrorModel::messageChanged);
    if (m_undoOffer)
        connect(m_undoOffer, &UndoOffer::actionChanged, this, &TransientErrorModel::undoShownChanged);
    Q_EMIT messageChanged();
    Q_EMIT undoShownChanged();
}

QString TransientErrorModel::message() const
{
    return m_statusBoard ? m_statusBoard->transientError().value_or(QString()) : QString();
}

bool TransientErrorModel::undoShown() const
{
    return m_undoOffer && m_undoOffer->action().has_value();
}

void TransientErrorModel::dismiss()
{
    if (m_statusBoard)
        m_statusBoard->setTransientError(std::nullopt);
}

} // namespace orvane
