// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QLabel;
class QTableWidget;

// The channels of the listings and what Channels.txt does to each: kept or not, the id the
// recorder knows, the shift of its times. Saving writes Channels.txt back, its other lines
// (comments, patterns, channels not in these listings) where they were.
class ChannelsDialog : public QDialog
{
    Q_OBJECT

public:
    enum Column
    {
        Keep,
        Id,
        DisplayName,
        Programmes,
        RecorderId,
        ShiftColumn
    };

    // Reads the channels of `input` (when it is there) and the lines of `channelsFile`. A
    // read that takes long shows its progress, and can be cancelled.
    ChannelsDialog(const QString& input, const QString& channelsFile, QWidget* parent = nullptr);

    // The read of the input was cancelled: the dialog has nothing to show.
    bool cancelled() const { return m_cancelled; }

    QTableWidget* table() const { return m_table; }
    // What reading the input or the channels file said; empty when both read.
    const QString& problem() const { return m_problem; }
    // Writes Channels.txt as the table has it; false, with the reason in `why`, when the table
    // holds what no channels file can (a shift that is none, two channels given one id ...).
    bool save(QString& why);
    // The channels file's text save() would write.
    QString textToSave(QString& why) const;

private:
    void accept() override;

    QString m_channelsFile;
    QStringList m_lines; // the file's lines as read
    QTableWidget* m_table;
    QLabel* m_note;
    QString m_problem;
    bool m_cancelled = false;
};
