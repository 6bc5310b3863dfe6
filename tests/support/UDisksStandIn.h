#pragma once
// UDisks2 on a private system bus of its own that every user may reach, knowing one block
// device, in a thread of its own so that it answers while the test waits for a program it
// started. Block.OpenDevice is answered as the real one
// answers a user polkit allows (a descriptor of the device, opened by this root process) or
// refuses (NotAuthorized); or it never answers, or hands over a descriptor of something else.
//
//   UDisksStandIn udisks(vol.devicePath(), UDisksStandIn::Answer::grant);
//   if (!udisks.ok()) GTEST_SKIP() << udisks.error();
//   user->run(program, args, dir, {udisks.systemBusSetting()});
#include <QString>
#include <QStringList>

#include <memory>
#include <string>

class PrivateBus;
class UDisksStandInThread;

class UDisksStandIn {
public:
    enum class Answer { grant, refuse, never, otherFile };
    UDisksStandIn(const QString &devicePath, Answer answer);
    ~UDisksStandIn();
    UDisksStandIn(const UDisksStandIn &) = delete;
    UDisksStandIn &operator=(const UDisksStandIn &) = delete;

    bool ok() const;
    std::string error() const;
    QString address() const;   // of the stand-in's bus
    // DBUS_SYSTEM_BUS_ADDRESS=… of the stand-in's bus, for a program's environment.
    QString systemBusSetting() const;
    // What it was asked, in order: "OpenDevice r auth.no_user_interaction=true uid 998", with
    // " interactive" before the uid when the caller allowed a password prompt.
    QStringList calls() const;

private:
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<UDisksStandInThread> m_thread;
    QString m_error;
};
