/*
 * Answers a quit request at once, with a question or with a wait, and emits quitApproved when the
 * work has wound down. A single 100 ms timer drives both later stages: while the question is up
 * each tick refreshes or withdraws it, and after the answer each tick looks whether work and saves
 * have ended. m_asking and m_waiting mark the stage and are not set together; ending the
 * application is left to whoever receives the signal.
 */
#include "QuitController.h"

namespace {
const QString kCopyLine = QStringLiteral("已完成的文件都已校验并保留，未完成的临时文件会被清理。下次备份到同一文件夹可续拷。");
const QString kProxyLine = QStringLiteral("已生成的代理会保留，正在生成和排队的代理任务会取消。");

QString unsavedLine(const QStringList &cards, const QString &advice)
{
    return QStringLiteral("%1 的拷卡记录还没写入磁盘，现在退出，这些记录就会丢失（备份和哈希清单仍在备份盘上）。")
        .arg(cards.join(QStringLiteral("、")))
        + (advice.isEmpty() ? QStringLiteral("腾出空间后 ZELK 会自动再保存。") : advice);
}
}

QuitController::QuitController(Work work, QObject *parent) : QObject(parent), m_work(std::move(work))
{
    // QTimer counts on the monotonic clock; a precise one keeps the 0.1 s steps.
    m_poll.setInterval(100);
    m_poll.setTimerType(Qt::PreciseTimer);
    connect(&m_poll, &QTimer::timeout, this, &QuitController::check);
}

void QuitController::setWindowShown(bool shown)
{
    if (m_windowShown == shown)
        return;
    m_windowShown = shown;
    Q_EMIT windowShownChanged();
}

QuitController::Answer QuitController::request()
{
    if (m_waiting)
        return Answer::later;
    if (m_asking)
        return Answer::cancel;
    if (!ask()) {
        // The first check runs inside this call, so quitApproved can be emitted before the caller
        // gets its answer.
        waitThenQuit();
        return Answer::now;
    }
    m_poll.start();
    return Answer::cancel;
}

bool QuitController::ask()
{
    // Both callbacks must be set once the window has shown, as they are called without a test; the
    // two about unsaved records may be empty.
    const bool copying = m_windowShown && m_work.copying();
    const bool proxies = m_windowShown && m_work.makingProxies();
    const QStringList unsaved = m_work.unsavedCards ? m_work.unsavedCards() : QStringList();
    const QString advice = m_work.unsavedAdvice && !unsaved.isEmpty() ? m_work.unsavedAdvice() : QString();
    if (!copying && !proxies && unsaved.isEmpty()) {
        if (m_asking) {
            m_asking = false;
            Q_EMIT askingChanged();
        }
        return false;
    }
    QString message, informative, keep, quit;
    if (!copying && !proxies) {
        message = QStringLiteral("有拷卡记录还没保存，确定要退出吗？");
        informative = unsavedLine(unsaved, advice);
        keep = QStringLiteral("不退出");
        quit = QStringLiteral("仍然退出");
    } else if (copying && !proxies) {
        message = QStringLiteral("正在拷卡，确定要退出吗？");
        informative = kCopyLine;
        keep = QStringLiteral("继续拷卡");
        quit = QStringLiteral("取消拷卡并退出");
    } else {
        message = copying ? QStringLiteral("正在拷卡和生成代理，确定要退出吗？")
                          : QStringLiteral("正在生成代理，确定要退出吗？");
        informative = copying ? kCopyLine + QLatin1Char('\n') + kProxyLine : kProxyLine;
        keep = QStringLiteral("继续工作");
        quit = QStringLiteral("取消任务并退出");
    }
    if ((copying || proxies) && !unsaved.isEmpty())
        informative += QLatin1Char('\n') + unsavedLine(unsaved, advice);
    // check() comes here every 100 ms, so an unchanged question must not signal again. The buttons
    // need no comparison because the message determines them.
    if (m_asking && message == m_message && informative == m_informative)
        return true;
    m_message = message;
    m_informative = informative;
    m_keepButton = keep;
    m_quitButton = quit;
    m_asking = true;
    Q_EMIT askingChanged();
    return true;
}

void QuitController::keepWorking()
{
    if (!m_asking)
        return;
    m_asking = false;
    m_poll.stop();
    Q_EMIT askingChanged();
}

void QuitController::cancelAndQuit()
{
    if (!m_asking)
        return;
    // Cleared before waitThenQuit(), since check() would otherwise take its question branch and
    // not approve the quit. The work is cancelled before that too, so the first check already sees
    // the result.
    m_asking = false;
    Q_EMIT askingChanged();
    m_work.cancelAll();
    waitThenQuit();
}

void QuitController::waitThenQuit()
{
    m_waiting = true;
    check();
    if (m_waiting)
        m_poll.start();
}

void QuitController::check()
{
    // While the user is asked, the question follows the work: it goes when the work it asked
    // about has ended, and a quit asked then needs no answer.
    if (m_asking) {
        if (!ask())
            m_poll.stop();
        return;
    }
    // Before the window shows there is no work of the user's to wait for, only saves.
    const bool working = m_windowShown && (m_work.copying() || m_work.makingProxies());
    if (working || m_work.savingHistory())
        return;
    m_poll.stop();
    Q_EMIT quitApproved();
}
