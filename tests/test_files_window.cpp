// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/FileTypes.h"
#include "app/TimerMode.h"
#include "files/CaptureFile.h"
#include "seams/FileSizeSignal.h"
#include "support/FileSizeLimit.h"
#include "support/WindowFixture.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// The example capture file, with lines ended by a lone CR. The header holds high speed, time gaps,
// gap time and then the gap characters between single quotes. Each following line is one slot as
// "txd rxd mask". The saving tests expect exactly these bytes from three slots and the settings
// {false, true, "200", "- "}, and loadsTheExample reads the same bytes back.
const QByteArray kExampleFile("FALSE TRUE 200 '- '\r256 65 0\r66 256 2\r257 257 2\r");
const QString kNotCreated = QStringLiteral("The text file could not be created.");
const QString kNotText = QStringLiteral("The selected file is not a text file.");

// A file that cannot be opened yields the marker "<unreadable>" rather than an empty array, so a
// missing file fails a comparison instead of matching an expected empty content.
QByteArray contents(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return file.readAll();
}

// Reports success only if the file opened and every byte was written. Callers wrap it in QVERIFY,
// so a test stops at a failed setup rather than going on with a wrong file.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Everything of the window that a save must not change and a refused load must leave alone.
struct WindowState {
    // The three capture arrays are compared whole, entries past BufIndex included, so any stray
    // write anywhere in them shows up.
    std::vector<int32_t> rxd, txd, masks;
    int32_t bufIndex = 0;
    int32_t oldBufIndex = 0;
    // The gap text from the window's rendered output, not from the capture.
    QByteArray tgc;
    // The settings held in the capture for the next save. They can differ from the controls below,
    // and the tests rely on telling the two apart.
    bool hSpeedForSave = false, timeGapForSave = false;
    QString gapTimeForSave, gapCharsForSave;
    bool hSpeedBox = false, timeGapsBox = false;
    QString gapTimeText, gapCharText;
    // The text colour of the gap time field, which the window changes as a warning for some gap
    // times.
    QColor gapTimeColour;
    // How each timer is running: off, once or repeating.
    TimerMode timer1 = TimerMode::Off, display = TimerMode::Off, gapTimer = TimerMode::Off;
    // The Acquire button's caption, "Stop" while an acquisition runs.
    QString acquireCaption;

    // The defaulted comparison checks member by member, so one QVERIFY covers every part of the
    // window recorded here.
    bool operator==(const WindowState&) const = default;
};

// Reads the capture, the rendered gap text, the widgets by object name and the timers' modes into
// one comparable value.
WindowState snapshot(const WindowFixture& f) {
    const capture::CaptureState& c = f.window->capture();
    WindowState s;
    s.rxd = c.rxdBuf;
    s.txd = c.txdBuf;
    s.masks = c.pBuf;
    s.bufIndex = c.BufIndex;
    s.oldBufIndex = c.OldBufIndex;
    s.tgc = f.window->rendered().TGC;
    s.hSpeedForSave = c.HSpeedForSave;
    s.timeGapForSave = c.TimeGapForSave;
    s.gapTimeForSave = c.GapTimeForSave;
    s.gapCharsForSave = c.GapCharsForSave;
    s.hSpeedBox = f.find<QCheckBox>("HSpeedCB")->isChecked();
    s.timeGapsBox = f.find<QCheckBox>("ShowTimeGapsCB")->isChecked();
    s.gapTimeText = f.find<QLineEdit>("GapTimeEF")->text();
    s.gapCharText = f.find<QLineEdit>("TimeGapCharEF")->text();
    s.gapTimeColour = f.find<QLineEdit>("GapTimeEF")->palette().color(QPalette::Text);
    s.timer1 = timerMode(*f.find<QTimer>("Timer1"));
    s.display = timerMode(*f.find<QTimer>("DisplayTimer"));
    s.gapTimer = timerMode(*f.find<QTimer>("TimeGapTimer"));
    s.acquireCaption = f.find<QPushButton>("AcquirePB")->text();
    return s;
}

// Puts slots and saved settings straight into the window's capture.
void setCapture(WindowFixture& f, const std::vector<files::Slot>& slotList,
                const files::Settings& settings) {
    // Only the capture is written; the check boxes and line edits keep their values. This lets a
    // test show that a save uses the saved settings, not the controls.
    capture::CaptureState& c = f.window->capture();
    files::storeSlots(c, slotList);
    c.HSpeedForSave = settings.highSpeed;
    c.TimeGapForSave = settings.timeGaps;
    c.GapTimeForSave = settings.gapTime;
    c.GapCharsForSave = settings.gapChars;
}

