// SPDX-License-Identifier: GPL-3.0-or-later
#include "TfrmMain.h"
#include "common/OutOfMemory.h"
#include "common/Stop.h"
#include "common/Version.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Answers --help and --version, which need no window; nothing for any other start.
std::optional<int> answerWithoutWindow(int argc, char* argv[])
{
    if (argc != 2)
        return std::nullopt;
    if (std::strcmp(argv[1], "--version") == 0) {
        std::puts("moravel " MORAVEL_VERSION);
        return 0;
    }
    if (std::strcmp(argv[1], "--help") == 0) {
        std::puts(
            "Usage: moravel [-batch]\n"
            "Marks repeat showings of favourite programmes and rewrites titles in an XMLTV\n"
            "listings file, in a window.\n"
            "\n"
            "  -batch     convert five seconds after start-up, then end\n"
            "  --help     this text\n"
            "  --version  the version\n"
            "\n"
            "The settings are in $XDG_CONFIG_HOME/moravel (~/.config/moravel), or beside the\n"
            "program when that folder holds a Config.txt. Without a display, moravel-convert\n"
            "does the same conversion; see man moravel-convert.");
        return 0;
    }
    return std::nullopt;
}

bool hasDisplay()
{
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(variable);
        if (value && *value)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    if (const auto answered = answerWithoutWindow(argc, argv))
        return *answered;
    if (!hasDisplay()) {
        std::fputs("moravel: the window needs a graphical display, and there is none; "
                   "moravel-convert converts without one.\n",
                   stderr);
        return 1;
    }
    // Past a file-size limit a write should fail and be reported, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    moravel::endCleanlyWhenOutOfMemory();
    // SIGTERM, SIGINT and SIGHUP close the window as its close box does.
    moravel::requestStopOnSignals();
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("moravel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MORAVEL_VERSION));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Moravel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("moravel"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/moravel.svg")));

    // Qt has taken its own options (-platform, -style ...) out of the arguments by now.
    StartOptions options;
    options.batchRequested = batchRequested(QCoreApplication::arguments());
    TfrmMain window(options);
    window.show();
    QTimer signalWatch;
    QObject::connect(&signalWatch, &QTimer::timeout, &window, [&] {
        if (moravel::stopRequest() <= 0)
            return;
        signalWatch.stop(); // once: a close refused for a settings file is not tried again
        window.close();
    });
    signalWatch.start(200);
    // A batch run ends the loop without closing the window, so nothing is written then.
    const int status = app.exec();
    // Ended by a signal, as moravel-convert says it: 128 and the signal.
    return moravel::stopRequest() > 0 ? 128 + moravel::stopRequest() : status;
}
