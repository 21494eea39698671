// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "conversion/RunRequest.h"

#include <QByteArray>
#include <QStringList>

namespace moravel {

// The report of a run (moravel-convert's --report, the window's Save…): one tab-separated line
// per change, those of the channels first, then the marks, then the titles.
class Report
{
public:
    void rerunMarked(const ProgrammeId& programme, const QString& title, const QString& firstStart,
                     RepeatReason reason, const QString& firstChannel);
    void rerunNotMarked(const ProgrammeId& programme, const QString& title, const QString& why);
    void titleRewritten(const ProgrammeId& programme, const QString& oldTitle,
                        const QString& newTitle, const QString& by);
    void titleLeftAsItIs(const ProgrammeId& programme, const QString& title);
    void channelChanged(const ChannelChange& change);
    void timeUnclear(const ProgrammeId& programme, const QString& why);

    QStringList lines() const { return m_channels + m_reruns + m_titles; }
    // As a report file holds them: UTF-8, a line break after each line.
    QByteArray bytes() const;
    void clear();

    // One line of tab-separated fields, with the tabs and line breaks inside a field blanks.
    static void add(QStringList& lines, QStringList fields);

private:
    QStringList m_channels, m_reruns, m_titles;
};

// How a report names a reason: "text", "episode-num", "marker".
QString reasonName(RepeatReason reason);

} // namespace moravel