// Loads a file through the Load button.
void load(WindowFixture& f, const QString& path) {
    // The reply is queued before the click so the open dialog returns this path. With nothing
    // queued the dialog counts as cancelled.
    f.dialogs.openReplies.push_back(path);
    f.click("LoadPB");
}

// Saves through the Save button.
void save(WindowFixture& f, const QString& path) {
    // Queued like the load reply; each save click takes one queued path.
    f.dialogs.saveReplies.push_back(path);
    f.click("SavePB");
}

} // namespace

// Each private slot is one Qt Test case run by QTEST_MAIN. A slot ending in _data supplies the
// rows for the test of the same name.
class FilesWindowTest : public QObject {
    Q_OBJECT
private slots:
    // What main() does before anything else.
    void initTestCase() { platform::ignoreFileSizeSignal(); }

    // Saving

    void savesTheSavedSettingsNotTheControls() {
        // Each test builds its own fixture, so every case starts from a fresh window.
        WindowFixture f;
        QTemporaryDir dir;
        // The controls hold their start values and more; the capture's saved settings are
        // still those of a window that has neither acquired nor loaded.
        f.find<QCheckBox>("HSpeedCB")->setChecked(true);
        // Changing the controls after start must not reach the file, because the capture's saved
        // settings are unchanged.
        f.find<QLineEdit>("GapTimeEF")->setText(QStringLiteral("999"));
        const WindowState before = snapshot(f);
        save(f, dir.filePath("fresh"));
        // The gap time is empty, so two spaces follow the second FALSE. No slot lines follow
        // because a fresh capture holds no slots.
        QCOMPARE(contents(dir.filePath("fresh")), QByteArray("FALSE FALSE  ''\r"));
        QVERIFY(f.dialogs.messages.isEmpty());
        // Saving leaves the controls, timers and capture exactly as they were.
        QVERIFY(snapshot(f) == before);
    }

    void savesTheCaptureTheSameEachTime() {
        WindowFixture f;
        QTemporaryDir dir;
        // These three slots with these settings produce kExampleFile byte for byte.
        setCapture(f, {{256, 65, 0}, {66, 256, 2}, {257, 257, 2}},
                   {false, true, QStringLiteral("200"), QStringLiteral("- ")});
        const WindowState before = snapshot(f);
        // Two saves in a row: the second shows the first changed nothing that a save reads.
        save(f, dir.filePath("one"));
        save(f, dir.filePath("two"));
        QCOMPARE(contents(dir.filePath("one")), kExampleFile);
        QCOMPARE(contents(dir.filePath("two")), kExampleFile);
        // The chosen name is used as it is: no extension is added.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{"one", "two"}));
        QVERIFY(snapshot(f) == before);
        // Each save click opens the save dialog once.
        QCOMPARE(f.dialogs.saveAsked, 2);
    }

    void replacesAnExistingFile() {
        WindowFixture f;
        QTemporaryDir dir;
        const QString path = dir.filePath("capture.txt");
        // The old file is 500 bytes, longer than the new content. An exact match therefore shows
        // the file was replaced whole, not overwritten in place with old bytes left at the end.
        QVERIFY(writeFile(path, QByteArray(500, 'x')));
        setCapture(f, {{256, 65, 0}, {66, 256, 2}, {257, 257, 2}},
                   {false, true, QStringLiteral("200"), QStringLiteral("- ")});
        save(f, path);
        QCOMPARE(contents(path), kExampleFile);
        QVERIFY(f.dialogs.messages.isEmpty());
    }

    void cancelledSaveDoesNothing() {
        WindowFixture f;
        // Default Settings, so the saved header would be the fresh-window one.
        setCapture(f, {{1, 2, 3}}, {});
        const WindowState before = snapshot(f);
        f.click("SavePB"); // no reply queued: the user cancels
        // The dialog was shown but returned no name, so nothing is written and no message appears.
        QCOMPARE(f.dialogs.saveAsked, 1);
        QVERIFY(f.dialogs.messages.isEmpty());
        QVERIFY(snapshot(f) == before);
    }

