/*
 * Finds or creates one system account, runs programs under its uid and gid through setpriv, and
 * loosens permissions so that it can reach a test's files. Call get before run: a default-made
 * value holds uid and gid 0, which is root. A refusal is an empty optional, with the reason stored
 * only if the caller passed a pointer.
 */
#include "OrdinaryUser.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const char kName[] = "zelk-tester";
}

std::optional<OrdinaryUser> OrdinaryUser::get(QString *why)
{
    auto no = [&](const QString &text) -> std::optional<OrdinaryUser> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    if (::geteuid() != 0)
        return no(QStringLiteral("an ordinary user is made by root; the tests run as uid %1").arg(::geteuid()));
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        return no(QStringLiteral("setpriv (util-linux) is missing"));
    // The account is created only when the lookup by name fails. Nothing here removes it, so later
    // runs find it again.
    if (!::getpwnam(kName)) {
        const QString useradd = QStandardPaths::findExecutable(QStringLiteral("useradd"));
        if (useradd.isEmpty())
            return no(QStringLiteral("useradd is missing"));
        const ToolRun made = runTool(useradd, {QStringLiteral("--system"), QStringLiteral("--user-group"),
                                               QStringLiteral("--no-create-home"), QStringLiteral("--shell"),
                                               QStringLiteral("/usr/sbin/nologin"), QString::fromLatin1(kName)});
        // Another test process may have made it meanwhile.
        if (!::getpwnam(kName))
            return no(QStringLiteral("useradd failed: ") + QString::fromLocal8Bit(made.err));
    }
    const struct passwd *pw = ::getpwnam(kName);
    // An account with uid 0 would be root under another name, and a test run as it would prove
    // nothing about an ordinary user.
    if (!pw || pw->pw_uid == 0)
        return no(QStringLiteral("no usable user %1").arg(QString::fromLatin1(kName)));
    OrdinaryUser u;
    u.uid = pw->pw_uid;
    u.gid = pw->pw_gid;
    return u;
}

ToolRun OrdinaryUser::run(const QString &program, const QStringList &args, const QString &dir, const QStringList &env) const
{
    // env -C: the user's own working folder; HOME where the user may not write is no matter.
    QStringList all{QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(gid),
                    QStringLiteral("--clear-groups"), QStringLiteral("--inh-caps=-all"), QStringLiteral("--"),
                    QStringLiteral("env"), QStringLiteral("-C"), dir.isEmpty() ? QStringLiteral("/") : dir,
                    QStringLiteral("HOME=/nonexistent")};
    // env reads NAME=value words up to the first word of another form, which it takes as the
    // program, so the settings must come before it. A HOME among them replaces the one above.
    all += env;
    all += program;
    all += args;
    return runTool(QStringLiteral("setpriv"), all);
}

bool OrdinaryUser::open(const QString &path)
{
    QString at = QFileInfo(path).absoluteFilePath();
    // A folder needs the x bit to be entered and gets 0755; a file gets 0644 and loses any execute
    // bit it had.
    if (::chmod(QFile::encodeName(at).constData(), QFileInfo(at).isDir() ? 0755 : 0644) != 0)
        return false;
    for (QDir d = QFileInfo(at).dir(); !d.isRoot(); d.cdUp()) {
        struct stat st;
        const QByteArray name = QFile::encodeName(d.absolutePath());
        if (::stat(name.constData(), &st) != 0)
            return false;
        // Only folders without the bit are changed, and their other bits stay: 0700 becomes 0701,
        // which lets others pass through but not list the contents. The mask drops the file type,
        // which st_mode also holds.
        if (!(st.st_mode & S_IXOTH) && ::chmod(name.constData(), (st.st_mode & 07777) | S_IXOTH) != 0)
            return false;
    }
    return true;
}
