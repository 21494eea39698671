// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSupport.h"

#include "ChangesWindow.h"
#include "ChannelsDialog.h"
#include "ProgramConsole.h"
#include "SettingsDialog.h"
#include "WindowSupport.h"
#include "cli/ConvertCommand.h"
#include "common/Messages.h"
#include "common/Version.h"
#include "settings/Settings.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextStream>
#include <QTimer>
#include <csignal>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

// Drives the main window, TfrmMain, through widgets found by object name, and the Channels,
// Settings and Changes windows and the grabber's console through their accessors. m_dialogs takes
// the place of file choosers and message boxes: a test sets nextFile or nextAnswer before an
// action and reads shown, captions and startPaths after it. m_dir is the window's settings folder,
// so Moravel.conf, Config.txt, Favourites.txt or Channels.txt written there are what a run reads.
class TestWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    FakeDialogs m_dialogs;

    // A new window on each call; what outlives it lies in the files of m_dir, as
    // whatTheWindowRemembers relies on.
    std::unique_ptr<TfrmMain> makeWindow() { return ::makeWindow(m_dir.path(), m_dialogs); }

    // A small listings file and settings pointing at it.
    void prepareRun(TfrmMain& w, const QByteArray& document)
    {
        // The input and output fields point into m_dir, and an out.xml left by an earlier run is
        // removed, so a test can tell from the file alone whether this run wrote it.
        writeText(m_dir.filePath("in.xml"), document);
        find<QLineEdit>(w, "EditInputFile")->setText(m_dir.filePath("in.xml"));
        find<QLineEdit>(w, "EditOutputFile")->setText(m_dir.filePath("out.xml"));
        QFile::remove(m_dir.filePath("out.xml"));
    }

    // Programme i starts at 20:00 on day 10 + i % 18 of the month, all titled Film on channel c,
    // so with the favourite "film" every one after the first is a rerun. For a count of 2 the days
    // are 10 and 11, and the second gets a previously-shown start equal to the first's. Past 18
    // programmes the days come round again.
    static QByteArray programmes(int count)
    {
        QByteArray body;
        for (int i = 0; i < count; ++i)
            body += "<programme start=\"202612" + QByteArray::number(10 + i % 18) +
                    "200000\" channel=\"c\"><title>Film</title></programme>";
        return listings(body);
    }

    // A grabber script in m_dir: `body` runs with the input file as $1.
    QString grabber(const QByteArray& body)
    {
        // Only the owner may read and run the script, and the returned command line passes in.xml
        // as $1, so a grabber body can read or overwrite the run's input.
        const QString path = m_dir.filePath("grab");
        writeText(path, "#!/bin/sh\n" + body + "\n");
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        return path + " " + m_dir.filePath("in.xml");
    }

    static bool processGone(const QByteArray& pidText)
    {
        // The pid file's text, as the script's echo wrote it, is trimmed of its line end before it
        // is parsed.
        return processEnded(pid_t(pidText.trimmed().toInt()));
    }

