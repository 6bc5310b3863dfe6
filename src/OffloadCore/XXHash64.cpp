#include "XXHash64.h"

#include <bit>
#include <cstring>

namespace {
constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;
constexpr uint64_t kPrime5 = 0x27D4EB2F165667C5ULL;

// Blocks fresh from an uncached read sit in RAM, not in the CPU cache; asking for the lines
// this far ahead roughly doubles the speed there and costs nothing on cached data.
constexpr uintptr_t kPrefetchAhead = 2048;

// memcpy loads: the caller's buffer has no alignment promise, and the compiler turns
// these into single unaligned moves.
inline uint64_t readLE64(const unsigned char *p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

inline uint32_t readLE32(const unsigned char *p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap32(v);
    return v;
}

inline uint64_t round(uint64_t acc, uint64_t input)
{
    acc += input * kPrime2;
    acc = std::rotl(acc, 31);
    return acc * kPrime1;
}

inline uint64_t mergeRound(uint64_t h, uint64_t lane)
{
    h ^= round(0, lane);
    return h * kPrime1 + kPrime4;
}

QString hexText(uint64_t value)
{
    static const char digits[] = "0123456789abcdef";
    char text[16];
    for (int i = 15; i >= 0; --i) {
        text[i] = digits[value & 0xF];
        value >>= 4;
    }
    return QString::fromLatin1(text, 16);
}
} // namespace

XXHash64::XXHash64(uint64_t seed)
    : m_v1(seed + kPrime1 + kPrime2), m_v2(seed + kPrime2), m_v3(seed), m_v4(seed - kPrime1), m_seed(seed)
{
}

void XXHash64::update(const void *data, size_t length)
{
    if (data == nullptr || length == 0)
        return;
    const auto *p = static_cast<const unsigned char *>(data);
    const unsigned char *const end = p + length;
    m_total += length;

    if (m_memSize + length < 32) {
        std::memcpy(m_mem + m_memSize, p, length);
        m_memSize += length;
        return;
    }

    if (m_memSize > 0) {
        const size_t fill = 32 - m_memSize;
        std::memcpy(m_mem + m_memSize, p, fill);
        p += fill;
        m_v1 = round(m_v1, readLE64(m_mem));
        m_v2 = round(m_v2, readLE64(m_mem + 8));
        m_v3 = round(m_v3, readLE64(m_mem + 16));
        m_v4 = round(m_v4, readLE64(m_mem + 24));
        m_memSize = 0;
    }

    // Lanes in locals: the four rounds are independent, so they run side by side in the CPU.
    if (end - p >= 32) {
        uint64_t v1 = m_v1, v2 = m_v2, v3 = m_v3, v4 = m_v4;
        const unsigned char *const limit = end - 32;
        do {
            // Integer arithmetic: a prefetch past the end never faults, but a pointer there is undefined.
            __builtin_prefetch(reinterpret_cast<const void *>(reinterpret_cast<uintptr_t>(p) + kPrefetchAhead));
            v1 = round(v1, readLE64(p));
            v2 = round(v2, readLE64(p + 8));
            v3 = round(v3, readLE64(p + 16));
            v4 = round(v4, readLE64(p + 24));
            p += 32;
        } while (p <= limit);
        m_v1 = v1;
        m_v2 = v2;
        m_v3 = v3;
        m_v4 = v4;
    }

    m_memSize = size_t(end - p);
    if (m_memSize > 0)
        std::memcpy(m_mem, p, m_memSize);
}

uint64_t XXHash64::digest() const
{
    uint64_t h;
    if (m_total >= 32) {
        h = std::rotl(m_v1, 1) + std::rotl(m_v2, 7) + std::rotl(m_v3, 12) + std::rotl(m_v4, 18);
        h = mergeRound(h, m_v1);
        h = mergeRound(h, m_v2);
        h = mergeRound(h, m_v3);
        h = mergeRound(h, m_v4);
    } else {
        h = m_seed + kPrime5;
    }
    h += m_total;

    const unsigned char *p = m_mem;
    const unsigned char *const end = m_mem + m_memSize;
    for (; end - p >= 8; p += 8)
        h = std::rotl(h ^ round(0, readLE64(p)), 27) * kPrime1 + kPrime4;
    if (end - p >= 4) {
        h = std::rotl(h ^ (uint64_t(readLE32(p)) * kPrime1), 23) * kPrime2 + kPrime3;
        p += 4;
    }
    for (; p < end; ++p)
        h = std::rotl(h ^ (uint64_t(*p) * kPrime5), 11) * kPrime1;

    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    h ^= h >> 32;
    return h;
}

QString XXHash64::hex(uint64_t value)
{
    return hexText(value);
}

QString XXHash64::swappedHex(uint64_t value)
{
    return hexText(__builtin_bswap64(value));
}

uint64_t XXHash64::hash(const void *data, size_t length)
{
    XXHash64 h(0);
    h.update(data, length);
    return h.digest();
}
