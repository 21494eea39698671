#pragma once

#include "conversion/Conversion.h"
#include "conversion/RunHost.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A host that answers from plain fields and writes down everything the run does.
class FakeHost : public moravel::RunHost
{
public:
    QString input, output, command;
    QStringList favourites, rules;
    bool batch = false;
    QStringList log; // "message: ...", "bar1 12", "show2", "hide1", "start off", "events", "quit"
    QList<int> positions[2];
    bool utf8 = false;

    QString inputFile() override { return input; }
    QString outputFile() override { return output; }
    QString runCommand() override { return command; }
    QStringList favouritesLines() override { return favourites; }
    QString rulesText() override { return rules.join(QLatin1Char('\n')); }
    QStringList ruleLines() override { return rules; }
    bool batchMode() override { return batch; }
    void showMessage(const QString& text) override { log << QStringLiteral("message: ") + text; }
    void setProgress(moravel::ProgressBar bar, int position) override
    {
        positions[int(bar)].append(position);
    }
    void setProgressVisible(moravel::ProgressBar bar, bool visible) override
    {
        log << QStringLiteral("%1%2").arg(visible ? "show" : "hide").arg(int(bar) + 1);
    }
    void setStartEnabled(bool enabled) override { log << (enabled ? "start on" : "start off"); }
    void processEvents() override { log << "events"; }
    void quit() override { log << "quit"; }
    bool saveAsUtf8() override { return utf8; }

    QStringList messages() const { return log.filter(QStringLiteral("message: ")); }
};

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

// A listings document around the given channel and programme elements.
inline QByteArray listings(const QByteArray& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n" + body + "</tv>\n";
}
