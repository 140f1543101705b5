/*
 * Supplies the terms-consent view with its titles, agreement text and page addresses, all built
 * from the application name and build-time macros, so they stay the same while the program runs.
 * The one piece of state is a borrowed pointer to the consent manager, set through useServices.
 * Acceptance passes through that pointer, while links go straight to the link handler.
 */
#include "OrvaneUI/Settings/EulaController.h"

#include "OrvaneCore/App/AppConstants.h"
#include "OrvaneCore/Consent/EULAManager.h"
#include "OrvaneCore/Desktop/LinkHandler.h"
#include "OrvaneVersion.h"

using namespace Qt::StringLiterals;

namespace orvane {

EulaController::EulaController(QObject *parent) : QObject(parent) {}

QString EulaController::welcomeTitle()
{
    return u"Welcome to "_s + AppConstants::appName();
}

QString EulaController::analyticsTitle()
{
    return u"Help improve "_s + AppConstants::appName();
}

// The maker's name goes in three times: in the introduction, under governing law and under
// contact.
QString EulaController::agreementText()
{
    const QString maker = QStringLiteral(ORVANE_MAKER_NAME);
    const QString app = AppConstants::appName();
    // Adjacent literals join before the suffix applies, so one _s at the end of each run turns the
    // whole run into a QString. A run cut in two by a variable needs its own suffix on both sides.
    return u"END-USER LICENSE AGREEMENT\n"
           "This End-User License Agreement (\"Agreement\") is a legal agreement about your use of the software.\n\n"
           "Last updated: 2026-05-01\n\n"
           "This Agreement is between you and "_s
        + maker + u" (\"we\", \"us\") and covers "_s + app
        + u" (the \"App\"). By clicking \"I Agree\", you agree to be bound by its terms.\n\n"
          "1. LICENSE GRANT\n"
          "We grant you a personal, non-exclusive, non-transferable licence to install and use the App on computers "
          "you own or control.\n\n"
          "2. PERMITTED USE\n"
          "You may use the App to manage your personal and business mail on your own devices.\n\n"
          "3. RESTRICTIONS\n"
          "You may not reverse engineer, redistribute or resell the App, use it for any unlawful purpose, or remove "
          "any notice from it.\n\n"
          "4. PRIVACY\n"
          "The App processes your mail on your behalf; the content of your mail is never sent to our servers. See our "
          "Privacy Policy for details. We comply with the privacy law of our country.\n\n"
          "5. DISCLAIMER OF WARRANTIES\n"
          "The App is provided \"as is\", without warranty of any kind.\n\n"
          "6. LIMITATION OF LIABILITY\n"
          "Our liability is limited to the amount you paid for the App.\n\n"
          "7. GOVERNING LAW\n"
          "This Agreement is governed by the law of the province in which "_s
        + maker + u" has its principal place of business.\n\n8. CONTACT\n"_s + maker + u", "_s
        + QStringLiteral(ORVANE_MAKER_CONTACT);
}

QUrl EulaController::termsURL()
{
    return QUrl(QStringLiteral(ORVANE_TERMS_URL));
}

QUrl EulaController::privacyURL()
{
    return QUrl(QStringLiteral(ORVANE_PRIVACY_URL));
}

void EulaController::accept(bool analyticsEnabled)
{
    // Without a manager the call does nothing and the view gets no signal of it.
    if (m_eula)
        m_eula->markAccepted(analyticsEnabled);
}

bool EulaController::openLink(const QUrl &url)
{
    // The list passed holds https alone, and the opener's answer goes back to the view.
    return LinkHandler::openSafe(url, {u"https"_s});
}

} // namespace orvane
