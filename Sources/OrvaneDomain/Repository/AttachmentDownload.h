#pragma once

#include "OrvaneCore/Foundation/OrvaneError.h"

#include <QByteArray>
#include "OrvaneCore/Async/Task.h"
#include <QString>

#include <functional>
#include <memory>

namespace orvane {

struct Account;
class MailProvider;
class MailProviderError;

// Why an attachment could not be fetched on demand; description() is the
// sentence the user sees.
class AttachmentDownloadError : public OrvaneError {
public:
    enum class Case { network, oversized, notFound, malformed };

    static AttachmentDownloadError network(QString underlying);
    static AttachmentDownloadError oversized();
    static AttachmentDownloadError notFound();
    static AttachmentDownloadError malformed();

    Case errorCase() const { return m_case; }
    // The underlying sentence of `network`, empty otherwise.
    QString underlying() const { return m_underlying; }

    QString description() const override;
    QString domain() const override { return QStringLiteral("OrvaneDomain.AttachmentDownloadError"); }
    int code() const override { return int(m_case); }

    bool operator==(const AttachmentDownloadError &other) const
    {
        return m_case == other.m_case && m_underlying == other.m_underlying;
    }

    // The provider failure as the user should see it.
    static AttachmentDownloadError fromProviderError(const MailProviderError &error);

private:
    AttachmentDownloadError(Case errorCase, QString underlying) : m_case(errorCase), m_underlying(std::move(underlying))
    {
    }

    Case m_case;
    QString m_underlying;
};

// Builds a new, not yet connected mail engine for an account, as the sync
// layer's provider factory does; may fail (no stored password, say). The
// attachment download builds a private engine per call through it, because the
// engines the account manager keeps connected are busy with sync. Without one
// installed (AttachmentDownloader::setProviderFactory) the download uses the
// fallback the program's root installs (the account engines' own recipes,
// MailProviderFactory).
//
// The task it returns may still use the function's own captures after its
// first suspension (a coroutine lambda keeps them in the closure, not in its
// frame): a caller keeps its own copy of the function alive until the task has
// been awaited, never the installed one, which may be replaced meanwhile.
using AttachmentProviderFactory = std::function<orvane::Task<std::shared_ptr<MailProvider>>(Account account)>;

} // namespace orvane
