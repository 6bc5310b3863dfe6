/*
 * Makes proxies of the clips named on the command line and prints one line of JSON for each record
 * the queue reports. The registered handler parses the arguments, takes the deepest folder shared
 * by the sources as the root, and runs the batch on a ProxyQueue that lives only for that run. A
 * signal sets a global flag, a polling thread turns the flag into a stop request, and the queue
 * receives the matching token. The exit code is 2 for bad usage, otherwise 0 or 1 depending on the
 * record statuses.
 */
#include "Commands.h"
#include "Models.h"
#include "ProxyQueue.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <csignal>
#include <chrono>
#include <thread>

namespace {

std::atomic<bool> g_interrupted = false;
// A signal handler may touch an atomic only if it is lock-free; one built on a lock could deadlock
// against the thread it interrupted.
static_assert(std::atomic<bool>::is_always_lock_free);

// The deepest folder that holds every source: the proxies mirror the folders below it.
QString commonFolder(const std::vector<QString> &sources)
{
    QStringList common;
    bool first = true;
    for (const QString &s : sources) {
        QStringList parts = QDir::cleanPath(s).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // The file name is dropped so that only folders are compared; a single source therefore
        // yields its own folder.
        parts.removeLast();
        if (first) {
            common = parts;
            first = false;
            continue;
        }
        // Keeps the leading parts that agree, so the result can only shrink: /a/b/1.mov and
        // /a/c/2.mov leave "a" and give "/a". Whole parts are compared, so /ab and /ac share
        // nothing but "/".
        qsizetype n = 0;
        while (n < common.size() && n < parts.size() && common[n] == parts[n])
            ++n;
        common = common.mid(0, n);
    }
    return QLatin1Char('/') + common.join(QLatin1Char('/'));
}

// The record's JSON on one line. The encoder indents; JSON strings hold no raw line break, so
// every line break and the indentation after it can go.
QString oneLine(const QByteArray &json)
{
    QByteArray line;
    line.reserve(json.size());
    for (qsizetype i = 0; i < json.size(); ++i) {
        if (json[i] != '\n') {
            line.append(json[i]);
            continue;
        }
        // Stops on the last space of the indentation, which the loop's own ++i then steps over.
        // Spaces elsewhere in the JSON are kept.
        while (i + 1 < json.size() && json[i + 1] == ' ')
            ++i;
    }
    return QString::fromUtf8(line);
}

const bool registered = registerCommand(
    QStringLiteral("proxy"), QStringLiteral("--preset h2641080p|h264720p|proRes422Proxy1080p SRC... --out DIR"),
    [](const QStringList &args) {
        std::optional<ProxyPreset> preset;
        QString outDir;
        std::vector<QString> sources;
        bool bad = false;
        for (int i = 0; i < args.size(); ++i) {
            // A bad preset sticks: a later valid --preset does not clear it. An option without its
            // value falls through to the "--" branch and counts as bad too.
            if (args[i] == QLatin1String("--preset") && i + 1 < args.size())
                preset = fromRaw<ProxyPreset>(args[++i]), bad = bad || !preset;
            else if (args[i] == QLatin1String("--out") && i + 1 < args.size())
                outDir = args[++i];
            else if (args[i].startsWith(QLatin1String("--")))
                bad = true;
            else
                sources.push_back(QFileInfo(args[i]).absoluteFilePath());
        }
        if (bad || !preset || outDir.isEmpty() || sources.empty()) {
            err() << "用法：offloadctl proxy --preset h2641080p|h264720p|proRes422Proxy1080p SRC... --out DIR\n";
            return 2;
        }

        // Ctrl-C or SIGTERM cancels the batch, so that no temporary folder stays behind. The
        // handler only raises a flag (any thread may take the signal); the watcher passes it on.
        struct sigaction onSignal {}, oldInt {}, oldTerm {};
        onSignal.sa_handler = [](int) { g_interrupted = true; };
        sigemptyset(&onSignal.sa_mask);
        sigaction(SIGINT, &onSignal, &oldInt);
        sigaction(SIGTERM, &onSignal, &oldTerm);
        std::stop_source cancel;
        std::atomic<bool> finished = false;
        std::thread watcher([&] {
            while (!finished) {
                // Repeating the request on each pass is harmless, as only the first one takes
                // effect.
                if (g_interrupted)
                    cancel.request_stop();
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });

        ProxyQueue::Batch batch;
        batch.sources = sources;
        batch.relativeTo = commonFolder(sources);
        batch.outputDirectory = QFileInfo(outDir).absoluteFilePath();
        batch.preset = *preset;
        bool allMade = true;
        {
            // The queue is destroyed at the end of this block while the watcher still runs, so a
            // signal is passed on until then.
            ProxyQueue queue;
            queue.run(
                batch, {},
                [&](const ProxyRecord &r) {
                    // One record with any other status makes the exit code 1, whatever follows.
                    allMade = allMade && (r.status == ProxyStatus::generated || r.status == ProxyStatus::alreadyExists);
                    out() << oneLine(encodeProxyRecord(r)) << '\n';
                    out().flush();
                },
                cancel.get_token());
        }
        finished = true;
        // The watcher holds references to locals, and destroying a joinable std::thread ends the
        // program, so the join has to come before the return.
        watcher.join();
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGTERM, &oldTerm, nullptr);
        return allMade ? 0 : 1;
    });
} // namespace
