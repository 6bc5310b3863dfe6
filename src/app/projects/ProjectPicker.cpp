/*
 * Turns plain project maps and typed text into what the picker shows, and runs the state of the
 * join pane. The namespaces hold functions without state; JoinPane builds on those of JoinCode.
 * Text put into setCode() is normalised first, and a complete code then asks for a preview, whose
 * arrival is what makes join() possible. Replies come back later through callSync(), and each
 * change of state goes through a setter that signals only real changes.
 */
#include "ProjectPicker.h"

#include "platform/Silence.h"
#include "projects/HomeRules.h"

#include <QDateTime>
#include <QLocale>
#include <QMetaMethod>

namespace PickerRows {

QString nameKey(const QString &name)
{
    return name.trimmed().normalized(QString::NormalizationForm_C).toLower();
}

QVariantList rows(const QStringList &names, const QString &query)
{
    auto row = [](const char *kind, const QString &name, const QString &id) {
        return QVariantMap{{QStringLiteral("kind"), QString::fromLatin1(kind)},
                           {QStringLiteral("name"), name}, {QStringLiteral("id"), id}};
    };
    const QString q = query.trimmed();
    // Containment sees canonically equal text as equal, as the platform's comparison does.
    const QString nfcQ = q.normalized(QString::NormalizationForm_C);
    QVariantList out;
    bool known = false;
    for (const QString &name : names) {
        if (name.isEmpty())
            continue;
        if (q.isEmpty() || name.normalized(QString::NormalizationForm_C).contains(nfcQ, Qt::CaseInsensitive))
            out << row("project", name, name);
        // Looks at each non-empty name by its whole key, not by containment. With "Trip" and "Road
        // trip", the query " trip " lists both and offers no create row, while "tri" lists both
        // below a create row whose id is "+tri".
        known = known || (!q.isEmpty() && nameKey(name) == nameKey(q));
    }
    if (!q.isEmpty() && !known)
        out.prepend(row("create", q, QLatin1Char('+') + q));
    return out;
}

int move(int highlighted, int n, int delta)
{
    if (n <= 0)
        return highlighted;
    // Adding n keeps the sum from going negative before %, which in C++ keeps the sign: with five
    // rows, up from 0 is (0 - 1 + 5) % 5 = 4.
    return (highlighted + delta + n) % n;
}

} // namespace PickerRows

namespace PickerRow {

QString detail(const QVariant &summary, const QVariant &project)
{
    QStringList parts;
    const QVariantMap s = summary.toMap();
    const qsizetype copies = HomeRules::cardCount(s);
    if (copies < 1) {
        parts << QStringLiteral("还没拷过");
    } else {
        parts << QString::number(copies) + QStringLiteral(" 张卡");
        const QDateTime last = s.value(QStringLiteral("lastStart")).toDateTime().toLocalTime();
        parts << QLocale().toString(last.date(), QStringLiteral("M/d"));
    }
    const QVariantList drives = project.toMap().value(QStringLiteral("settings")).toMap()
                                    .value(QStringLiteral("drives")).toList();
    QStringList volumes;
    for (qsizetype i = 0; i < drives.size() && i < 3; ++i)
    {
        const QVariantMap drive = drives[i].toMap();
        // A drive that keeps its folder's look unanswered says so.
        const QString volume = drive.value(QStringLiteral("volume")).toString();
        volumes << (Silence::answers(drive) ? volume : Silence::aside(volume));
    }
    if (!volumes.isEmpty())
        parts << volumes.join(QStringLiteral(" · "));
    return parts.join(QChar(0x3000));
}

int badgeCount(const QVariant &project)
{
    return std::max<int>(1, int(project.toMap().value(QStringLiteral("members")).toList().size()));
}

} // namespace PickerRow

namespace JoinCode {

const QString kAlphabet = QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ23456789");

// "ab1cd-efghjkm" keeps ABCDEFGHJK, dropping the 1 and the dash and stopping at ten, and gives
// "ABCDE-FGHJK". Its own result passes through unchanged, which ends the mutual calls of setCode()
// and JoinPane::reformat().
QString reformat(const QString &text)
{
    QString kept;
    for (const QChar c : text.toUpper()) {
        if (kept.size() == 10)
            break;
        if (kAlphabet.contains(c))
            kept += c;
    }
    if (kept.size() > 5)
        kept.insert(5, QLatin1Char('-'));
    return kept;
}

// Counts characters only, so the text must have been through reformat() first.
bool complete(const QString &code)
{
    return QString(code).remove(QLatin1Char('-')).size() == 10;
}

} // namespace JoinCode


void JoinPane::setSync(SyncOperations *sync)
{
    if (m_sync == sync)
        return;
    m_sync = sync;
    Q_EMIT syncChanged();
}

// Typing "ABC!" over "ABC" signals twice, once for the raw text and once for "ABC" again, so a
// bound field is told to drop the stray character.
void JoinPane::setCode(const QString &text)
{
    if (text == m_code)
        return;
    m_code = text;
    Q_EMIT codeChanged();
    reformat();
}

void JoinPane::reformat()
{
    const QString formatted = JoinCode::reformat(m_code);
    if (formatted != m_code) {
        setCode(formatted);
        return;
    }
    setPreview({});
    setError({});
    if (!JoinCode::complete(m_code))
        return;
    setBusy(true);
    const QString asked = m_code;
    auto answered = [this, asked](const QVariant &preview, const QString &error) {
        // Compared with the code as it was when asked, so a late reply cannot put its preview or
        // error beside another code.
        if (m_code == asked) {
            setPreview(preview);
            setError(error);
        }
        setBusy(false);
    };
    if (!callSync(m_sync, [asked](SyncOperations &sync) { return sync.preview(asked); }, this,
                  [answered](const QVariant &preview) { answered(preview, {}); },
                  [answered](const QString &error) { answered({}, error); }))
        answered({}, {});
}

void JoinPane::join()
{
    if (!canJoin())
        return;
    setBusy(true);
    const bool started = callSync(
        m_sync, [code = m_code](SyncOperations &sync) { return sync.join(code); }, this,
        [this](const QVariant &name) {
            // Signalled while still busy, so a handler cannot start a second join from here.
            Q_EMIT joined(name.toString());
            setBusy(false);
        },
        [this](const QString &error) {
            // Dropping the preview keeps canJoin() false after a failure until a changed code
            // brings a new one.
            setPreview({});
            setError(error);
            setBusy(false);
        });
    if (!started)
        setBusy(false);
}

void JoinPane::setPreview(const QVariant &preview)
{
    // canJoin() rests on isValid(), so a null value is stored as an invalid one and never counts
    // as a preview.
    const QVariant value = preview.isNull() ? QVariant() : preview;
    if (value == m_preview && value.isValid() == m_preview.isValid())
        return;
    m_preview = value;
    Q_EMIT previewChanged();
    Q_EMIT canJoinChanged();
}

void JoinPane::setError(const QString &error)
{
    if (error == m_error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

void JoinPane::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
    Q_EMIT canJoinChanged();
}
