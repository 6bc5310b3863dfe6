#pragma once
// What a view test builds the real model from: a folder of its own, the settings and sign-in
// stores in it, the model over them with its history in that folder, and the desktop services
// its sources ask (volumes, folder chooser, file manager, ejector) the test's own. The fixture
// derives from it as well as from ::testing::Test, calls makeModel() in SetUp, then makes its
// harness (a member of its own, so that it goes first).
#include "DesktopStandIns.h"
#include "Thumbs.h"

#include "HistoryStore.h"
#include "account/AuthStore.h"
#include "model/AppModel.h"
#include "platform/Desktop.h"
#include "setup/Sources.h"
#include "platform/SettingsStore.h"

#include <QTemporaryDir>

#include <memory>

struct ModelParts {
    // With `account` (the stored account's JSON) the model starts signed in as that account.
    void makeModel(const QByteArray &account = {})
    {
        settings = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("ZELK.json")));
        if (!account.isEmpty())
            (void)settings->setData(AuthStore::kAccountKey, account);
        auth = std::make_unique<AuthStore>(*settings, dir.filePath(QStringLiteral("cookies")), [] { return qint64(1); });
        model = std::make_unique<AppModel>(auth.get(), std::make_shared<HistoryStore>(dir.path()), settings.get(),
                                           nullptr, AppServices{.volumes = volumes});
        model->desktop()->setFolderChooser(chooser);
        model->desktop()->setFileManager(fileManager);
        model->desktop()->setEjector(ejector);
    }
    // The volumes the system lists from now on, as the sources see them once they look again.
    void mount(std::vector<VolumeInfo> list)
    {
        volumes->list = std::move(list);
        model->sources()->refreshVolumes(false);
    }
    // Clip thumbnails are read from `dir` (the harness is told so), none of them cached yet.
    QString thumbnailsFromDir()
    {
        Thumbs::clearCache();
        return dir.path();
    }

    QTemporaryDir dir;
    std::shared_ptr<StandInVolumes> volumes = std::make_shared<StandInVolumes>();
    std::shared_ptr<StandInChooser> chooser = std::make_shared<StandInChooser>();
    std::shared_ptr<StandInFileManager> fileManager = std::make_shared<StandInFileManager>();
    std::shared_ptr<StandInEjector> ejector = std::make_shared<StandInEjector>();
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<AuthStore> auth;
    std::unique_ptr<AppModel> model;
};
