// Several readers of a fresh process each end a block at the same moment and
// give their page caches back, the first such release in the process: exits 0
// once every reader has. AccessLayerTests runs it many times over.
#include "OrvaneData/Database/DatabaseConnection.h"
#include "OrvaneData/Database/DatabasePool.h"

#include <QTemporaryDir>

#include <barrier>
#include <cstdio>
#include <thread>
#include <vector>

using namespace orvane;

int main()
{
    constexpr int readers = 8;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 2;
    ConnectionConfiguration configuration;
    configuration.idleCacheRelease = std::chrono::milliseconds(0);
    // Every block ends with its reader's release.
    configuration.readerCacheKept = 1;
    auto pool = DatabasePool::open(dir.filePath(QStringLiteral("p.sqlite")), configuration, readers);
    pool->writeSync([](DatabaseConnection &db) {
        db.execute(QStringLiteral("CREATE TABLE t (b BLOB)"));
        db.execute(QStringLiteral("INSERT INTO t VALUES (randomblob(4096))"));
    });
    std::barrier meet(readers);
    std::vector<std::thread> callers;
    for (int i = 0; i < readers; ++i)
        callers.emplace_back([&]() {
            pool->readSync([&](DatabaseConnection &db) {
                db.fetchInteger(QStringLiteral("SELECT count(*) FROM t"));
                meet.arrive_and_wait();
            });
        });
    for (std::thread &caller : callers)
        caller.join();
    pool->close();
    return 0;
}
