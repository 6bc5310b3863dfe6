#include "LTCDecoder.h"

#include "MediaFramework.h"
#include "SMPTETimecode.h"

#include <algorithm>
#include <cmath>

namespace LTCDecoder {

namespace {

constexpr double kSeconds = 10;           // only the first 10 seconds of audio are searched
constexpr int kRates[] = {24, 25, 30};    // tried in this order
constexpr uint16_t kSyncHead = 0x1FFE;    // the first 15 sync bits: 0 0 1 1 1 1 1 1 1 1 1 1 1 1 0
constexpr double kIntegerRange = 9007199254740992.0;   // 2^53: beyond it a double is no frame count

unsigned bits(uint64_t v, int first, int count)
{
    return unsigned((v >> first) & ((uint64_t(1) << count) - 1));
}

bool usableNumber(double v)
{
    return std::isfinite(v) && std::fabs(v) < kIntegerRange;
}

} // namespace

ChannelDecoder::ChannelDecoder(double rate)
    : sampleRate(rate),
      shortestInterval(rate * 0.00014),
      longIntervalThreshold(rate * 0.00034),
      longestInterval(rate * 0.00065),
      trackingSpeed(float(std::min(20.0 / rate, 0.01)))
{
}

void ChannelDecoder::resetBits()
{
    halfBitPending = false;
    sync = 0;
    data = 0;
    bitCount = 0;
    previous.reset();
}

void ChannelDecoder::shiftIn(unsigned bit)
{
    data = (uint64_t(sync >> 15) << 63) | (data >> 1);
    sync = uint16_t((sync << 1) | (bit & 1));
    ++bitCount;
}

std::optional<QString> ChannelDecoder::push(float s, double at)
{
    const float d = s - center;
    center += d * trackingSpeed;
    peak = std::max(std::fabs(d), (1 - trackingSpeed) * peak);

    // The centre line follows the DC offset; a level needs 15 % of the recent peak, and
    // never less than 4 units, so that hiss around silence changes nothing.
    const float threshold = std::max(0.15f * peak, 4.0f);
    const int level = d > threshold ? 1 : d < -threshold ? -1 : polarity;
    if (level == polarity)
        return std::nullopt;

    const double oldEdge = lastEdge;
    lastEdge = at;
    const double interval = at - oldEdge;
    std::optional<QString> result;
    if (polarity == 0 || interval < shortestInterval || interval > longestInterval) {
        resetBits();
    } else if (interval >= longIntervalThreshold) {
        if (halfBitPending)
            resetBits();   // a bit 1 needs two half cells in a row
        shiftIn(0);
    } else if (halfBitPending) {
        halfBitPending = false;
        shiftIn(1);
    } else {
        halfBitPending = true;
        // First half of the last sync bit: the frame is complete except for this 1,
        // so answer now from the registers as they will be once it is shifted in.
        if (bitCount >= 79 && (sync & 0x7FFF) == kSyncHead)
            result = checkFrame((uint64_t(sync >> 15) << 63) | (data >> 1), at);
    }
    polarity = level;
    return result;
}

std::optional<QString> ChannelDecoder::checkFrame(uint64_t frame, double at)
{
    const std::optional<Frame> old = previous;
    previous = Frame{frame, bitCount, at};
    if (!old || bitCount - old->bit != 80)
        return std::nullopt;

    const double period = at - old->position;   // samples per frame
    if (!usableNumber(at) || !usableNumber(period) || period <= 0)
        return std::nullopt;
    int rate = 0;
    for (int r : kRates) {
        if (std::fabs(r - sampleRate / period) < 0.4) {
            rate = r;
            break;
        }
    }
    if (rate == 0)
        return std::nullopt;

    const bool dropFrame = bits(frame, 10, 1);
    if ((dropFrame && rate != 30) || bits(old->data, 10, 1) != bits(frame, 10, 1))
        return std::nullopt;
    const auto a = frameNumber(old->data, rate, dropFrame);
    const auto b = frameNumber(frame, rate, dropFrame);
    if (!a || !b)
        return std::nullopt;
    const int64_t day = int64_t(rate) * 86400 - (dropFrame ? int64_t(rate / 15) * 1296 : 0);
    if (int64_t(*b) != (int64_t(*a) + 1) % day)
        return std::nullopt;

    // The sync point is 79.5 of the frame's 80 bits in; x is where this frame began, in
    // frames from the file's first sample. A frame that began a little after the start
    // means its predecessor was running at sample 0.
    const double x = at / period - 0.99375;
    const double k = std::ceil(x - std::min((std::fabs(x) + 2) * 1.5 / period, 0.25));
    if (!usableNumber(k))
        return std::nullopt;
    const int64_t start = ((int64_t(*b) - int64_t(k)) % day + day) % day;
    return SMPTETimecode::format(uint64_t(start), uint64_t(rate), dropFrame, true);
}

std::optional<uint64_t> ChannelDecoder::frameNumber(uint64_t frame, int fps, bool dropFrame)
{
    const unsigned frameUnits = bits(frame, 0, 4), secondUnits = bits(frame, 16, 4),
                   minuteUnits = bits(frame, 32, 4), hourUnits = bits(frame, 48, 4);
    if (frameUnits > 9 || secondUnits > 9 || minuteUnits > 9 || hourUnits > 9 || fps <= 0)
        return std::nullopt;
    const unsigned frames = frameUnits + 10 * bits(frame, 8, 2);
    const unsigned seconds = secondUnits + 10 * bits(frame, 24, 3);
    const unsigned minutes = minuteUnits + 10 * bits(frame, 40, 3);
    const unsigned hours = hourUnits + 10 * bits(frame, 56, 2);
    if (hours > 23 || minutes > 59 || seconds > 59 || frames >= unsigned(fps))
        return std::nullopt;
    const unsigned dropped = dropFrame ? unsigned(fps / 15) : 0;
    if (dropFrame && seconds == 0 && minutes % 10 != 0 && frames < dropped)
        return std::nullopt;   // a label that drop-frame counting skips
    const uint64_t m = hours * 60 + minutes;
    return uint64_t(fps) * (m * 60 + seconds) + frames - dropped * (m - m / 10);
}

std::optional<Reading> TrackReader::push(double sampleRate, double startSeconds,
                                         const std::vector<std::vector<float>> &planar)
{
    if (!std::isfinite(sampleRate) || sampleRate <= 0 || planar.empty() || planar.front().empty())
        return std::nullopt;
    const int64_t count = int64_t(planar.front().size());
    const double start = sampleRate * startSeconds;
    const double limit = kSeconds * sampleRate;
    if (!usableNumber(start) || start >= limit || start + double(count) <= 0)
        return std::nullopt;
    const double floorStart = std::floor(start);
    const int64_t first = floorStart <= 0 ? std::min(int64_t(-floorStart), count) : 0;
    const int64_t end = std::min(int64_t(std::ceil(limit - start)), count);
    if (first >= end)
        return std::nullopt;

    const size_t channels = planar.size();
    if (m_decoders.size() != channels || sampleRate != m_previousRate || std::fabs(start - m_expected) > 1.5)
        m_decoders.assign(channels, ChannelDecoder(sampleRate));
    m_expected = start + double(count);
    m_previousRate = sampleRate;

    // Every channel must hold the samples to be decoded; a ragged buffer is passed over.
    for (const auto &samples : planar) {
        if (int64_t(samples.size()) < end)
            return std::nullopt;
    }
    for (int64_t i = first; i < end; ++i) {
        for (size_t c = 0; c < channels; ++c) {
            const float v = planar[c][size_t(i)];
            const float s = std::isfinite(v) ? v * 32768.0f : 0.0f;
            if (auto tc = m_decoders[c].push(s, start + double(i)))
                return Reading{*tc, int64_t(c) + 1};
        }
    }
    return std::nullopt;
}

namespace {

// declared: the channel count each audio track states, so that a track that can't be
// decoded still advances the channel numbering; missing entries count as none.
std::optional<Reading> readTracks(const std::vector<Media::DecodedAudioTrack> &tracks, const std::vector<int64_t> &declared,
                                  const std::function<bool()> &isCancelled)
{
    int64_t offset = 0;
    for (size_t t = 0; t < tracks.size(); ++t) {
        if (isCancelled && isCancelled())
            return std::nullopt;
        const Media::DecodedAudioTrack &track = tracks[t];
        TrackReader reader;
        if (auto found = reader.push(track.sampleRate, track.startTime, track.channels))
            return Reading{found->timecode, offset + found->channel};
        offset += track.channels.empty() && t < declared.size() ? declared[t] : int64_t(track.channels.size());
    }
    return std::nullopt;
}

std::vector<int64_t> declaredChannels(const QString &path, const std::function<bool()> &isCancelled)
{
    std::vector<int64_t> counts;
    if (auto input = Media::InputFile::open(path, isCancelled)) {
        for (const Media::TrackFacts &track : Media::readFacts(*input).tracks) {
            if (track.type == Media::TrackType::audio)
                counts.push_back(std::max(track.channels.value_or(0), 0));
        }
    }
    return counts;
}

} // namespace

std::optional<Reading> read(const std::vector<Media::DecodedAudioTrack> &tracks, const std::function<bool()> &isCancelled)
{
    return readTracks(tracks, {}, isCancelled);
}

std::optional<Reading> read(const QString &path, const std::function<bool()> &isCancelled)
{
    if (isCancelled && isCancelled())
        return std::nullopt;
    const auto tracks = Media::decodeAudioTracks(path, kSeconds, isCancelled);
    if (!tracks)
        return std::nullopt;
    const bool undecoded = std::any_of(tracks->begin(), tracks->end(), [](const auto &t) { return t.channels.empty(); });
    return readTracks(*tracks, undecoded ? declaredChannels(path, isCancelled) : std::vector<int64_t>{}, isCancelled);
}

} // namespace LTCDecoder
