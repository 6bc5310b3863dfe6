/*
 * Turns a stored history into a PDF by way of the card records decoded from it. The handler checks
 * its arguments first, reads the records through a descriptor it has opened and tested itself,
 * picks the cards, and gives them to a ReportGenerator that writes the file. Each stage ends the
 * command on failure, with 2 for bad arguments and 1 for anything that goes wrong later. On
 * success the output path is printed as it was typed.
 */
#include "Commands.h"
#include "Models.h"
#include "PlatformFiles.h"
#include "ReportGenerator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Draws the PDF report of a history file's cards (all, or those named by --card), with the
// thumbnails of the history's Thumbnails folder.
namespace {
const bool registered = registerCommand(
    QStringLiteral("report"), QStringLiteral("--history FILE [--card ID ...] --title TITLE --out FILE.pdf"),
    [](const QStringList &args) {
        QString history, title, outPath;
        std::vector<QUuid> wanted;
        // Kept apart from the text because an empty title is accepted, while a missing --title is
        // not.
        bool haveTitle = false;
        for (qsizetype i = 0; i < args.size(); ++i) {
            const QString &a = args[i];
            const bool hasValue = i + 1 < args.size();
            if (a == QLatin1String("--history") && hasValue) {
                history = args[++i];
            } else if (a == QLatin1String("--title") && hasValue) {
                title = args[++i];
                haveTitle = true;
            } else if (a == QLatin1String("--out") && hasValue) {
                outPath = args[++i];
            } else if (a == QLatin1String("--card") && hasValue) {
                const QUuid id = QUuid::fromString(args[++i]);
                // Text that does not parse as a UUID comes back null. The index has already moved
                // on, so args[i] below is the rejected value.
                if (id.isNull()) {
                    err() << "不是卡的 ID：" << args[i] << '\n';
                    return 2;
                }
                wanted.push_back(id);
            } else {
                // An unknown argument, or an option without its value, clears the path so that the
                // usage check below rejects the whole command, even if --history was given
                // earlier.
                history.clear();
                break;
            }
        }
        if (history.isEmpty() || outPath.isEmpty() || !haveTitle) {
            err() << "用法：offloadctl report --history FILE [--card ID ...] --title TITLE --out FILE.pdf\n";
            return 2;
        }

        // Opened without waiting, and only a regular file is read: a FIFO would hold the command.
        const int fd = ::open(QFile::encodeName(history).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            err() << history << "：" << (fd < 0 ? systemErrorText(errno) : QStringLiteral("不是普通文件")) << '\n';
            if (fd >= 0)
                ::close(fd);
            return 1;
        }
        auto decoded = readCardRecords(fd);
        ::close(fd);
        if (!decoded) {
            err() << history << "：" << decoded.error().errorDescription() << '\n';
            return 1;
        }
        std::vector<CardRecord> cards;
        if (wanted.empty()) {
            // Without --card every record is taken in file order; the decoded list is not used
            // again, so it can be moved.
            cards = std::move(*decoded);
        } else {
            // The cards follow the order of the --card options, not that of the file, and an ID
            // given twice puts its card in twice. One unknown ID stops the command before anything
            // is drawn.
            for (const QUuid &id : wanted) {
                const auto it = std::find_if(decoded->begin(), decoded->end(), [&](const CardRecord &c) { return c.id == id; });
                if (it == decoded->end()) {
                    err() << history << " 里没有卡 " << id.toString(QUuid::WithoutBraces) << '\n';
                    return 1;
                }
                cards.push_back(*it);
            }
        }

        ReportGenerator::Assets assets;
        // Resolved beside the history file, not the working folder: /x/history.json gives
        // /x/Thumbnails.
        assets.thumbsDir = QFileInfo(history).absoluteDir().filePath(QStringLiteral("Thumbnails"));
        ReportGenerator generator(title, std::move(cards), assets);
        const auto written = generator.write(outPath);
        if (!written) {
            err() << written.error().errorDescription() << '\n';
            return 1;
        }
        out() << outPath << '\n';
        return 0;
    });
}
