#include "TfrmMain.h"
#include "common/OutOfMemory.h"

#include <QApplication>
#include <QIcon>
#include <csignal>

int main(int argc, char* argv[])
{
    // Past a file-size limit a write should fail and be reported, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    moravel::endCleanlyWhenOutOfMemory();
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("moravel"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Moravel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("moravel"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/moravel.svg")));

    // Qt has taken its own options (-platform, -style ...) out of the arguments by now.
    StartOptions options;
    options.batchRequested = batchRequested(QCoreApplication::arguments());
    TfrmMain window(options);
    window.show();
    // A batch run ends the loop without closing the window, so nothing is written then.
    return app.exec();
}
