#pragma once
// Desktop notifications at the end of a run or a proxy batch, through the notification service
// of the session bus (org.freedesktop.Notifications). Every call is asynchronous: the main
// thread never waits on the bus. Clicking one of our notifications brings back the window "ZELK".
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

namespace CompletionNotifications {

// Follows the service's owner and handles the clicks on what we posted.
class Center : public QObject {
    Q_OBJECT
public:
    explicit Center(QObject *parent = nullptr);
    bool available() const { return m_available; }
    // Whether the service gave this id to one of ours: a click on it is ours to handle.
    bool posted(uint id) const { return m_posted.contains(id); }
    void notify(const QString &title, const QString &body);
    // Posts at once while the service is known to be there. Otherwise the bus is asked first: the
    // signal that a service took the name may not have reached us, and a desktop whose service
    // came after ZELK would then never be told anything. Posts reach the service in the order
    // they were made, however the bus's answers and words about the owner come in.
    void post(const QString &title, const QString &body);

Q_SIGNALS:
    void availableChanged();

private Q_SLOTS:
    void actionInvoked(uint id, const QString &action);

private:
    void setAvailable(bool available);
    // Asks whether a service owns the name; the answer posts the waiting post `number` (0: none)
    // when one does, or drops it.
    void askOwner(quint64 number);
    // Posts or drops, in order, the waiting posts that have their answer.
    void sendAnswered();

    bool m_available = false;
    quint64 m_ownerWords = 0;   // owner changes heard so far: dates the answers to our questions
    QSet<uint> m_posted;   // ids the service gave our notifications
    // A post waiting on the answer to its own question about the owner. Posts leave in the
    // order they were made: one answered goes once every post before it has been answered.
    struct Waiting {
        quint64 number;
        QString title, body;
        enum { Asking, Send, Drop } state;
    };
    QList<Waiting> m_waiting;
    quint64 m_made = 0;   // posts that have waited so far
};

// Starts following the service; call once on the main thread, before the window shows.
void install();
// The centre while a service owns the name; null before install() and while none does.
Center *center();
// Posts one notification when a service owns the name; a failure is ignored.
void post(const QString &title, const QString &body);
// "代理已全部生成" with "N 张卡 · total/total 个代理" when the batch made every proxy; else
// "代理任务已结束" with "N 张卡 · " and the batch's count line ("0 个已生成，6 个跳过").
void postProxies(int cardCount, int generated, int total, const QString &countLine);

}
