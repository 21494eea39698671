// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

namespace moravel {
class ChannelRules;
}
class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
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

    // Shows only the rows whose id or display name holds `text` (any case), and with
    // `keptOnly` only the kept ones.
    void filter(const QString& text, bool keptOnly);
    // Takes a playlist's entries into the table: each kept, with its shift, the recorder id
    // left as it is; a channel the table lacks gets a row. False, with the reason, when the
    // file is no playlist it can read.
    bool importPlaylist(const QString& path, QString& why);

    // Keeps the size the user gave it for the next time.
    void done(int result) override;

private:
    void accept() override;
    QDialogButtonBox* makeWidgets(QWidget* parent);
    moravel::ChannelRules readChannelsFile(bool& playlist, bool& unreadable);
    // A row; `programmes` < 0 for a channel the listings lack.
    void addRow(const QString& id, const QString& name, int programmes, bool kept,
                const QString& recorderId, const QString& shift);
    void applyFilter();

    QString m_channelsFile;
    QStringList m_lines;        // the file's lines as read
    QString m_lineEnd = "\r\n"; // the file's own; a new file is written as settings files are
    QTableWidget* m_table;
    QLabel* m_note;
    QLineEdit* m_filter;
    QCheckBox* m_keptOnly;
    QPushButton* m_import;
    QString m_problem;
    QString m_saveRefused; // why the file cannot be written back, or empty
    bool m_cancelled = false;
    bool m_configuration = false; // the file is a grabber's configuration
};