    void savesDuringAnAcquisitionWithoutStoppingIt() {
        WindowFixture f;
        // Ports must be chosen before Acquire can start reading them.
        f.choosePorts();
        QTemporaryDir dir;
        f.click("AcquirePB");
        // Port 1 gets "AB" and port 2 gets "c". One timer tick stores them as two slots: 'A' with
        // 'c', then 'B' alone.
        f.port1()->queue("AB");
        f.port2()->queue("c");
        f.window->Timer1_Action();
        // Two slots after one tick; slot numbers start at 1, so index 2 is the last one filled.
        QCOMPARE(f.window->capture().BufIndex, 2);
        const WindowState before = snapshot(f);
        QCOMPARE(before.acquireCaption, QStringLiteral("Stop"));
        QCOMPARE(before.timer1, TimerMode::Repeating);
        QCOMPARE(before.display, TimerMode::Repeating);
        save(f, dir.filePath("live"));
        QVERIFY(snapshot(f) == before);
        // The saved settings are the controls' at the start: "200" and "- ".
        QCOMPARE(contents(dir.filePath("live")),
                 QByteArray("FALSE FALSE 200 '- '\r99 65 0\r256 66 0\r"));
        // A further byte after the save lands in slot 3, so the save neither stopped nor reset the
        // acquisition.
        f.port1()->queue("C");
        f.window->Timer1_Action();
        QCOMPARE(f.window->capture().BufIndex, 3);
    }

    void savesLineEndsInTheFieldsAsSpaces() {
        // A pasted text can hold line ends; in the file they would start lines of their own.
        WindowFixture f;
        f.choosePorts();
        QTemporaryDir dir;
        // The gap settings are taken when the acquisition starts, so the pasted texts are set
        // before Acquire.
        f.find<QLineEdit>("GapTimeEF")->setText(QStringLiteral("300\n"));
        f.find<QLineEdit>("TimeGapCharEF")->setText(QStringLiteral("-\r1 2 3 "));
        f.click("AcquirePB");
        f.port1()->queue("AB");
        f.window->Timer1_Action();
        // The second click stops the acquisition before saving.
        f.click("AcquirePB");
        save(f, dir.filePath("pasted"));
        QCOMPARE(contents(dir.filePath("pasted")),
                 QByteArray("FALSE FALSE 300  '- 1 2 3 '\r256 65 0\r256 66 0\r"));
        load(f, dir.filePath("pasted"));
        QVERIFY(f.dialogs.messages.isEmpty());
        QCOMPARE(f.window->capture().BufIndex, 2);
        // On load the gap time field loses its trailing space, while the quoted gap characters
        // keep theirs.
        QCOMPARE(f.find<QLineEdit>("GapTimeEF")->text(), QStringLiteral("300"));
        QCOMPARE(f.find<QLineEdit>("TimeGapCharEF")->text(), QStringLiteral("- 1 2 3 "));
    }

