#pragma once
// The proxy enumerations for the views, as `App.proxies.statuses` and `App.proxies.presets`: one
// constant per case, named like the case and holding its stored text, which is what the model
// hands the views ("generated", "h2641080p" …). QML compares
// `result.status === App.proxies.statuses.failed`.
#include <QObject>
#include <QString>

class ProxyStatusNames : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString generated READ generated CONSTANT)
    Q_PROPERTY(QString alreadyExists READ alreadyExists CONSTANT)
    Q_PROPERTY(QString unsupportedFormat READ unsupportedFormat CONSTANT)
    Q_PROPERTY(QString cancelled READ cancelled CONSTANT)
    Q_PROPERTY(QString failed READ failed CONSTANT)
public:
    using QObject::QObject;
    static QString generated();
    static QString alreadyExists();
    static QString unsupportedFormat();
    static QString cancelled();
    static QString failed();
};

class ProxyPresetNames : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString h2641080p READ h2641080p CONSTANT)
    Q_PROPERTY(QString h264720p READ h264720p CONSTANT)
    Q_PROPERTY(QString proRes422Proxy1080p READ proRes422Proxy1080p CONSTANT)
public:
    using QObject::QObject;
    static QString h2641080p();
    static QString h264720p();
    static QString proRes422Proxy1080p();
};
