#include "platform/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

namespace {
// The Quick file dialog's two labels, which Qt 6.4's Chinese catalogue lacks. Installed before
// the catalogues, so a catalogue that has them wins.
class FileDialogLabels : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        if (qstrcmp(context, "FileDialog") != 0)
            return {};
        if (qstrcmp(sourceText, "File name") == 0)
            return QStringLiteral("文件名");
        if (qstrcmp(sourceText, "Filter") == 0)
            return QStringLiteral("文件类型");
        return {};
    }
};
}

void installQtTranslations()
{
    QCoreApplication::installTranslator(new FileDialogLabels(QCoreApplication::instance()));
    // The app speaks Chinese whatever the desktop's language, so Qt's texts follow the app,
    // not the system locale. qtbase has the dialog buttons, qtdeclarative the Quick controls' texts.
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char *catalogue : {"qtbase", "qtdeclarative"}) {
        auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
        if (translator->load(chinese, QLatin1String(catalogue), QStringLiteral("_"), folder))
            QCoreApplication::installTranslator(translator.release());
    }
}
