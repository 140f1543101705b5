#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

namespace orvane {

// The OAuth set-up banner's behaviour: it writes a first oauth-clients.json
// into ~/.orvane from a template and opens it for editing. An existing file
// is only opened, never rewritten. The folder is created 0700 and the file
// is 0600 from its first byte (written under a temporary name, then linked
// into place so that a file appearing meanwhile is not replaced).
class OAuthCredentialsSetup : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showingSetupGuide READ showingSetupGuide WRITE setShowingSetupGuide NOTIFY changed)
    Q_PROPERTY(QString configError READ configErrorText NOTIFY changed)
    Q_PROPERTY(QString setupInstructions READ setupInstructions CONSTANT)

public:
    // `homeFolder`: the user's home; tests give a temporary one.
    explicit OAuthCredentialsSetup(QString homeFolder, QObject *parent = nullptr);

    // The file's text: four-space indented JSON without a final newline.
    static QByteArray configTemplate();

    QString configFolderPath() const;
    QString configFilePath() const;

    bool showingSetupGuide() const { return m_showingSetupGuide; }
    void setShowingSetupGuide(bool showing);
    const std::optional<QString> &configError() const { return m_configError; }
    QString configErrorText() const { return m_configError.value_or(QString()); }
    // The guide sheet's steps: the credentials loader's own instructions.
    static QString setupInstructions();

    // "Create Config File": true when the file exists afterwards and was
    // handed to the opener. A failure sets configError; a success clears it.
    Q_INVOKABLE bool createConfigFile();

Q_SIGNALS:
    void changed();

private:
    QString m_homeFolder;
    bool m_showingSetupGuide = false;
    std::optional<QString> m_configError;
};

} // namespace orvane
