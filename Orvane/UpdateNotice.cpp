#include "Orvane/UpdateNotice.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneIntegration/Updates/UpdateFeed.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

namespace orvane {

void installUpdateNoticePresenter()
{
    UpdateFeedUpdater::setPresenter([](const UpdateCheckOutcome &outcome) {
        auto *notice = new QMessageBox();
        notice->setAttribute(Qt::WA_DeleteOnClose);
        notice->setWindowTitle(QStringLiteral("Software Update"));
        notice->setObjectName(QStringLiteral("updateNotice"));
        switch (outcome.kind) {
        case UpdateCheckOutcome::Kind::updateAvailable: {
            notice->setIcon(QMessageBox::Information);
            notice->setText(QStringLiteral("%1 %2 is available.")
                                .arg(AppConstants::appName(), outcome.update->versionText()));
            notice->setInformativeText(QStringLiteral("You have version %1.").arg(QCoreApplication::applicationVersion()));
            QPushButton *open = notice->addButton(QStringLiteral("Open Release Page"), QMessageBox::AcceptRole);
            notice->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
            const QUrl link = outcome.update->link;
            QObject::connect(open, &QPushButton::clicked, [link] { LinkHandler::openSafe(link, {QStringLiteral("https")}); });
            break;
        }
        case UpdateCheckOutcome::Kind::upToDate:
            notice->setIcon(QMessageBox::Information);
            notice->setText(QStringLiteral("%1 is up to date.").arg(AppConstants::appName()));
            notice->addButton(QMessageBox::Ok);
            break;
        case UpdateCheckOutcome::Kind::failed:
            notice->setIcon(QMessageBox::Warning);
            notice->setText(QStringLiteral("Could not check for updates."));
            notice->setInformativeText(outcome.errorDescription);
            notice->addButton(QMessageBox::Ok);
            break;
        }
        notice->open();
    });
}

} // namespace orvane
