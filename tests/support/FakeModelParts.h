#pragma once
// What a view test builds its fake model from: a folder of its own, the settings and sign-in
// stores in it, and the model over them, the file manager its real sources ask the test's own. The fixture derives from it as well as from
// ::testing::Test, calls makeModel() in SetUp, sets the model up, then makes its harness (a
// member of its own, so that it goes first).
#include "DesktopStandIns.h"
#include "FakeAppModel.h"
#include "QmlHarness.h"
#include "Thumbs.h"

#include "HistoryStore.h"
#include "account/AuthStore.h"
#include "platform/SettingsStore.h"

#include <QTemporaryDir>

#include <memory>

struct FakeModelParts {
    // With `account` (the stored account's JSON) the model starts signed in as that account.
    void makeModel(const QByteArray &account = {})
    {
        settings = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("ZELK.json")));
        if (!account.isEmpty())
            (void)settings->setData(AuthStore::kAccountKey, account);
        auth = std::make_unique<AuthStore>(*settings, dir.filePath(QStringLiteral("cookies")), [] { return qint64(1); });
        model = std::make_unique<FakeAppModel>(auth.get(), std::make_shared<HistoryStore>(dir.path()), settings.get());
        model->desktop()->setFileManager(fileManager);
    }
    // Clip thumbnails are read from `dir` (the harness is told so), none of them cached yet.
    QString thumbnailsFromDir()
    {
        Thumbs::clearCache();
        return dir.path();
    }

    QTemporaryDir dir;
    std::shared_ptr<StandInFileManager> fileManager = std::make_shared<StandInFileManager>();
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<AuthStore> auth;
    std::unique_ptr<FakeAppModel> model;
};
