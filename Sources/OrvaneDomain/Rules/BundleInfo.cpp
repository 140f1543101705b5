#include "OrvaneDomain/Rules/BundleInfo.h"

namespace orvane {

using namespace Qt::StringLiterals;

const QList<BundleInfo> &defaultBundles()
{
    static const QList<BundleInfo> bundles{
        {u"newsletters"_s, u"Newsletters"_s, u"newspaper.fill"_s, u"#7E9FE0"_s, 0},
        {u"receipts"_s, u"Receipts"_s, u"creditcard.fill"_s, u"#6EC6A0"_s, 0},
        {u"social"_s, u"Social"_s, u"person.2.fill"_s, u"#F4856A"_s, 0},
        {u"updates"_s, u"Updates"_s, u"bell.fill"_s, u"#F5B85A"_s, 0},
        {u"forums"_s, u"Forums"_s, u"bubble.left.and.bubble.right.fill"_s, u"#5BBFCF"_s, 0},
    };
    return bundles;
}

} // namespace orvane
