#pragma once
#include <QObject>
#include <QString>

// The single state of the application, on the main thread; views read its properties
// and call its operations. It is the engine's only caller in the application.
class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString alert READ alert NOTIFY alertChanged)
public:
    explicit AppModel(QObject *parent = nullptr);

    QString alert() const { return m_alert; }
    Q_INVOKABLE void dismissAlert();

Q_SIGNALS:
    void alertChanged();

private:
    QString m_alert;
};
