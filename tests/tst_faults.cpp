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
        QVERIFY2(r.err.startsWith("moravel-convert: Cannot write the output file \"" +
                                  path("out.xml").toUtf8()),
                 r.err);
        QCOMPARE(readBytes(path("out.xml")), QByteArray("previous output"));
        QCOMPARE(leftovers(), QStringList());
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
