#pragma once
// A returning user's home over a long show's history, as the start-up benches find it: the
// history written, the thumbnails the tiles and clip strips show first, signed in, the guide
// and intro done with. XDG_DATA_HOME and XDG_CONFIG_HOME name the home.
#include "HistoryStore.h"
#include "account/AuthStore.h"
#include "platform/SettingsStore.h"

#include <QColor>
#include <QDir>
#include <QImage>

#include <vector>

// The thumbnails the tiles and clip strips show first: the first two clips of every card.
inline void writeThumbnails(const std::vector<CardRecord> &history, const QString &folder)
{
    QDir().mkpath(folder);
    QImage image(160, 90, QImage::Format_RGB32);
    int hue = 0;
    for (const CardRecord &card : history) {
        int written = 0;
        for (const FileRecord &f : card.files) {
            if (written == 2)
                break;
            if (!f.clip || !f.clip->thumbnail)
                continue;
            image.fill(QColor::fromHsv((hue += 37) % 360, 160, 200));
            image.save(folder + u'/' + *f.clip->thumbnail, "JPEG", 80);
            ++written;
        }
    }
}

// False when the history could not be written.
inline bool seedReturningUser(const std::vector<CardRecord> &history)
{
    HistoryStore store;
    if (!store.saveChecked(history).ok())
        return false;
    writeThumbnails(history, store.thumbsDir());
    SettingsStore settings;
    (void)settings.setData(AuthStore::kAccountKey, R"({"id":"u1","email":"dit@example.com","name":"林"})");
    (void)settings.setBool(QStringLiteral("onboardingDone"), true);
    (void)settings.setBool(QStringLiteral("introOn"), false);
    return true;
}
