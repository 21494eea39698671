// SPDX-License-Identifier: GPL-3.0-or-later
// One run through the window, as the Start button does it, with the settings in the folder
// given: the cost of the window's event handling shows against moravel-convert's. With
// --changes the Changes window is open through the run and shows its rows after it. With
// --channels LISTINGS the Channels dialog reads that file's channels, as its button does.
#include "ChannelsDialog.h"
#include "Dialogs.h"
#include "TfrmMain.h"

#include <QApplication>
#include <QStringList>
#include <QTableWidget>
#include <cstdio>

namespace {

class PrintingDialogs : public Dialogs
{
public:
    void showMessage(QWidget*, const QString&, const QString& text) override { print(text); }
    void showError(QWidget*, const QString&, const QString& text) override { print(text); }
    void showCountdown(QWidget*, const QString&, const QString& text, int) override { print(text); }
    bool ask(QWidget*, const QString&, const QString&) override { return false; }
    std::optional<QString> chooseFile(QWidget*, const QString&) override { return std::nullopt; }
    bool failed = false;

private:
    void print(const QString& text)
    {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        failed = true;
    }
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const bool changes = arguments.size() == 3 && arguments.at(2) == QLatin1String("--changes");
    const bool channels = arguments.size() == 4 && arguments.at(2) == QLatin1String("--channels");
    if (arguments.size() != 2 && !changes && !channels) {
        std::fprintf(stderr, "usage: moravel-window-bench SETTINGS_FOLDER [--changes | "
                             "--channels LISTINGS]\n");
        return 64;
    }
    if (channels) {
        const ChannelsDialog dialog(arguments.at(3), arguments.at(1) + "/Channels.txt");
        if (!dialog.problem().isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(dialog.problem()));
            return 2;
        }
        std::printf("%d channels in the Channels dialog\n", dialog.table()->rowCount());
        return 0;
    }
    PrintingDialogs dialogs;
    StartOptions options;
    options.settingsFolder = app.arguments().at(1);
    options.dialogs = &dialogs;
    TfrmMain window(options);
    window.show();
    if (changes)
        window.btnChangesClick();
    window.btnConvertClick();
    if (dialogs.failed || !window.lastResult())
        return 2;
    const moravel::RunResult& result = *window.lastResult();
    std::printf("%d programmes, %d reruns marked, %d titles rewritten", result.programmes,
                result.reruns, result.titlesRewritten);
    if (changes)
        std::printf(", %zu favourite showings in the Changes window",
                    window.changes().showings.size());
    std::printf("\n");
    return 0;
}
