// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSupport.h"

#include "settings/Settings.h"

#include <QDir>
#include <QTest>

namespace settings = moravel::settings;

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs raw config bytes with the run command, input file and output file expected
    // back in that order. Lines split on LF, a CR is dropped wherever it sits, a Ctrl-Z ends the
    // value it is in, missing lines read as empty and lines past the third are ignored.
    void readsConfig_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("values");

        QTest::newRow("CR LF") << QByteArray("grab\r\n/in.xml\r\n/out.xml\r\n")
                               << QStringList{"grab", "/in.xml", "/out.xml"};
        QTest::newRow("LF") << QByteArray("grab\n/in.xml\n/out.xml\n")
                            << QStringList{"grab", "/in.xml", "/out.xml"};
        QTest::newRow("no final line break") << QByteArray("a\nb\nc") << QStringList{"a", "b", "c"};
        QTest::newRow("a CR inside a line is dropped")
            << QByteArray("gr\rab\n/in\r.xml\r\n/out.xml")
            << QStringList{"grab", "/in.xml", "/out.xml"};
        // Traced: the second line "/in", Ctrl-Z, ".xml rest" yields "/in"; the rest of that line
        // is skipped, and "/out.xml" on the next line still fills the third value.
        QTest::newRow("Ctrl-Z ends the second value, the third line is read as usual")
            << QByteArray("grab\n/in\x1A.xml rest\n/out.xml\n")
            << QStringList{"grab", "/in", "/out.xml"};
        // The first line "a", Ctrl-Z, "x", Ctrl-Z, "y" gives "a" as the first value and an empty
        // second value, and none of "x" or "y" survives; "c" on the next line still becomes the
        // third value.
        QTest::newRow("a second Ctrl-Z on the same line starts and ends the next value")
            << QByteArray("a\x1Ax\x1Ay\nc\n") << QStringList{"a", "", "c"};
        QTest::newRow("two lines only")
            << QByteArray("grab\n/in.xml\n") << QStringList{"grab", "/in.xml", ""};
        QTest::newRow("empty") << QByteArray() << QStringList{"", "", ""};
        QTest::newRow("extra lines ignored")
            << QByteArray("a\nb\nc\nd\n") << QStringList{"a", "b", "c"};
        // A long config line is kept whole, unlike memo lines, which memoLines cuts to 4096
        // characters.
        QTest::newRow("a 300-character line") << QByteArray(300, 'x') + "\n\n"
                                              << QStringList{QString(300, u'x'), "", ""};
        // The leading byte-order mark is not stripped; it comes back as U+FEFF at the start of the
        // run command.
        QTest::newRow("a byte-order mark is part of the first value")
            << QByteArray("\xEF\xBB\xBFgrab\nb\nc\n") << QStringList{"\uFEFFgrab", "b", "c"};
        QTest::newRow("UTF-8 text") << QByteArray("\n/home/jürgen/tv.xml\n/srv/ελλάδα.xml\n")
                                    << QStringList{"", "/home/jürgen/tv.xml", "/srv/ελλάδα.xml"};
    }
    // Gathering the three fields into one list makes a failing row show every value at once.
    void readsConfig()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, values);
        const settings::ConfigValues got = settings::parseConfig(bytes);
        QCOMPARE((QStringList{got.runCommand, got.inputFile, got.outputFile}), values);
    }

    // Every value is followed by CR LF, even an empty one, so default values still give three line
    // breaks and parseConfig reads back the same three fields.
    void writesConfig()
    {
        QCOMPARE(settings::formatConfig({}), QByteArray("\r\n\r\n\r\n"));
        QCOMPARE(settings::formatConfig({"grab --days 2", "/in.xml", "/out.xml"}),
                 QByteArray("grab --days 2\r\n/in.xml\r\n/out.xml\r\n"));
    }

    // Each row gives a file's bytes, the memo text expected in memory and the bytes that text
    // writes back. In memory lines end in LF, on disk they end in CR LF, and a missing final line
    // break stays missing both ways.
    void memoFiles_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("memo");
        QTest::addColumn<QByteArray>("written");

        QTest::newRow("LF lines come back with CR LF") << QByteArray("a\nb\n") << "a\nb\n"
                                                       << QByteArray("a\r\nb\r\n");
        QTest::newRow("no final line break stays so")
            << QByteArray("a\r\nb") << "a\nb" << QByteArray("a\r\nb");
        QTest::newRow("lone CR is a line break")
            << QByteArray("a\rb") << "a\nb" << QByteArray("a\r\nb");
        // UTF-16 without a byte-order mark, as iconv -t UTF-16LE and .NET write it.
        QTest::newRow("UTF-16LE without a mark")
            << QByteArray("T\0a\0t\0o\0r\0t\0\r\0\n\0f\0\xFC\0r\0", 22) << "Tatort\nfür"
            << QByteArray("Tatort\r\nf\xC3\xBCr");
        // The explicit length keeps the embedded zero bytes, which would otherwise end the literal
        // at its first zero. As in the little-endian row, the text comes back as UTF-8 with no
        // byte-order mark.
        QTest::newRow("UTF-16BE without a mark")
            << QByteArray("\0T\0a\0t\0o\0r\0t", 12) << "Tatort" << QByteArray("Tatort");
        // Empty bytes give an empty memo, and an empty memo writes no bytes at all, not even a
        // line break.
        QTest::newRow("empty") << QByteArray() << "" << QByteArray();
    }
    // Both directions are checked on every row, so a change to the reader or the writer shows up
    // even if the other still matches.
    void memoFiles()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, memo);
        QFETCH(QByteArray, written);
        QCOMPARE(settings::memoTextFromBytes(file), memo);
        QCOMPARE(settings::memoTextToBytes(memo), written);
    }

    // Any other zero byte is named with its file and line; nothing is cut off without a word.
    void aZeroByteInAMemoFile()
    {
        // message stays empty if nothing throws, so the comparison below also fails when the zero
        // byte goes unreported.
        QString message;
        try {
            settings::memoTextFromBytes(QByteArray("tatort\r\nquarks\0x\r\n", 17), "fav.txt");
        } catch (const moravel::Error& error) {
            message = error.message();
        }
        QCOMPARE(message,
                 QStringLiteral("The file \"fav.txt\", line 2, holds a zero byte, which no "
                                "favourite or rule holds; nothing was written."));
    }

    // memoLines drops the empty piece after a final line break, gives no lines for an empty memo
    // and cuts a long line. Traced: 5000 x characters come back as a single line of 4096.
    void memoLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("two lines and a final line break") << "a\nb\n" << QStringList{"a", "b"};
        QTest::newRow("an empty line between") << "a\n\nb" << QStringList{"a", "", "b"};
        QTest::newRow("empty memo") << "" << QStringList{};
        QTest::newRow("only a line break") << "\n" << QStringList{""};
        QTest::newRow("a 5000-character line")
            << QString(5000, u'x') << QStringList{QString(4096, u'x')};
    }
    void memoLines()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        QCOMPARE(settings::memoLines(text), lines);
    }

    // writeFileSafely must leave the old contents in place when a write fails partway and must
    // leave no other file in the directory.
    void aFailedWriteKeepsTheOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Favourites.txt"));
        writeText(path, "old\r\n");
        // Past a file-size limit the write of this very file fails halfway, as on a full disk.
        QVERIFY(!failureUnderFileSizeLimit(4096, [&] {
                     settings::writeFileSafely(path, QByteArray(100000, 'x'));
                 }).isEmpty());
        QCOMPARE(readBytes(path), QByteArray("old\r\n"));
        // Only the target file is left, so nothing written beside it survives the failure.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"Favourites.txt"});
        // Once no limit applies, the same call replaces the old contents completely.
        settings::writeFileSafely(path, "new\r\n");
        QCOMPARE(readBytes(path), QByteArray("new\r\n"));
    }

    // settingsText reads bytes as UTF-8 when they are valid UTF-8 and otherwise as Windows-1252,
    // whose bytes from 0x80 to 0x9F map to the characters shown in the rows.
    void readsTheWindowsCodePage_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("UTF-8") << QByteArray("M\xC3\xBCnster \xE2\x82\xAC") << "Münster €";
        QTest::newRow("Windows-1252") << QByteArray("M\xFCnster \x80 \x84x\x93") << "Münster € „x“";
        // Past the table of 0x80 to 0x9F, as Latin-1: a no-break space, the last letter.
        QTest::newRow("Windows-1252 above the table")
            << QByteArray("Caf\xE9\xA0\x80\xFF") << "Café\u00A0€ÿ";
        // Plain ASCII reads the same under either decoding.
        QTest::newRow("ASCII") << QByteArray("Tatort#3#x") << "Tatort#3#x";
    }
    // parseConfig is expected to decode its lines the same way, so the appended CR LF checks that
    // the first value matches settingsText.
    void readsTheWindowsCodePage()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(settings::settingsText(bytes), text);
        QCOMPARE(settings::parseConfig(bytes + "\r\n").runCommand, text);
    }

    // Moravel.conf: what it names, or the error that names the file, the line and the fault.
    void readsPreferences_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected"); // "form,match" or the error

        // With no lines at all, the preferences keep mark-form start and match-episode-numbers no.
        QTest::newRow("empty: the defaults") << QByteArray() << "start,no";
        QTest::newRow("both, CR LF, blanks, comments")
            << QByteArray("# for MythTV\r\n mark-form = bare \r\n\r\nmatch-episode-numbers=yes\r\n")
            << "bare,yes";
        // A relative path is resolved against the settings file's own directory, here /c; a
        // leading ~ is resolved against the home directory.
        QTest::newRow("a history beside it")
            << QByteArray("history=state/history.db\n") << "/c/state/history.db,start,no";
        QTest::newRow("a history from home")
            << QByteArray("history=~/h.db\n") << QDir::homePath() + "/h.db,start,no";
        QTest::newRow("a week of history")
            << QByteArray("history=h.db\nhistory-days=7\n") << "/c/h.db,7 days,start,no";
        // Zero, a negative number, words and an empty value are each rejected, and the message
        // quotes the value exactly as written.
        for (const char* days : {"0", "-3", "a week", ""})
            QTest::newRow(qPrintable(QStringLiteral("history-days=%1").arg(days)))
                << QByteArray("history-days=") + days
                << QStringLiteral("The settings file \"/c/Moravel.conf\", line 1: history-days is "
                                  "\"%1\"; it is a whole number of days, 1 or more")
                       .arg(days);
        // For a single-valued setting the later line replaces the earlier one; channels instead
        // collects every line, as a later row shows.
        QTest::newRow("the later line wins")
            << QByteArray("mark-form=bare\nmark-form=start\n") << "start,no";
        QTest::newRow("a misspelt name")
            << QByteArray("\nmark-from=bare\n")
            << "The settings file \"/c/Moravel.conf\", line 2: there is no setting \"mark-from\" "
               "(there are mark-form, match-episode-numbers, history, history-days, channels, "
               "markers, marker-mode and strict)";
        // Values are compared case-sensitively, so "Bare" is refused although "bare" is allowed.
        QTest::newRow("a value it cannot take")
            << QByteArray("mark-form=Bare\n")
            << "The settings file \"/c/Moravel.conf\", line 1: mark-form is \"Bare\"; it can be "
               "start or bare";
        QTest::newRow("yes or no only")
            << QByteArray("match-episode-numbers=1")
            << "The settings file \"/c/Moravel.conf\", line 1: match-episode-numbers is \"1\"; it "
               "can be yes or no";
        QTest::newRow("channels and markers beside it, a marker mode")
            << QByteArray("channels=ch.txt\nmarkers=~/m.txt\nmarker-mode=strip\n")
            << "channels /c/ch.txt,markers " + QDir::homePath() + "/m.txt,strip,start,no";
        QTest::newRow("a playlist and a table, a line each")
            << QByteArray("channels=list.m3u\nchannels=ch.txt\n")
            << "channels /c/list.m3u+/c/ch.txt,start,no";
        QTest::newRow("a marker mode it cannot take")
            << QByteArray("marker-mode=Strip\n")
            << "The settings file \"/c/Moravel.conf\", line 1: marker-mode is \"Strip\"; it can "
               "be compare, strip or off";
        // A non-blank line with no equals sign is reported whole, without being split into a name
        // and a value.
        QTest::newRow("no equals sign")
            << QByteArray("bare")
            << "The settings file \"/c/Moravel.conf\", line 1: \"bare\" is no name=value line";
    }
    // The result string holds only the parts that differ from the defaults, in a fixed order
    // ending with form and match, so each row's expected string lists just the settings it sets.
    void readsPreferences()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QString got;
        try {
            const settings::Preferences preferences =
                settings::parsePreferences(bytes, QStringLiteral("/c/Moravel.conf"));
            const moravel::MarkOptions& options = preferences.marks;
            if (!preferences.history.isEmpty())
                got = preferences.history + u',';
            if (preferences.historyDays != settings::DefaultHistoryDays)
                got += QStringLiteral("%1 days,").arg(preferences.historyDays);
            if (!preferences.channels.isEmpty())
                got += QStringLiteral("channels %1,").arg(preferences.channels.join(u'+'));
            if (!preferences.markers.isEmpty())
                got += QStringLiteral("markers %1,").arg(preferences.markers);
            // markerMode is optional; when no marker-mode line is present, nothing is appended for
            // it.
            if (preferences.markerMode)
                got += *preferences.markerMode == moravel::MarkerMode::Strip     ? "strip,"
                       : *preferences.markerMode == moravel::MarkerMode::Compare ? "compare,"
                                                                                 : "off,";
            got += QStringLiteral("%1,%2").arg(options.form == moravel::MarkForm::Bare ? "bare"
                                                                                       : "start",
                                               options.matchEpisodeNumbers ? "yes" : "no");
        } catch (const moravel::Error& error) {
            got = error.message();
        }
        QCOMPARE(got, expected);
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
