#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <vector>

// Texts of the run screen. Statuses and phases are the case names the model gives the views
// ("running", "paused", …); a time left of none is an absent value.
namespace RunText {
// A work rate: "—" unless it is above 0, else the byte formatter's text of its whole part + "/s".
QString speed(double bytesPerSecond);
QString timeLeft(std::optional<double> seconds);
QString timeLeftAccessible(std::optional<double> seconds);
QString parallelism(int cards, bool cancelling);
// The single card's caption beside "ROLL".
QString singleStage(bool cancelling, const QString &phase, const QString &stage);
QString rowStage(bool cancelling, const QString &status, const QString &stage);
// The row's colour by status: "amber", "good" or "bad".
QString rowTint(const QString &status);
// Whether the row's stage text wears the tint rather than dim.
bool rowStageTinted(const QString &status, const QString &phase);
QString rowPercent(double fraction);

// A diagram plate's line under the card name, by lane state.
QString sourceStatus(const QString &state, double fraction);
// A drive's measured rate: "%.1f MB/s", or "— MB/s" when it is not above 0.
QString diskRate(double bytesPerSecond);

struct PauseInput {
    QString status, phase, reason;
};
// The reasons of the running, paused cards: each once, in code-point order.
QStringList pauseReasons(const std::vector<PauseInput> &cards);
} // namespace RunText

// RunText for QML, as the runs' own invokables (App.runs). A time left that is undefined or null is none.
class RunRules : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE QString speedText(double speed) const { return RunText::speed(speed); }
    Q_INVOKABLE QString timeLeftText(const QVariant &eta) const;
    Q_INVOKABLE QString timeLeftAccessible(const QVariant &eta) const;
    Q_INVOKABLE QString parallelismText(int cards, bool cancelling) const { return RunText::parallelism(cards, cancelling); }
    Q_INVOKABLE QString singleStage(bool cancelling, const QString &phase, const QString &stage) const
    {
        return RunText::singleStage(cancelling, phase, stage);
    }
    Q_INVOKABLE QString rowStage(bool cancelling, const QString &status, const QString &stage) const
    {
        return RunText::rowStage(cancelling, status, stage);
    }
    Q_INVOKABLE QString rowTint(const QString &status) const { return RunText::rowTint(status); }
    Q_INVOKABLE bool rowStageTinted(const QString &status, const QString &phase) const
    {
        return RunText::rowStageTinted(status, phase);
    }
    Q_INVOKABLE QString rowPercent(double fraction) const { return RunText::rowPercent(fraction); }
    Q_INVOKABLE QString sourceStatus(const QString &state, double fraction) const { return RunText::sourceStatus(state, fraction); }
    Q_INVOKABLE QString diskRate(double bytesPerSecond) const { return RunText::diskRate(bytesPerSecond); }
    Q_INVOKABLE QString filesText(int index, int count) const;
};

std::optional<double> optionalSeconds(const QVariant &value);
