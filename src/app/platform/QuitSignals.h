#pragma once
// SIGTERM and SIGINT as a Qt signal on the main thread: the handler only writes a byte into a
// pipe, and a socket notifier reads it in the event loop.
#include <QObject>

class QSocketNotifier;

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // One per process; installs the handlers for SIGTERM and SIGINT.
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

Q_SIGNALS:
    void received();

private:
    QSocketNotifier *m_notifier = nullptr;
};
