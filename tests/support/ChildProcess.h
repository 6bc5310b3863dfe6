#pragma once
// A program the tests start: fork and exec, pipes for its output.
//
// QProcess starts children with clone(CLONE_VM | CLONE_VFORK). ThreadSanitizer does not follow
// that: the child runs on the parent's memory and TSan's record of the parent's locks goes
// wrong, so later reports blame code that holds its mutex. Plain fork is what TSan understands.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <utility>

class ChildProcess {
public:
    // What becomes of one of the child's output streams.
    enum class Output { capture, discard, forward };

    ChildProcess() = default;
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    // A child still running is killed and reaped.
    ~ChildProcess();

    void setStdout(Output o) { m_outMode = o; }
    void setStderr(Output o) { m_errMode = o; }

    // Starts program (looked up in PATH) with args; input is fed to its standard input, which
    // is then closed. False when it could not be started (errorString() says why).
    bool start(const QString &program, const QStringList &args, const QByteArray &input = {});

    // Waits up to msecs (negative: for ever) for the child to end, collecting its output.
    bool waitForFinished(int msecs = 30000);
    // Collects what is ready; true while the child has not ended.
    bool running();
    // The same, after waiting up to msecs for the child to write or end: a loop waiting for a
    // line leaves the CPU to the child meanwhile.
    bool waitForOutput(int msecs);

    pid_t pid() const { return m_pid; }
    bool finished() const { return m_finished; }
    // The child ended through a signal (killed, crashed).
    bool crashed() const { return m_finished && m_signal != 0; }
    // Exit status of a child that ended normally; -1 otherwise.
    int exitCode() const { return m_finished && m_signal == 0 ? m_exitCode : -1; }
    QString errorString() const { return m_error; }

    QByteArray readAllStandardOutput() { return std::exchange(m_out, {}); }
    QByteArray readAllStandardError() { return std::exchange(m_err, {}); }

private:
    // One round: feed input, read output, see whether the child has ended.
    void pump(int timeoutMs);
    void closeFd(int &fd);
    void reap(int status);

    Output m_outMode = Output::capture;
    Output m_errMode = Output::capture;
    pid_t m_pid = -1;
    int m_inFd = -1, m_outFd = -1, m_errFd = -1;
    QByteArray m_input;
    qsizetype m_written = 0;
    QByteArray m_out, m_err;
    bool m_finished = false;
    int m_exitCode = -1;
    int m_signal = 0;
    QString m_error;
};

// Runs a program to its end with its output going where the test's own goes; its exit status,
// or -1 when it could not be started or did not end within the time.
int executeChild(const QString &program, const QStringList &args, int msecs = 60000);
