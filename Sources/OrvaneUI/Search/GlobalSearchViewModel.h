#pragma once

#include "OrvaneCore/Async/CancellationToken.h"
#include "OrvaneCore/Async/Task.h"
#include "OrvaneDomain/Repository/RepositoryTypes.h"
#include "OrvaneUI/Search/SearchResult.h"
#include "OrvaneUI/Search/SearchResultListModel.h"
#include "OrvaneUI/Shell/ViewSession.h"
#include "OrvaneUI/Support/ViewServices.h"
#include "OrvaneDomain/Voice/VoiceEngine.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlparserstatus.h>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>
#include <optional>

namespace orvane::net {
class ContinuousClock;
}

namespace orvane::ui {

class SearchStore;

// The state of one showing of the search overlay and command palette: the
// query, the entries on show with their sections and selection, the saved
// searches with the save alert, and voice input. The window makes a new one
// each time the overlay opens; the view keeps only hover and focus.
//
// Choosing an entry hides the overlay through the window's session first,
// then runs the entry's action.
class GlobalSearchViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(orvane::ViewSession *session READ session WRITE setSession NOTIFY sessionChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QAbstractItemModel *resultModel READ resultModel CONSTANT)
    Q_PROPERTY(int resultCount READ resultCount NOTIFY resultsChanged)
    Q_PROPERTY(int panelHeight READ panelHeight NOTIFY resultsChanged)
    // Empty for none.
    Q_PROPERTY(QString selectedResultID READ selectedResultIDText WRITE setSelectedResultIDText NOTIFY
                   selectedResultIDChanged)
    // The selection's row in resultModel; -1 for none.
    Q_PROPERTY(int selectedRow READ selectedRow NOTIFY selectedResultIDChanged)
    // [{ id, name, query, usageCount }]
    Q_PROPERTY(QVariantList savedSearches READ savedSearchesVariant NOTIFY savedSearchesChanged)
    Q_PROPERTY(bool showsSavedSearchBar READ showsSavedSearchBar NOTIFY savedSearchBarChanged)
    Q_PROPERTY(bool showsSaveChip READ showsSaveChip NOTIFY savedSearchBarChanged)
    Q_PROPERTY(bool isVoiceSearchActive READ isVoiceSearchActive NOTIFY isVoiceSearchActiveChanged)
    Q_PROPERTY(bool showSaveSearchAlert READ showSaveSearchAlert WRITE setShowSaveSearchAlert NOTIFY
                   showSaveSearchAlertChanged)
    Q_PROPERTY(QString saveSearchName READ saveSearchName WRITE setSaveSearchName NOTIFY saveSearchNameChanged)

public:
    static constexpr std::chrono::milliseconds debounceDelay{150};
    static constexpr std::chrono::milliseconds voiceWatchdogDelay{1500};
    static constexpr int maximumPanelHeight = 480;
    static constexpr int saveNameLength = 30;

    explicit GlobalSearchViewModel(QObject *parent = nullptr);
    ~GlobalSearchViewModel() override;

    // Tests and other hosts put their own in before appear(); else the
    // store over the services' repository and their voice engine serve.
    void setStore(std::shared_ptr<SearchStore> store);
    void setVoiceEngine(VoiceEngine *engine);
    void setClock(std::shared_ptr<net::ContinuousClock> clock);

    void classBegin() override { useServices(ViewServices::of(this)); }
    void componentComplete() override {}
    // What the entries act through: compose, sync, the commands, the
    // accounts, the selection and the list's search.
    void useServices(ViewServices services);
    ViewSession *session() const { return m_session.data(); }
    void setSession(ViewSession *session);

    const QString &query() const { return m_query; }
    // Every change runs the search and, while voice input is on and the
    // text is not blank, a watchdog.
    void setQuery(const QString &query);

    const QList<SearchResult> &results() const { return m_results; }
    QAbstractItemModel *resultModel() { return &m_model; }
    int resultCount() const { return int(m_results.size()); }
    // 28 per section, 40 per entry and 68 for the header; the panel is never
    // taller than maximumPanelHeight.
    int panelHeight() const;

