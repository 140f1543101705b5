#pragma once

#include "OrvaneUI/Support/ViewServices.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

namespace orvane {

// What the terms-consent view shows and does: the agreement's text, the
// two web pages, and recording the user's acceptance with the usage-data
// choice. The maker, its contact and the pages are settings of the build.
class EulaController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString welcomeTitle READ welcomeTitle CONSTANT)
    Q_PROPERTY(QString analyticsTitle READ analyticsTitle CONSTANT)
    Q_PROPERTY(QString agreementText READ agreementText CONSTANT)
    Q_PROPERTY(QUrl termsURL READ termsURL CONSTANT)
    Q_PROPERTY(QUrl privacyURL READ privacyURL CONSTANT)

public:
    explicit EulaController(QObject *parent = nullptr);

    // Where the acceptance is recorded; without it nothing is.
    void classBegin() override { useServices(ViewServices::of(this)); }
    void componentComplete() override {}
    void useServices(const ViewServices &services) { m_eula = services.eula; }

    static QString welcomeTitle();
    static QString analyticsTitle();
    static QString agreementText();
    static QUrl termsURL();
    static QUrl privacyURL();

    // Stores the current terms version and the usage-data choice.
    Q_INVOKABLE void accept(bool analyticsEnabled);
    // Through the safe opener: web addresses only.
    Q_INVOKABLE bool openLink(const QUrl &url);

private:
    EULAManager *m_eula = nullptr;
};

} // namespace orvane