private slots:
    // Qt Test calls init before each test function; wiping and remaking m_dir gives every test an
    // empty settings folder, so no Moravel.conf or Channels.txt of one test changes another's
    // runs.
    void init()
    {
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
    }

    void looksAsItShould()
    {
        auto w = makeWindow();
        QCOMPARE(w->windowTitle(), QStringLiteral("Moravel V " MORAVEL_VERSION));
        // Equal minimum and maximum sizes fix the window's size.
        QCOMPARE(w->minimumSize(), w->maximumSize()); // not resizable
        QVERIFY(w->width() >= 529 && w->height() >= 431);
        QVERIFY(!(w->windowFlags() & Qt::WindowMaximizeButtonHint));
        // Both progress bars stay hidden until a run shows them.
        QVERIFY(!find<QProgressBar>(*w, "ProgressBar1")->isVisible());
        QVERIFY(!find<QProgressBar>(*w, "ProgressBar2")->isVisible());
        auto* memo = find<QPlainTextEdit>(*w, "MemoFavourites");
        QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
        QVERIFY(memo->tabChangesFocus());
        // No label reaches into its neighbour.
        for (const char* name : {"Label7", "Label1", "Label2"})
            QVERIFY(find<QWidget>(*w, name)->geometry().right() <
                    find<QWidget>(*w, "EditInputFile")->x());
        QVERIFY(find<QWidget>(*w, "Label3")->geometry().right() < find<QWidget>(*w, "Label5")->x());
        QVERIFY(find<QWidget>(*w, "Label6")->geometry().right() <
                find<QWidget>(*w, "Panel1")->width());
    }

    void tabWalksTheControlsInOrder()
    {
        auto w = makeWindow();
        QCOMPARE(QApplication::focusWidget(), find<QWidget>(*w, "btnConvert"));
        QStringList order{QApplication::focusWidget()->objectName()};
        // Thirteen Tabs from btnConvert visit fourteen controls; the list ending where it began
        // proves the chain closes after thirteen controls.
        for (int i = 0; i < 13; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget()->objectName();
        }
        // Changes… is passed over until a run has made changes to show.
        QCOMPARE(order,
                 (QStringList{"btnConvert", "btnPreview", "btnSettings", "Button3", "btnChannels",
                              "MemoFavourites", "MemoReplace", "EditInputFile", "EditOutputFile",
                              "Button2", "Button1", "EditRunCommand", "Button4", "btnConvert"}));
    }

    // The Channels table, opened on the input before any run: a channel unticked and a
    // recorder id typed are what Channels.txt then says, and what the next run does.
    void theChannelsTableWritesChannelsTxt()
    {
        // Three channels, of which b.example has no programme: its count cell is empty, not 0, as
        // the row "b.example B " shows.
        auto w = makeWindow();
        prepareRun(*w,
                   listings("  <channel id=\"a.example\"><display-name>A</display-name>"
                            "</channel>\n"
                            "  <channel id=\"b.example\"><display-name>B</display-name>"
                            "</channel>\n"
                            "  <channel id=\"shop.example\"><display-name>Shop</display-name>"
                            "</channel>\n"
                            "  <programme start=\"20261216200000 +0100\" channel=\"a.example\">"
                            "<title>News</title></programme>\n"
                            "  <programme start=\"20261216200000 +0100\" channel=\"shop.example\">"
                            "<title>Offers</title></programme>\n"));
        const QString channels = m_dir.filePath("Channels.txt");
        // The dialog starts with no channels file, so its rows come from the listings alone.
        QFile::remove(channels);
        // The button opens it on the window's input and the settings folder's file.
        QStringList seen;
        // The zero-delay timer fires inside the modal dialog's own event loop, which the click
        // below enters and leaves only at done(); that is why the dialog is the activeModalWidget
        // here. A QVERIFY in the lambda leaves only the lambda, but still marks the test failed.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<ChannelsDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Moravel – Channels"));
            QTableWidget* table = dialog->table();
            for (int row = 0; row < table->rowCount(); ++row)
                seen << table->item(row, ChannelsDialog::Id)->text() + u' ' +
                            table->item(row, ChannelsDialog::DisplayName)->text() + u' ' +
                            table->item(row, ChannelsDialog::Programmes)->text();
            // Rows follow the listings: row 0 is a.example, row 2 shop.example. Unticking gives
            // the line "!shop.example", the recorder id the line "a.example#A.tv".
            table->item(2, ChannelsDialog::Keep)->setCheckState(Qt::Unchecked);
            table->item(0, ChannelsDialog::RecorderId)->setText("A.tv");
            QString why;
            QVERIFY2(dialog->save(why), qPrintable(why));
            dialog->done(QDialog::Accepted);
        });
        QTest::mouseClick(find<QPushButton>(*w, "btnChannels"), Qt::LeftButton);
        QCOMPARE(seen, (QStringList{"a.example A 1", "b.example B ", "shop.example Shop 1"}));
        const QByteArray written = readBytes(channels);
        // A new file gets CRLF line ends, and a.example's line is not its first: something comes
        // before it.
        QVERIFY2(written.contains("\r\na.example#A.tv\r\n") &&
                     written.contains("!shop.example\r\n"),
                 written);
        // The run reads the Channels.txt just saved from the settings folder: a.example's
        // programmes go to A.tv, b.example is kept, and everything of shop is dropped.
        QTest::mouseClick(find<QPushButton>(*w, "btnConvert"), Qt::LeftButton);
        const QByteArray out = readBytes(m_dir.filePath("out.xml"));
        QVERIFY2(out.contains("channel=\"A.tv\"") && out.contains("<channel id=\"b.example\">") &&
                     !out.contains("shop"),
                 out);
        // The Changes window says what became of each channel.
        QTest::mouseClick(find<QPushButton>(*w, "btnChanges"), Qt::LeftButton);
        // Columns 0 to 3 hold id, outcome, new id and programme count; b.example's empty new id
        // gives the double blank in "b.example kept  0".
        QAbstractItemModel* changed = w->changesWindow()->channels()->model();
        QStringList channelRows;
        for (int row = 0; row < changed->rowCount(); ++row)
            channelRows << changed->index(row, 0).data().toString() + u' ' +
                               changed->index(row, 1).data().toString() + u' ' +
                               changed->index(row, 2).data().toString() + u' ' +
                               changed->index(row, 3).data().toString();
        QCOMPARE(channelRows, (QStringList{"a.example renamed A.tv 1", "b.example kept  0",
                                           "shop.example dropped  1"}));

        // Opened again on the file: what it says; a shift typed goes into its own line, the
        // comment and the other lines stay where they were.
        writeText(channels, "# mine\r\nb.example\r\n# no shops\r\n!shop.example\r\n"
                            "a.example\r\n");
        // The file lists b, shop and a, but the table follows the listings, so row 2 is still
        // shop.example and row 1 b.example. A shift of 60 goes into b.example's own line as
        // "b.example##+60": an empty recorder id field, then the shift with its sign.
        ChannelsDialog dialog(m_dir.filePath("in.xml"), channels);
        QTableWidget* table = dialog.table();
        QCOMPARE(table->item(2, ChannelsDialog::Keep)->checkState(), Qt::Unchecked);
        table->item(1, ChannelsDialog::ShiftColumn)->setText("60");
        QString why;
        QVERIFY2(dialog.save(why), qPrintable(why));
        QCOMPARE(readBytes(channels), QByteArray("# mine\r\nb.example##+60\r\n# no shops\r\n"
                                                 "!shop.example\r\na.example\r\n"));
        // What no channels file can say is refused, and nothing is written.
        table->item(1, ChannelsDialog::ShiftColumn)->setText("an hour");
        // "an hour" cannot be written as a shift, so save fails and why names it.
        QVERIFY(!dialog.save(why));
        QVERIFY2(why.contains("\"an hour\", is no shift"), qPrintable(why));
        table->item(1, ChannelsDialog::ShiftColumn)->setText({});
        // Renaming a.example to b.example would give two channels the id b.example, so this is
        // refused as well.
        table->item(0, ChannelsDialog::RecorderId)->setText("b.example");
        QVERIFY(!dialog.save(why));
        QVERIFY2(why.contains("a.example is renamed to b.example"), qPrintable(why));
        QCOMPARE(readBytes(channels), QByteArray("# mine\r\nb.example##+60\r\n# no shops\r\n"
                                                 "!shop.example\r\na.example\r\n"));
    }

    // A file of drops whose dropped channel is ticked back keeps every other channel with a
    // "*", not with a list of today's channels that would drop tomorrow's new ones.
    void aDroppedChannelTickedBack()
    {
        // A channels file may have any name; this one holds a single drop line, with an LF line
        // end.
        const QString channels = m_dir.filePath("Drops.txt");
        writeText(channels, "!shop.example\n");
        writeText(m_dir.filePath("in.xml"),
                  listings("  <channel id=\"a.example\"/>\n  <channel id=\"shop.example\"/>\n"));
        ChannelsDialog dialog(m_dir.filePath("in.xml"), channels);
        QCOMPARE(dialog.table()->item(1, ChannelsDialog::Keep)->checkState(), Qt::Unchecked);
        dialog.table()->item(1, ChannelsDialog::Keep)->setCheckState(Qt::Checked);
        QString why;
        QVERIFY2(dialog.save(why), qPrintable(why));
        // Ticked back, shop.example's line loses its "!", and the file's LF line ends are kept.
        QCOMPARE(readBytes(channels), QByteArray("shop.example\n*\n"));
    }

    // A grabber's own configuration as the channels file: written in its form, its line ends
    // kept, and what it cannot hold refused, as the grabber would refuse the whole file.
    void theChannelsTableWritesAGrabbersConfiguration()
    {
        // A grabber configuration: "channel=ID" keeps, "channel!ID" drops, and other lines, such
        // as the comment and root-url, are left alone. d.de has no line, so its row starts
        // unticked.
        const QString config = m_dir.filePath("tv_grab_x.conf");
        const QByteArray before("# config\nroot-url=http://x.example/\nchannel=a.de\n"
                                "channel=b.de\nchannel!c.de\n");
        writeText(config, before);
        writeText(m_dir.filePath("in.xml"),
                  listings("  <channel id=\"a.de\"/>\n  <channel id=\"b.de\"/>\n"
                           "  <channel id=\"c.de\"/>\n  <channel id=\"d.de\"/>\n"));
        ChannelsDialog dialog(m_dir.filePath("in.xml"), config);
        QTableWidget* table = dialog.table();
        QCOMPARE(table->rowCount(), 4);
        QCOMPARE(table->item(3, ChannelsDialog::Keep)->checkState(), Qt::Unchecked);
        table->item(0, ChannelsDialog::Keep)->setCheckState(Qt::Unchecked);
        table->item(2, ChannelsDialog::Keep)->setCheckState(Qt::Checked);
        QString why;
        QVERIFY2(dialog.save(why), qPrintable(why));
        // Row 0 unticked turns channel=a.de into channel!a.de, row 2 ticked turns channel!c.de
        // into channel=c.de, and d.de, still unticked and without a line, gets none.
        QCOMPARE(readBytes(config), QByteArray("# config\nroot-url=http://x.example/\n"
                                               "channel!a.de\nchannel=b.de\nchannel=c.de\n"));
        // The bytes after the good save, to show that neither refused save below touches the file.
        const QByteArray saved = readBytes(config);
        // A recorder id, and then a shift, has no form in such a file, so each save is refused,
        // the message naming the channel.
        table->item(1, ChannelsDialog::RecorderId)->setText("B.tv");
        QVERIFY(!dialog.save(why));
        QCOMPARE(why, config + " is a grabber's configuration, which keeps (channel=ID) and drops "
                               "(channel!ID) only: the recorder id and shift of b.de go in a "
                               "channels file of their own.");
        table->item(1, ChannelsDialog::RecorderId)->setText({});
        table->item(1, ChannelsDialog::ShiftColumn)->setText("+60");
        QVERIFY(!dialog.save(why));
        QCOMPARE(readBytes(config), saved);
        // Only drops: a channel kept gets its line, and the others keep what they were.
        writeText(config, "channel!a.de\n");
        // This file held only a drop. a.de, unticked and ticked again, ends kept; b.de is dropped;
        // c.de and d.de, never listed, are written as kept, each on its own line.
        ChannelsDialog drops(m_dir.filePath("in.xml"), config);
        drops.table()->item(0, ChannelsDialog::Keep)->setCheckState(Qt::Unchecked);
        drops.table()->item(0, ChannelsDialog::Keep)->setCheckState(Qt::Checked);
        drops.table()->item(1, ChannelsDialog::Keep)->setCheckState(Qt::Unchecked);
        QVERIFY2(drops.save(why), qPrintable(why));
        QCOMPARE(readBytes(config),
                 QByteArray("channel=a.de\nchannel!b.de\nchannel=c.de\nchannel=d.de\n"));
    }

    // Where markers came off a title, Changes… shows it as written beside the title compared,
    // and a reason a marker gave names the marker and its line; the week says the same.
    void theChangesShowTheMarkers()
    {
        writeText(m_dir.filePath("Markers.txt"), "start#Neu:\nend#(Wh.)#repeat\nend#*#new\n");
        auto w = makeWindow();
        prepareRun(*w, listings("  <programme start=\"20261216201500 +0100\" channel=\"a\">"
                                "<title>Neu: Tatort</title><sub-title>Eins</sub-title>"
                                "</programme>\n"
                                "  <programme start=\"20261217201500 +0100\" channel=\"a\">"
                                "<title>Tatort (Wh.)</title><sub-title>Eins</sub-title>"
                                "</programme>\n"
                                "  <programme start=\"20261218201500 +0100\" channel=\"a\">"
                                "<title>Tatort (Wh.)</title><sub-title>Zwei</sub-title>"
                                "</programme>\n"
                                "  <programme start=\"20261219201500 +0100\" channel=\"a\">"
                                "<title>Tatort*</title><sub-title>Eins</sub-title>"
                                "</programme>\n"));
        find<QPlainTextEdit>(*w, "MemoFavourites")->setPlainText("Tatort");
        QTest::mouseClick(find<QPushButton>(*w, "btnConvert"), Qt::LeftButton);
        QTest::mouseClick(find<QPushButton>(*w, "btnChanges"), Qt::LeftButton);
        // Column 2 holds the title compared, its markers taken off, column 3 the title as written,
        // and column 6 the reason for the outcome.
        QAbstractItemModel* repeats = w->changesWindow()->repeats()->model();
        QStringList rows;
        for (int row = 0; row < repeats->rowCount(); ++row)
            rows << repeats->index(row, 2).data().toString() + " | " +
                        repeats->index(row, 3).data().toString() + " | " +
                        repeats->index(row, 6).data().toString();
        QCOMPARE(rows, (QStringList{"Tatort | Neu: Tatort | first showing",
                                    "Tatort | Tatort (Wh.) | text",
                                    "Tatort | Tatort (Wh.) | marker (Wh.), Markers.txt:2",
                                    "Tatort | Tatort* | a new marker *, Markers.txt:3"}));
        QStringList cells;
        // Row 0 is the one favourite, Tatort, with a column for each of its four days.
        QAbstractItemModel* week = w->changesWindow()->week()->model();
        for (int column = 0; column < week->columnCount(); ++column)
            cells << week->index(0, column).data().toString();
        QCOMPARE(cells, (QStringList{"20:15 first showing (\u201cNeu: Tatort\u201d)",
                                     "20:15 repeat of Wed 16 Dec 20:15 (\u201cTatort (Wh.)\u201d)",
                                     "20:15 repeat: marker (Wh.), Markers.txt:2 (\u201cTatort "
                                     "(Wh.)\u201d)",
                                     "20:15 not marked: a new marker *, Markers.txt:3 "
                                     "(\u201cTatort*\u201d)"}));
        QFile::remove(m_dir.filePath("Markers.txt"));
    }

    // A run that changed nothing saves an empty report, as --report writes one.
    void anEmptyReportIsEmpty()
    {
        // "Tatort" matches none of the Film programmes, so the run marks nothing and rewrites no
        // title. nextFile answers Save…'s file chooser; save() gives an empty string when it
        // succeeds, and the file it writes has zero bytes.
        auto w = makeWindow();
        prepareRun(*w, programmes(2));
        find<QPlainTextEdit>(*w, "MemoFavourites")->setPlainText("Tatort");
        QTest::mouseClick(find<QPushButton>(*w, "btnConvert"), Qt::LeftButton);
        QVERIFY(QFile::exists(m_dir.filePath("out.xml")));
        QTest::mouseClick(find<QPushButton>(*w, "btnChanges"), Qt::LeftButton);
        m_dialogs.nextFile = m_dir.filePath("empty.tsv");
        QCOMPARE(w->changesWindow()->save(), QString());
        QCOMPARE(readBytes(m_dir.filePath("empty.tsv")), QByteArray());
    }

    // A summary longer than its row is never cut: the row grows, the buttons below move down
    // with the window's bottom, and a short one gives the room back.
    void aLongSummaryIsNeverClipped()
    {
        auto w = makeWindow();
        const int height = w->height();
        QLabel* label = find<QLabel>(*w, "lblRunResult");
        QPushButton* below = find<QPushButton>(*w, "btnPreview");
        const int belowAt = below->y();
        QByteArray lines;
        for (int i = 0; i < 40; ++i)
            lines += "channel" + QByteArray::number(i) + ".example.org\n";
        // Forty ids, with "*" keeping the rest, make a summary long enough that its last id,
        // channel39.example.org, only shows if nothing is cut.
        writeText(m_dir.filePath("Channels.txt"), lines + "*\n");
        prepareRun(*w, programmes(3));
        QTest::mouseClick(find<QPushButton>(*w, "btnConvert"), Qt::LeftButton);
        QVERIFY2(label->text().contains("channel39.example.org"), qPrintable(label->text()));
        // The label is at least as tall as heightForWidth asks for its width, so every line fits.
        QVERIFY(label->height() >= label->heightForWidth(label->width()));
        QVERIFY(w->height() > height);
        // The button below moves down by exactly what the window grew, and stays below the label.
        QCOMPARE(below->y() - belowAt, w->height() - height);
        QVERIFY(below->geometry().top() > label->geometry().bottom());
        QFile::remove(m_dir.filePath("Channels.txt"));
        // Without Channels.txt the summary is short again; the window and the button return to
        // their first height and place.
        QTest::mouseClick(find<QPushButton>(*w, "btnConvert"), Qt::LeftButton);
        QVERIFY(label->text().startsWith("3 programmes"));
        QCOMPARE(w->height(), height);
        QCOMPARE(below->y(), belowAt);
    }

    // The Changes window: Esc closes it, and no two of its controls share an Alt key.
    void theChangesWindowsKeys()
    {
        auto w = makeWindow();
        prepareRun(*w, programmes(3));
        // The favourite "film" gives the run changes, so Changes… opens with content.
        find<QPlainTextEdit>(*w, "MemoFavourites")->setPlainText("film");
        QTest::mouseClick(find<QPushButton>(*w, "btnConvert"), Qt::LeftButton);
        QTest::mouseClick(find<QPushButton>(*w, "btnChanges"), Qt::LeftButton);
        ChangesWindow* window = w->changesWindow();
        QVERIFY(window && window->isVisible());
        QStringList texts;
        for (const QAbstractButton* button : window->findChildren<QAbstractButton*>())
            texts << button->text();
        for (const QLabel* label : window->findChildren<QLabel*>())
            texts << label->text();
        for (const QTabWidget* tabs : window->findChildren<QTabWidget*>()) {
            for (int tab = 0; tab < tabs->count(); ++tab)
                texts << tabs->tabText(tab);
        }
        // keys maps each access key, lower-cased, to the first text that used it; a second text
        // with the same key fails, naming both.
        std::map<QChar, QString> keys;
        for (const QString& text : texts) {
            const qsizetype amp = text.indexOf(u'&');
            // An "&" as the last character has no key after it.
            if (amp < 0 || amp + 1 >= text.size())
                continue;
            const QChar key = text[amp + 1].toLower();
            QVERIFY2(!keys.count(key),
                     qPrintable(QStringLiteral("Alt+%1: %2 and %3").arg(key).arg(keys[key], text)));
            keys[key] = text;
        }
        // At least seven distinct keys, so the search did reach the window's controls.
        QVERIFY(keys.size() >= 7);
        // Esc goes to the repeats table, a child of the window, and still closes the window.
        QTest::keyClick(window->repeats(), Qt::Key_Escape);
        QVERIFY(!window->isVisible());
    }

    // A channels file the dialog cannot read (a zero byte, a line that is none) is never
    // written over: Save is off, and a save asked for from code refuses, the file as it was.
    void theChannelsTableLeavesAFileItCannotRead_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("said");
        // The explicit length, 26, keeps the zero byte: "a.example#A.tv\n" is 15 bytes, the zero 1
        // and "b.example\n" 10. Without it the array would end at the zero.
        QTest::newRow("a zero byte")
            << QByteArray("a.example#A.tv\n\0b.example\n", 26) << "zero byte";
        // A third field that is no shift makes the line one the dialog cannot read.
        QTest::newRow("a line that is none")
            << QByteArray("a.example#A.tv#sometimes\n") << "is no shift";
    }
    void theChannelsTableLeavesAFileItCannotRead()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, said);
        writeText(m_dir.filePath("in.xml"),
                  listings("<channel id=\"a.example\"><display-name>A</display-name></channel>"));
        const QString channels = m_dir.filePath("Channels.txt");
        writeText(channels, bytes);
        ChannelsDialog dialog(m_dir.filePath("in.xml"), channels);
        // problem() holds what the dialog found wrong while reading.
        QVERIFY2(dialog.problem().contains(said), qPrintable(dialog.problem()));
        QPushButton* save = nullptr;
        // Save is found by its text; when none matches, save stays null and the check below fails.
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            if (button->text() == "&Save")
                save = button;
        }
        QVERIFY(save && !save->isEnabled());
        QString why;
        QVERIFY(!dialog.save(why));
        QVERIFY2(why.contains("Save is off until then"), qPrintable(why));
        // The file holds the bytes written before the dialog opened.
        QCOMPARE(readBytes(channels), bytes);
    }

    // For an IPTV file of thousands of channels: a filter by id or display name in any case,
    // the kept ones alone, the Keep and Id columns sorted (ids without regard to case), a
    // playlist imported, and the file's own line ends kept.
    void theChannelsTableForManyChannels()
    {
        // Each entry is "id|display name", split at "|". The channels file keeps zdf.de, ARD.de
        // and arte.de, so ZDFneo.de, absent from it, starts unticked.
        QByteArray body;
        for (const char* channel :
             {"zdf.de|Zweites", "ARD.de|Das Erste", "ZDFneo.de|Neo", "arte.de|Arte"}) {
            const QList<QByteArray> parts = QByteArray(channel).split('|');
            body += "  <channel id=\"" + parts[0] + "\"><display-name>" + parts[1] +
                    "</display-name></channel>\n";
        }
        writeText(m_dir.filePath("in.xml"), listings(body));
        const QString channels = m_dir.filePath("Channels.txt");
        writeText(channels, "# mine\nzdf.de\nARD.de\narte.de\n");
        ChannelsDialog dialog(m_dir.filePath("in.xml"), channels);
        QTableWidget* table = dialog.table();
        // The texts of one column over the rows not hidden, in the table's present order.
        auto visible = [table](int column = ChannelsDialog::Id) {
            QStringList rows;
            for (int row = 0; row < table->rowCount(); ++row) {
                if (!table->isRowHidden(row))
                    rows << table->item(row, column)->text();
            }
            return rows;
        };
        QCOMPARE(visible(), (QStringList{"zdf.de", "ARD.de", "ZDFneo.de", "arte.de"}));
        // filter(text, keptOnly) matches id or display name in any case: "zdf" finds zdf.de and
        // ZDFneo.de, "ERSTE" the display name Das Erste, and "" with true the ticked rows only.
        dialog.filter("zdf", false);
        QCOMPARE(visible(), (QStringList{"zdf.de", "ZDFneo.de"}));
        dialog.filter("ERSTE", false);
        QCOMPARE(visible(), QStringList{"ARD.de"});
        dialog.filter("", true);
        QCOMPARE(visible(), (QStringList{"zdf.de", "ARD.de", "arte.de"}));
        dialog.filter("", false);
        // Ids sorted without regard to case give ARD.de, arte.de, zdf.de, ZDFneo.de; a
        // case-sensitive order would put ARD.de and ZDFneo.de first.
        table->sortItems(ChannelsDialog::Id);
        QCOMPARE(visible(), (QStringList{"ARD.de", "arte.de", "zdf.de", "ZDFneo.de"}));
        // Sorted by Keep, the one unticked row comes last.
        table->sortItems(ChannelsDialog::Keep);
        QCOMPARE(visible().last(), QStringLiteral("ZDFneo.de"));
        QCOMPARE(table->item(table->rowCount() - 1, ChannelsDialog::Keep)->checkState(),
                 Qt::Unchecked);
        QStringList buttons;
        for (const QPushButton* button : dialog.findChildren<QPushButton*>())
            buttons << button->text();
        QVERIFY2(buttons.contains("&Save") && buttons.contains("&Import playlist\u2026"),
                 qPrintable(buttons.join(", ")));

        // A playlist: its channels kept with their shifts, one the listings lack added, the
        // others dropped; the file keeps its LF line ends.
        writeText(m_dir.filePath("list.m3u"),
                  "#EXTM3U\n#EXTINF:-1 tvg-id=\"ZDFneo.de\" tvg-shift=\"1\",Neo\nhttp://n\n"
                  "#EXTINF:-1 tvg-id=\"arte.de\",Arte\nhttp://a\n"
                  "#EXTINF:-1 tvg-id=\"one.de\",One\nhttp://o\n");
        QString why;
        // The playlist keeps arte.de and ZDFneo.de, adds one.de, which the listings lack, and
        // drops the rest; tvg-shift="1" shows as "+60", and no recorder id is set.
        QVERIFY2(dialog.importPlaylist(m_dir.filePath("list.m3u"), why), qPrintable(why));
        dialog.filter("", true);
        QCOMPARE(visible(), (QStringList{"arte.de", "ZDFneo.de", "one.de"}));
        QCOMPARE(visible(ChannelsDialog::ShiftColumn), (QStringList{"", "+60", ""}));
        QCOMPARE(visible(ChannelsDialog::RecorderId), (QStringList{"", "", ""}));
        QVERIFY2(dialog.save(why), qPrintable(why));
        // Dropped channels become "!" lines where they stood, new keeps go at the end, and the LF
        // line ends stay.
        QCOMPARE(readBytes(channels),
                 QByteArray("# mine\n!zdf.de\n!ARD.de\narte.de\nZDFneo.de##+60\none.de\n"));
        // Channels.txt is no M3U playlist, so importing it is refused.
        QVERIFY(!dialog.importPlaylist(channels, why));
        QVERIFY2(why.contains("is no M3U playlist"), qPrintable(why));
    }

    // A run on the example listings: the Changes window holds the report's rows, every
    // favourite showing with its outcome, and Save… writes the report's bytes.
    void theChangesOfARun()
    {
        const QString examples = QStringLiteral(MORAVEL_TEST_DATA "/../../examples/");
        auto w = makeWindow();
        prepareRun(*w, readBytes(examples + "listings.xml"));
        // A line before each list that holds no favourite, no rule: the rows name the lines.
        const QByteArray favouriteLines = "\r\n" + readBytes(examples + "Favourites.txt");
        const QByteArray ruleLines = "no rule\r\n" + readBytes(examples + "Replacements.txt");
        find<QPlainTextEdit>(*w, "MemoFavourites")->setPlainText(QString::fromUtf8(favouriteLines));
        find<QPlainTextEdit>(*w, "MemoReplace")->setPlainText(QString::fromUtf8(ruleLines));
        // Changes… stays off until a run has something to show.
        QVERIFY(!find<QPushButton>(*w, "btnChanges")->isEnabled());
        QTest::mouseClick(find<QPushButton>(*w, "btnConvert"), Qt::LeftButton);
        QVERIFY(find<QPushButton>(*w, "btnChanges")->isEnabled());

        // What moravel-convert's --report says of the same inputs.
        QDir(m_dir.path()).mkpath("none");
        // -s points the command-line run at an empty folder, and its favourites and rules come
        // from -f and -t, written from the same text the memos hold; out and err collect what it
        // prints.
        writeText(m_dir.filePath("fav.txt"), favouriteLines);
        writeText(m_dir.filePath("rules.txt"), ruleLines);
        QString out, err;
        QTextStream outStream(&out), errStream(&err);
        QCOMPARE(
            moravel::cli::convertMain({"moravel-convert", "-s", m_dir.filePath("none"), "-i",
                                       m_dir.filePath("in.xml"), "-o", m_dir.filePath("cli.xml"),
                                       "-f", m_dir.filePath("fav.txt"), "-t",
                                       m_dir.filePath("rules.txt"), "--report", "-", "-q"},
                                      outStream, errStream, false),
            0);
        outStream.flush();
        const RunChanges& changes = w->changes();
        // The window's report is byte for byte what --report printed.
        QCOMPARE(QString::fromUtf8(changes.report.bytes()), out);
        // Row by row: the repeats and the titles the window holds are the report's lines.
        QStringList rows;
        // Rebuilds the report from the window's data: a "rerun" row of seven tab-separated fields
        // for each repeat, then a "title" row for each rewritten title, or "title-kept" where
        // newTitle is empty because the title held markup.
        for (const moravel::FavouriteShowing& showing : changes.showings) {
            if (showing.isRepeat())
                rows << QStringList{"rerun",
                                    showing.channel,
                                    showing.start,
                                    showing.title,
                                    showing.firstStart,
                                    moravel::reasonName(showing.reason),
                                    showing.firstChannel}
                            .join(u'\t');
        }
        for (const RunChanges::Title& title : changes.titles)
            rows << (title.newTitle.isEmpty()
                         ? QStringList{"title-kept", title.programme.channel, title.programme.start,
                                       title.oldTitle, "title holds markup, rule not applied"}
                         : QStringList{"title", title.programme.channel, title.programme.start,
                                       title.oldTitle, title.newTitle})
                        .join(u'\t');
        QCOMPARE(rows, out.trimmed().split(u'\n'));
        // "\nrerun\t" misses a rerun on the report's first line, so startsWith adds that one; the
        // example run must mark more than 30.
        QVERIFY(out.count("\nrerun\t") + out.startsWith("rerun\t") > 30);

        QTest::mouseClick(find<QPushButton>(*w, "btnChanges"), Qt::LeftButton);
        ChangesWindow* window = w->changesWindow();
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("Moravel – Changes"));
        // Every favourite showing: the repeats, and the rest with why they were not marked.
        QAbstractItemModel* repeats = window->repeats()->model();
        // The repeats table holds every favourite showing, not only the reruns.
        QCOMPARE(repeats->rowCount(), int(changes.showings.size()));
        QStringList marked, whyNot;
        for (int row = 0; row < repeats->rowCount(); ++row) {
            // "text" and "episode-num" are the reasons of marked reruns; any other reason says why
            // a showing was not marked.
            const QString reason = repeats->index(row, 6).data().toString();
            (reason == "text" || reason == "episode-num" ? marked : whyNot) << reason;
        }
        // out.count("rerun\t") here also counts a rerun on the report's first line.
        QCOMPARE(marked.size(), out.count("rerun\t"));
        QVERIFY2(whyNot.contains("first showing"), qPrintable(whyNot.join(", ")));
        // Channels by the names the listings give them.
        QStringList channels;
        for (int row = 0; row < repeats->rowCount(); ++row)
            channels << repeats->index(row, 0).data().toString();
        // Channels show by the display name, ARTE, not by the id.
        QVERIFY2(channels.contains("ARTE") && !channels.contains("arte.de"),
                 qPrintable(channels.join(", ")));
        // "title\t" does not occur inside "title-kept\t", so only rewritten titles are counted.
        QCOMPARE(window->titles()->model()->rowCount(), out.count("title\t"));
        // Each title names the rule's line that made it.
        QAbstractItemModel* titles = window->titles()->model();
        for (int row = 0; row < titles->rowCount(); ++row) {
            const QString old = titles->index(row, 2).data().toString();
            const QString by = titles->index(row, 4).data().toString();
            const QString expected = old.startsWith("Sportschau")   ? "Replacements.txt:2"
                                     : old.startsWith("Tagesschau") ? "Replacements.txt:3"
                                                                    : "Replacements.txt:4";
            QCOMPARE(by, expected);
        }
        // The search and the favourite's filter narrow the rows.
        window->search()->setText("Tatort");
        // The search narrows the model itself: its rowCount drops to the Tatort rows.
        const int tatort = repeats->rowCount();
        QVERIFY(tatort > 0 && tatort < int(changes.showings.size()));
        window->search()->clear();
        // Each favourite is named by its own line.
        const QStringList favouriteNames =
            QString::fromUtf8(favouriteLines).split(QStringLiteral("\r\n"));
        // Splitting at CRLF gives an empty first name for the added blank line, so each item must
        // be non-empty and one of the file's lines.
        QVERIFY(window->favouriteFilter()->count() > 2);
        for (int item = 1; item < window->favouriteFilter()->count(); ++item) {
            const QString name = window->favouriteFilter()->itemText(item);
            QVERIFY2(!name.isEmpty() && favouriteNames.contains(name), qPrintable(name));
        }
        window->favouriteFilter()->setCurrentIndex(1);
        QVERIFY(repeats->rowCount() < int(changes.showings.size()));
        window->favouriteFilter()->setCurrentIndex(0);
        // The week: a row a favourite, a column a day.
        std::set<QString> days, favourites;
        // The week has a row for each favourite, counted by fragment, and a column for each day,
        // the first eight characters of start.
        for (const moravel::FavouriteShowing& showing : changes.showings) {
            days.insert(showing.start.left(8));
            favourites.insert(QString::number(showing.fragment));
        }
        QCOMPARE(window->week()->model()->rowCount(), int(favourites.size()));
        QCOMPARE(window->week()->model()->columnCount(), int(days.size()));
        QVERIFY(days.size() > 1 && favourites.size() > 1);

        m_dialogs.nextFile = m_dir.filePath("saved.tsv");
        QCOMPARE(window->save(), QString());
        QCOMPARE(QString::fromUtf8(readBytes(m_dir.filePath("saved.tsv"))), out);
        // selectRow(1) replaces the selection of row 0; select then adds row 0 back, so Ctrl+C
        // copies two rows, each one line of seven tab-separated fields, with no line end after the
        // last.
        window->repeats()->selectRow(0);
        window->repeats()->selectRow(1);
        window->repeats()->selectionModel()->select(window->repeats()->model()->index(0, 0),
                                                    QItemSelectionModel::Select |
                                                        QItemSelectionModel::Rows);
        QTest::keyClick(window->repeats(), Qt::Key_C, Qt::ControlModifier);
        const QStringList copied = QGuiApplication::clipboard()->text().split(u'\n');
        QCOMPARE(copied.size(), 2);
        QCOMPARE(copied[0].count(u'\t'), 6);
        QCOMPARE(copied[0].section(u'\t', 2, 2), repeats->index(0, 2).data().toString());

        // A preview writes nothing, remembers nothing, and shows what the run would do.
        writeText(m_dir.filePath("out.xml"), "old");
        // out.xml now holds "old" and Seen's size is kept, to show that the preview writes nothing
        // and remembers nothing.
        const qsizetype seen = w->Seen.size();
        window->close();
        QTest::mouseClick(find<QPushButton>(*w, "btnPreview"), Qt::LeftButton);
        QCOMPARE(readBytes(m_dir.filePath("out.xml")), QByteArray("old"));
        QCOMPARE(w->Seen.size(), seen);
        QVERIFY(w->changesWindow()->isVisible());
        QVERIFY(find<QLabel>(*w, "lblRunResult")->text().startsWith("Preview, nothing written: "));
        // The window's memory knows the first run's showings: the preview marks more of them.
        QVERIFY(w->changes().report.bytes().count("rerun\t") >= out.count("rerun\t"));
    }

    // A weekly series over two weeks and a daily magazine, a week at a glance.
    void theWeekOfAFavourite()
    {
        auto w = makeWindow();
        QByteArray body;
        // Tatort on two days a week apart with the same sub-title; Quarks on three days in a row,
        // each with its own episode number, so each Quarks showing is a first showing.
        for (const char* day : {"13", "20"})
            body += QByteArray("<programme start=\"202612") + day +
                    "201500 +0100\" channel=\"ard\"><title>Tatort</title><sub-title>Eins"
                    "</sub-title></programme>\n";
        for (int day = 14; day <= 16; ++day)
            body += "<programme start=\"202612" + QByteArray::number(day) +
                    "063000 +0100\" channel=\"wdr\"><title>Quarks</title><episode-num "
                    "system=\"onscreen\">E" +
                    QByteArray::number(day) + "</episode-num></programme>\n";
        prepareRun(*w, listings(body));
        find<QPlainTextEdit>(*w, "MemoFavourites")->setPlainText("Tatort\nQuarks\n");
        QTest::mouseClick(find<QPushButton>(*w, "btnConvert"), Qt::LeftButton);
        QTest::mouseClick(find<QPushButton>(*w, "btnChanges"), Qt::LeftButton);
        QAbstractItemModel* week = w->changesWindow()->week()->model();
        QStringList header, cells;
        // Columns are only the days with a showing: five, with no empty days between.
        for (int column = 0; column < week->columnCount(); ++column)
            header << week->headerData(column, Qt::Horizontal).toString();
        QCOMPARE(header, (QStringList{"Sun 13 Dec", "Mon 14 Dec", "Tue 15 Dec", "Wed 16 Dec",
                                      "Sun 20 Dec"}));
        for (int row = 0; row < week->rowCount(); ++row) {
            QStringList line{week->headerData(row, Qt::Vertical).toString()};
            for (int column = 0; column < week->columnCount(); ++column) {
                const QModelIndex cell = week->index(row, column);
                // A "*" is added to a cell's text when its font is bold, so the bold first
                // showings compare as text.
                line << cell.data().toString() +
                            (cell.data(Qt::FontRole).value<QFont>().bold() ? "*" : "");
            }
            cells << line.join(u'|');
        }
        // First showings bold (*), a repeat named with its first showing.
        QCOMPARE(cells,
                 (QStringList{"Tatort|20:15 first showing*||||20:15 repeat of Sun 13 Dec 20:15",
                              "Quarks||06:30 first showing*|06:30 first showing*|06:30 first "
                              "showing*|"}));
    }

    // Moravel.conf through the Settings dialog: only the changed settings' lines differ.
    void theSettingsDialogRewritesWhatChanged()
    {
        const QString conf = m_dir.filePath("Settings.conf");
        // CRLF line ends, comments and blanks around "=" in one line; after the save all of them
        // are byte for byte as before.
        const QByteArray before =
            "# for MythTV\r\nhistory-days=42\r\nmatch-episode-numbers = yes\r\n"
            "# the form\r\nmark-form=start\r\nhistory=state/h.db\r\n";
        writeText(conf, before);
        QString why;
        {
            SettingsDialog dialog(conf, m_dialogs);
            QCOMPARE(dialog.historyDays()->value(), 42);
            QVERIFY(dialog.matchEpisodeNumbers()->isChecked());
            QCOMPARE(dialog.history()->text(), QStringLiteral("state/h.db"));
            QVERIFY(dialog.problem().isEmpty());
            // findData selects the item by its data, the value written to the file.
            dialog.markForm()->setCurrentIndex(dialog.markForm()->findData("bare"));
            QVERIFY2(dialog.save(why), qPrintable(why));
        }
        QCOMPARE(readBytes(conf), QByteArray(before).replace("mark-form=start", "mark-form=bare"));
        // Read back through readPreferencesFile, the saved line gives the bare form.
        QCOMPARE(moravel::settings::readPreferencesFile(conf).marks.form, moravel::MarkForm::Bare);
        {
            // A setting the file lacks is appended; no history means no history line.
            SettingsDialog dialog(conf, m_dialogs);
            // The file has no marker-mode line, so one is appended with the file's CRLF; the
            // cleared history removes its line.
            dialog.markerMode()->setCurrentIndex(dialog.markerMode()->findData("strip"));
            dialog.history()->clear();
            QVERIFY2(dialog.save(why), qPrintable(why));
        }
        QCOMPARE(readBytes(conf), QByteArray("# for MythTV\r\nhistory-days=42\r\n"
                                             "match-episode-numbers = yes\r\n# the form\r\n"
                                             "mark-form=bare\r\nmarker-mode=strip\r\n"));
        {
            // A file that is not there is made, UTF-8 and LF.
            SettingsDialog dialog(m_dir.filePath("Fresh.conf"), m_dialogs);
            // A new file is written in UTF-8 with LF line ends; "Kanäle.txt" comes out as its
            // UTF-8 bytes.
            dialog.channels()->setText("Kanäle.txt");
            QVERIFY2(dialog.save(why), qPrintable(why));
        }
        QCOMPARE(readBytes(m_dir.filePath("Fresh.conf")),
                 QByteArray("channels=Kan\xc3\xa4le.txt\n"));
        // A line the file cannot hold: named, nothing saved until it is mended here.
        const QString bad = m_dir.filePath("Bad.conf");
        writeText(bad, "mark-form=bare\nmark_form=start\n");
        SettingsDialog dialog(bad, m_dialogs);
        QVERIFY2(dialog.problem().contains("line 2: there is no setting \"mark_form\""),
                 qPrintable(dialog.problem()));
        QVERIFY(!dialog.saveButton()->isEnabled() && !dialog.markForm()->isEnabled());
        QCOMPARE(dialog.badLine()->text(), QStringLiteral("mark_form=start"));
        QVERIFY(!dialog.save(why));
        QCOMPARE(readBytes(bad), QByteArray("mark-form=bare\nmark_form=start\n"));
        dialog.badLine()->selectAll();
        // Typing a valid line over it clears the problem and sets the matching control; the save
        // then writes the mended line where the bad one stood.
        QTest::keyClicks(dialog.badLine(), "marker-mode=off");
        QVERIFY(dialog.problem().isEmpty() && dialog.saveButton()->isEnabled());
        QCOMPARE(dialog.markerMode()->currentData().toString(), QStringLiteral("off"));
        QVERIFY2(dialog.save(why), qPrintable(why));
        QCOMPARE(readBytes(bad), QByteArray("mark-form=bare\nmarker-mode=off\n"));
    }

    // Saved into the file as it is then: lines an editor wrote meanwhile stay, a line mended
    // here is not put over them, and a setting changed goes in the file's own encoding.
    void theSettingsDialogSavesIntoTheFileAsItIs()
    {
        const QString conf = m_dir.filePath("Now.conf");
        QString why;
        writeText(conf, "mark-form=start\n");
        {
            SettingsDialog dialog(conf, m_dialogs);
            // The file changes after the dialog opened; the save goes into the new content, so the
            // editor's lines stay and only mark-form changes.
            writeText(conf, "mark-form=start\n# by an editor\nhistory-days=9\n");
            dialog.markForm()->setCurrentIndex(dialog.markForm()->findData("bare"));
            QVERIFY2(dialog.save(why), qPrintable(why));
        }
        QCOMPARE(readBytes(conf), QByteArray("mark-form=bare\n# by an editor\nhistory-days=9\n"));
        {
            writeText(conf, "mark-form=bare\nmark_form=start\n");
            SettingsDialog dialog(conf, m_dialogs);
            // The bad line is removed in the dialog, then the file changes on disk: with a mended
            // line pending, the save is refused with the message below.
            dialog.removeBadLine()->click();
            writeText(conf, "mark-form=bare\nmark_form=start\nhistory-days=3\n");
            QVERIFY(!dialog.save(why));
            QCOMPARE(why, "The file \"" + conf +
                              "\" changed while this dialog was open, and the line mended here "
                              "may be gone from it: nothing was written. Open the dialog again.");
        }
        {
            writeText(conf, "mark-form=bare\n");
            SettingsDialog dialog(conf, m_dialogs);
            // This time the file gains a line the dialog cannot read after it opened; the save is
            // refused, naming the line, and the file is left as it is.
            writeText(conf, "mark-form=bare\nmark_form=start\n");
            dialog.historyDays()->setValue(5);
            QVERIFY(!dialog.save(why));
            QVERIFY2(why.startsWith("The file \"" + conf +
                                    "\" changed while this dialog was "
                                    "open: ") &&
                         why.contains("line 2: there is no setting \"mark_form\""),
                     qPrintable(why));
            QCOMPARE(readBytes(conf), QByteArray("mark-form=bare\nmark_form=start\n"));
        }

        // A setting named twice: the last line decides, and is the one rewritten; cleared, a
        // path goes from every line, the first too.
        writeText(conf, "history=a.db\nmark-form=start\nhistory=b.db\n");
        {
            // With two history lines the last decides, so the dialog shows b.db, and only that
            // line is rewritten.
            SettingsDialog dialog(conf, m_dialogs);
            QCOMPARE(dialog.history()->text(), QStringLiteral("b.db"));
            dialog.history()->setText("c.db");
            QVERIFY2(dialog.save(why), qPrintable(why));
        }
        QCOMPARE(readBytes(conf), QByteArray("history=a.db\nmark-form=start\nhistory=c.db\n"));
        {
            SettingsDialog dialog(conf, m_dialogs);
            // Cleared, history goes from every line, so both history lines are removed.
            dialog.history()->clear();
            QVERIFY2(dialog.save(why), qPrintable(why));
        }
        QCOMPARE(readBytes(conf), QByteArray("mark-form=start\n"));

        // Windows-1252, as the Windows program wrote it: a line it can hold goes in it, one it
        // cannot turns the whole file into UTF-8; either way every value reads back as shown.
        const QByteArray windows("# M\xfcller\r\nmarkers=M\x80rker.txt\r\n");
        writeText(conf, windows);
        {
            SettingsDialog dialog(conf, m_dialogs);
            // The dialog shows the markers value decoded from the file's bytes.
            QCOMPARE(dialog.markers()->text(), QStringLiteral("M€rker.txt"));
            dialog.history()->setText(QStringLiteral("Verlauf-Müller.db"));
            QVERIFY2(dialog.save(why), qPrintable(why));
        }
        // The new history line is appended in the file's own encoding and line ends; the rest
        // stays byte for byte.
        QCOMPARE(readBytes(conf), windows + "history=Verlauf-M\xfcller.db\r\n");
        auto read = moravel::settings::readPreferencesFile(conf);
        QCOMPARE(QFileInfo(read.history).fileName(), QStringLiteral("Verlauf-Müller.db"));
        {
            SettingsDialog dialog(conf, m_dialogs);
            // This channels value cannot be written in the file's encoding, so the whole file, its
            // comment included, is rewritten in UTF-8 with its CRLF ends, and every value still
            // reads back the same.
            dialog.channels()->setText(QStringLiteral("Kanał.txt"));
            QVERIFY2(dialog.save(why), qPrintable(why));
        }
        QCOMPARE(readBytes(conf), QByteArray("# M\xc3\xbcller\r\nmarkers=M\xe2\x82\xacrker.txt\r\n"
                                             "history=Verlauf-M\xc3\xbcller.db\r\n"
                                             "channels=Kana\xc5\x82.txt\r\n"));
        read = moravel::settings::readPreferencesFile(conf);
        QCOMPARE(QFileInfo(read.history).fileName(), QStringLiteral("Verlauf-Müller.db"));
        QCOMPARE(QFileInfo(read.markers).fileName(), QStringLiteral("M€rker.txt"));
    }

    // Run as root over a user's files (sudo moravel), the dialogs leave them the user's.
    void theDialogsLeaveAFileItsOwners()
    {
        // Changing a file's owner needs root, so the test is skipped for other users.
        if (::geteuid() != 0)
            QSKIP("only root may give a file to another user");
        const QString conf = m_dir.filePath("Owned.conf");
        const QString channels = m_dir.filePath("Owned.txt");
        writeText(conf, "mark-form=start\n");
        writeText(channels, "a.example\n");
        for (const QString& path : {conf, channels}) {
            // Owner 4321, group 4322 and mode 0640 are set on both files, so they differ from what
            // a file root creates would get.
            QVERIFY(::chown(QFile::encodeName(path).constData(), 4321, 4322) == 0);
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
        }
        QString why;
        SettingsDialog settings(conf, m_dialogs);
        settings.markForm()->setCurrentIndex(settings.markForm()->findData("bare"));
        QVERIFY2(settings.save(why), qPrintable(why));
        writeText(m_dir.filePath("in.xml"),
                  listings("  <channel id=\"a.example\"><display-name>A</display-name>"
                           "</channel>\n"));
        ChannelsDialog table(m_dir.filePath("in.xml"), channels);
        table.table()->item(0, ChannelsDialog::Keep)->setCheckState(Qt::Unchecked);
        QVERIFY2(table.save(why), qPrintable(why));
        QCOMPARE(readBytes(conf), QByteArray("mark-form=bare\n"));
        QVERIFY2(readBytes(channels).contains("!a.example"), readBytes(channels));
        // After both dialogs saved, stat shows the same owner, group and permission bits, masked
        // with 07777, as before.
        for (const QString& path : {conf, channels}) {
            struct stat after;
            QVERIFY(::stat(QFile::encodeName(path).constData(), &after) == 0);
            QCOMPARE(after.st_uid, uid_t(4321));
            QCOMPARE(after.st_gid, gid_t(4322));
            QCOMPARE(after.st_mode & 07777, mode_t(0640));
        }
    }

    // A preview leaves the history as it was, and still shows what the history makes of it.
    void aPreviewLeavesTheHistory()
    {
        // A relative history path in Moravel.conf lands in the settings folder, where it is read
        // below.
        writeText(m_dir.filePath("Moravel.conf"), "history=preview-history.db\n");
        auto w = makeWindow();
        prepareRun(*w, programmes(4));
        find<QPlainTextEdit>(*w, "MemoFavourites")->setPlainText("Film\n");
        QTest::mouseClick(find<QPushButton>(*w, "btnConvert"), Qt::LeftButton);
        // The first run creates the history; its bytes are kept to compare after the preview.
        const QByteArray history = readBytes(m_dir.filePath("preview-history.db"));
        QVERIFY(history.size() > 0 && history != "<missing>");
        const QByteArray output = readBytes(m_dir.filePath("out.xml"));
        // Six programmes this time, and out.xml put back, since prepareRun removed it, so a write
        // by the preview would show.
        prepareRun(*w, programmes(6));
        writeText(m_dir.filePath("out.xml"), output);
        QTest::mouseClick(find<QPushButton>(*w, "btnPreview"), Qt::LeftButton);
        QCOMPARE(readBytes(m_dir.filePath("preview-history.db")), history);
        QCOMPARE(readBytes(m_dir.filePath("out.xml")), output);
        QVERIFY(w->changesWindow() && w->changesWindow()->isVisible());
        // All six showings are in the preview's changes.
        QCOMPARE(int(w->changes().showings.size()), 6);
        QFile::remove(m_dir.filePath("Moravel.conf"));
    }

    void accessKeysReachTheirControls()
    {
        auto w = makeWindow();
        // Alt with each letter moves the focus to the field its label names.
        const std::pair<Qt::Key, const char*> keys[] = {{Qt::Key_R, "EditRunCommand"},
                                                        {Qt::Key_I, "EditInputFile"},
                                                        {Qt::Key_O, "EditOutputFile"},
                                                        {Qt::Key_F, "MemoFavourites"},
                                                        {Qt::Key_T, "MemoReplace"}};
        for (const auto& [key, name] : keys) {
            QTest::keyClick(w.get(), key, Qt::AltModifier);
            QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromLatin1(name));
        }
        // A button's access key clicks it a moment later, as a click with the mouse would.
        QTest::keyClick(w.get(), Qt::Key_A, Qt::AltModifier);
        // The About button's access key clicks only after a moment, so QTRY_COMPARE polls until
        // the message arrives.
        QTRY_COMPARE(m_dialogs.shown.size(), 1);
        QVERIFY(m_dialogs.shown.first().startsWith("message: Moravel " MORAVEL_VERSION ", made"));
        QVERIFY(m_dialogs.shown.first().contains("GNU General Public License, version 3 or later"));
        // It names a documentation folder that is there, or says that this copy has none.
        const QString about = m_dialogs.shown.first();
        // "the README in\n" is 14 characters, so mid(in + 14) is the folder's path that follows
        // it.
        const qsizetype in = about.indexOf("the README in\n");
        if (in >= 0)
            QVERIFY2(QFileInfo(about.mid(in + 14).trimmed() + "/README.md").isFile(),
                     qPrintable(about));
        else
            QVERIFY2(about.contains("this copy is not installed"), qPrintable(about));
    }

    void editsMirrorIntoTheirFields()
    {
        auto w = makeWindow();
        auto* edit = find<QLineEdit>(*w, "EditInputFile");
        // Each keystroke reaches the window's field at once, not only when the edit is left.
        QTest::keyClicks(edit, "/srv/tv");
        QCOMPARE(w->InputFile, QStringLiteral("/srv/tv"));
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(w->InputFile, QStringLiteral("/srv/t"));
        edit->clear();
        QCOMPARE(w->InputFile, QString());
        QTest::keyClicks(find<QLineEdit>(*w, "EditRunCommand"), "grab");
        QTest::keyClicks(find<QLineEdit>(*w, "EditOutputFile"), "/o");
        QCOMPARE(w->RunCommand, QStringLiteral("grab"));
        QCOMPARE(w->OutputFile, QStringLiteral("/o"));
    }

    void browsing()
    {
        auto w = makeWindow();
        // An empty nextFile cancels the chooser: the field keeps the text typed into it.
        m_dialogs.nextFile = std::nullopt;
        find<QLineEdit>(*w, "EditInputFile")->setText("/before.xml");
        QTest::mouseClick(find<QPushButton>(*w, "Button1"), Qt::LeftButton);
        QCOMPARE(w->InputFile, QStringLiteral("/before.xml")); // cancelled

        m_dialogs.nextFile = QStringLiteral("/srv/My Listings/tv.xml");
        QTest::mouseClick(find<QPushButton>(*w, "Button1"), Qt::LeftButton);
        QCOMPARE(find<QLineEdit>(*w, "EditInputFile")->text(),
                 QStringLiteral("/srv/My Listings/tv.xml"));
        QCOMPARE(w->InputFile, QStringLiteral("/srv/My Listings/tv.xml"));

        m_dialogs.nextFile = QStringLiteral("/srv/not there yet.xml");
        QTest::mouseClick(find<QPushButton>(*w, "Button2"), Qt::LeftButton);
        QCOMPARE(w->OutputFile, QStringLiteral("/srv/not there yet.xml"));

        m_dialogs.nextFile = QStringLiteral("/opt/my grabber/grab");
        // A path with a blank is quoted in the command line, and programOf takes the quotes off
        // again.
        QTest::mouseClick(find<QPushButton>(*w, "Button4"), Qt::LeftButton);
        // Quoted, so the blank does not split the program's path.
        QCOMPARE(w->RunCommand, QStringLiteral("\"/opt/my grabber/grab\""));
        QCOMPARE(moravel::programOf(w->RunCommand), QStringLiteral("/opt/my grabber/grab"));

        // A path without blanks is taken as it is. The five choosers started at "" twice, since
        // nothing had been chosen yet and the typed /before.xml does not count, then each at the
        // path chosen just before, whichever button asked.
        m_dialogs.nextFile = QStringLiteral("/usr/bin/tv_grab_eu");
        QTest::mouseClick(find<QPushButton>(*w, "Button4"), Qt::LeftButton);
        QCOMPARE(w->RunCommand, QStringLiteral("/usr/bin/tv_grab_eu"));

        // Every dialog starts at the path chosen last in any row.
        QCOMPARE(m_dialogs.startPaths,
                 (QStringList{"", "", "/srv/My Listings/tv.xml", "/srv/not there yet.xml",
                              "/opt/my grabber/grab"}));
    }

    void runsThroughTheWindow()
    {
        auto w = makeWindow();
        // Two Film programmes on consecutive days: the favourite "film" marks the second as a
        // rerun of the first.
        prepareRun(*w, programmes(2));
        find<QPlainTextEdit>(*w, "MemoFavourites")->setPlainText("film\n");
        QTest::mouseClick(find<QPushButton>(*w, "btnConvert"), Qt::LeftButton);
        const QByteArray out = readBytes(m_dir.filePath("out.xml"));
        QVERIFY2(out.contains("<previously-shown start=\"20261210200000\"/>"), out.constData());
        QVERIFY(m_dialogs.shown.isEmpty());
        // Both bars are gone once the run is done.
        QVERIFY(!find<QProgressBar>(*w, "ProgressBar1")->isVisible());
        QVERIFY(!find<QProgressBar>(*w, "ProgressBar2")->isVisible());
        QVERIFY(find<QPushButton>(*w, "btnConvert")->isEnabled());
        QCOMPARE(w->lastResult()->reruns, 1);
        QCOMPARE(find<QLabel>(*w, "lblRunResult")->text(),
                 QStringLiteral("2 programmes, 1 rerun marked, 0 titles rewritten"));

        // A run that ends early clears it and shows nothing.
        find<QLineEdit>(*w, "EditInputFile")->setText(m_dir.filePath("none.xml"));
        // A missing input ends the run early, and the label from the run before is cleared.
        QTest::mouseClick(find<QPushButton>(*w, "btnConvert"), Qt::LeftButton);
        QCOMPARE(find<QLabel>(*w, "lblRunResult")->text(), QString());
    }

    // A run takes what the fields held at Start: while it goes, typing changes nothing and
    // Alt+S types no "s".
    void theFieldsAreReadOnlyWhileARunGoes()
    {
        auto w = makeWindow();
        prepareRun(*w, programmes(2));
        auto* output = find<QLineEdit>(*w, "EditOutputFile");
        auto* favourites = find<QPlainTextEdit>(*w, "MemoFavourites");
        favourites->setPlainText("film\n");
        // The grabber sleeps a second, long enough for the timer below to act during the run.
        find<QLineEdit>(*w, "EditRunCommand")->setText(grabber("sleep 1"));
        QStringList duringTheRun;
        // The timer fires during the run, since the window handles events while the grabber runs;
        // it types into the output and the favourites and presses Alt+S.
        QTimer::singleShot(300, this, [&] {
            output->setFocus();
            output->end(false);
            QTest::keyClicks(output, "s");
            QTest::keyClick(output, Qt::Key_S, Qt::AltModifier);
            favourites->setFocus();
            QTest::keyClicks(favourites, "x");
            duringTheRun << output->text() << favourites->toPlainText()
                         << QString::number(find<QPushButton>(*w, "Button2")->isEnabled());
        });
        QTest::mouseClick(find<QPushButton>(*w, "btnConvert"), Qt::LeftButton);
        // Neither field changed, and the output's browse button was off: "0".
        QCOMPARE(duringTheRun, (QStringList{m_dir.filePath("out.xml"), "film\n", "0"}));
        QVERIFY(readBytes(m_dir.filePath("out.xml")).contains("previously-shown"));
        // out.xmls would exist had the typed "s" reached the run's output path.
        QVERIFY(!QFile::exists(m_dir.filePath("out.xmls")));
        QVERIFY(!output->isReadOnly() && !favourites->isReadOnly());
        QCOMPARE(w->lastResult()->reruns, 1); // one run, not a second from Alt+S
    }

    // The window remembers first showings until it is closed, and says when a mark came from
    // that memory; with a history in Moravel.conf the memory outlasts the window.
    void whatTheWindowRemembers()
    {
        // Yesterday and today: the history forgets nights older than its days.
        const QDate today = QDate::currentDate();
        // Yesterday and today, relative to the day the test runs, so the history's limit in days
        // still keeps the first night.
        const QByteArray first = today.addDays(-1).toString("yyyyMMdd").toLatin1();
        const QByteArray second = today.toString("yyyyMMdd").toLatin1();
        auto day = [](const QByteArray& date) {
            return listings("<programme start=\"" + date +
                            "200000\" channel=\"c\"><title>Film</title></programme>");
        };
        auto label = [](TfrmMain& w) { return find<QLabel>(w, "lblRunResult")->text(); };
        {
            auto w = makeWindow();
            find<QPlainTextEdit>(*w, "MemoFavourites")->setPlainText("film\n");
            prepareRun(*w, day(first));
            QTest::mouseClick(find<QPushButton>(*w, "btnConvert"), Qt::LeftButton);
            // The first run in a window marks nothing; the second, the next night, is marked from
            // the window's memory of the first.
            QCOMPARE(label(*w), QStringLiteral("1 programme, 0 reruns marked, 0 titles rewritten"));
            prepareRun(*w, day(second));
            QTest::mouseClick(find<QPushButton>(*w, "btnConvert"), Qt::LeftButton);
            QCOMPARE(label(*w), QStringLiteral("1 programme, 1 rerun marked (1 from earlier runs "
                                               "in this window), 0 titles rewritten"));
        }
        // Moravel.conf now names a history file, in the settings folder.
        writeText(m_dir.filePath("Moravel.conf"), "history=history.db\n");
        {
            auto w = makeWindow();
            find<QPlainTextEdit>(*w, "MemoFavourites")->setPlainText("film\n");
            prepareRun(*w, day(first));
            QTest::mouseClick(find<QPushButton>(*w, "btnConvert"), Qt::LeftButton);
            QCOMPARE(label(*w), QStringLiteral("1 programme, 0 reruns marked (0 from history), 0 "
                                               "titles rewritten"));
        }
        QVERIFY(QFile::exists(m_dir.filePath("history.db")));
        auto w = makeWindow(); // a new window: only the history knows yesterday
        find<QPlainTextEdit>(*w, "MemoFavourites")->setPlainText("film\n");
        prepareRun(*w, day(second));
        QTest::mouseClick(find<QPushButton>(*w, "btnConvert"), Qt::LeftButton);
        QCOMPARE(label(*w), QStringLiteral("1 programme, 1 rerun marked (1 from history), 0 "
                                           "titles rewritten"));
        // The mark carries the first night's start, which only the history held.
        QVERIFY(readBytes(m_dir.filePath("out.xml")).contains("start=\"" + first + "200000\""));
        QVERIFY(m_dialogs.shown.isEmpty());
    }

    // Moravel.conf beside Config.txt sets the mark's form, read as each run starts.
    void theMarkFormFromTheSettingsFolder()
    {
        auto w = makeWindow();
        prepareRun(*w, programmes(2));
        find<QPlainTextEdit>(*w, "MemoFavourites")->setPlainText("film\n");
        writeText(m_dir.filePath("Moravel.conf"), "mark-form=bare\n");
        QTest::mouseClick(find<QPushButton>(*w, "btnConvert"), Qt::LeftButton);
        // The bare form puts previously-shown right after the title, with no start attribute.
        QVERIFY2(
            readBytes(m_dir.filePath("out.xml")).contains("<title>Film</title><previously-shown/>"),
            readBytes(m_dir.filePath("out.xml")).constData());

        // "mark_form" is no setting: the run stops with the error before writing, and Start is on
        // again.
        writeText(m_dir.filePath("Moravel.conf"), "mark-form=bare\nmark_form=start\n");
        QFile::remove(m_dir.filePath("out.xml"));
        QTest::mouseClick(find<QPushButton>(*w, "btnConvert"), Qt::LeftButton);
        QCOMPARE(m_dialogs.shown,
                 QStringList{"error: The settings file \"" + m_dir.filePath("Moravel.conf") +
                             "\", line 2: there is no setting \"mark_form\" (there are mark-form, "
                             "match-episode-numbers, history, history-days, channels, markers, "
                             "marker-mode and strict)\nNothing was written."});
        QVERIFY(!QFile::exists(m_dir.filePath("out.xml")));
        QVERIFY(find<QPushButton>(*w, "btnConvert")->isEnabled());
        // The window never writes it.
        QVERIFY(w->close());
        QCOMPARE(readBytes(m_dir.filePath("Moravel.conf")),
                 QByteArray("mark-form=bare\nmark_form=start\n"));
    }

    // The memo hands the run its text as typed: a no-break space stays one, in the run and in
    // the settings file written at close.
    void noBreakSpaceInARule()
    {
        auto w = makeWindow();
        prepareRun(
            *w, listings("<programme start=\"20261216200000\" channel=\"c\"><title>Film\u00A0Noir "
                         "am Abend</title></programme>"));
        auto* memo = find<QPlainTextEdit>(*w, "MemoReplace");
        // The rule's first field holds the same no-break space, U+00A0, as the title, so it
        // matches only if the memo passes it unchanged.
        memo->setPlainText(QStringLiteral("Film\u00A0Noir#3#Nachtfilm"));
        QTest::mouseClick(find<QPushButton>(*w, "btnConvert"), Qt::LeftButton);
        QVERIFY2(readBytes(m_dir.filePath("out.xml")).contains("<title>Nachtfilm am Abend</title>"),
                 readBytes(m_dir.filePath("out.xml")).constData());
        QVERIFY(w->close());
        // At close the memo goes to the replacements file, the no-break space as its UTF-8 bytes
        // C2 A0.
        QCOMPARE(readBytes(w->ReplacementsFileName), QByteArray("Film\xC2\xA0Noir#3#Nachtfilm"));
    }

    // While the grabber runs, the window lives: events are handled, the console shows the
    // program's lines as they come, Start is off; the console goes when the program ends well.
    void theGrabbersConsoleWhileTheWindowLives()
    {
        auto w = makeWindow();
        prepareRun(*w, programmes(2));
        // Three lines, the second on stderr, with pauses between, so the console must show them in
        // order as they come.
        find<QLineEdit>(*w, "EditRunCommand")
            ->setText(
                grabber("echo 'line 1'; sleep 0.4; echo 'line 2' >&2; sleep 0.4; echo 'line 3'"));
        QStringList seen;
        int ticks = 0;
        bool startOffWhileRunning = true;
        QTimer sampler;
        // Each tick while the console runs checks that Start is off and records the console's text
        // when it changed; through &=, one sample with Start on clears startOffWhileRunning for
        // good.
        connect(&sampler, &QTimer::timeout, this, [&] {
            ++ticks;
            if (!w->console() || !w->console()->isRunning())
                return;
            startOffWhileRunning &= !find<QPushButton>(*w, "btnConvert")->isEnabled();
            const QString text = w->console()->text().trimmed();
            if (!text.isEmpty() && (seen.isEmpty() || seen.last() != text))
                seen << text;
        });
        sampler.start(50);
        QTest::mouseClick(find<QPushButton>(*w, "btnConvert"), Qt::LeftButton);
        // Ten ticks of 50 ms need at least half a second of event handling during the click.
        QVERIFY(ticks >= 10); // the timer fired during the wait of about a second
        QCOMPARE(seen.first(), QStringLiteral("line 1"));
        // A text of the first two lines proves the console was updated during the run, not only at
        // its end.
        QVERIFY(seen.contains(QStringLiteral("line 1\nline 2")));
        // stderr and stdout go into one text, each line ending in a line break.
        QCOMPARE(w->console()->text(), QStringLiteral("line 1\nline 2\nline 3\n"));
        QVERIFY(startOffWhileRunning);
        // The console is hidden after a good end.
        QVERIFY(!w->console()->isVisible());
        // The caption says where the program runs: its own folder when the line names a path.
        QCOMPARE(w->console()->windowTitle(), w->RunCommand + " (in " + m_dir.path() + ")");
        QVERIFY(QFile::exists(m_dir.filePath("out.xml")));
        QVERIFY(m_dialogs.shown.isEmpty());
    }

    void aFailingGrabbersConsoleStaysOpen()
    {
        auto w = makeWindow();
        prepareRun(*w, programmes(2));
        // The grabber writes one line to stderr and exits 3: the run stops with a message, the
        // console stays open with that line, and no output is written.
        find<QLineEdit>(*w, "EditRunCommand")->setText(grabber("echo 'grab: 503' >&2; exit 3"));
        QTest::mouseClick(find<QPushButton>(*w, "btnConvert"), Qt::LeftButton);
        QCOMPARE(m_dialogs.shown,
                 QStringList{"message: " + moravel::msg::programExited(m_dir.filePath("grab"), 3)});
        QVERIFY(w->console()->isVisible());
        QCOMPARE(w->console()->text(), QStringLiteral("grab: 503\n"));
        QVERIFY(find<QPushButton>(*w, "btnConvert")->isEnabled());
        QVERIFY(!QFile::exists(m_dir.filePath("out.xml")));
    }

    // Stop, or closing the window, ends the program; closing writes the settings and no run
    // goes on.
    void stopAndCloseWhileTheGrabberRuns_data()
    {
        QTest::addColumn<bool>("close");
        QTest::newRow("Stop") << false;
        QTest::newRow("close the window") << true;
    }
    void stopAndCloseWhileTheGrabberRuns()
    {
        QFETCH(bool, close);
        auto w = makeWindow();
        prepareRun(*w, programmes(2));
        // The grabber writes its pid beside itself, sleeps 30 s, and only then would empty the
        // input, so an unchanged in.xml shows it was ended first.
        find<QLineEdit>(*w, "EditRunCommand")
            ->setText(
                grabber("echo $$ > \"$(dirname \"$0\")/grab.pid\"; sleep 30; cp /dev/null \"$1\""));
        QTimer::singleShot(300, this, [&] {
            // QTRY_VERIFY waits until the pid line is complete, ending in its line break, so the
            // program is running when Stop or the close comes.
            QTRY_VERIFY(readBytes(m_dir.filePath("grab.pid")).endsWith("\n"));
            if (close)
                QVERIFY(w->close());
            else
                QTest::mouseClick(w->console()->findChild<QPushButton*>("ConsoleStop"),
                                  Qt::LeftButton);
        });
        QElapsedTimer timer;
        timer.start();
        // In the application's own loop, as the program runs: there the window closing during
        // the run quits the application, which closes the console too. The console once asked
        // then whether to stop its program, unseen, and the run waited for the answer.
        QTimer::singleShot(0, this, [&] {
            // The click returns only when the run has ended; exit(0) then ends the exec below.
            QTest::mouseClick(find<QPushButton>(*w, "btnConvert"), Qt::LeftButton);
            QCoreApplication::exit(0);
        });
        QApplication::exec();
        // Far under the grabber's 30 s sleep: it was ended, not waited out.
        QVERIFY(timer.elapsed() < 15000);
        // The grabber's process has ended, whether stopped or closed.
        QVERIFY(processGone(readBytes(m_dir.filePath("grab.pid"))));
        QVERIFY(!QFile::exists(m_dir.filePath("out.xml")));
        QCOMPARE(readBytes(m_dir.filePath("in.xml")), programmes(2)); // the grabber ended early
        if (close) {
            QVERIFY(m_dialogs.shown.isEmpty());
            QVERIFY(!w->isVisible());
            // Closing wrote the settings: Config.txt starts with the run command.
            QVERIFY(readBytes(m_dir.filePath("Config.txt")).startsWith(w->RunCommand.toUtf8()));
        } else {
            // Stop is no failure: no box, the window and the console say what happened.
            QVERIFY(m_dialogs.shown.isEmpty());
            QVERIFY(w->isVisible());
            QCOMPARE(find<QLabel>(*w, "lblRunResult")->text(),
                     QStringLiteral("Stopped; nothing was written."));
            QVERIFY(w->console()->isVisible());
            QVERIFY(w->console()->findChildren<QLabel*>().first()->text().startsWith("Stopped"));
        }
    }

    // Esc or the console's close button while the program runs asks first: No keeps the
    // console and its Stop (a run going on unseen could not be stopped), Yes stops the program.
    void closingTheConsoleWhileTheGrabberRuns_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::addColumn<bool>("answer");
        QTest::newRow("Esc, No") << true << false;
        QTest::newRow("close button, No") << false << false;
        QTest::newRow("Esc, Yes") << true << true;
        QTest::newRow("close button, Yes") << false << true;
    }
    void closingTheConsoleWhileTheGrabberRuns()
    {
        QFETCH(bool, escape);
        QFETCH(bool, answer);
        auto w = makeWindow();
        prepareRun(*w, programmes(2));
        find<QLineEdit>(*w, "EditRunCommand")
            ->setText(grabber("echo $$ > \"$(dirname \"$0\")/grab.pid\"; sleep 30"));
        bool shownAfter = false, runningAfter = false;
        QTimer::singleShot(300, this, [&] {
            QTRY_VERIFY(readBytes(m_dir.filePath("grab.pid")).endsWith("\n"));
            // nextAnswer is the answer given to the question the close raises.
            m_dialogs.nextAnswer = answer;
            if (escape)
                QTest::keyClick(w->console(), Qt::Key_Escape);
            else
                w->console()->close();
            // Right after the close, whatever the answer, the console is still shown and the
            // program still runs; it ends afterwards, after Yes, or by the Stop clicked here after
            // No.
            shownAfter = w->console()->isVisible();
            runningAfter = !processGone(readBytes(m_dir.filePath("grab.pid")));
            if (!answer)
                QTest::mouseClick(w->console()->findChild<QPushButton*>("ConsoleStop"),
                                  Qt::LeftButton);
        });
        QTest::mouseClick(find<QPushButton>(*w, "btnConvert"), Qt::LeftButton);
        // Exactly one question was shown, in all four rows.
        QCOMPARE(m_dialogs.shown,
                 QStringList{"question: The program is still running. Stop it? Nothing will be "
                             "written."});
        QVERIFY(shownAfter);
        QVERIFY(runningAfter); // asked, not yet stopped
        QVERIFY(processGone(readBytes(m_dir.filePath("grab.pid"))));
        QVERIFY(w->console()->isVisible());
        QCOMPARE(find<QLabel>(*w, "lblRunResult")->text(),
                 QStringLiteral("Stopped; nothing was written."));
        QVERIFY(find<QPushButton>(*w, "btnConvert")->isEnabled());
    }

    void placedToFitTheScreen_data()
    {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("expected");
        // placeWithin keeps the position 248,173 where it fits and moves the 741 × 603 window into
        // the area where not. 1366x738: 173 + 603 = 776 passes 738, so y becomes 738 − 603 = 135.
        // With the panel the bottom is 720, so y is 117. At 800x600, 248 + 741 = 989 passes 800,
        // giving x 59, and 603 exceeds 576, so y is the area's top, 24. The second screen starts
        // at x 1920, right of 248, so x becomes 1920.
        QTest::newRow("1920x1080: where it always was")
            << QRect(0, 0, 1920, 1050) << QSize(741, 603) << QPoint(248, 173);
        QTest::newRow("1366x768: moved up just enough")
            << QRect(0, 0, 1366, 738) << QSize(741, 603) << QPoint(248, 135);
        QTest::newRow("1280x720 with a panel on top")
            << QRect(0, 30, 1280, 690) << QSize(741, 603) << QPoint(248, 117);
        QTest::newRow("800x600: too high, at the area's top")
            << QRect(0, 24, 800, 576) << QSize(741, 603) << QPoint(59, 24);
        QTest::newRow("640x480: larger both ways, at the area's corner")
            << QRect(0, 24, 640, 456) << QSize(741, 603) << QPoint(0, 24);
        QTest::newRow("a narrow second screen")
            << QRect(1920, 0, 900, 1000) << QSize(741, 603) << QPoint(1920, 173);
    }
    void placedToFitTheScreen()
    {
        QFETCH(QRect, area);
        QFETCH(QSize, size);
        QFETCH(QPoint, expected);
        const QPoint at = placeWithin(area, size, {248, 173});
        QCOMPARE(at, expected);
        // The window lies wholly inside the area whenever it fits there.
        if (size.width() <= area.width() && size.height() <= area.height())
            QVERIFY(area.contains(QRect(at, size)));
    }

    // A failure box beside the console, never over its last lines.
    void theBoxGoesBesideTheConsole_data()
    {
        QTest::addColumn<QRect>("console");
        QTest::addColumn<QPoint>("expected");
        // An 8-pixel gap: the console at x 100, 640 wide, ends before 740, so the box goes at 748;
        // on the left 700 − 400 − 8 = 292; below 50 + 320 + 8 = 378; above 400 − 200 − 8 = 192.
        // When the console fills the area, the box takes the corner, over its first lines.
        QTest::newRow("room on the right") << QRect(100, 100, 640, 320) << QPoint(748, 100);
        QTest::newRow("room on the left only") << QRect(700, 100, 640, 320) << QPoint(292, 100);
        QTest::newRow("room below only") << QRect(200, 50, 1100, 320) << QPoint(200, 378);
        QTest::newRow("room above only") << QRect(200, 400, 1100, 320) << QPoint(200, 192);
        QTest::newRow("no room: over its first lines") << QRect(0, 0, 1366, 738) << QPoint(0, 0);
    }
    void theBoxGoesBesideTheConsole()
    {
        QFETCH(QRect, console);
        QFETCH(QPoint, expected);
        const QRect area(0, 0, 1366, 738);
        const QSize box(400, 200);
        const QPoint at = besideOf(area, console, box);
        QCOMPARE(at, expected);
        // These checks apply only when there is room beside the console.
        if (console != area) {
            QVERIFY(area.contains(QRect(at, box)));
            QVERIFY(!QRect(at, box).intersects(console));
        }
    }

    void linesThatAreNoRulesAreStruckThrough()
    {
        auto w = makeWindow();
        auto* memo = find<QPlainTextEdit>(*w, "MemoReplace");
        // Judged as they are typed.
        for (const char* line : {"News#1#Monday News", "News#Mon#x", "", "ab#1#"}) {
            // Return goes only between lines, so the memo ends without an empty line; each line is
            // judged as its keys come.
            if (!memo->document()->isEmpty())
                QTest::keyClick(memo, Qt::Key_Return);
            QTest::keyClicks(memo, line);
        }
        // A control character no XML can hold, as pasted.
        memo->appendPlainText(QStringLiteral("a#1#b\x0B"));
        // Strike-through is read from the block layout's extra formats, which mark a line without
        // changing its text, as the final toPlainText check shows.
        QStringList struck;
        for (QTextBlock block = memo->document()->begin(); block.isValid(); block = block.next()) {
            const auto formats = block.layout()->formats();
            struck << ((!formats.isEmpty() && formats.first().format.fontStrikeOut()) ? "struck"
                                                                                      : "plain");
        }
        // "News#Mon#x" differs from the accepted first line only in its middle field, "ab#1#" has
        // an empty last field, and the blank line stays plain.
        QCOMPARE(struck, (QStringList{"plain", "struck", "plain", "struck", "struck"}));
        QCOMPARE(memo->toPlainText(),
                 QStringLiteral("News#1#Monday News\nNews#Mon#x\n\nab#1#\na#1#b\x0B"));
    }

    void altSStartsARunAndIsDeadWhileOneRuns()
    {
        auto w = makeWindow();
        // Forty programmes make the first progress bar pass 50, where the second Alt+S is pressed.
        prepareRun(*w, programmes(40));
        auto* start = find<QPushButton>(*w, "btnConvert");
        QSignalSpy clicks(start, &QPushButton::clicked);
        std::optional<bool> enabledDuringRun;
        // Press Alt+S again while the run is halfway through.
        connect(find<QProgressBar>(*w, "ProgressBar1"), &QProgressBar::valueChanged, w.get(),
                [&](int value) {
                    // Only the first value of 50 or more acts, since enabledDuringRun is set then.
                    if (value >= 50 && !enabledDuringRun) {
                        enabledDuringRun = start->isEnabled();
                        QTest::keyClick(w.get(), Qt::Key_S, Qt::AltModifier);
                    }
                });
        QTest::keyClick(w.get(), Qt::Key_S, Qt::AltModifier);
        QTRY_VERIFY(QFile::exists(m_dir.filePath("out.xml")));
        // The wait after the output appears gives a second run time to show as a click.
        QTest::qWait(300);
        // One click only: the Alt+S during the run reached no disabled button.
        QCOMPARE(clicks.count(), 1);
        QCOMPARE(enabledDuringRun, std::optional<bool>(false));
    }

    void foreseenFailuresShowTheirMessage()
    {
        auto w = makeWindow();
        find<QLineEdit>(*w, "EditInputFile")->setText(m_dir.filePath("none.xml"));
        QTest::mouseClick(find<QPushButton>(*w, "btnConvert"), Qt::LeftButton);
        QCOMPARE(m_dialogs.shown,
                 QStringList{"message: " + moravel::msg::InputMissing + "\n" +
                             m_dir.filePath("none.xml") + "\nNothing was written."});
        // The box's caption is the window title with the version.
        QCOMPARE(m_dialogs.captions, QStringList{"Moravel V " MORAVEL_VERSION});
        QVERIFY(!w->lastResult());
    }

    // The window's runs get the checks moravel-convert's get: an Outputfile that is one of the
    // settings files, or a history that is the Inputfile, stops the run before it reads.
    void oneFileOneJobInTheWindow_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QByteArray>("preferences");
        QTest::addColumn<QString>("message");
        // The Outputfile is the favourites file, which the run also reads; "<dir>" in each
        // expected message is replaced by m_dir's path below.
        QTest::newRow("the output over the favourites")
            << "Favourites.txt" << QByteArray()
            << "the Outputfile and Favourites.txt name the same file, \"<dir>/Favourites.txt\"";
        // history=in.xml is relative, so it resolves in the settings folder to the same in.xml the
        // Inputfile names.
        QTest::newRow("the history over the input")
            << "out.xml" << QByteArray("history=in.xml\n")
            << "the Inputfile and history= of Moravel.conf name the same file, \"<dir>/in.xml\"";
    }
    void oneFileOneJobInTheWindow()
    {
        QFETCH(QString, output);
        QFETCH(QByteArray, preferences);
        QFETCH(QString, message);
        writeText(m_dir.filePath("Favourites.txt"), "film\n");
        if (!preferences.isEmpty())
            writeText(m_dir.filePath("Moravel.conf"), preferences);
        auto w = makeWindow();
        prepareRun(*w, programmes(2));
        find<QLineEdit>(*w, "EditOutputFile")->setText(m_dir.filePath(output));
        QTest::mouseClick(find<QPushButton>(*w, "btnConvert"), Qt::LeftButton);
        QCOMPARE(m_dialogs.shown, QStringList{"message: " + message.replace("<dir>", m_dir.path()) +
                                              "; each file has one job\nNothing was written."});
        // Favourites.txt and in.xml keep their bytes: the run stopped before reading or writing
        // either.
        QCOMPARE(readBytes(m_dir.filePath("Favourites.txt")), QByteArray("film\n"));
        QCOMPARE(readBytes(m_dir.filePath("in.xml")), programmes(2));
        QVERIFY(find<QPushButton>(*w, "btnConvert")->isEnabled());
    }

    // A settings file that cannot be read is said at start, and closing leaves it and the
    // others byte for byte as they were.
    void anUnreadableSettingsFileIsNotWrittenOver()
    {
        const QByteArray favourites("tatort\r\nT\0x\r\n", 13);
        writeText(m_dir.filePath("Favourites.txt"), favourites);
        writeText(m_dir.filePath("Replacements.txt"), "Film#3#Kino");
        writeText(m_dir.filePath("Config.txt"), "\r\n/in.xml\r\n/out.xml\r\n");
        auto w = makeWindow();
        QCOMPARE(m_dialogs.shown,
                 QStringList{"error: The file \"" + m_dir.filePath("Favourites.txt") +
                             "\", line 2, holds a zero byte, which no favourite or rule holds; "
                             "nothing was written."});
        // The other files still load: the replacements memo shows its rule.
        QCOMPARE(find<QPlainTextEdit>(*w, "MemoReplace")->toPlainText(),
                 QStringLiteral("Film#3#Kino"));
        QVERIFY(w->close());
        QCOMPARE(readBytes(m_dir.filePath("Favourites.txt")), favourites);
        QCOMPARE(readBytes(m_dir.filePath("Replacements.txt")), QByteArray("Film#3#Kino"));
        QCOMPARE(readBytes(m_dir.filePath("Config.txt")),
                 QByteArray("\r\n/in.xml\r\n/out.xml\r\n"));
    }

    void aFailureInsideARunGivesTheWindowBack()
    {
        auto w = makeWindow();
        // start="x" is no valid date, so the run fails inside, after it began.
        prepareRun(*w, listings("<programme start=\"x\"><title>A</title></programme>"));
        find<QPlainTextEdit>(*w, "MemoReplace")->setPlainText("A#1#B");
        QTest::mouseClick(find<QPushButton>(*w, "btnConvert"), Qt::LeftButton);
        QCOMPARE(m_dialogs.shown,
                 QStringList{"error: " + moravel::msg::InvalidDate.arg("..x") + "\n" +
                             m_dir.filePath("in.xml") + "\nNothing was written."});
        // Start is on again, both bars are hidden, nothing is written, and no result is kept.
        QVERIFY(find<QPushButton>(*w, "btnConvert")->isEnabled());
        QVERIFY(!find<QProgressBar>(*w, "ProgressBar1")->isVisible());
        QVERIFY(!find<QProgressBar>(*w, "ProgressBar2")->isVisible());
        QVERIFY(!QFile::exists(m_dir.filePath("out.xml")));
        QVERIFY(!w->lastResult());
        QCOMPARE(find<QLabel>(*w, "lblRunResult")->text(), QString());
    }

    void errorBoxPeriod_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        // withPeriod adds a full stop to a message ending in a letter, and leaves one ending in
        // "!", "." or ")" as it is.
        QTest::newRow("ends in a letter") << "Disk full"
                                          << "Disk full.";
        QTest::newRow("ends in !") << "Inputfile does not exist!"
                                   << "Inputfile does not exist!";
        QTest::newRow("ends in .") << "Done."
                                   << "Done.";
        QTest::newRow("a German message") << "'x' ist kein gültiges Datum"
                                          << "'x' ist kein gültiges Datum.";
        QTest::newRow("ends in )") << "(see above)"
                                   << "(see above)";
    }
    void errorBoxPeriod()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(withPeriod(message), shown);
    }
};

// QTEST_MAIN gives a QApplication, which the widgets need.
QTEST_MAIN(TestWindow)
#include "tst_window.moc"
