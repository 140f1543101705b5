#include "OrvaneNetwork/HTTP/PublicHost.h"

#include "OrvaneCore/Async/AsyncResult.h"

#include <QHostInfo>
#include <QList>
#include <QPair>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace orvane::net {

namespace {

std::optional<QHostAddress> literalAddress(QString host)
{
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    QHostAddress address;
    if (!address.setAddress(host))
        return std::nullopt;
    return address;
}

bool failsTextRule(const QString &hostText)
{
    const QString host = hostText.toLower();
    if (host == "localhost"_L1 || host == "127.0.0.1"_L1 || host == "::1"_L1)
        return true;
    if (host.startsWith("10."_L1) || host.startsWith("192.168."_L1))
        return true;
    if (host.startsWith("172."_L1)) {
        const QStringList pieces = host.split(u'.', Qt::SkipEmptyParts);
        bool ok = false;
        const int second = pieces.size() >= 2 ? pieces.at(1).toInt(&ok, 10) : 0;
        if (ok && second >= 16 && second <= 31)
            return true;
    }
    return false;
}

} // namespace

bool isPrivateAddress(QHostAddress address)
{
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        bool mapped = false;
        const quint32 v4 = address.toIPv4Address(&mapped);
        if (mapped)
            address = QHostAddress(v4);
    }
    if (address.isNull() || address.isLoopback() || address.isLinkLocal() || address.isUniqueLocalUnicast()
        || address.isMulticast() || address.isBroadcast())
        return true;
    static const QList<QPair<QHostAddress, int>> ranges{
        QHostAddress::parseSubnet(u"0.0.0.0/8"_s),     QHostAddress::parseSubnet(u"10.0.0.0/8"_s),
        QHostAddress::parseSubnet(u"100.64.0.0/10"_s), QHostAddress::parseSubnet(u"172.16.0.0/12"_s),
        QHostAddress::parseSubnet(u"192.168.0.0/16"_s), QHostAddress::parseSubnet(u"::/128"_s),
        QHostAddress::parseSubnet(u"fc00::/7"_s),       QHostAddress::parseSubnet(u"fe80::/10"_s),
    };
    for (const auto &range : ranges) {
        if (address.isInSubnet(range))
            return true;
    }
    return false;
}

bool isPrivateHost(const QString &host)
{
    if (failsTextRule(host))
        return true;
    const std::optional<QHostAddress> literal = literalAddress(host);
    return literal && isPrivateAddress(*literal);
}

orvane::Task<std::optional<QHostAddress>> resolvePublicAddress(QString host)
{
    if (host.isEmpty() || isPrivateHost(host))
        co_return std::nullopt;
    if (const std::optional<QHostAddress> literal = literalAddress(host))
        co_return literal;
    AsyncResult<QHostInfo> lookup;
    QHostInfo::lookupHost(host, [lookup](const QHostInfo &info) { lookup.setValue(info); });
    const QHostInfo info = co_await lookup;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
        co_return std::nullopt;
    for (const QHostAddress &address : info.addresses()) {
        if (isPrivateAddress(address))
            co_return std::nullopt;
    }
    co_return info.addresses().first();
}

QNetworkRequest pinnedToAddress(QNetworkRequest request, const QHostAddress &address)
{
    QUrl url = request.url();
    const QString name = url.host(QUrl::FullyEncoded);
    if (literalAddress(url.host()))
        return request;
    const int port = url.port();
    request.setRawHeader("Host", (port == -1 ? name : name + u':' + QString::number(port)).toUtf8());
    request.setPeerVerifyName(name);
    url.setHost(address.toString());
    request.setUrl(url);
    return request;
}

} // namespace orvane::net
