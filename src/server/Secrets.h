#pragma once
// Every secret the server makes or checks: OpenSSL's random source, salted PBKDF2-HMAC-SHA256
// password digests compared in constant time, and the stored form of tokens and codes.
#include <QByteArray>
#include <QString>

namespace Secrets {

inline constexpr int kPasswordRounds = 210000;

struct PasswordDigest {
    QByteArray salt;  // 16 random bytes
    QByteArray hash;  // 32 bytes
    int rounds = kPasswordRounds;
};

QByteArray randomBytes(int count);
PasswordDigest hashPassword(const QString &password);
bool checkPassword(const QString &password, const PasswordDigest &stored);
// Spends the time of one password check, so that an unknown address answers as slowly as a known one.
void spendPasswordCheck(const QString &password);

// Frees what OpenSSL keeps for the calling thread (its random generators, its error queue). A
// worker thread calls it after each job: left to the thread's end, that cleanup may run after
// the process has begun to exit and OpenSSL's own cleanup, and race it.
void releaseThreadState();

QByteArray sha256(const QByteArray &data);
bool sameBytes(const QByteArray &a, const QByteArray &b);

// 32 random bytes, base64url without padding: the session cookie's value.
QByteArray newSessionToken();
// Six decimal digits.
QString newEmailCode();
// Ten characters of an alphabet without look-alikes (no 0/O, 1/I), as two groups of five
// joined by a hyphen: "XXXXX-XXXXX", the form the join pane sends.
QString newInviteCode();
QString inviteAlphabet();
// The stored form of a code as someone typed it: with or without the hyphen, in either case,
// with blanks anywhere. Text that can't be a code comes back trimmed, in capitals.
QString inviteCodeForm(const QString &typed);

} // namespace Secrets
