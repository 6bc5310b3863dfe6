#pragma once
#include <QObject>
#include <QString>

// The single state of the application, on the main thread; views read its properties
// and call its operations. It is the engine's only caller in the application.
class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString alert READ alert NOTIFY alertChanged)
    // Every moving piece of the views reads this: Linux has no system switch that Qt reads,
    // so it starts from ZELK_REDUCE_MOTION=1 and tests set it.
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
public:
    explicit AppModel(QObject *parent = nullptr);

    QString alert() const { return m_alert; }
    Q_INVOKABLE void dismissAlert();

    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool on);

Q_SIGNALS:
    void alertChanged();
    void reduceMotionChanged();

private:
    QString m_alert;
    bool m_reduceMotion = qEnvironmentVariable("ZELK_REDUCE_MOTION") == QLatin1String("1");
};
