#pragma once

#include <QMetaMethod>
#include <QObject>
#include <QStringList>

namespace orvane::test {

// Records the name of every argument-less signal an object sends, in order,
// so a test can check both that a change was announced and that nothing
// else was.
class SignalRecorder : public QObject {
    Q_OBJECT
public:
    explicit SignalRecorder(QObject *watched)
    {
        const QMetaObject *meta = watched->metaObject();
        const int slot = metaObject()->indexOfSlot("record()");
        for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal && method.parameterCount() == 0)
                QMetaObject::connect(watched, i, this, slot);
        }
    }

    const QStringList &names() const { return m_names; }
    int count(const QString &name) const { return int(m_names.count(name)); }
    void clear() { m_names.clear(); }

private Q_SLOTS:
    void record()
    {
        const QMetaMethod signal = sender()->metaObject()->method(senderSignalIndex());
        m_names.append(QString::fromLatin1(signal.name()));
    }

private:
    QStringList m_names;
};

} // namespace orvane::test
