#include "OrvaneCore/Desktop/InstalledApplications.h"

#include <mutex>

namespace orvane {

namespace {

class NoInstalledApplications final : public InstalledApplications {
public:
    std::optional<QString> firstInstalled(const QStringList &) const override { return std::nullopt; }
    bool openURLs(const QString &, const QList<QUrl> &) override { return false; }
};

struct Slot {
    std::mutex lock;
    std::shared_ptr<InstalledApplications> applications = std::make_shared<NoInstalledApplications>();
};

Slot &slot()
{
    static Slot instance;
    return instance;
}

} // namespace

std::shared_ptr<InstalledApplications> InstalledApplications::shared()
{
    std::lock_guard guard(slot().lock);
    return slot().applications;
}

void InstalledApplications::install(std::shared_ptr<InstalledApplications> applications)
{
    std::lock_guard guard(slot().lock);
    slot().applications = applications ? std::move(applications) : std::make_shared<NoInstalledApplications>();
}

} // namespace orvane
