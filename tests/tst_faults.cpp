#include "TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QTest>

// Faults around the real moravel-convert: the previous output must always stay whole.
class TestFaults : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // A listings file of about `programmes` kilobytes.
    void writeListings(const QString& file, int programmes)
    {
        QByteArray body;
        for (int i = 0; i < programmes; ++i)
            body += "<programme start=\"202612" + QByteArray::number(10 + i % 18) +
                    "200000\" channel=\"c\"><title>Film " + QByteArray::number(i % 50) +
                    "</title><desc>" + QByteArray(900, 'd') + "</desc></programme>\n";
        writeText(file, listings(body));
    }

    struct Result
    {
        int exitCode = -1;
        QProcess::ExitStatus status = QProcess::NormalExit;
        QByteArray err;
    };

    Result convert(const QStringList& arguments, const QString& shellPrefix = {})
    {
        QProcess process;
        QStringList all{"-q", "-s", path("no-settings")};
        all += arguments;
        if (shellPrefix.isEmpty()) {
            process.start(QStringLiteral(MORAVEL_CONVERT), all);
        } else {
            QStringList quoted;
            for (const QString& a : all)
                quoted << u'\'' + a + u'\'';
            process.start("/bin/sh", {"-c", shellPrefix + "; exec '" MORAVEL_CONVERT "' " +
                                                quoted.join(u' ')});
        }
        process.waitForFinished(60000);
        return {process.exitCode(), process.exitStatus(), process.readAllStandardError()};
    }

    QStringList leftovers() const
    {
        QStringList files = QDir(m_dir.path()).entryList(QDir::Files);
        files.removeAll("in.xml");
        files.removeAll("out.xml");
        return files;
    }

private slots:
    void init()
    {
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        writeListings(path("in.xml"), 2000);
        writeText(path("out.xml"), "previous output");
    }

    void aFileSizeLimitHalfwayThroughTheSave()
    {
        const Result r = convert({"-i", path("in.xml"), "-o", path("out.xml")}, "ulimit -f 500");
        QCOMPARE(r.status, QProcess::NormalExit);
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.err, "moravel-convert: Cannot write the output file \"" +
                            path("out.xml").toUtf8() + "\": File too large\n");
        QCOMPARE(readBytes(path("out.xml")), QByteArray("previous output"));
        QCOMPARE(leftovers(), QStringList());
    }

    // At every memory limit the run either completes or says memory ran out, exit 2, and
    // leaves the old output as it was; it never aborts.
    void outOfMemoryAnywhere()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer reserves more address space than any limit here allows");
