#pragma once
// Streaming XXH64, bit for bit the published algorithm; the manifests we write are read by
// other tools. A value type: copying it copies the whole state.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

class XXHash64 {
public:
    explicit XXHash64(uint64_t seed = 0);

    void update(const void *data, size_t length);   // empty or null input changes nothing
    uint64_t digest() const;                         // does not change the state

    static QString hex(uint64_t value);              // 16 lowercase digits, most significant first
    static QString swappedHex(uint64_t value);       // the same text of the byte-swapped value
    static uint64_t hash(const void *data, size_t length);   // one shot, seed 0
    static uint64_t hash(const QByteArray &data) { return hash(data.constData(), size_t(data.size())); }

private:
    uint64_t m_v1, m_v2, m_v3, m_v4;
    uint64_t m_total = 0;
    unsigned char m_mem[32] = {};
    size_t m_memSize = 0;
    uint64_t m_seed;
};
