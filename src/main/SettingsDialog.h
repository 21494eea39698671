// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QStringList>
#include <map>

class Dialogs;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The settings of Moravel.conf that decide the marks for a recorder, the history, the markers
// and the channels. Saving rewrites only the lines of the settings changed, in place; comments
// and every other line stay byte for byte, a setting the file lacks is appended.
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
    void accept() override;
    void check();
    void browse(QLineEdit* field);
    // The settings' values as the file's lines give them (the last line of a name wins).
    std::map<QString, QString> valuesInFile() const;

    QString m_path;
    Dialogs& m_dialogs;
    QStringList m_lines; // without their line ends
    QString m_lineEnd;   // the file's: "\r\n" or "\n"
    bool m_endsWithLineEnd = true;
    int m_bad = -1; // the index of the line that is no setting, or -1
    QString m_problem;
    std::map<QString, QString> m_read; // the values the fields were filled from

    QComboBox *m_markForm, *m_markerMode;
    QCheckBox* m_match;
    QLineEdit *m_history, *m_markers, *m_channels, *m_badLine;
    QSpinBox* m_days;
    QLabel *m_badLabel, *m_note;
    QPushButton *m_remove, *m_save;
};
