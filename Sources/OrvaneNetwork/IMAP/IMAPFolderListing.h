#pragma once

#include "OrvaneNetwork/IMAP/IMAPTypes.h"

#include <QList>
#include <QSet>
#include <QString>

#include <utility>

namespace orvane::imap {

// What a LIST keeps of the server's answer. A server may list any number of
// mailboxes; the answers past the cut are read and counted but never held, so
// a LIST of a million costs the time to read it and the memory of the cut.
struct FolderListCut {
    // The most selectable folders kept besides INBOX and the special folders
    // (Sent, Drafts, Trash, Archive, Junk), which are kept wherever they come;
    // as many unselectable ones (hierarchy parents) again.
    qsizetype limit = 1000;
    // Names whose presence the caller needs to know wherever they come in the
    // answer, kept or not (FolderListing::found).
    QSet<QString> known;
};

// A LIST as the cut kept it.
struct FolderListing {
    // In the server's order: INBOX and the special folders wherever they came,
    // the others up to the cut.
    QList<IMAPFolderInfo> folders;
    // Every mailbox the server listed, and how many of them are selectable.
    qsizetype listed = 0;
    qsizetype selectable = 0;
    // The selectable names of FolderListCut::known that the server listed.
    QSet<QString> found;
};

// INBOX, or a folder that holds what the mail model gives a role to: Sent,
// Drafts, Trash, Archive or Junk, by its SPECIAL-USE attribute or by one of the
// usual names at the top of the hierarchy or right under INBOX.
bool isKeptAhead(const IMAPFolderInfo &folder);

// Builds a FolderListing one LIST answer at a time, holding at most what the
// cut keeps (and at most `maxKeptAhead` special folders, should a server mark
// every folder special).
class FolderListCollector {
public:
    static constexpr qsizetype maxKeptAhead = 64;

    explicit FolderListCollector(FolderListCut cut) : m_cut(std::move(cut)) {}

    void add(IMAPFolderInfo folder);
    // Entries held now.
    qsizetype held() const { return m_kept.size(); }
    FolderListing take();

private:
    FolderListCut m_cut;
    QList<IMAPFolderInfo> m_kept;
    qsizetype m_keptAhead = 0;
    qsizetype m_keptOthers = 0;
    qsizetype m_keptUnselectable = 0;
    FolderListing m_listing;
};

} // namespace orvane::imap
