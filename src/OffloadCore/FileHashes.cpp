/*
 * Keeps several digests of one byte stream running side by side, so a file has to be read only
 * once. The OpenSSL contexts sit behind m_d, where an empty pointer means that the algorithm was
 * not asked for; update, the copies and the results all go by that. m_d itself is never null,
 * which lets the methods dereference it unchecked. Any failing OpenSSL call ends the process.
 */
#include "FileHashes.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace {
struct FreeContext {
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, FreeContext>;

// A failing EVP call here means libcrypto itself is broken (out of memory, no MD5 in the
// provider): a digest that silently stopped counting would be worse than stopping.
void require(int ok)
{
    if (ok != 1)
        std::abort();
}

DigestContext newContext(const EVP_MD *md)
{
    DigestContext ctx(EVP_MD_CTX_new());
    if (!ctx)
        std::abort();
    require(EVP_DigestInit_ex(ctx.get(), md, nullptr));
    return ctx;
}

// Empty in, empty out: an algorithm that was not requested stays absent in the copy.
DigestContext copyContext(const DigestContext &from)
{
    if (!from)
        return {};
    DigestContext ctx(EVP_MD_CTX_new());
    if (!ctx)
        std::abort();
    require(EVP_MD_CTX_copy_ex(ctx.get(), from.get()));
    return ctx;
}

// Finalising ends a context, so it is done on a copy and running can take more data. running must
// not be empty. MD5's 16 bytes become 32 lowercase digits.
QString finalHex(const DigestContext &running)
{
    DigestContext ctx = copyContext(running);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    require(EVP_DigestFinal_ex(ctx.get(), md, &len));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(md), int(len)).toHex());
}
} // namespace

struct FileHashes::Digests {
    DigestContext md5;
    DigestContext sha1;
};

FileHashes::FileHashes(const std::set<AdditionalHashAlgorithm> &additional)
    : xxHash(0), m_d(std::make_unique<Digests>())
{
    if (additional.contains(AdditionalHashAlgorithm::md5))
        m_d->md5 = newContext(EVP_md5());
    if (additional.contains(AdditionalHashAlgorithm::sha1))
        m_d->sha1 = newContext(EVP_sha1());
}

FileHashes::FileHashes(const FileHashes &other)
    : xxHash(other.xxHash), m_d(std::make_unique<Digests>())
{
    m_d->md5 = copyContext(other.m_d->md5);
    m_d->sha1 = copyContext(other.m_d->sha1);
}

FileHashes &FileHashes::operator=(const FileHashes &other)
{
    if (this != &other) {
        // The full copy is made before this object is touched, then moved in.
        FileHashes copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// A moved-from FileHashes keeps an empty Digests, so every member stays callable.
FileHashes::FileHashes(FileHashes &&other) noexcept
    : xxHash(other.xxHash), m_d(std::exchange(other.m_d, std::make_unique<Digests>()))
{
}

FileHashes &FileHashes::operator=(FileHashes &&other) noexcept
{
    xxHash = other.xxHash;
    // Swapping leaves other with this object's former digests rather than a null m_d, and makes
    // self-assignment harmless.
    std::swap(m_d, other.m_d);
    return *this;
}

// Defined here because unique_ptr can destroy Digests only where that type is complete.
FileHashes::~FileHashes() = default;

void FileHashes::update(const void *data, size_t length)
{
    // An empty block leaves every digest unchanged, so a null pointer never reaches them.
    if (data == nullptr || length == 0)
        return;
    xxHash.update(data, length);
    if (m_d->md5)
        require(EVP_DigestUpdate(m_d->md5.get(), data, length));
    if (m_d->sha1)
        require(EVP_DigestUpdate(m_d->sha1.get(), data, length));
}

bool FileHashes::hasMD5() const
{
    return bool(m_d->md5);
}

bool FileHashes::hasSHA1() const
{
    return bool(m_d->sha1);
}

// Holds keys only for the requested algorithms; the map is empty when there were none.
std::map<AdditionalHashAlgorithm, QString> FileHashes::additional() const
{
    std::map<AdditionalHashAlgorithm, QString> out;
    if (m_d->md5)
        out[AdditionalHashAlgorithm::md5] = finalHex(m_d->md5);
    if (m_d->sha1)
        out[AdditionalHashAlgorithm::sha1] = finalHex(m_d->sha1);
    return out;
}
