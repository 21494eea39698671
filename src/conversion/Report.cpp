// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversion/Report.h"

#include <QRegularExpression>

namespace moravel {

// The names used in the reason field of rerun lines.
QString reasonName(RepeatReason reason)
{
    switch (reason) {
    case RepeatReason::Text:
        return QStringLiteral("text");
    case RepeatReason::EpisodeNumber:
        return QStringLiteral("episode-num");
    case RepeatReason::Marker:
        return QStringLiteral("marker");
    }
    // Reached only by a value outside the enumerators above.
    return {};
}

// Fields are taken by value so they can be edited in place.
void Report::add(QStringList& lines, QStringList fields)
{
    // A tab or line break inside a field would split the line.
    static const QRegularExpression breaks(QStringLiteral("[\t\r\n]"));
    // Each such character becomes one blank, so "\r\n" becomes two blanks.
    for (QString& field : fields)
        field.replace(breaks, QStringLiteral(" "));
    lines << fields.join(u'\t');
}

// Fields: rerun, channel, start, title, first start, reason, first channel.
void Report::rerunMarked(const ProgrammeId& programme, const QString& title,
                         const QString& firstStart, RepeatReason reason,
                         const QString& firstChannel)
{
    // The first showing's channel last, so that the fields before it stay where they were.
    add(m_reruns, {QStringLiteral("rerun"), programme.channel, programme.start, title, firstStart,
                   reasonName(reason), firstChannel});
}

void Report::rerunNotMarked(const ProgrammeId& programme, const QString& title, const QString& why)
{
    // Fields: not-marked, channel, start, title, why.
    add(m_reruns, {QStringLiteral("not-marked"), programme.channel, programme.start, title, why});
}

void Report::titleRewritten(const ProgrammeId& programme, const QString& oldTitle,
                            const QString& newTitle, const QString& by)
{
    // The rule field is added only when given, so title lines have five or six fields.
    QStringList fields{QStringLiteral("title"), programme.channel, programme.start, oldTitle,
                       newTitle};
    if (!by.isEmpty())
        fields << by;
    add(m_titles, fields);
}

void Report::titleLeftAsItIs(const ProgrammeId& programme, const QString& title)
{
    add(m_titles, {QStringLiteral("title-kept"), programme.channel, programme.start, title,
                   QStringLiteral("title holds markup, rule not applied")});
}

void Report::channelChanged(const ChannelChange& change)
{
    const QString programmes = QString::number(change.programmes);
    // Dropped lines have four fields. Renamed lines add the new id after the channel. Shifted and
    // shifted-before lines share one layout, with the shift before the place.
    switch (change.kind) {
    case ChannelChange::Kind::Dropped:
        add(m_channels, {QStringLiteral("dropped"), change.channel, programmes, change.place});
        break;
    case ChannelChange::Kind::Renamed:
        add(m_channels,
            {QStringLiteral("renamed"), change.channel, change.newId, programmes, change.place});
        break;
    case ChannelChange::Kind::Shifted:
    case ChannelChange::Kind::ShiftDoneBefore:
        add(m_channels,
            {change.kind == ChannelChange::Kind::Shifted ? QStringLiteral("shifted")
                                                         : QStringLiteral("shifted-before"),
             change.channel, programmes, change.shift, change.place});
        break;
    case ChannelChange::Kind::Kept:
        break; // what stays as it was is no change
    }
}

void Report::timeUnclear(const ProgrammeId& programme, const QString& why)
{
    // Time lines go in the channel section, so they come before the marks.
    add(m_channels, {QStringLiteral("time"), programme.channel, programme.start, why});
}

QByteArray Report::bytes() const
{
    const QStringList all = lines();
    // An empty report gives no bytes rather than a lone line break. Lines "a" and "b" give
    // "a\nb\n".
    return all.isEmpty() ? QByteArray() : (all.join(u'\n') + u'\n').toUtf8();
}

void Report::clear()
{
    // Empties all three sections, so the next run's report starts fresh.
    m_channels.clear();
    m_reruns.clear();
    m_titles.clear();
}

} // namespace moravel
