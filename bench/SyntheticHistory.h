/*
 * Builds a list of card records in memory. Each card is filled file by file, then gets its byte
 * total and the fields that need it, and is moved into the list. Paths, sizes, hashes and dates
 * follow from the card and file indexes and repeat from run to run, while the card and fingerprint
 * ids are random. One read-only list of the default size is built on first request and shared by
 * reference.
 */
#pragma once
// The history the benchmarks work on: 200 cards x 5,000 files, one file in ten a clip with its
// facts and thumbnail name, every file with an MD5, as a long shoot leaves it. Built once per
// process; makeSyntheticHistory() builds other shapes, the cards spread over `projects`.
#include "Models.h"

#include <vector>

inline constexpr int kCards = 200;
inline constexpr int kFilesPerCard = 5000;

inline std::vector<CardRecord> makeSyntheticHistory(int cards, int filesPerCard, int projects = 1)
{
    {
        std::vector<CardRecord> out;
        const QDateTime base(QDate(2026, 12, 9), QTime(8, 0), Qt::UTC);
        for (int c = 0; c < cards; ++c) {
            CardRecord card;
            card.id = QUuid::createUuid();
            // Cards go round the projects: with 3 projects, cards 0, 1, 2, 3 get numbers 1, 2, 3,
            // 1. The first test also keeps the modulo away from a zero count.
            card.projectName = projects <= 1 ? QStringLiteral("TinLantern") : QStringLiteral("TinLantern %1").arg(c % projects + 1);
            card.cardName = QStringLiteral("A%1").arg(c, 3, 10, QChar(u'0'));
            card.sourcePath = QStringLiteral("/media/dit/") + card.cardName;
            card.destinations = {QStringLiteral("/mnt/RAID/TinLantern/") + card.cardName,
                                 QStringLiteral("/mnt/Shuttle/TinLantern/") + card.cardName};
            // Cards start an hour apart and run 30 minutes: card 1 runs from 09:00 to 09:30 UTC.
            // The list is therefore oldest first.
            card.start = base.addSecs(c * 3600);
            card.end = card.start.addSecs(1800);
            card.files.reserve(filesPerCard);
            for (int i = 0; i < filesPerCard; ++i) {
                FileRecord f;
                const bool clip = i % 10 == 0;
                // Card 7, file 10 gives PRIVATE/M4ROOT/CLIP/A007C0010_7.MXF.
                f.relPath = QStringLiteral("PRIVATE/M4ROOT/CLIP/%1C%2_%3.%4")
                                .arg(card.cardName).arg(i, 4, 10, QChar(u'0')).arg(c).arg(clip ? "MXF" : "XML");
                f.size = clip ? 4000000000LL + i : 4096 + i;
                // Distinct for every file of the default history; card 0, file 1 gives 7919,
                // written 0000000000001eef.
                f.hash = QStringLiteral("%1").arg(quint64(c) * 1000003u + quint64(i) * 7919u, 16, 16, QChar(u'0'));
                f.status = FileStatus::verified;
                f.modDate = card.start.addSecs(-i);
                f.kind = MediaKinds::classify(f.relPath);
                f.additionalHashes = std::map<AdditionalHashAlgorithm, QString>{
                    {AdditionalHashAlgorithm::md5, QStringLiteral("d41d8cd98f00b204e9800998ecf8427e")}};
                if (clip) {
                    ClipInfo info;
                    info.videoCodec = QStringLiteral("XAVC");
                    info.fps = 23.976;
                    info.width = 3840;
                    info.height = 2160;
                    info.duration = 12.5 + i;
                    info.audioCodec = QStringLiteral("Linear PCM");
                    info.sampleRate = 48000;
                    info.channels = 4;
                    info.startTimecode = QStringLiteral("01:00:00:00");
                    info.cameraMake = QStringLiteral("Sony");
                    info.cameraModel = QStringLiteral("FX6");
                    info.thumbnail = card.id.toString(QUuid::WithoutBraces) + QStringLiteral("-%1.jpg").arg(i);
                    f.clip = info;
                }
                card.files.push_back(std::move(f));
            }
            card.totalBytes = 0;
            for (const FileRecord &f : card.files)
                card.totalBytes += f.size;
            card.hostName = QStringLiteral("DIT Cart");
            card.mhlFiles = {card.destinations[0] + QStringLiteral("/x.mhl"), card.destinations[1] + QStringLiteral("/x.mhl")};
            // Takes the byte total, so the sum above must be finished first.
            card.fingerprint = CardFingerprint{QUuid::createUuid(), filesPerCard, card.totalBytes, QStringLiteral("00112233aabbccdd")};
            card.manifestFormat = ManifestFormat::mhl11;
            out.push_back(std::move(card));
        }
        return out;
    }
}

inline const std::vector<CardRecord> &syntheticHistory()
{
    // A function-local static is initialised once even when several threads ask first, and the
    // reference stays valid until the process ends.
    static const std::vector<CardRecord> cards = makeSyntheticHistory(kCards, kFilesPerCard);
    return cards;
}
