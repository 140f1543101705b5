#include "PlatformDesktop/Links/GioInstalledApplications.h"

#include "OrvaneCore/Logging/Log.h"

// GLib's headers name a struct member "signals", which Qt defines away.
#undef signals
#include <gio/gdesktopappinfo.h>
#define signals Q_SIGNALS

namespace orvane {

ORVANE_LOG_CATEGORY(lcInstalledApplications, "InstalledApplications")

namespace {

struct AppInfo {
    explicit AppInfo(const QString &desktopID) : info(g_desktop_app_info_new(desktopID.toUtf8().constData())) {}
    ~AppInfo()
    {
        if (info)
            g_object_unref(info);
    }
    AppInfo(const AppInfo &) = delete;
    AppInfo &operator=(const AppInfo &) = delete;
    GDesktopAppInfo *info;
};

} // namespace

std::optional<QString> GioInstalledApplications::firstInstalled(const QStringList &desktopIDs) const
{
    for (const QString &id : desktopIDs) {
        if (AppInfo(id).info)
            return id;
    }
    return std::nullopt;
}

bool GioInstalledApplications::openURLs(const QString &desktopID, const QList<QUrl> &urls)
{
    AppInfo app(desktopID);
    if (!app.info)
        return false;
    QList<QByteArray> encoded;
    GList *list = nullptr;
    for (const QUrl &url : urls)
        encoded.append(url.toEncoded());
    for (const QByteArray &uri : std::as_const(encoded))
        list = g_list_append(list, const_cast<char *>(uri.constData()));
    GError *error = nullptr;
    const bool launched = g_app_info_launch_uris(G_APP_INFO(app.info), list, nullptr, &error);
    g_list_free(list);
    if (!launched) {
        qCWarning(lcInstalledApplications, "Could not start %s: %s", qUtf8Printable(desktopID),
                  error ? error->message : "unknown error");
        if (error)
            g_error_free(error);
    }
    return launched;
}

std::optional<QString> GioInstalledApplications::defaultForContentType(const QString &contentType) const
{
    GAppInfo *info = g_app_info_get_default_for_type(contentType.toUtf8().constData(), FALSE);
    if (!info)
        return std::nullopt;
    const char *id = g_app_info_get_id(info);
    std::optional<QString> desktopID;
    if (id)
        desktopID = QString::fromUtf8(id);
    g_object_unref(info);
    return desktopID;
}

void installDesktopApplications()
{
    InstalledApplications::install(std::make_shared<GioInstalledApplications>());
}

} // namespace orvane
