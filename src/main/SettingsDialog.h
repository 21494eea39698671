// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <map>

class Dialogs;
class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// Moravel.conf's lines as their bytes, so that those not changed are written back as they were
// whatever their encoding. A line changed is written in the file's encoding: UTF-8, or
// Windows-1252 where the file is no UTF-8 (the settings' reader then reads it all so) and that
// code page holds the line's characters; else the whole file becomes UTF-8.
struct ConfLines
{
    QList<QByteArray> lines; // without their "\n"; a CR LF file's keep their "\r"
    bool crlf = false;
    bool endsWithLineEnd = true;
    qsizetype readCount = 0; // how many there were: lines after them are appended ones

    static ConfLines of(const QByteArray& bytes);
    QByteArray bytes() const;
    // The lines' texts as the settings' reader reads them, without their "\r".
    QStringList texts() const;
    // Sets a line's text (`line` == lines.size() appends one).
    void set(qsizetype line, const QString& text);
    void remove(qsizetype line);
};

// The settings of Moravel.conf that decide the marks for a recorder, the history, the markers
// and the channels. Saving rewrites only the lines of the settings changed, in place, in the
// file as it is then (an editor may have changed it meanwhile); comments and every other line
// stay byte for byte, a setting the file lacks is appended.
class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    SettingsDialog(const QString& preferencesFile, Dialogs& dialogs, QWidget* parent = nullptr);

    QComboBox* markForm() const { return m_markForm; }
    QCheckBox* matchEpisodeNumbers() const { return m_match; }
    QLineEdit* history() const { return m_history; }
    QSpinBox* historyDays() const { return m_days; }
    QLineEdit* markers() const { return m_markers; }
    QComboBox* markerMode() const { return m_markerMode; }
    QLineEdit* channels() const { return m_channels; }
    // The line Moravel.conf cannot hold, to mend or remove here; hidden when there is none.
    QLineEdit* badLine() const { return m_badLine; }
    QPushButton* removeBadLine() const { return m_remove; }
    QPushButton* saveButton() const { return m_save; }
    // What the file's problem is, or empty.
    QString problem() const;

    // The file's bytes as save() would write them; empty with `why` when it cannot be saved.
    QByteArray bytesToSave(QString& why) const;
    bool save(QString& why);

private:
    QFormLayout* makeForm(QPushButton*& browseHistory, QPushButton*& browseMarkers,
                          QPushButton*& browseChannels);
    void accept() override;
    void check();
    void browse(QLineEdit* field);
    // The settings' values as the lines give them (the last line of a name wins).
    static std::map<QString, QString> valuesIn(const ConfLines& lines);
    // The settings as the fields show them.
    std::map<QString, QString> shown() const;

    QString m_path;
    Dialogs& m_dialogs;
    QByteArray m_readBytes; // the file as it was read, to see whether it changed since
    ConfLines m_lines;
    bool m_linesEdited = false; // the line that was no setting mended or removed here
    int m_bad = -1;             // the index of the line that is no setting, or -1
    QString m_problem;
    std::map<QString, QString> m_read; // the values the fields were filled from

    QComboBox *m_markForm, *m_markerMode;
    QCheckBox* m_match;
    QLineEdit *m_history, *m_markers, *m_channels, *m_badLine;
    QSpinBox* m_days;
    QLabel *m_badLabel, *m_note;
    QPushButton *m_remove, *m_save;
};
