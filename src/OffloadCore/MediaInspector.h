#pragma once
// Reads the media facts of clips and makes their thumbnails. Never fails: a fact that
// can't be read stays without a value, and a clip of which nothing at all can be read
// gets no ClipInfo. A value read from the clip itself wins over a sidecar's or a WAV
// chunk's. Keeps no state; calls on different files may run at once.
#include "MediaFramework.h"
#include "Models.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace MediaInspector {

using CancelCheck = Media::CancelCheck;
// (number of the file about to be inspected, counted from 1; number of files to inspect)
using Progress = std::function<void(int current, int total)>;

// Inspects every verified video and audio file of the card on its first backup folder
// (never on the card), one after another, and stores each result in the file's `clip`,
// also when the result is no value. Thumbnails go directly into thumbsDir, which is not
// created here.
void enrich(CardRecord &card, const std::optional<QString> &thumbsDir, const Progress &progress = {},
            const CancelCheck &isCancelled = {});

// The facts of one file; no value for `other` files, under cancellation, and when nothing
// could be read. The thumbnail (video only) is written when thumbsDir is given.
std::optional<ClipInfo> inspect(const QString &path, MediaKind kind, const std::optional<QString> &thumbsDir,
                                const CancelCheck &isCancelled = {});

// Video facts and a still of a file still on a card; nothing is written.
struct Preview {
    ClipInfo info;
    std::optional<QImage> image;
};
std::optional<Preview> preview(const QString &path, const CancelCheck &isCancelled = {});

// Seconds, only for a file that has a video track.
std::optional<double> videoDuration(const QString &path, const CancelCheck &isCancelled = {});

// ---- Tables and the steps worth checking on their own -------------------------------------------

const std::map<QString, QString> &codecNames();   // four-character code -> name, 26 entries
const std::map<QString, QString> &colorNames();   // colour extension value -> name, 13 entries

// The code's four bytes, most significant first, as Mac OS Roman text, named by the codec
// table or else trimmed of spaces and tabs.
QString fourCC(uint32_t code);

// Text of the first sample of a 'tmcd' (32-bit) or 'tc64' (64-bit) timecode track.
std::optional<QString> formatTimecode(const Media::TimecodeSample &sample);

// First non-blank value among the items with that meaning: common key, then the QuickTime
// metadata key, then the QuickTime user-data key. commonKey is "make" or "model".
std::optional<QString> cameraValue(const QString &commonKey, const std::vector<Media::MetadataItem> &items);

// The still of a thumbnail: t = min(duration / 2, 1 s), any frame from the start to
// t + 0.25 s, upright, within 480 x 480.
double thumbnailTime(double duration);

} // namespace MediaInspector
