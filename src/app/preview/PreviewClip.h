#pragma once
// One clip tile's request: asked of the sheet's loader once the tile is built with its loader
// and path, cancelled when the tile goes. Holds the answer and the texts the tile shows.
#include "PreviewLoader.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QUrl>

class PreviewClip : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(PreviewLoader *loader READ loader WRITE setLoader NOTIFY requestChanged)
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY requestChanged)
    // "loading" until the answer, then "shown" (a still) or "none" ("无法预览").
    Q_PROPERTY(QString state READ state NOTIFY resultChanged)
    Q_PROPERTY(QUrl image READ image NOTIFY resultChanged)
    Q_PROPERTY(QString duration READ duration NOTIFY resultChanged)
    Q_PROPERTY(QString format READ format NOTIFY resultChanged)
    Q_PROPERTY(QString codec READ codec NOTIFY resultChanged)
public:
    explicit PreviewClip(QObject *parent = nullptr) : QObject(parent) {}
    ~PreviewClip() override;

    PreviewLoader *loader() const { return m_loader; }
    void setLoader(PreviewLoader *loader);
    QString path() const { return m_path; }
    void setPath(const QString &path);
    QString state() const;
    QUrl image() const;
    QString duration() const;
    QString format() const;
    QString codec() const;

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void requestChanged();
    void resultChanged();

private:
    void restart();
    void stop();

    QPointer<PreviewLoader> m_loader;
    QString m_path;
    bool m_complete = false;
    PreviewLoader::Token m_token;
    PreviewLoader::ResultPtr m_result;
};

// Registers PreviewClip, SourcePreview and PreviewLoader under `import Zelk`.
void registerPreviewTypes();
