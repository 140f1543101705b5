#pragma once

#include "OrvaneCore/Async/Task.h"
#include "OrvaneCore/Mail/EnumText.h"
#include "OrvaneDomain/AI/AIService.h"
#include "OrvaneUI/Settings/SettingsTabModel.h"
#include "OrvaneUI/Support/ViewServices.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace orvane {

class AIServiceClient;
class UserDefaults;

// How eagerly triage interrupts; stored under "triageSensitivity".
enum class TriageSensitivity { low, medium, high };

template<>
struct EnumText<TriageSensitivity> {
    static constexpr std::pair<TriageSensitivity, std::string_view> cases[] = {
        {TriageSensitivity::low, "low"}, {TriageSensitivity::medium, "medium"}, {TriageSensitivity::high, "high"}};
};

// The AI tab: the master switch, the vendor, its model and the chat model,
// the feature switches, the triage sensitivity, the monthly estimate, the
// user's own API keys and the writing-style analysis. Switches and pickers
// write their keys at once; a key reaches the secret store only on its
// row's Save, and the keys are read off the GUI thread.
class AISettingsModel : public SettingsTabModel, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(int revision READ revision NOTIFY valuesChanged)
    // [{ raw, label, icon }] of the three vendors, in the pickers' order.
    Q_PROPERTY(QVariantList services READ services CONSTANT)
    // The row of "ai.preferredService"; -1 while it names no vendor.
    Q_PROPERTY(int serviceIndex READ serviceIndex NOTIFY valuesChanged)
    Q_PROPERTY(bool showsModelPicker READ showsModelPicker NOTIFY valuesChanged)
    // [{ id, displayName, tier }] of the preferred vendor's catalogue.
    Q_PROPERTY(QVariantList modelRows READ modelRows NOTIFY valuesChanged)
    // -1 while the stored model is not in the catalogue.
    Q_PROPERTY(int modelIndex READ modelIndex NOTIFY valuesChanged)
    Q_PROPERTY(int chatModelIndex READ chatModelIndex NOTIFY valuesChanged)
    Q_PROPERTY(QStringList chatModelLabels READ chatModelLabels CONSTANT)
    Q_PROPERTY(QStringList triageLabels READ triageLabels CONSTANT)
    Q_PROPERTY(int triageIndex READ triageIndex NOTIFY valuesChanged)
    Q_PROPERTY(QString costEstimate READ costEstimate NOTIFY costEstimateChanged)
    Q_PROPERTY(bool showAdvanced READ showAdvanced WRITE setShowAdvanced NOTIFY showAdvancedChanged)
    // The keys being edited, by vendor raw value, and each row's last
    // failure to store its key ("" when none).
    Q_PROPERTY(QVariantMap keyTexts READ keyTexts NOTIFY keysChanged)
    Q_PROPERTY(QVariantMap keyErrors READ keyErrors NOTIFY keysChanged)
    Q_PROPERTY(bool isKeyVisible READ isKeyVisible NOTIFY keyVisibilityChanged)
    Q_PROPERTY(bool writingStyleEnabled READ writingStyleEnabled NOTIFY valuesChanged)
    Q_PROPERTY(bool isAnalyzingWritingStyle READ isAnalyzingWritingStyle NOTIFY writingStyleChanged)
    Q_PROPERTY(QString writingStyleStatus READ writingStyleStatus NOTIFY writingStyleChanged)
    Q_PROPERTY(bool canAnalyzeWritingStyle READ canAnalyzeWritingStyle NOTIFY writingStyleChanged)

