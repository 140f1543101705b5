/*
 * Builds the fixed list of choices for adding an account from the provider catalogue and the
 * configured client ids. The list is made once, in the constructor, and data() then reads the
 * stored rows by role. The catalogue's sign-in method decides the badge, while the credentials
 * decide whether a row counts as configured.
 */
#include "OrvaneUI/AccountSetup/ProviderRowModel.h"

#include "OrvaneCore/Providers/WellKnownProvider.h"

using namespace Qt::StringLiterals;

namespace orvane {

// The credentials are read here and not kept, so a later change to them shows only in a new model.
ProviderRowModel::ProviderRowModel(const ProviderCredentials &credentials, QObject *parent)
    : QAbstractListModel(parent), m_rows(rows(credentials))
{
}

bool ProviderRowModel::signsInThroughBrowser(const QString &providerID)
{
    // An id the catalogue does not know gives no entry and so false. Yahoo is ruled out by id,
    // whatever sign-in method its entry names.
    const std::optional<WellKnownProvider> entry = WellKnownProvider::providerForID(providerID);
    return entry && entry->authMethod == WellKnownAuthMethod::oauth && entry->id != WellKnownProvider::yahoo().id;
}

QList<ProviderRowModel::Row> ProviderRowModel::rows(const ProviderCredentials &credentials)
{
    // Badge and configuration are independent: with an empty gmailClientID the Gmail row reads
    // "Not configured" and reports configured as false, yet its badge still follows the catalogue
    // entry.
    const auto preset = [](const WellKnownProvider &entry, bool configured) {
        return Row{.kind = Kind::preset,
                   .providerID = entry.id,
                   .name = entry.name,
                   .detail = configured ? QString() : u"Not configured"_s,
                   .symbol = entry.systemImage,
                   .configured = configured,
                   .badge = signsInThroughBrowser(entry.id) ? u"OAuth"_s : QString()};
    };
    // Only the kind is set; the other fields keep their defaults, so a divider also reports
    // configured as true and must be told apart by its kind.
    const Row divider{.kind = Kind::divider};
    // The order here is the order of the model's rows. Only the first two entries depend on the
    // credentials; the rest are always configured.
    return {
        preset(WellKnownProvider::gmail(), !credentials.gmailClientID.isEmpty()),
        preset(WellKnownProvider::outlookMicrosoft(), !credentials.graphClientID.isEmpty()),
        preset(WellKnownProvider::yahoo(), true),
        divider,
        preset(WellKnownProvider::icloud(), true),
        preset(WellKnownProvider::aol(), true),
        preset(WellKnownProvider::fastmail(), true),
        preset(WellKnownProvider::protonMailBridge(), true),
        preset(WellKnownProvider::zoho(), true),
        divider,
        Row{.kind = Kind::importAccounts,
            .name = u"Import from Thunderbird"_s,
            .detail = u"Discover the accounts set up in Thunderbird on this computer"_s,
            .symbol = u"tray.and.arrow.down"_s},
        Row{.kind = Kind::otherServer, .name = u"Other IMAP Server"_s, .symbol = u"server.rack"_s},
    };
}

int ProviderRowModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ProviderRowModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case KindRole:
        // The kind goes out as text, and the import row's is "import", not the enumerator's name.
        // Without a default label, compilers can warn when a new Kind lacks a case.
        switch (row.kind) {
        case Kind::preset:
            return u"preset"_s;
        case Kind::divider:
            return u"divider"_s;
        case Kind::importAccounts:
            return u"import"_s;
        case Kind::otherServer:
            return u"other"_s;
        }
        return {};
    case ProviderIDRole:
        return row.providerID;
    case Qt::DisplayRole:
    case NameRole:
        return row.name;
    case DetailRole:
        return row.detail;
    case SymbolRole:
        return row.symbol;
    case ConfiguredRole:
        return row.configured;
    case BadgeRole:
        return row.badge;
    default:
        return {};
    }
}

QHash<int, QByteArray> ProviderRowModel::roleNames() const
{
    // These names are the contract with the QML delegates, so renaming one breaks the bindings
    // that use it.
    return {{KindRole, "kind"},     {ProviderIDRole, "providerID"}, {NameRole, "name"},   {DetailRole, "detail"},
            {SymbolRole, "symbol"}, {ConfiguredRole, "configured"}, {BadgeRole, "badge"}};
}

} // namespace orvane
