#pragma once
// An ordinary user of the machine, as a desktop session has one: not root, in no group but its
// own (so not in `disk`), with no capabilities. Made on first use as a throwaway system user;
// programs run as it through setpriv. Tests that prove something "from the drive" run again as
// this user, whom the kernel does not let open a block device it does not own.
//
//   QString why;
//   auto user = OrdinaryUser::get(&why);
//   if (!user) GTEST_SKIP() << why.toStdString();
//   ToolRun r = user->run(offloadctl, {...});
#include "ExternalTools.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

struct OrdinaryUser {
    uid_t uid = 0;
    gid_t gid = 0;

    // The user, made when missing; nothing (why says why) when the tests don't run as root or
    // the machine lacks useradd or setpriv.
    static std::optional<OrdinaryUser> get(QString *why);
    // Runs program as the user, with no supplementary group, in the folder dir (or "/"), with
    // env's NAME=value settings added to the environment.
    ToolRun run(const QString &program, const QStringList &args, const QString &dir = {}, const QStringList &env = {}) const;
    // Makes path and every folder above it enterable (o+x), and path itself readable by all:
    // a test's temporary folders are root's 0700.
    static bool open(const QString &path);
};
