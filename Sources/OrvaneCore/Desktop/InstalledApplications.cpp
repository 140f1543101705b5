#include "OrvaneCore/Desktop/InstalledApplications.h"

#include <mutex>

namespace orvane {

namespace {

class NoInstalledApplications final : public InstalledApplications {
public:
    std::optional<QString> firstInstalled(const QStringList &) const override { return std::nullopt; }
    bool openURLs(const QString &, const QList<QUrl> &) override { return false; }
};

struct ApplicationsSlot {
    std::mutex lock;
    std::shared_ptr<InstalledApplications> applications = std::make_shared<NoInstalledApplications>();
};

ApplicationsSlot &applicationsSlot()
{
    static ApplicationsSlot instance;
    return instance;
}

} // namespace

std::shared_ptr<InstalledApplications> InstalledApplications::shared()
{
    // The caller shares ownership: an object it already holds survives a later install(), but it
    // sees the new one only by calling shared() again.
    std::lock_guard guard(applicationsSlot().lock);
    return applicationsSlot().applications;
}

void InstalledApplications::install(std::shared_ptr<InstalledApplications> applications)
{
    std::lock_guard guard(applicationsSlot().lock);
    applicationsSlot().applications = applications ? std::move(applications) : std::make_shared<NoInstalledApplications>();
}

} // namespace orvane