public:
    // Sends the bodies to the vendor for a style profile and stores it: the
    // shared writing-style analyser unless a test sets another.
    using StyleAnalysis = std::function<orvane::Task<>(QStringList bodies, AIService service)>;

    explicit AISettingsModel(QObject *parent = nullptr);
    explicit AISettingsModel(UserDefaults &defaults, QObject *parent = nullptr);

    // A tab QML makes analyses through the language-model client of its
    // engine's views' services (without one an analysis fails), keeps the
    // keys in their secret store and reads the sent mail from their
    // repository (without those nothing is read or kept).
    void classBegin() override { useServices(ViewServices::of(this)); }
    void componentComplete() override {}
    void useServices(const ViewServices &services);
    ~AISettingsModel() override;

    // The switches by key, each with its own default while nothing (or no
    // truth value) is stored.
    static QStringList switchKeys();
    Q_INVOKABLE bool isOn(const QString &key) const;
    Q_INVOKABLE void setOn(const QString &key, bool on);

    int revision() const { return m_revision; }
    static QVariantList services();
    int serviceIndex() const;
    bool showsModelPicker() const { return m_showAdvanced && serviceIndex() >= 0; }
    QVariantList modelRows() const;
    int modelIndex() const;
    int chatModelIndex() const;
    // The chat models' names, in the picker's order.
    static QStringList chatModelLabels();
    static QStringList triageLabels();
    int triageIndex() const;
    Q_INVOKABLE void chooseService(int index);
    Q_INVOKABLE void chooseModel(int index);
    Q_INVOKABLE void chooseChatModel(int index);
    Q_INVOKABLE void chooseTriage(int index);

    // The stored model of `service`, or its default model.
    QString model(AIService service) const;

    QString costEstimate() const { return m_costEstimate; }
    // The sum of the enabled features' monthly amounts, formatted.
    Q_INVOKABLE void updateCostEstimate();

    bool showAdvanced() const { return m_showAdvanced; }
    void setShowAdvanced(bool shown);
    Q_INVOKABLE void toggleAdvanced() { setShowAdvanced(!m_showAdvanced); }

    QVariantMap keyTexts() const { return m_keyTexts; }
    QVariantMap keyErrors() const { return m_keyErrors; }
    Q_INVOKABLE QString keyText(const QString &service) const { return m_keyTexts.value(service).toString(); }
    Q_INVOKABLE void setKeyText(const QString &service, const QString &text);
    bool isKeyVisible() const { return m_isKeyVisible; }
    Q_INVOKABLE void toggleKeyVisible();
    // The page where the vendor hands out keys, opened through the link gate.
    static QString keyPage(const QString &service);
    Q_INVOKABLE void openKeyPage(const QString &service) const;

    // The tab's on-appear action: the three fields from the secret store
    // (when the reads end), then the estimate.
    Q_INVOKABLE void loadAPIKeys();
    // The row's Save: an empty field deletes the item, any other text is
    // stored as typed and makes its vendor the preferred one, once the store
    // has taken it. A refusal shows under the row and changes nothing else.
    Q_INVOKABLE void saveAPIKey(const QString &service);
    // The same work, for tests to await.
    orvane::Task<> loadKeys();
    orvane::Task<> save(QString service, QString text);

    bool writingStyleEnabled() const;
    Q_INVOKABLE void setWritingStyleEnabled(bool on);
    bool isAnalyzingWritingStyle() const { return m_analyzing; }
    QString writingStyleStatus() const { return m_writingStyleStatus; }
    bool canAnalyzeWritingStyle() const { return !m_analyzing && writingStyleEnabled(); }
    Q_INVOKABLE void analyzeWritingStyle();
    orvane::Task<> analyze();
    void setStyleAnalysis(StyleAnalysis analysis) { m_styleAnalysis = std::move(analysis); }
    // The analyser over `client`, which stores the profile itself; the tab
    // keeps only its result line.
    static StyleAnalysis styleAnalysisOver(std::shared_ptr<AIServiceClient> client);
    // The most sent messages an analysis reads.
    static constexpr int writingStyleSampleSize = 50;

Q_SIGNALS:
    void valuesChanged();
    void costEstimateChanged();
    void showAdvancedChanged();
    void keysChanged();
    void keyVisibilityChanged();
    void writingStyleChanged();

protected:
    void storedValuesChanged() override;

private:
    QString preferredServiceRaw() const;
    void setKeyError(const QString &service, const QString &error);
    void setWritingStyle(bool analyzing, const QString &status);

    int m_revision = 0;
    bool m_showAdvanced = false;
    QString m_costEstimate;
    QVariantMap m_keyTexts;
    QVariantMap m_keyErrors;
    bool m_isKeyVisible = false;
    quint64 m_keyLoads = 0;
    KeychainManager *m_keychain = nullptr;
    MessageRepository *m_repository = nullptr;
    bool m_analyzing = false;
    QString m_writingStyleStatus;
    StyleAnalysis m_styleAnalysis;
};

} // namespace orvane
