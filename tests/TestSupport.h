// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/Error.h"
#include "common/Stop.h"
#include "conversion/Conversion.h"
#include "conversion/RunRequest.h"
#include "xml/ListingsInput.h"
#include "xml/ListingsReader.h"

#include <pugixml.hpp>

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <csignal>
#include <functional>
#include <sys/resource.h>

// A front end of plain fields: it makes the run's request from them and writes down
// everything the run tells it.
class FakeHost : public moravel::RunObserver
{
public:
    QString input, output, command;
    QStringList favourites, rules;
    QString channels; // the channels file; empty: none
    QString markers;  // the markers file; empty: none
    std::optional<moravel::MarkerMode> markerMode;
    QStringList log; // "message: ...", "show2", "hide1", "events"
    QList<int> positions[2];
    QList<int> eventsAt[2]; // how many programmes of the pass had started when events were handled
    std::function<void()> onEvents;
    bool utf8 = false;
    moravel::MarkOptions marks;
    QStringList reruns; // "start<-first start (text)" or "(episode-num)"

    moravel::RunRequest request() const
    {
        moravel::RunRequest request;
        request.input = input;
        request.output = output;
        request.runCommand = command;
        request.favouriteLines = favourites;
        request.ruleLines = rules;
        request.utf8 = utf8;
        if (!channels.isEmpty())
            request.channels = QStringList{channels};
        if (!markers.isEmpty())
            request.markers = markers;
        request.markerMode = markerMode;
        return request;
    }

    void setProgress(moravel::ProgressBar bar, int position) override
    {
        positions[int(bar)].append(position);
    }
    void setProgressVisible(moravel::ProgressBar bar, bool visible) override
    {
        log << QStringLiteral("%1%2").arg(visible ? "show" : "hide").arg(int(bar) + 1);
    }
    void processEvents() override
    {
        log << "events";
        const int pass = positions[1].isEmpty() ? 0 : 1;
        eventsAt[pass].append(int(positions[pass].size()));
        if (onEvents)
            onEvents();
    }
    void rerunMarked(const moravel::ProgrammeId& programme, const QString&,
                     const QString& firstStart, moravel::RepeatReason reason,
                     const QString&) override
    {
        reruns << QStringLiteral("%1<-%2 (%3)")
                      .arg(programme.start, firstStart,
                           reason == moravel::RepeatReason::Text ? "text" : "episode-num");
    }

    QStringList messages() const { return log.filter(QStringLiteral("message: ")); }
};

// The run of `host`'s request, as a front end makes it: a check or the program run first that
// stops it is a message in the log ("message: ...") and no result, as the window shows it in its
// message dialog; any other failure throws.
inline moravel::RunResult runWith(FakeHost& host, moravel::SeenProgrammes& seen)
{
    try {
        return moravel::runConversion(host.request(), host.marks, host, seen);
    } catch (const moravel::Stopped&) {
        throw;
    } catch (const moravel::Error& error) {
        const moravel::ErrorKind kind = error.kind();
        if (kind != moravel::ErrorKind::Check && kind != moravel::ErrorKind::Program &&
            kind != moravel::ErrorKind::Stopped)
            throw;
        host.log << QStringLiteral("message: ") + error.message();
        return {};
    }
}

inline void writeText(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(bytes);
}

inline QByteArray readBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

// Whether the process has ended: gone, or a zombie its parent (or an init that never waits, as
// in many a container) has yet to reap.
inline bool processEnded(pid_t pid)
{
    return pid > 0 && (::kill(pid, 0) != 0 ||
                       readBytes(QStringLiteral("/proc/%1/stat").arg(pid)).contains(") Z "));
}

// The failure's message when `write` throws with every file limited to `limit` bytes, as a full
// disk would stop it halfway; empty when it did not throw.
template <typename Write> QString failureUnderFileSizeLimit(rlim_t limit, Write write)
{
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &small);
    QString message;
    try {
        write();
    } catch (const moravel::Error& error) {
        message = error.message();
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    return message;
}

// One field of every entry the run remembered, in order.
inline QStringList column(const moravel::SeenProgrammes& seen,
                          std::string_view moravel::SeenEntry::*field)
{
    QStringList values;
    for (qsizetype i = 0; i < seen.size(); ++i) {
        const std::string_view value = seen.at(i).*field;
        values << QString::fromUtf8(value.data(), qsizetype(value.size()));
    }
    return values;
}

// A listings document around the given channel and programme elements.
inline QByteArray listings(const QByteArray& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n" + body + "</tv>\n";
}

// Runs a conversion of `document` with the given lines; returns the output's bytes, or
// "!" and the failure's message. The host's log and the seen lists stay for inspection.
struct RunFixture
{
    QTemporaryDir dir;
    FakeHost host;
    moravel::SeenProgrammes seen;
    moravel::RunResult result;

    RunFixture()
    {
        host.input = dir.filePath(QStringLiteral("in.xml"));
        host.output = dir.filePath(QStringLiteral("out.xml"));
    }

    QByteArray run()
    {
        try {
            result = runWith(host, seen);
        } catch (const moravel::Error& error) {
            return "!" + error.message().toUtf8();
        }
        // A FIFO or a device named as the output is not read: that could wait for ever.
        return QFileInfo(host.output).isFile() ? readBytes(host.output) : QByteArray("<no file>");
    }

    QByteArray run(const QByteArray& document)
    {
        writeText(host.input, document);
        return run();
    }

    // The output read again as the input, with the same settings.
    QByteArray again()
    {
        writeText(host.input, readBytes(host.output));
        return run();
    }
};

// The reader's verdict on a file: its failure's message, or empty when it reads.
inline QString readFailure(const QString& path)
{
    try {
        moravel::xml::ListingsInput input(path);
        moravel::xml::readListings(
            input, [](const moravel::xml::Programme&) {}, [](std::uint64_t) {});
    } catch (const moravel::Error& error) {
        return error.message();
    }
    return {};
}

// The first programme's first title as an independent reader (pugixml) finds it.
struct TitleSeen
{
    QString text, lang;
};
inline TitleSeen firstTitle(const QString& path)
{
    pugi::xml_document document;
    if (!document.load_file(QFile::encodeName(path).constData()))
        return {QStringLiteral("<not loaded>"), {}};
    const pugi::xml_node title = document.child("tv").child("programme").child("title");
    return {QString::fromUtf8(title.text().get()),
            QString::fromUtf8(title.attribute("lang").value())};
}
