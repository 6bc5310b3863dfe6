#pragma once
// One file's running digests: xxHash64 always, MD5 and SHA-1 when asked for.
#include <map>
#include <memory>
#include <set>

#include "Models.h"
#include "XXHash64.h"

class FileHashes {
public:
    explicit FileHashes(const std::set<AdditionalHashAlgorithm> &additional = {});
    FileHashes(const FileHashes &other);
    FileHashes &operator=(const FileHashes &other);
    FileHashes(FileHashes &&) noexcept;
    FileHashes &operator=(FileHashes &&) noexcept;
    ~FileHashes();

    XXHash64 xxHash;
    // Feeds every digest in order: xxHash, then MD5, then SHA-1.
    void update(const void *data, size_t length);
    bool hasMD5() const;
    bool hasSHA1() const;
    // md5 -> 32 hex digits, sha1 -> 40; finalises copies, so feeding may go on.
    std::map<AdditionalHashAlgorithm, QString> additional() const;

private:
    struct Digests;
    std::unique_ptr<Digests> m_d;
};
