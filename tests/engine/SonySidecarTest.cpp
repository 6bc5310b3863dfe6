/*
 * Tests how SonySidecar turns a camera's XML sidecar into clip facts: start timecode, rates,
 * colour names and device identity. Helper functions build the XML as strings and parse it from
 * memory; only the lookup test writes files, into a temporary directory. The tests follow the data
 * from the packed timecode value and the places facts are read from, through filling a ClipInfo
 * and finding the file by clip name, to documents that must give no result at all.
 */
#include "SonySidecar.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "TestFiles.h"

namespace {

// A sidecar in the camera's NonRealTimeMeta layout; each argument is spliced in whole.
QByteArray sidecar(const QByteArray &ltcTable, const QByteArray &videoFrame = "<VideoFrame videoCodec=\"AVC_3840_2160_HP@L51\" formatFps=\"25p\"/>",
                   const QByteArray &extra = {})
{
    // The values here are spelled as the XML has them, such as s-log3-cine, while the tests expect
    // display names such as S-Log3. Several tests rely on these defaults, so changing a device,
    // gamma or gamut value here means changing their expectations too.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<NonRealTimeMeta xmlns=\"urn:schemas-professionalDisc:nonRealTimeMeta:ver.2.20\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" lastUpdate=\"2024-05-01T10:00:00+02:00\">\n"
           "  <TargetMaterial umidRef=\"060A2B340101010501010D4313000000\"/>\n"
           "  <Duration value=\"250\"/>\n"
           + ltcTable + "\n  <VideoFormat>\n    " + videoFrame + "\n    <VideoLayout pixel=\"3840\" numOfVerticalLine=\"2160\" aspectRatio=\"16:9\"/>\n"
           "  </VideoFormat>\n"
           "  <Device manufacturer=\"Sony\" modelName=\"ILME-FX6V\" serialNo=\"0123456\"/>\n"
           "  <RecordingMode type=\"normal\" cacheRec=\"false\"/>\n"
           "  <AcquisitionRecord>\n"
           "    <Group name=\"CameraUnitMetadataSet\">\n"
           "      <Item name=\"CaptureGammaEquation\" value=\"s-log3-cine\"/>\n"
           "      <Item name=\"CaptureColorPrimaries\" value=\"S-Gamut3-Cine\"/>\n"
           "      <Item name=\"CodingEquations\" value=\"rec709\"/>\n"
           "    </Group>\n"
           "  </AcquisitionRecord>\n"
           + extra + "</NonRealTimeMeta>\n";
}

// Builds a table with two changes, the first at frame 0 and the last at frame 249. The start
// timecode must come from firstValue; secondValue matters only to the case that proves a later
// change is ignored.
QByteArray ltcTable(const QByteArray &attributes, const QByteArray &firstValue, const QByteArray &secondValue = "00000001")
{
    return "  <LtcChangeTable " + attributes + ">\n    <LtcChange frameCount=\"0\" value=\"" + firstValue
         + "\" status=\"increment\"/>\n    <LtcChange frameCount=\"249\" value=\"" + secondValue + "\" status=\"end\"/>\n  </LtcChangeTable>";
}

std::optional<SonySidecar> parse(const QByteArray &xml)
{
    // QBuffer takes a pointer to a non-const array, hence the copy. It is declared before the
    // buffer so that it is destroyed after it.
    QByteArray data = xml;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    return SonySidecar::parse(buffer);
}

std::optional<QString> startOf(const QByteArray &table, const QByteArray &videoFrame)
{
    // A document that fails to parse is recorded as a failure here, so a case expecting no
    // timecode can't pass just because its XML was refused. EXPECT is used since ASSERT needs a
    // function returning void.
    const auto s = parse(sidecar(table, videoFrame));
    EXPECT_TRUE(s);
    return s ? s->startTimecode() : std::nullopt;
}

} // namespace

