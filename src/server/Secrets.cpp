/*
 * Password digests, random tokens and codes, and the byte comparison they need, built on OpenSSL.
 * A new password gets a fresh salt, and its digest keeps the salt and round count, so a later
 * check repeats the same derivation and compares the results. Tokens and codes all draw on
 * randomBytes(). A failing OpenSSL call ends the process instead of returning a weak or empty
 * value.
 */
#include "Secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QtGlobal>

namespace Secrets {

namespace {
constexpr char kInviteAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";  // the join pane's 32 letters and digits

QByteArray pbkdf2(const QString &password, const QByteArray &salt, int rounds)
{
    const QByteArray utf8 = password.toUtf8();
    QByteArray out(32, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(utf8.constData(), int(utf8.size()), reinterpret_cast<const unsigned char *>(salt.constData()),
                          int(salt.size()), rounds, EVP_sha256(), int(out.size()),
                          reinterpret_cast<unsigned char *>(out.data())) != 1)
        qFatal("PBKDF2 failed");
    return out;
}

// A uniform value below bound, by rejection: plain modulo would favour the small values.
quint32 uniformBelow(quint32 bound)
{
    // The largest multiple of bound within 2^32: for 1000000 it is 4294000000, and draws from
    // there up are thrown away. When bound divides 2^32, as 32 does, the cast wraps to 0, which
    // stands for accepting every draw. bound must not be 0.
    const quint32 limit = quint32(0x100000000ull - 0x100000000ull % bound);
    for (;;) {
        const QByteArray raw = randomBytes(4);
        quint32 v;
        memcpy(&v, raw.constData(), 4);
        if (limit == 0 || v < limit)
            return v % bound;
    }
}
} // namespace

QByteArray randomBytes(int count)
{
    QByteArray out(count, Qt::Uninitialized);
    // Without a working random source no token or salt can be trusted: stop rather than go on.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), count) != 1)
        qFatal("RAND_bytes failed");
    return out;
}

PasswordDigest hashPassword(const QString &password)
{
    PasswordDigest d;
    d.salt = randomBytes(16);
    d.hash = pbkdf2(password, d.salt, d.rounds);
    return d;
}

bool checkPassword(const QString &password, const PasswordDigest &stored)
{
    // Without a usable round count or salt there is nothing to derive, so the answer is no match.
    if (stored.rounds < 1 || stored.salt.isEmpty())
        return false;
    return sameBytes(pbkdf2(password, stored.salt, stored.rounds), stored.hash);
}

void spendPasswordCheck(const QString &password)
{
    // As long as the salts hashPassword() makes; the result is dropped because only the time spent
    // matters.
    static const QByteArray salt(16, '\x5a');
    (void)pbkdf2(password, salt, kPasswordRounds);
}

void releaseThreadState()
{
    // Frees what OpenSSL keeps for the calling thread, so it must run on the thread that did the
    // hashing.
    OPENSSL_thread_stop();
}

QByteArray sha256(const QByteArray &data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.constData(), size_t(data.size()), out, &len, EVP_sha256(), nullptr) != 1)
        qFatal("SHA-256 failed");
    return QByteArray(reinterpret_cast<const char *>(out), int(len));
}

bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    // Sizes must agree first, since CRYPTO_memcmp reads the same count from both; its time doesn't
    // depend on where the bytes differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

QByteArray newSessionToken()
{
    // 32 bytes become 43 URL-safe characters.
    return randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QString newEmailCode()
{
    // Zero-padded to six digits: 42 gives 000042.
    return QStringLiteral("%1").arg(uniformBelow(1000000), 6, 10, QLatin1Char('0'));
}

QString newInviteCode()
{
    // Leaves out the terminating NUL.
    const quint32 n = sizeof(kInviteAlphabet) - 1;
    QString code;
    for (int i = 0; i < 10; ++i) {
        if (i == 5)
            code += u'-';
        code += QLatin1Char(kInviteAlphabet[uniformBelow(n)]);
    }
    return code;
}

QString inviteAlphabet()
{
    return QString::fromLatin1(kInviteAlphabet);
}

QString inviteCodeForm(const QString &typed)
{
    // Dashes and spaces may sit anywhere: "abcde fghjk" becomes "ABCDE-FGHJK". Letters aren't
    // checked against the alphabet.
    QString letters = typed.toUpper();
    letters.removeIf([](QChar c) { return c == u'-' || c.isSpace(); });
    if (letters.size() == 10)
        return letters.left(5) + u'-' + letters.mid(5);
    return typed.trimmed().toUpper();
}

} // namespace Secrets