    const std::optional<QString> &selectedResultID() const { return m_selectedResultID; }
    void setSelectedResultID(std::optional<QString> id);
    QString selectedResultIDText() const { return m_selectedResultID.value_or(QString()); }
    void setSelectedResultIDText(const QString &id);
    int selectedRow() const;

    const QList<SavedSearch> &savedSearches() const { return m_savedSearches; }
    QVariantList savedSearchesVariant() const;
    bool showsSavedSearchBar() const;
    bool showsSaveChip() const;

    bool isVoiceSearchActive() const { return m_isVoiceSearchActive; }
    bool showSaveSearchAlert() const { return m_showSaveSearchAlert; }
    void setShowSaveSearchAlert(bool shown);
    const QString &saveSearchName() const { return m_saveSearchName; }
    void setSaveSearchName(const QString &name);

    // The panel came on screen: empty query, the fixed entries, the first
    // selected, the saved searches loading.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void clear();
    Q_INVOKABLE void moveSelectionDown();
    Q_INVOKABLE void moveSelectionUp();
    Q_INVOKABLE void executeSelected();
    // A click on a row: select it, then choose it.
    Q_INVOKABLE void choose(const QString &id);
    // Escape: voice input stops and the overlay hides.
    Q_INVOKABLE void escape();
    // The panel's keys (Escape, Down, Up, Return, Enter); true when handled.
    Q_INVOKABLE bool handleKey(int key);

    void performSearch(const QString &query);
    // The symbol of the section with that label.
    Q_INVOKABLE static QString sectionSymbol(const QString &label);

    // Saved searches.
    orvane::Task<> loadSavedSearches();
    // The save chip: proposes a name and asks for it.
    Q_INVOKABLE void beginSaveSearch();
    // The alert's Save.
    Q_INVOKABLE void saveCurrentSearch();
    Q_INVOKABLE void applySavedSearch(const QString &id);
    Q_INVOKABLE void removeSavedSearch(const QString &id);

    // Voice input.
    Q_INVOKABLE void toggleVoiceSearch();
    Q_INVOKABLE void stopVoiceSearch();

Q_SIGNALS:
    void sessionChanged();
    void queryChanged();
    void resultsChanged();
    void selectedResultIDChanged();
    void savedSearchesChanged();
    void savedSearchBarChanged();
    void isVoiceSearchActiveChanged();
    void showSaveSearchAlertChanged();
    void saveSearchNameChanged();
    // The Settings entry: the window opens its settings window.
    void settingsRequested();

private:
    QList<SearchResult> fixedResults();
    // Replaces the entries; selects the first unless told to keep the selection.
    void setResults(QList<SearchResult> results, bool selectFirst = true);
    void showFixedResults();
    orvane::Task<> runSearch(QString text, CancellationToken token, quint64 generation);
    orvane::Task<> saveSearch(QString name, QString query);
    orvane::Task<> countUse(QString id);
    orvane::Task<> deleteSearch(QString id);
    orvane::Task<> startVoice(quint64 generation);
    orvane::Task<> watchVoice();
    void setVoiceSearchActive(bool active);
    // Whether voice session `generation` is still the one the user wants.
    bool wantsVoice(quint64 generation) const;

    // None without a repository: nothing is searched or saved then.
    std::shared_ptr<SearchStore> m_store;
    QPointer<VoiceEngine> m_voice;
    bool m_hasOwnStore = false;
    bool m_hasOwnVoice = false;
    std::shared_ptr<net::ContinuousClock> m_clock;
    ViewServices m_services;
    QPointer<ViewSession> m_session;

    QString m_query;
    QList<SearchResult> m_results;
    int m_sectionCount = 0;
    SearchResultListModel m_model;
    std::optional<QString> m_selectedResultID;
    CancellationToken m_searchToken;
    // Each search has its number; only the latest one publishes.
    quint64 m_searchGeneration = 0;

    QList<SavedSearch> m_savedSearches;
    bool m_showSaveSearchAlert = false;
    QString m_saveSearchName;

    bool m_isVoiceSearchActive = false;
    // Ends the watchdogs once the panel is gone.
    CancellationToken m_watchdogToken;
    // Each start and each stop of voice input has its number.
    quint64 m_voiceGeneration = 0;
};

} // namespace orvane::ui