#endif
        // ISO-8859-1 goes through iconv both ways, with buffers of its own.
        QByteArray body;
        for (int i = 0; i < 8000; ++i)
            body += "<programme start=\"202612" + QByteArray::number(10 + i % 18) +
                    "200000\" channel=\"c\"><title>F\xFClm " + QByteArray::number(i % 50) +
                    "</title><desc>" + QByteArray(900, 'd') + "</desc></programme>\n";
        writeText(path("latin1.xml"), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<tv>\n" +
                                          body + "</tv>\n");
        writeText(path("fav.txt"), "f\xC3\xBClm 1\n");
        const Result unlimited = convert({"-i", path("latin1.xml"), "-o", path("full.xml"), "-f", path("fav.txt")});
        QCOMPARE(unlimited.exitCode, 0);
        int completed = 0, outOfMemory = 0;
        for (int limit = 60000; limit <= 400000; limit += 20000) {
            writeText(path("out.xml"), "previous output");
            const Result r = convert({"-i", path("latin1.xml"), "-o", path("out.xml"), "-f", path("fav.txt")},
                                     QStringLiteral("ulimit -v %1").arg(limit));
            QCOMPARE(r.status, QProcess::NormalExit);
            if (r.exitCode == 0) {
                ++completed;
                QCOMPARE(readBytes(path("out.xml")), readBytes(path("full.xml")));
                continue;
            }
            QVERIFY2(r.exitCode == 2 && r.err.contains("Not enough memory"),
                     qPrintable(QStringLiteral("limit %1: exit %2: %3").arg(limit).arg(r.exitCode).arg(QString::fromUtf8(r.err))));
            ++outOfMemory;
            QCOMPARE(readBytes(path("out.xml")), QByteArray("previous output"));
        }
        QVERIFY(completed > 0);
        QVERIFY(outOfMemory > 0);
    }

    // Whatever cannot be completed after the output was written has an exit status of its own.
    void whatFollowsTheOutput_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("shell");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("outputWritten");
        QTest::addColumn<QByteArray>("err");

        QTest::newRow("report into a missing folder")
            << QStringList{"--report", "no/report.tsv"} << "" << 1 << false
            << QByteArray("moravel-convert: Cannot create the report file");
        QTest::newRow("report to a full disk")
            << QStringList{"--report", "-"} << "exec >/dev/full" << 3 << true
            << QByteArray("moravel-convert: The report could not be written to standard output.");
        QTest::newRow("summary to a full disk")
            << QStringList{} << "exec >/dev/full" << 3 << true
            << QByteArray("moravel-convert: The summary could not be written.");
        QTest::newRow("listings to a full disk")
            << QStringList{"-o", "-"} << "exec >/dev/full" << 2 << false
            << QByteArray("moravel-convert: Cannot write the listings to standard output: No space left on device");
    }
    void whatFollowsTheOutput()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, shell);
        QFETCH(int, exitCode);
        QFETCH(bool, outputWritten);
        QFETCH(QByteArray, err);
        writeText(path("fav.txt"), "film 1\n");
        QDir::setCurrent(m_dir.path());
        QStringList all{"-i", "in.xml", "-o", "out.xml", "-f", "fav.txt"};
        all += arguments;
        QProcess process;
        process.setWorkingDirectory(m_dir.path());
        QStringList quoted;
        for (const QString& a : all)
            quoted << u'\'' + a + u'\'';
        process.start("/bin/sh", {"-c", (shell.isEmpty() ? QString() : shell + "; ") +
                                            "exec '" MORAVEL_CONVERT "' -s none " + quoted.join(u' ')});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), exitCode);
        const QByteArray errors = process.readAllStandardError();
        QVERIFY2(errors.startsWith(err), errors.constData());
        QCOMPARE(readBytes(path("out.xml")) != "previous output", outputWritten);
        QCOMPARE(leftovers(), QStringList{"fav.txt"});
    }

    // The grabber's night through the real program: a first night that makes the input, and
    // a grabber that fails, whose stale input is not converted.
    void grabberNights_data()
    {
        QTest::addColumn<QByteArray>("grabber");
        QTest::addColumn<bool>("inputBefore");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("first night") << QByteArray("cp in.xml \"$1\"") << false << 0 << QByteArray();
        QTest::newRow("grabber fails") << QByteArray("echo 'grab: 503' >&2; exit 3") << true << 1
                                       << QByteArray("grab: 503\nThe external program ended with exit status 3.\n");
        QTest::newRow("grabber killed") << QByteArray("kill -TERM $$") << true << 1
                                        << QByteArray("The external program was ended by signal 15.\n");
        QTest::newRow("writes an HTML page") << QByteArray("echo '<html><body>Error 503</body></html>' > \"$1\"")
                                             << true << 2
                                             << QByteArray("moravel-convert: Not an XMLTV listings file: the root element is <html>.\n");
    }
    void grabberNights()
    {
        QFETCH(QByteArray, grabber);
        QFETCH(bool, inputBefore);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, err);
        writeText(path("grab"), "#!/bin/sh\ncd \"$(dirname \"$0\")\"\n" + grabber + "\n");
        QFile::setPermissions(path("grab"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const QString raw = path("raw.xml");
        if (inputBefore)
            writeText(raw, readBytes(path("in.xml")));
        const QByteArray before = readBytes(raw);
        const Result r = convert({"-i", raw, "-o", path("out.xml"), "-r", path("grab") + " " + raw});
        QCOMPARE(r.exitCode, exitCode);
        QCOMPARE(r.err, err);
        if (exitCode == 0)
            QCOMPARE(readBytes(path("out.xml")), readBytes(path("in.xml")));
        else
            QCOMPARE(readBytes(path("out.xml")), QByteArray("previous output"));
    }

    void killedDuringTheSave()
    {
        // Kill it at many moments; whenever it dies, out.xml is the old file or the whole new one.
        writeListings(path("in.xml"), 20000);
        int killedMidway = 0;
        for (int delay = 20; delay <= 400; delay += 20) {
            writeText(path("out.xml"), "previous output");
            QProcess process;
            process.start(QStringLiteral(MORAVEL_CONVERT),
                          {"-q", "-s", path("none"), "-i", path("in.xml"), "-o", path("out.xml")});
            QVERIFY(process.waitForStarted());
            QTest::qWait(delay);
            process.kill(); // SIGKILL: no handler runs
            process.waitForFinished();
            const QByteArray out = readBytes(path("out.xml"));
            if (out == "previous output") {
                ++killedMidway;
            } else {
                QVERIFY(out.endsWith("</tv>\n"));
                QCOMPARE(out.count("<programme "), 20000);
            }
            for (const QString& file : leftovers())
                QFile::remove(path(file)); // the unfinished temporary file of a killed save
        }
        QVERIFY(killedMidway > 0);
    }

    void aProgramThatRemovesTheInput()
    {
        const Result r = convert(
            {"-i", path("in.xml"), "-o", path("out.xml"), "-r", "/bin/rm " + path("in.xml")});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err, "Inputfile does not exist!\n");
        QCOMPARE(readBytes(path("out.xml")), QByteArray("previous output"));
    }

    void anExternalProgramThatCrashes()
    {
        writeText(path("crash"), "#!/bin/sh\nkill -SEGV $$\n");
        QFile::setPermissions(path("crash"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const Result r =
            convert({"-i", path("in.xml"), "-o", path("out.xml"), "-r", path("crash")});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err, "The external program was ended by signal 11.\n");
        QCOMPARE(readBytes(path("out.xml")), QByteArray("previous output"));
    }
};

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
