#pragma once
#include <QObject>
#include <QPainterPath>
#include <QStringList>

#include <optional>
#include <QVariantMap>

// The symbol names the views use, each drawn by a ligature of the "Material Icons" font or,
// where that font has nothing that fits, by an outline of our own on a 24 × 24 grid
// (odd-even filled).
struct SymbolGlyph {
    QString name;
    QString ligature;   // empty for our own outlines
};

QList<SymbolGlyph> symbolTable();
std::optional<SymbolGlyph> findSymbol(const QString &name);
QPainterPath symbolOutline(const QString &name);   // empty for font glyphs and unknown names
QString svgPathData(const QPainterPath &path);      // for a QML PathSvg

inline const QString kSymbolFontFamily = QStringLiteral("Material Icons");

// The table for QML, as `Look.symbols` (also `App.symbols`).
class Symbols : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList names READ names CONSTANT)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
public:
    using QObject::QObject;
    QStringList names() const;
    QString fontFamily() const { return kSymbolFontFamily; }
    // {"ligature": text} or {"path": SVG path data}; empty for a name not in the table.
    Q_INVOKABLE QVariantMap glyph(const QString &name) const;
};
