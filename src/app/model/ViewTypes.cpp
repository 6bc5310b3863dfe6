#include "ViewTypes.h"

#include "AppModel.h"
#include "account/GateForm.h"
#include "backups/VerificationSession.h"
#include "history/HistoryTypes.h"
#include "preview/PreviewClip.h"
#include "projects/ProjectRules.h"
#include "proxies/FilmGate.h"
#include "runs/CopyFlow.h"
#include "settings/CopySettings.h"
#include "setup/SetupTypes.h"
#include "ui/UiTypes.h"

#include <QFont>
#include <QGuiApplication>

void registerViewTypes()
{
    // Each feature registers the types its views use.
    registerUiTypes();
    registerGateTypes();
    registerBackupTypes();
    registerHistoryTypes();
    registerRunTypes();
    registerProxyTypes();
    registerProjectTypes();
    registerPreviewTypes();
    registerSettingsTypes();
    registerSetupTypes();
    // A feature's singleton the front holds no object for stops the start here, named.
    if (const QStringList unheld = appPartsUnheld(AppModel::staticMetaObject); !unheld.isEmpty())
        qFatal("the views' singletons: %s", qPrintable(unheld.join(QStringLiteral("; "))));
    setAppFront(AppModel::staticMetaObject);

    // Text that sets no family of its own is Chinese-capable too.
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(13);
    QGuiApplication::setFont(font);
}
