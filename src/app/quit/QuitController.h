#pragma once
// Decides every quit request: the window closed, Ctrl+Q, SIGTERM or SIGINT, the session ending.
// With nothing under way (or before the window was first shown) the answer is now; while cards
// are copied or proxies made the user is asked, and a confirmed quit cancels that work and waits
// for it to wind down. The question follows the work while it is up: it goes once nothing is
// left to ask about. Every quit also waits for a history save or a report being written, so
// none is cut short. A quit that would lose records not yet on disk asks too, naming their cards.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class QuitController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool asking READ asking NOTIFY askingChanged)
    Q_PROPERTY(QString message READ message NOTIFY askingChanged)
    Q_PROPERTY(QString informativeText READ informativeText NOTIFY askingChanged)
    Q_PROPERTY(QString keepButton READ keepButton NOTIFY askingChanged)
    Q_PROPERTY(QString quitButton READ quitButton NOTIFY askingChanged)
    Q_PROPERTY(bool windowShown READ windowShown WRITE setWindowShown NOTIFY windowShownChanged)

public:
    // What the model says of the work under way; each is asked afresh on every check.
    struct Work {
        std::function<bool()> copying;          // a run exists and is not finished
        std::function<bool()> makingProxies;    // a proxy batch runs or waits
        std::function<bool()> savingHistory;    // a history save or a report is being written
        std::function<void()> cancelAll;        // cancels the run and every proxy batch
        std::function<QStringList()> unsavedCards;   // cards whose records are not on disk; none: no such cards
        std::function<QString()> unsavedAdvice;     // what gets them saved; none: room on the drive
    };
    enum class Answer { now, cancel, later };
    Q_ENUM(Answer)

    explicit QuitController(Work work, QObject *parent = nullptr);
    // Views under test show the alerts of work the model has no way to be in yet.
    void setWork(Work work) { m_work = std::move(work); }

    // now: the quit goes ahead (after any history save); cancel: the user is asked, and the
    // quit waits for the answer; later: a confirmed quit is already waiting.
    Q_INVOKABLE Answer request();
    Q_INVOKABLE void keepWorking();      // the first button
    Q_INVOKABLE void cancelAndQuit();    // the second button

    bool asking() const { return m_asking; }
    QString message() const { return m_message; }
    QString informativeText() const { return m_informative; }
    QString keepButton() const { return m_keepButton; }
    QString quitButton() const { return m_quitButton; }
    bool windowShown() const { return m_windowShown; }
    void setWindowShown(bool shown);
    bool waiting() const { return m_waiting; }

Q_SIGNALS:
    // The application may end now.
    void quitApproved();
    void askingChanged();
    void windowShownChanged();

private:
    // Sets the alert of the work under way and shows it; false, with no alert, when nothing
    // needs asking.
    bool ask();
    void waitThenQuit();
    void check();

    Work m_work;
    bool m_windowShown = false;
    bool m_asking = false;
    bool m_waiting = false;
    QString m_message, m_informative, m_keepButton, m_quitButton;
    QTimer m_poll;
};