// The value is eight hex digits, two decimal digits per byte, in the order frames, seconds,
// minutes, hours. So 15301001 reads as frame 15, second 30, minute 10, hour 1, giving 01:10:30:15.
// Flag bits share these bytes with the digits and have to be masked off before the digits are
// checked.
TEST(SonySidecar, StartTimecodeFromThePackedValue)
{
    const QByteArray frame25p = "<VideoFrame formatFps=\"25p\"/>";
    // An empty start means that the sidecar parses but yields no timecode, which differs from a
    // refused document.
    struct Case { const char *name; QByteArray table; QByteArray videoFrame; std::optional<QString> start; };
    // With half-step, the frame number is multiplied by the pictures per timecode frame and the
    // field mark adds one. At tcFps 25 the mark is bit 7: 12000081 gives 12 * 2 + 1 = 25. At 30 it
    // is bit 23, and bit 30 is the drop-frame flag: 42800001 holds frame 2 with both set, so 2 * 2
    // + 1 = 5 and the label ends in ;05. At 100p there are four pictures per frame, so frame 3
    // becomes 12.
    const Case cases[] = {
        {"hours in the lowest byte", ltcTable("tcFps=\"25\" halfStep=\"false\"", "00000001"), frame25p, "01:00:00:00"},
        {"all four fields", ltcTable("tcFps=\"25\"", "15301001"), frame25p, "01:10:30:15"},
        {"a later change is ignored", ltcTable("tcFps=\"25\"", "00000002", "00000005"), frame25p, "02:00:00:00"},
        {"lower-case hex", ltcTable("tcFps=\"24\"", "23595923"), "<VideoFrame formatFps=\"23.98p\"/>", "23:59:59:23"},
        // Half-step: two pictures per timecode frame, the field mark telling which.
        {"50p half-step", ltcTable("tcFps=\"25\" halfStep=\"true\"", "00000001"), "<VideoFrame formatFps=\"50p\"/>", "01:00:00:00"},
        {"50p half-step, second picture", ltcTable("tcFps=\"25\" halfStep=\"true\"", "00000081"), "<VideoFrame formatFps=\"50p\"/>",
         "01:00:00:01"},
        {"halfStep 1 counts", ltcTable("tcFps=\"25\" halfStep=\"1\"", "12000081"), "<VideoFrame formatFps=\"50p\"/>", "01:00:00:25"},
        {"halfStep yes does not", ltcTable("tcFps=\"25\" halfStep=\"yes\"", "12000081"), "<VideoFrame formatFps=\"50p\"/>", "01:00:00:12"},
        {"100p half-step: four pictures", ltcTable("tcFps=\"25\" halfStep=\"true\"", "03000000"), "<VideoFrame formatFps=\"100p\"/>",
         "00:00:00:12"},
        {"no video rate: twice the timecode rate", ltcTable("tcFps=\"25\" halfStep=\"true\"", "00000001"), "<VideoFrame/>", "01:00:00:00"},
        {"59.94 drop-frame half-step", ltcTable("tcFps=\"30\" halfStep=\"true\"", "40000001"), "<VideoFrame formatFps=\"59.94p\"/>",
         "01:00:00;00"},
        {"59.94 half-step field mark at bit 23", ltcTable("tcFps=\"30\" halfStep=\"true\"", "42800001"),
         "<VideoFrame formatFps=\"59.94p\"/>", "01:00:00;05"},
        {"29.97 picture rate means drop-frame", ltcTable("tcFps=\"30\"", "02000100"), "<VideoFrame formatFps=\"29.97p\"/>", "00:01:00;02"},
        {"30p does not", ltcTable("tcFps=\"30\"", "00000100"), "<VideoFrame formatFps=\"30p\"/>", "00:01:00:00"},
        {"59.94 without the flag is not drop-frame", ltcTable("tcFps=\"30\"", "00000100"), "<VideoFrame formatFps=\"59.94i\"/>",
         "00:01:00:00"},
        {"dropped label 00:01:00;00", ltcTable("tcFps=\"30\"", "40000100"), "<VideoFrame formatFps=\"29.97p\"/>", std::nullopt},
        {"dropped label by picture rate", ltcTable("tcFps=\"30\"", "01000100"), "<VideoFrame formatFps=\"29.97p\"/>", std::nullopt},
        {"minute 10 keeps its labels", ltcTable("tcFps=\"30\"", "40001000"), "<VideoFrame formatFps=\"29.97p\"/>", "00:10:00;00"},
        {"digit above 9", ltcTable("tcFps=\"25\"", "0000000A"), frame25p, std::nullopt},
        {"frames at the rate", ltcTable("tcFps=\"25\"", "25000000"), frame25p, std::nullopt},
        {"hours 24", ltcTable("tcFps=\"25\"", "00000024"), frame25p, std::nullopt},
        {"seven digits", ltcTable("tcFps=\"25\"", "0000001"), frame25p, std::nullopt},
        {"not hexadecimal", ltcTable("tcFps=\"25\"", "0000000G"), frame25p, std::nullopt},
        {"no tcFps", ltcTable("", "00000001"), frame25p, std::nullopt},
        {"tcFps 31", ltcTable("tcFps=\"31\"", "00000001"), frame25p, std::nullopt},
        {"tcFps not an integer", ltcTable("tcFps=\"25.0\"", "00000001"), frame25p, std::nullopt},
        {"no LtcChange", "<LtcChangeTable tcFps=\"25\"/>", frame25p, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The optionals are compared whole, so a label where none is due fails as surely as a
        // wrong one.
        EXPECT_EQ(startOf(c.table, c.videoFrame), c.start);
    }
}

TEST(SonySidecar, ReadsFactsOnlyAtTheirPlaces)
{
    // The extra elements reuse known names under another parent, or carry an item name that is
    // unknown or absent. If the parser matched on element name alone, make would become Other and
    // tcFPS 24.
    const auto s = parse(sidecar(ltcTable("tcFps=\"25\"", "00000001"), "<VideoFrame formatFps=\"50p\"/>",
                                 // Elements of the same name elsewhere change nothing.
                                 "  <Extra><Device manufacturer=\"Other\"/><LtcChangeTable tcFps=\"24\"/></Extra>\n"
                                 "  <AcquisitionRecord><Group><Item name=\"CodingEquations\" value=\"\"/>"
                                 "<Item name=\"Unknown\" value=\"S-Log2\"/><Item value=\"HLG\"/></Group></AcquisitionRecord>\n"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->make, "Sony");
    EXPECT_EQ(s->model, "ILME-FX6V");
    EXPECT_EQ(s->serial, "0123456");
    EXPECT_EQ(s->tcFPS, 25);
    EXPECT_EQ(s->formatFPS, 50.0);
    EXPECT_EQ(s->gamma, "S-Log3");
    EXPECT_EQ(s->gamut, "S-Gamut3.Cine");
    EXPECT_EQ(s->matrix, "Rec.709");

    struct Case { const char *formatFps; std::optional<double> fps; };
    // The rate is a number with at most one scan letter after it: 24 and 59.94i pass, 25pp does
    // not. 240 is accepted and 241 is not, and 0.5 is too low.
    const Case rates[] = {{"59.94i", 59.94}, {"24", 24.0}, {"240p", 240.0}, {"241p", std::nullopt}, {"0.5p", std::nullopt},
                          {"p", std::nullopt}, {"25pp", std::nullopt}, {"", std::nullopt}};
    for (const Case &c : rates) {
        SCOPED_TRACE(c.formatFps);
        const auto r = parse(sidecar({}, "<VideoFrame formatFps=\"" + QByteArray(c.formatFps) + "\"/>"));
        // A bad rate costs only its own field; the rest of the document must still parse.
        ASSERT_TRUE(r);
        EXPECT_EQ(r->formatFPS, c.fps);
    }

    // This second record comes after the one built into the sidecar, so its values replace S-Log3
    // and S-Gamut3.Cine. Its Group has no name attribute, which shows that items are read without
    // one.
    const auto unknown = parse(sidecar({}, {}, "<AcquisitionRecord><Group><Item name=\"CaptureGammaEquation\" value=\"Cine4\"/>"
                                               "<Item name=\"CaptureColorPrimaries\" value=\"REC2020\"/></Group></AcquisitionRecord>"));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->gamma, "Cine4");   // a later item wins; a name missing from the table stays as written
    EXPECT_EQ(unknown->gamut, "Rec.2020");
}

TEST(SonySidecar, FillsOnlyEmptyFields)
{
    const auto s = parse(sidecar(ltcTable("tcFps=\"25\"", "00000001")));
    ASSERT_TRUE(s);
    // The start timecode and primaries set here differ from the sidecar's 01:00:00:00 and
    // S-Gamut3.Cine, so overwriting either would show.
    ClipInfo fromClip;
    fromClip.startTimecode = QStringLiteral("10:00:00:00");
    fromClip.colorPrimaries = QStringLiteral("Rec.2020");
    fromClip.fps = 25.0;
    ClipInfo filled = fromClip;
    s->fillMissingFields(filled);

    // Starting from a copy of the clip's own values and comparing whole structs also catches a
    // write to a field this test doesn't name.
    ClipInfo expected = fromClip;
    expected.transferFunction = QStringLiteral("S-Log3");
    expected.yCbCrMatrix = QStringLiteral("Rec.709");
    expected.cameraMake = QStringLiteral("Sony");
    expected.cameraModel = QStringLiteral("ILME-FX6V");
    expected.cameraSerialNumber = QStringLiteral("0123456");
    EXPECT_EQ(filled, expected);

    ClipInfo empty;
    s->fillMissingFields(empty);
    EXPECT_EQ(empty.startTimecode, "01:00:00:00");
    EXPECT_EQ(empty.colorPrimaries, "S-Gamut3.Cine");
    // The timecode rate stays unset although the sidecar gives tcFps 25, so filling must not
    // derive it from there.
    EXPECT_EQ(empty.timecodeFrameRate, std::nullopt);
}

TEST(SonySidecar, FindsTheFileBesideTheClip)
{
    QTemporaryDir dir;
    const auto put = [&](const QString &name, const QByteArray &bytes) { writeFile(dir.filePath(name), bytes); };
    // Each valid sidecar carries its clip's number as the hour, so the start timecode tells which
    // file was read.
    put(QStringLiteral("C0001M01.XML"), sidecar(ltcTable("tcFps=\"25\"", "00000001")));
    put(QStringLiteral("C0002M01.xml"), sidecar(ltcTable("tcFps=\"25\"", "00000002")));
    // An upper-case name that does not parse: the lower-case one is tried next.
    put(QStringLiteral("C0003M01.XML"), "<NonRealTimeMeta>");
    put(QStringLiteral("C0003M01.xml"), sidecar(ltcTable("tcFps=\"25\"", "00000003")));
    put(QStringLiteral("C0004M01.XML"), "<NonRealTimeMeta>");
    put(QStringLiteral("A.B.C0005M01.XML"), sidecar(ltcTable("tcFps=\"25\"", "00000005")));

    // Three outcomes stay apart: a label, no value when a sidecar has no usable timecode, and the
    // text "no sidecar" when read returns nothing. The explicit optional gives both branches the
    // same type.
    const auto startFor = [&](const char *clip) -> std::optional<QString> {
        const auto s = SonySidecar::read(dir.filePath(QString::fromLatin1(clip)));
        return s ? s->startTimecode() : std::optional<QString>(QStringLiteral("no sidecar"));
    };
    EXPECT_EQ(startFor("C0001.MP4"), "01:00:00:00");
    EXPECT_EQ(startFor("C0002.MP4"), "02:00:00:00");
    EXPECT_EQ(startFor("C0003.MP4"), "03:00:00:00");
    EXPECT_EQ(startFor("C0004.MP4"), "no sidecar");
    EXPECT_EQ(startFor("C0009.MP4"), "no sidecar");
    // Only the last suffix is removed before M01 is added, so the earlier dots in the name
    // survive.
    EXPECT_EQ(startFor("A.B.C0005.MXF"), "05:00:00:00");
}

TEST(SonySidecar, RefusesDamagedAndHostileDocuments)
{
    // The same document parses in FillsOnlyEmptyFields, so a refusal of a variant comes from the
    // damage done to it.
    const QByteArray good = sidecar(ltcTable("tcFps=\"25\"", "00000001"));
    struct Case { const char *name; QByteArray xml; };
    // In the expansion case each level is ten times the last, so d stands for 10000 characters and
    // seven of them for 70000. The DTD case declares no entity and keeps the good body: mid(39)
    // cuts the 38-character XML declaration and its newline, leaving the DOCTYPE as the reason to
    // refuse. The stray end tag follows a complete root, so parsing must go on to the end of the
    // input.
    const Case cases[] = {
        {"external entity",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE NonRealTimeMeta [<!ENTITY serial SYSTEM \"file:///etc/passwd\">]>\n"
         "<NonRealTimeMeta><Device manufacturer=\"Sony\" serialNo=\"&serial;\"/></NonRealTimeMeta>"},
        {"entity expansion",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>\n"
         "<NonRealTimeMeta><Device manufacturer=\"&d;&d;&d;&d;&d;&d;&d;\"/></NonRealTimeMeta>"},
        {"DTD without entities", "<?xml version=\"1.0\"?>\n<!DOCTYPE NonRealTimeMeta SYSTEM \"http://example.com/x.dtd\">\n" + good.mid(39)},
        {"undeclared entity", "<NonRealTimeMeta><Device manufacturer=\"&x;\"/></NonRealTimeMeta>"},
        {"truncated", good.left(good.size() / 2)},
        {"stray end tag", good + "</NonRealTimeMeta>"},
        {"not XML", QByteArray(100, '\xff')},
        {"empty", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parse(c.xml));
    }
    // Cuts fall every five bytes from zero, in the declaration, inside tags and between elements.
    // Facts read before the cut must not be returned as a partial result.
    for (qsizetype n = 0; n < good.size(); n += 5)
        EXPECT_FALSE(parse(good.left(n))) << "cut at " << n;
}
