#pragma once

#include "OrvaneCore/Providers/ProviderCredentials.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace orvane {

// The provider choice of the add-account sheet, top to bottom: the three
// sign-in services, a divider, the password services, a divider, the
// import and "Other IMAP Server". Gmail and Microsoft count as configured
// only with a client id of their own; a row that is not configured cannot
// be chosen. Yahoo takes the password road (the banner says so), so its row
// wears no "OAuth" badge.
class ProviderRowModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by AddAccountViewModel")

public:
    enum class Kind { preset, divider, importAccounts, otherServer };
    enum Role {
        KindRole = Qt::UserRole + 1,
        ProviderIDRole,
        NameRole,
        DetailRole,
        SymbolRole,
        ConfiguredRole,
        BadgeRole,
    };

    struct Row {
        Kind kind = Kind::preset;
        // The catalogue id of a preset row.
        QString providerID;
        QString name;
        // "Not configured", or the import row's second line.
        QString detail;
        QString symbol;
        bool configured = true;
        // "OAuth" on the rows that sign in through the browser.
        QString badge;
    };

    explicit ProviderRowModel(const ProviderCredentials &credentials, QObject *parent = nullptr);

    static QList<Row> rows(const ProviderCredentials &credentials);
    // Whether choosing the catalogue entry starts a browser sign-in.
    static bool signsInThroughBrowser(const QString &providerID);
    const QList<Row> &rows() const { return m_rows; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<Row> m_rows;
};

} // namespace orvane
