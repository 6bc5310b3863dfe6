#pragma once
// The camera's XML sidecar (NonRealTimeMeta) next to a clip: start timecode, video
// frame rate, colour description and camera identity. Fills only the ClipInfo fields the
// clip itself left empty. Documents with a DTD are refused; no entity is ever resolved.
#include "Models.h"

#include <QString>
#include <QStringList>
#include <optional>

class QIODevice;
class QXmlStreamAttributes;

class SonySidecar {
public:
    // clipPath: the clip, e.g. /card/C0001.MP4; looks at C0001M01.XML, then C0001M01.xml.
    // No value when neither can be opened and parsed completely.
    static std::optional<SonySidecar> read(const QString &clipPath);
    static std::optional<SonySidecar> parse(QIODevice &device);

    // Fills startTimecode, transferFunction, colorPrimaries, yCbCrMatrix, cameraMake,
    // cameraModel and cameraSerialNumber where they have no value; never overwrites.
    void fillMissingFields(ClipInfo &info) const;

    // The packed LtcChange value at its timecode rate, doubled (with the field mark) or
    // multiplied up to the video rate for half-step recording.
    std::optional<QString> startTimecode() const;

    std::optional<QString> timecodeValue;
    std::optional<int> tcFPS;
    bool halfStep = false;
    std::optional<double> formatFPS;
    std::optional<QString> gamma;
    std::optional<QString> gamut;
    std::optional<QString> matrix;
    std::optional<QString> make;
    std::optional<QString> model;
    std::optional<QString> serial;

private:
    void startElement(const QString &name, const QXmlStreamAttributes &attributes);
    void endElement();

    QStringList m_elements;
    bool m_hasFirstChange = false;
};
