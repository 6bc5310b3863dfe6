/*
 * Runs one child program with pipes for its input and output, without a thread or an event loop.
 * start() forks and returns once the exec is known to have worked or failed. From then on data
 * moves only inside pump(), which running() and the two wait methods call: it feeds input,
 * collects output and asks whether the child has ended, and reap() then records how. A caller that
 * stops calling them leaves a child with a full pipe blocked.
 */
#include "ChildProcess.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Close-on-exec leaves the child only the copies made by dup2, which drops that flag, and lets a
// successful exec close the report pipe by itself.
bool makePipe(int fds[2])
{
    return ::pipe2(fds, O_CLOEXEC) == 0;
}

// Reads what fd has ready without blocking; false once it has reached its end.
bool drain(int fd, QByteArray &into)
{
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Nothing ready for now counts as still open; a read of 0 is the end, and other errors,
        // such as a descriptor of -1, are treated like it.
        return n < 0 && errno == EAGAIN;
    }
}

} // namespace

ChildProcess::~ChildProcess()
{
    // A reaped pid may already belong to another process, so only a child not yet waited for is
    // killed.
    if (m_pid > 0 && !m_finished) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    closeFd(m_inFd);
    closeFd(m_outFd);
    closeFd(m_errFd);
}

void ChildProcess::closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool ChildProcess::start(const QString &program, const QStringList &args, const QByteArray &input)
{
    // Everything the child needs is made before the fork: after it, only exec-safe calls.
    std::vector<std::string> words{QFile::encodeName(program).toStdString()};
    for (const QString &a : args)
        words.push_back(QFile::encodeName(a).toStdString());
    // The pointers are taken only when words is complete, since a growing vector would move its
    // strings.
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, execFailed[2] = {-1, -1};
    const auto closeAll = [&] {
        for (int *p : {in, out, err, execFailed})
            for (int i : {0, 1})
                if (p[i] >= 0)
                    ::close(p[i]);
    };
    if (!makePipe(in) || !makePipe(out) || !makePipe(err) || !makePipe(execFailed)) {
        // Read before closeAll(), whose close calls may change errno.
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        closeAll();
        return false;
    }
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // A child that ends without reading all its input must not take the test down with SIGPIPE.
    if (!input.isEmpty())
        ::signal(SIGPIPE, SIG_IGN);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(in[0], STDIN_FILENO);
        if (m_outMode != Output::forward)
            ::dup2(m_outMode == Output::capture ? out[1] : devNull, STDOUT_FILENO);
        if (m_errMode != Output::forward)
            ::dup2(m_errMode == Output::capture ? err[1] : devNull, STDERR_FILENO);
        ::execvp(argv[0], argv.data());
        const int e = errno;
        (void)!::write(execFailed[1], &e, sizeof e);
        ::_exit(127);
    }
    if (devNull >= 0)
        ::close(devNull);
    if (pid < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        closeAll();
        return false;
    }

    // The exec closes the report pipe; anything in it says why the exec failed.
    ::close(execFailed[1]);
    // The read below sees the end only once this process's own write end is closed too; -1 keeps
    // closeAll() from closing the number twice.
    execFailed[1] = -1;
    int childErrno = 0;
    ssize_t n;
    while ((n = ::read(execFailed[0], &childErrno, sizeof childErrno)) < 0 && errno == EINTR) {
    }
    // 0 bytes mean the exec went through; a whole int is the child's errno.
    if (n == sizeof childErrno) {
        m_error = program + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(childErrno));
        int status = 0;
        ::waitpid(pid, &status, 0);
        closeAll();
        return false;
    }
    ::close(execFailed[0]);
    execFailed[0] = -1;

    m_pid = pid;
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // A stream that is not captured has no writer left on its pipe, so the first drain() finds the
    // end and pump() closes it.
    m_inFd = in[1];
    m_outFd = out[0];
    m_errFd = err[0];
    for (int fd : {m_inFd, m_outFd, m_errFd})
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    m_input = input;
    m_written = 0;
    // Without input the child must meet the end of its stdin at once instead of waiting for data.
    if (m_input.isEmpty())
        closeFd(m_inFd);
    return true;
}

void ChildProcess::reap(int status)
{
    m_finished = true;
    if (WIFEXITED(status))
        m_exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        m_signal = WTERMSIG(status);
    // What the child wrote before it ended is in the pipes; a grandchild that kept them open
    // (a FUSE daemon) is not waited for.
    drain(m_outFd, m_out);
    drain(m_errFd, m_err);
    closeFd(m_inFd);
    closeFd(m_outFd);
    closeFd(m_errFd);
}

void ChildProcess::pump(int timeoutMs)
{
    std::vector<pollfd> fds;
    if (m_inFd >= 0)
        fds.push_back({m_inFd, POLLOUT, 0});
    if (m_outFd >= 0)
        fds.push_back({m_outFd, POLLIN, 0});
    if (m_errFd >= 0)
        fds.push_back({m_errFd, POLLIN, 0});
    // With every pipe closed there is nothing to poll, so it sleeps instead, 5 ms as 5000 µs, and
    // waiting loops do not spin.
    if (!fds.empty())
        ::poll(fds.data(), fds.size(), timeoutMs);
    else if (timeoutMs > 0)
        ::usleep(useconds_t(timeoutMs) * 1000);

    if (m_inFd >= 0) {
        const ssize_t n = ::write(m_inFd, m_input.constData() + m_written, size_t(m_input.size() - m_written));
        if (n > 0)
            m_written += n;
        // Closing tells the child that its input is complete; an error such as EPIPE drops the
        // rest, while EAGAIN and EINTR leave it for the next round.
        if (m_written == m_input.size() || (n < 0 && errno != EAGAIN && errno != EINTR))
            closeFd(m_inFd);
    }
    if (m_outFd >= 0 && !drain(m_outFd, m_out))
        closeFd(m_outFd);
    if (m_errFd >= 0 && !drain(m_errFd, m_err))
        closeFd(m_errFd);

    int status = 0;
    // Needs a pid above 0 that is not yet reaped, which the callers check. WNOHANG gives 0 while
    // the child runs.
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
        reap(status);
}

bool ChildProcess::running()
{
    if (m_pid <= 0 || m_finished)
        return false;
    pump(0);
    return !m_finished;
}

// True means the child still runs, not that output came; false can come with its last output just
// collected.
bool ChildProcess::waitForOutput(int msecs)
{
    if (m_pid <= 0 || m_finished)
        return false;
    pump(msecs);
    return !m_finished;
}

bool ChildProcess::waitForFinished(int msecs)
{
    if (m_pid <= 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(msecs);
    while (!m_finished) {
        // A negative msecs waits without limit; 0 returns false without pumping unless the end is
        // already recorded.
        if (msecs >= 0 && std::chrono::steady_clock::now() >= deadline)
            return false;
        // Short rounds: a child that ends while its pipes stay open is noticed soon.
        pump(5);
    }
    return true;
}

int executeChild(const QString &program, const QStringList &args, int msecs)
{
    ChildProcess p;
    p.setStdout(ChildProcess::Output::forward);
    p.setStderr(ChildProcess::Output::forward);
    // After a timeout, p's destructor kills the child on the way out.
    if (!p.start(program, args) || !p.waitForFinished(msecs))
        return -1;
    return p.exitCode();
}