    void reportsALocationThatCannotBeWritten_data() {
        QTest::addColumn<QString>("name");
        // Each row names a path that cannot take a new file, relative to the temporary folder
        // unless empty.
        QTest::newRow("folder does not exist") << QStringLiteral("missing/capture");
        QTest::newRow("parent is a regular file") << QStringLiteral("plain/capture");
        QTest::newRow("the name of a folder") << QStringLiteral("folder");
        // An empty name is passed to the save as it is, not joined to the folder.
        QTest::newRow("empty name") << QString();
    }
    void reportsALocationThatCannotBeWritten() {
        QFETCH(QString, name);
        WindowFixture f;
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("plain"), "old"));
        QVERIFY(QDir(dir.path()).mkdir("folder"));
        setCapture(f, {{1, 2, 3}}, {});
        const WindowState before = snapshot(f);
        // Empty stays empty; any other name is made into a path inside the temporary folder.
        save(f, name.isEmpty() ? name : dir.filePath(name));
        // Every row gives the same single message.
        QCOMPARE(f.dialogs.messages, QStringList{kNotCreated});
        // The folder holds only what setup made: no stray file, the old file's bytes kept, and the
        // subfolder still empty.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{"folder", "plain"}));
        QCOMPARE(contents(dir.filePath("plain")), QByteArray("old"));
        QVERIFY(QDir(dir.filePath("folder")).isEmpty());
        QVERIFY(snapshot(f) == before);
    }

    void failedWriteKeepsTheOldFile_data() {
        QTest::addColumn<int>("slotCount");
        // Both counts exceed the 64-byte limit. The header is 16 bytes and each slot line is 9, so
        // 200 slots come to 1816 bytes and 20000 slots to 180016.
        QTest::newRow("small enough to be buffered") << 200;
        QTest::newRow("written past the buffer") << 20000;
    }
    void failedWriteKeepsTheOldFile() {
        QFETCH(int, slotCount);
        WindowFixture f;
        QTemporaryDir dir;
        const QString path = dir.filePath("capture");
        QVERIFY(writeFile(path, "the old capture\r"));
        // Every slot is "256 65 0\r", nine bytes, which makes the expected size simple to compute.
        std::vector<files::Slot> slotList(slotCount, files::Slot{256, 65, 0});
        setCapture(f, slotList, {});
        const WindowState before = snapshot(f);
        {
            // The file system refuses every byte past the first 64 of a file.
            FileSizeLimit limit(64);
            // Checks the limit took effect; without it the save would succeed and the test would
            // prove nothing.
            QVERIFY(limit.active());
            save(f, path);
        }
        QCOMPARE(contents(path), QByteArray("the old capture\r"));
        QCOMPARE(f.dialogs.messages, QStringList{kNotCreated});
        // No half-written temporary file is left beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"capture"});
        QVERIFY(snapshot(f) == before);
        // With room again the same save succeeds.
        save(f, path);
        // Still one message, so the second save, made without the limit, raised none.
        QCOMPARE(f.dialogs.messages.size(), 1);
        // The empty-settings header is 16 bytes plus 9 per slot, for example 16 + 200 * 9 = 1816.
        QCOMPARE(contents(path).size(), qsizetype(16 + slotCount * 9));
    }

    void failedWriteLeavesTheWindowWorking() {
        // The limit is met in the middle of the slot lines; the window reports it and goes on.
        WindowFixture f;
        f.choosePorts();
        QTemporaryDir dir;
        const QString path = dir.filePath("capture");
        QVERIFY(writeFile(path, "the old capture\r"));
        // 50000 nine-byte slot lines plus the 16-byte header make 450016 bytes, well past the
        // 100000-byte limit.
        setCapture(f, std::vector<files::Slot>(50000, files::Slot{256, 65, 0}), {});
        {
            FileSizeLimit limit(100000);
            QVERIFY(limit.active());
            save(f, path);
            QCOMPARE(f.dialogs.messages, QStringList{kNotCreated});
            // A small capture still fits, and the window saves it under the same limit.
            setCapture(f, {{256, 65, 0}}, {});
            // The header and one slot line are 25 bytes, within the same limit.
            save(f, dir.filePath("small"));
        }
        // Only the large save was reported.
        QCOMPARE(f.dialogs.messages.size(), 1);
        QCOMPARE(contents(path), QByteArray("the old capture\r"));
        QCOMPARE(contents(dir.filePath("small")), QByteArray("FALSE FALSE  ''\r256 65 0\r"));
        // The window goes on: an acquisition still fills the capture.
        f.click("AcquirePB");
        f.port1()->queue("B");
        f.window->Timer1_Action();
        // One byte after starting gives slot 1, and rxdBuf[1] holds 'B' as 66.
        QCOMPARE(f.window->capture().BufIndex, 1);
        QCOMPARE(f.window->capture().rxdBuf[1], 66);
    }

    // Loading

    void loadsLongGapTextsWhole_data() {
        QTest::addColumn<int>("gapTimeLength");
        QTest::addColumn<int>("gapCharsLength");
        // 32767 is the default maximum length of a QLineEdit. A longer text shows whether the load
        // cuts it.
        QTest::newRow("the default limit of a line edit") << 32767 << 32767;
        QTest::newRow("one past it") << 32768 << 32768;
        QTest::newRow("long gap time") << 200000 << 3;
        QTest::newRow("long gap characters") << 3 << 200000;
    }
    void loadsLongGapTextsWhole() {
        QFETCH(int, gapTimeLength);
        QFETCH(int, gapCharsLength);
        WindowFixture f;
        QTemporaryDir dir;
        // The gap time is "200" padded with '7's to the row's length, so each length must be at
        // least 3, as every row is.
        const QByteArray gapTime = QByteArray("200") + QByteArray(gapTimeLength - 3, '7');
        const QByteArray gapChars = QByteArray(gapCharsLength, '-');
        const QByteArray file = "FALSE TRUE " + gapTime + " '" + gapChars + "'\r256 65 0\r";
        QVERIFY(writeFile(dir.filePath("long"), file));
        load(f, dir.filePath("long"));
        QVERIFY(f.dialogs.messages.isEmpty());
        // The fields hold the whole texts from the file, not ones cut to a line-edit limit.
        QCOMPARE(f.find<QLineEdit>("GapTimeEF")->text().size(), gapTimeLength);
        QCOMPARE(f.find<QLineEdit>("TimeGapCharEF")->text().size(), gapCharsLength);
        QCOMPARE(f.window->capture().GapTimeForSave.toUtf8(), gapTime);
        QCOMPARE(f.window->capture().GapCharsForSave.toUtf8(), gapChars);
        save(f, dir.filePath("again"));
        // Saving the loaded capture again writes the same bytes that were read.
        QCOMPARE(contents(dir.filePath("again")), file);
    }

    void loadOffersTextFilesAndAllFiles() {
        WindowFixture f;
        // No reply is queued, so the load is cancelled; only the dialog's filters are checked.
        f.click("LoadPB");
        QCOMPARE(f.dialogs.openAsked, 1);
        QCOMPARE(f.dialogs.lastOpenFilters,
                 (QStringList{FileTypes::pTextPlain().dialogFilter(), "All files (*)"}));
        QVERIFY(f.dialogs.lastOpenFilters.first().startsWith("text/plain (*.asc "));
    }

    void cancelledLoadDoesNothing() {
        WindowFixture f;
        // The Settings fields are high speed, time gaps, gap time and gap characters, in the order
        // setCapture stores them.
        setCapture(f, {{1, 2, 3}}, {true, true, "7", "x"});
        const WindowState before = snapshot(f);
        f.click("LoadPB");
        QCOMPARE(f.dialogs.openAsked, 1);
        QVERIFY(f.dialogs.messages.isEmpty());
        QVERIFY(snapshot(f) == before);
    }

    void loadsTheExample() {
        WindowFixture f;
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("example"), kExampleFile));
        // These values all differ from the file's, so the test shows which ones the load replaces
        // and which it keeps.
        f.find<QCheckBox>("HSpeedCB")->setChecked(true);
        f.find<QLineEdit>("TimeGapCharEF")->setText("*");
        f.window->rendered().TGC = "~";
        f.window->capture().OldBufIndex = 17;
        load(f, dir.filePath("example"));
        QVERIFY(f.dialogs.messages.isEmpty());
        QVERIFY(!f.find<QCheckBox>("HSpeedCB")->isChecked());
        QVERIFY(f.find<QCheckBox>("ShowTimeGapsCB")->isChecked());
        QCOMPARE(f.find<QLineEdit>("GapTimeEF")->text(), QStringLiteral("200"));
        QCOMPARE(f.find<QLineEdit>("TimeGapCharEF")->text(), QStringLiteral("- "));
        const capture::CaptureState& c = f.window->capture();
        // The three slot lines go to indices 1 to 3. The file's first column fills txdBuf, the
        // second rxdBuf and the third pBuf.
        QCOMPARE(c.BufIndex, 3);
        QCOMPARE((std::vector<int32_t>(c.txdBuf.begin() + 1, c.txdBuf.begin() + 4)),
                 (std::vector<int32_t>{256, 66, 257}));
        QCOMPARE((std::vector<int32_t>(c.rxdBuf.begin() + 1, c.rxdBuf.begin() + 4)),
                 (std::vector<int32_t>{65, 256, 257}));
        QCOMPARE((std::vector<int32_t>(c.pBuf.begin() + 1, c.pBuf.begin() + 4)),
                 (std::vector<int32_t>{0, 2, 2}));
        QCOMPARE(c.HSpeedForSave, false);
        QCOMPARE(c.TimeGapForSave, true);
        QCOMPARE(c.GapTimeForSave, QStringLiteral("200"));
        QCOMPARE(c.GapCharsForSave, QStringLiteral("- "));
        // The gap text and the gap bookkeeping are not the file's.
        QCOMPARE(f.window->rendered().TGC, QByteArray("~"));
        QCOMPARE(c.OldBufIndex, 17);
        // One redraw is due.
        QCOMPARE(timerMode(*f.find<QTimer>("DisplayTimer")), TimerMode::Once);
    }

    void loadsTheHeaderOfAFreshWindowsSave() {
        WindowFixture f;
        QTemporaryDir dir;
        // A header with no slot lines, as a fresh window saves it.
        QVERIFY(writeFile(dir.filePath("fresh"), "FALSE FALSE  ''\r"));
        // Earlier slots, settings and checked boxes make the load's reset visible.
        setCapture(f, {{1, 2, 3}}, {true, true, "7", "x"});
        f.find<QCheckBox>("HSpeedCB")->setChecked(true);
        f.find<QCheckBox>("ShowTimeGapsCB")->setChecked(true);
        load(f, dir.filePath("fresh"));
        QVERIFY(f.dialogs.messages.isEmpty());
        QVERIFY(!f.find<QCheckBox>("HSpeedCB")->isChecked());
        QVERIFY(!f.find<QCheckBox>("ShowTimeGapsCB")->isChecked());
        QCOMPARE(f.find<QLineEdit>("GapTimeEF")->text(), QString());
        QCOMPARE(f.find<QLineEdit>("TimeGapCharEF")->text(), QString());
        // A capture with no slots has BufIndex 0.
        QCOMPARE(f.window->capture().BufIndex, 0);
        QCOMPARE(f.window->capture().GapTimeForSave, QString());
        QCOMPARE(f.window->capture().HSpeedForSave, false);
    }

    void loadedGapTimeRunsTheColourWarning_data() {
        QTest::addColumn<QByteArray>("gapTime");
        QTest::addColumn<QColor>("colour");
        // A gap time below 50 turns the field red, 50 leaves it black, and an empty gap time is
        // red too.
        QTest::newRow("below 50 ms") << QByteArray("20") << QColor(0xFF, 0x00, 0x00);
        QTest::newRow("50 ms") << QByteArray("50") << QColor(0x00, 0x00, 0x00);
        QTest::newRow("empty") << QByteArray() << QColor(0xFF, 0x00, 0x00);
    }
    void loadedGapTimeRunsTheColourWarning() {
        QFETCH(QByteArray, gapTime);
        QFETCH(QColor, colour);
        WindowFixture f;
        QTemporaryDir dir;
        // Start from the other colour, so that only the load can have set this one.
        const bool red = colour == QColor(0xFF, 0x00, 0x00);
        f.find<QLineEdit>("GapTimeEF")->setText(red ? QStringLiteral("500") : QStringLiteral("1"));
        QVERIFY(f.find<QLineEdit>("GapTimeEF")->palette().color(QPalette::Text) != colour);
        // An empty gap time yields "TRUE TRUE  '-'" with two spaces.
        QVERIFY(writeFile(dir.filePath("f"), "TRUE TRUE " + gapTime + " '-'\r"));
        load(f, dir.filePath("f"));
        QVERIFY(f.dialogs.messages.isEmpty());
        QCOMPARE(f.find<QLineEdit>("GapTimeEF")->palette().color(QPalette::Text), colour);
    }

    void loadsAShortCaptureAfterALongOne() {
        WindowFixture f;
        QTemporaryDir dir;
        QVERIFY(
            writeFile(dir.filePath("long"), "FALSE FALSE 1 ''\r1 2 3\r4 5 6\r7 8 9\r10 11 12\r"));
        QVERIFY(writeFile(dir.filePath("short"), "FALSE FALSE 1 ''\r256 65 0\r"));
        load(f, dir.filePath("long"));
        load(f, dir.filePath("short"));
        QVERIFY(f.dialogs.messages.isEmpty());
        const capture::CaptureState& c = f.window->capture();
        // Loading sets BufIndex to the new slot count and overwrites only the slots the file
        // holds.
        QCOMPARE(c.BufIndex, 1);
        QCOMPARE(c.txdBuf[1], 256);
        QCOMPARE(c.rxdBuf[1], 65);
        // The long capture's entries above the new count are still there, and are not saved.
        QCOMPARE(c.txdBuf[4], 10);
        QCOMPARE(c.rxdBuf[4], 11);
        QCOMPARE(c.pBuf[4], 12);
        save(f, dir.filePath("again"));
        // Only slots up to BufIndex are saved, so the leftover entries never reach the file.
        QCOMPARE(contents(dir.filePath("again")), QByteArray("FALSE FALSE 1 ''\r256 65 0\r"));
    }

    void loadsDuringAnAcquisitionWithoutStoppingIt() {
        WindowFixture f;
        f.choosePorts();
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("example"), kExampleFile));
        f.click("AcquirePB");
        // Three bytes on port 1 during a live acquisition; the display timer repeats while
        // acquiring.
        f.port1()->queue("xyz");
        f.window->Timer1_Action();
        QCOMPARE(timerMode(*f.find<QTimer>("DisplayTimer")), TimerMode::Repeating);
        load(f, dir.filePath("example"));
        QCOMPARE(f.find<QPushButton>("AcquirePB")->text(), QStringLiteral("Stop"));
        QCOMPARE(timerMode(*f.find<QTimer>("Timer1")), TimerMode::Repeating);
        // The live display ends with the one redraw the load asks for.
        QCOMPARE(timerMode(*f.find<QTimer>("DisplayTimer")), TimerMode::Once);
        // The example file's three slots replace the capture while Acquire still shows "Stop".
        QCOMPARE(f.window->capture().BufIndex, 3);
        // The acquisition goes on after the loaded slots.
        f.port1()->queue("A");
        f.window->Timer1_Action();
        // The next byte read goes to slot 4, right after the loaded slots.
        QCOMPARE(f.window->capture().BufIndex, 4);
        QCOMPARE(f.window->capture().rxdBuf[4], 65);
    }

    void roundTripsThroughSaveAndLoad() {
        WindowFixture f;
        QTemporaryDir dir;
        std::vector<files::Slot> slotList;
        slotList.reserve(1000);
        for (int i = 0; i < 1000; ++i)
            slotList.push_back({i % 258, (i * 7) % 258, (i * 5) % 64});
        // The gap texts contain non-ASCII characters, so the round trip also covers text that is
        // not plain ASCII.
        const files::Settings settings{true, false, QStringLiteral("12\u00B5"),
                                       QStringLiteral("\u00E9\u2014 ")};
        setCapture(f, slotList, settings);
        // A copy of the capture taken before saving, to compare against after reloading.
        const capture::CaptureState saved = f.window->capture();
        save(f, dir.filePath("round"));
        // Replace everything with another capture, then load the saved one back.
        QVERIFY(writeFile(dir.filePath("other"), "FALSE TRUE 5 'q'\r1 1 1\r"));
        load(f, dir.filePath("other"));
        load(f, dir.filePath("round"));
        QVERIFY(f.dialogs.messages.isEmpty());
        const capture::CaptureState& c = f.window->capture();
        QCOMPARE(c.BufIndex, 1000);
        QVERIFY(
            std::equal(c.rxdBuf.begin() + 1, c.rxdBuf.begin() + 1001, saved.rxdBuf.begin() + 1));
        QVERIFY(
            std::equal(c.txdBuf.begin() + 1, c.txdBuf.begin() + 1001, saved.txdBuf.begin() + 1));
        QVERIFY(std::equal(c.pBuf.begin() + 1, c.pBuf.begin() + 1001, saved.pBuf.begin() + 1));
        // The saved settings read back equal the ones set before the save, and the controls follow
        // them.
        QCOMPARE(files::savedSettings(c), settings);
        QVERIFY(f.find<QCheckBox>("HSpeedCB")->isChecked());
        QVERIFY(!f.find<QCheckBox>("ShowTimeGapsCB")->isChecked());
        QCOMPARE(f.find<QLineEdit>("GapTimeEF")->text(), settings.gapTime);
        QCOMPARE(f.find<QLineEdit>("TimeGapCharEF")->text(), settings.gapChars);
    }

    void drawsValuesOutsideTheUsualRange() {
        WindowFixture f;
        QTemporaryDir dir;
        // The values lie outside 0 to 257, including the 32-bit signed extremes, and the file is
        // still accepted.
        QVERIFY(writeFile(dir.filePath("odd"), "FALSE FALSE 200 '-'\r300 -1 99999\r"
                                               "2147483647 -2147483648 -64\r"));
        load(f, dir.filePath("odd"));
        QVERIFY(f.dialogs.messages.isEmpty());
        QCOMPARE(f.window->capture().BufIndex, 2);
        f.click("ASCIIRB");
        f.window->DisplayTimer_Action();
        // The ASCII view draws one character for each of the two rxd values.
        QCOMPARE(f.window->rendered().rxdStr.size(), 2);
        f.click("HexRB");
        f.window->DisplayTimer_Action();
        // The hex view shows the low byte of each value: 300 is 0x12C, which shows as 2C, and
        // 2147483647 is 0x7FFFFFFF, which shows as FF.
        QCOMPARE(f.window->rendered().txdStr, QStringLiteral("2C FF "));
    }

    void refusesAndChangesNothing_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        const QByteArray header("TRUE TRUE 20 'z'\r");
        QTest::newRow("empty file") << QByteArray()
                                    << "The file was not loaded. It is empty: a capture file "
                                       "starts with a header line.";
        QTest::newRow("header of two fields")
            << QByteArray("TRUE TRUE\r1 2 3\r")
            << "The file was not loaded. Line 1: the header line needs at least three fields "
               "separated by spaces.";
        QTest::newRow("header without a quote")
            << QByteArray("TRUE TRUE 20 z\r")
            << "The file was not loaded. Line 1: the header line has no \"'\" before the gap "
               "characters.";
        QTest::newRow("slot line of two fields")
            << header + "1 2 3\r4 5\r"
            << "The file was not loaded. Line 3: a slot line needs three numbers separated by "
               "spaces.";
        // The third field of the fourth line fails; field numbers count from 1.
        QTest::newRow("not a number")
            << header + "1 2 3\r4 5 6\r7 8 nine\r"
            << "The file was not loaded. Line 4: field 3 (\"nine\") is not a whole decimal "
               "number within 32 bits.";
        // 4294967296 is 2^32, one past what 32 bits can hold.
        QTest::newRow("above 32 bits")
            << header + "4294967296 2 3\r"
            << "The file was not loaded. Line 2: field 1 (\"4294967296\") is not a whole "
               "decimal number within 32 bits.";
        // Writes kLastIndex + 1 slot lines, one more than the arrays hold. The message names the
        // line of the first slot too many.
        QByteArray tooMany = header;
        for (int i = 0; i <= capture::kLastIndex; ++i)
            tooMany += "256 65 1\r";
        QTest::newRow("more slots than the arrays hold")
            << tooMany
            << "The file was not loaded. Line 100002: the file holds more than 100000 slots, "
               "more than a capture can.";
        // The explicit length keeps the NUL byte, which a plain C-string constructor would stop
        // at.
        QTest::newRow("NUL bytes") << QByteArray("TRUE TRUE 20 'z\0'\r", 18) << kNotText;
        // The byte 0xFE never appears in valid UTF-8.
        QTest::newRow("invalid UTF-8") << QByteArray("TRUE TRUE 20 '\xFE'\r") << kNotText;
        // The start of a PNG image; the explicit length keeps its NUL bytes.
        QTest::newRow("an image") << QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) << kNotText;
    }
    void refusesAndChangesNothing() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        WindowFixture f;
        QTemporaryDir dir;
        // A loaded capture with settings unlike those of the bad file.
        QVERIFY(writeFile(dir.filePath("good"), "FALSE FALSE 300 '#'\r9 8 7\r6 5 4\r"));
        load(f, dir.filePath("good"));
        QVERIFY(f.dialogs.messages.isEmpty());
        const WindowState before = snapshot(f);
        QVERIFY(writeFile(dir.filePath("bad"), bytes));
        load(f, dir.filePath("bad"));
        QCOMPARE(f.dialogs.messages, QStringList{message});
        // The refused load leaves the capture, controls and timers exactly as the good load set
        // them.
        QVERIFY(snapshot(f) == before);
    }

    void refusesWhatCannotBeOpened_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing file") << QStringLiteral("missing");
        QTest::newRow("a folder") << QStringLiteral("folder");
        // An absolute device path, passed to the load as it is.
        QTest::newRow("a device") << QStringLiteral("/dev/null");
    }
    void refusesWhatCannotBeOpened() {
        QFETCH(QString, name);
        WindowFixture f;
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("folder"));
        setCapture(f, {{1, 2, 3}}, {true, false, "80", "+"});
        const WindowState before = snapshot(f);
        // Names starting with '/' are used directly; all others are joined to the temporary
        // folder.
        load(f, name.startsWith(u'/') ? name : dir.filePath(name));
        // A missing file, a folder and a device all get the not-a-text-file message.
        QCOMPARE(f.dialogs.messages, QStringList{kNotText});
        QVERIFY(snapshot(f) == before);
    }
};

// Creates the application object and runs every test slot of the class. The moc include is needed
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(FilesWindowTest)
#include "test_files_window.moc"
