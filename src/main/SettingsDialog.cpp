// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingsDialog.h"

#include "Dialogs.h"
#include "common/Error.h"
#include "settings/Settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

using namespace moravel;

namespace {

// The settings the dialog holds, in the order it appends them.
const char* const Names[] = {"mark-form", "match-episode-numbers", "history", "history-days",
                             "markers",   "marker-mode",           "channels"};

bool isPath(const QString& name)
{
    // These three settings name files; for them an empty field means no line at all rather than an
    // empty value.
    return name == u"history" || name == u"markers" || name == u"channels";
}

// A line's name and value, or nothing for a blank or comment line.
std::optional<std::pair<QString, QString>> settingOf(const QString& line)
{
    // A line is split at the first '=': "history = a=b" gives name "history" and value "a=b". A
    // line with no '=' counts as no setting.
    const QString text = line.trimmed();
    if (text.isEmpty() || text.startsWith(u'#'))
        return std::nullopt;
    const qsizetype equals = text.indexOf(u'=');
    if (equals < 0)
        return std::nullopt;
    return std::pair(text.left(equals).trimmed(), text.mid(equals + 1).trimmed());
}

QWidget* withBrowse(QLineEdit* field, QPushButton* browse, QWidget* parent)
{
    // The field stretches and the button keeps its width; with no margins, the row lines up with
    // the form's other fields.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field, 1);
    layout->addWidget(browse);
    return row;
}

} // namespace

SettingsDialog::SettingsDialog(const QString& preferencesFile, Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), m_path(preferencesFile), m_dialogs(dialogs)
{
    setWindowTitle(QStringLiteral("Moravel – Settings"));
    auto* layout = new QVBoxLayout(this);
    m_note =
        new QLabel(QStringLiteral("Save writes %1; moravel-convert and tv_grab_moravel read it "
                                  "too. An option given to them wins.")
                       .arg(preferencesFile),
                   this);
    m_note->setWordWrap(true);
    layout->addWidget(m_note);

    // makeForm fills these, and the connections below need them.
    QPushButton *browseHistory, *browseMarkers, *browseChannels;
    layout->addLayout(makeForm(browseHistory, browseMarkers, browseChannels));

    m_badLabel = new QLabel(this);
    m_badLabel->setWordWrap(true);
    m_badLine = new QLineEdit(this);
    m_badLine->setAccessibleName(QStringLiteral("The line to mend"));
    m_remove = new QPushButton(QStringLiteral("Re&move the line"), this);
    layout->addWidget(m_badLabel);
    layout->addWidget(withBrowse(m_badLine, m_remove, this));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    m_save = buttons->button(QDialogButtonBox::Save);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(browseHistory, &QPushButton::clicked, this, [this] { browse(m_history); });
    connect(browseMarkers, &QPushButton::clicked, this, [this] { browse(m_markers); });
    connect(browseChannels, &QPushButton::clicked, this, [this] { browse(m_channels); });
    // textEdited fires for typing only, not for check()'s setText, so refilling the field does not
    // loop. Each keystroke writes the line into m_lines, marks the lines as edited for
    // bytesToSave, and checks again.
    connect(m_badLine, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_bad >= 0) {
            m_lines.set(m_bad, text);
            m_linesEdited = true;
        }
        check();
    });
    // After the removal, check() finds the next bad line, if there is one, or enables the form
    // again.
    connect(m_remove, &QPushButton::clicked, this, [this] {
        if (m_bad >= 0) {
            m_lines.remove(m_bad);
            m_linesEdited = true;
        }
        check();
    });

    QFile file(preferencesFile);
    // A file that cannot be opened reads as empty: no lines, and every field shows its default.
    if (file.open(QIODevice::ReadOnly))
        m_readBytes = file.readAll();
    m_lines = ConfLines::of(m_readBytes);
    check();
}

// The settings' fields, each with its label; the Browse… buttons of the paths.
QFormLayout* SettingsDialog::makeForm(QPushButton*& browseHistory, QPushButton*& browseMarkers,
                                      QPushButton*& browseChannels)
{
    auto* form = new QFormLayout;
    m_markForm = new QComboBox(this);
    // The item data, not the label, is what is compared with the file and written to it.
    m_markForm->addItem(QStringLiteral("start: the first showing's start"), "start");
    m_markForm->addItem(QStringLiteral("bare: <previously-shown/>"), "bare");
    m_markForm->setAccessibleName(QStringLiteral("Mark form"));
    form->addRow(QStringLiteral("&Mark form:"), m_markForm);
    auto* recorders = new QLabel(
        QStringLiteral("MythTV: bare. mythfilldatabase takes a mark's start for the original air "
                       "date and records a showing first aired 14 days or less before again; "
                       "every start Moravel names lies in the same listings.\n"
                       "Tvheadend, Jellyfin: either. Kodi: as its backend. Plex: decides by "
                       "episode numbers itself."),
        this);
    recorders->setWordWrap(true);
    form->addRow(QString(), recorders);
    m_match = new QCheckBox(QStringLiteral("Match by &episode number too"), this);
    form->addRow(QString(), m_match);
    m_history = new QLineEdit(this);
    m_history->setPlaceholderText(QStringLiteral("none: repeats within one run's listings only"));
    m_history->setAccessibleName(QStringLiteral("History file"));
    browseHistory = new QPushButton(QStringLiteral("&Browse…"), this);
    form->addRow(QStringLiteral("&History file:"), withBrowse(m_history, browseHistory, this));
    m_days = new QSpinBox(this);
    m_days->setRange(1, 36500);
    m_days->setSuffix(QStringLiteral(" days"));
    m_days->setAccessibleName(QStringLiteral("History days"));
    form->addRow(QStringLiteral("&Keep first showings:"), m_days);
    m_markers = new QLineEdit(this);
    m_markers->setPlaceholderText(QStringLiteral("the settings folder's Markers.txt"));
    m_markers->setAccessibleName(QStringLiteral("Markers file"));
    browseMarkers = new QPushButton(QStringLiteral("B&rowse…"), this);
    form->addRow(QStringLiteral("Title m&arkers:"), withBrowse(m_markers, browseMarkers, this));
    m_markerMode = new QComboBox(this);
    m_markerMode->addItem(QStringLiteral("compare titles without them"), "compare");
    m_markerMode->addItem(QStringLiteral("strip them off the output too"), "strip");
    m_markerMode->addItem(QStringLiteral("off"), "off");
    m_markerMode->setAccessibleName(QStringLiteral("Marker mode"));
    form->addRow(QStringLiteral("Markers m&ode:"), m_markerMode);
    m_channels = new QLineEdit(this);
    m_channels->setPlaceholderText(QStringLiteral("the settings folder's Channels.txt"));
    m_channels->setAccessibleName(QStringLiteral("Channels file"));
    browseChannels = new QPushButton(QStringLiteral("Bro&wse…"), this);
    form->addRow(QStringLiteral("C&hannels file:"), withBrowse(m_channels, browseChannels, this));
    return form;
}

ConfLines ConfLines::of(const QByteArray& bytes)
{
    ConfLines file;
    // Lines are cut at '\n' and keep any '\r'. "a\nb\n" splits into a, b and an empty last piece,
    // which is dropped; "a\nb" keeps both pieces with no line end after b. Empty bytes count as
    // ending in a line end, so they give no lines.
    file.endsWithLineEnd = bytes.isEmpty() || bytes.endsWith('\n');
    // One CRLF anywhere makes every line written later end in CR too.
    file.crlf = bytes.contains("\r\n");
    file.lines = bytes.split('\n');
    if (file.endsWithLineEnd)
        file.lines.removeLast();
    // readCount marks how many lines the file had; set() may append lines beyond it.
    file.readCount = file.lines.size();
    return file;
}

QByteArray ConfLines::bytes() const
{
    QByteArray bytes;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        bytes += lines[i];
        // A line end follows every line but the last. The last gets one too when the file ended in
        // one or lines were appended: "a" with "b" appended gives "a\nb\n".
        if (i + 1 < lines.size() || endsWithLineEnd || lines.size() > readCount)
            bytes += '\n';
    }
    return bytes;
}

QStringList ConfLines::texts() const
{
    // As the reader decides: for the whole file, not line by line.
    const bool utf8 = settings::isUtf8(bytes());
    QStringList texts;
    for (QByteArray line : lines) {
        // The CR of a CRLF file is no part of the text.
        if (line.endsWith('\r'))
            line.chop(1);
        texts << (utf8 ? QString::fromUtf8(line) : settings::windows1252Text(line));
    }
    return texts;
}

void ConfLines::set(qsizetype line, const QString& text)
{
    // The encoding is judged on the other lines only, so the replaced line's old bytes do not
    // decide it.
    QList<QByteArray> others = lines;
    if (line < others.size())
        others.removeAt(line);
    std::optional<QByteArray> bytes;
    if (!settings::isUtf8(others.join('\n'))) {
        // When the other lines are not UTF-8, the new text goes in the code page if it can.
        bytes = settings::windows1252Bytes(text);
        // The code page cannot hold it: the file becomes UTF-8, every line's text kept.
        if (!bytes) {
            // Every line is recoded, including the one being replaced, though that one is
            // overwritten just below.
            for (QByteArray& other : lines)
                other = settings::windows1252Text(other).toUtf8();
        }
    }
    const QByteArray written = bytes.value_or(text.toUtf8()) + (crlf ? "\r" : "");
    // An index at or past the end appends a line.
    if (line < lines.size())
        lines[line] = written;
    else
        lines << written;
}

void ConfLines::remove(qsizetype line)
{
    lines.removeAt(line);
    // Take three read lines with no final line end, then remove one and append one. readCount 2
    // against 3 lines makes bytes() end the appended line with '\n'.
    if (line < readCount)
        --readCount;
}

std::map<QString, QString> SettingsDialog::valuesIn(const ConfLines& lines)
{
    std::map<QString, QString> values;
    // A later line of a name overwrites an earlier one, so the last line decides.
    for (const QString& line : lines.texts()) {
        if (const auto setting = settingOf(line))
            values[setting->first] = setting->second;
    }
    return values;
}

std::map<QString, QString> SettingsDialog::shown() const
{
    // The keys are exactly those of Names; bytesToSave looks each one up with at().
    return {{QStringLiteral("mark-form"), m_markForm->currentData().toString()},
            {QStringLiteral("match-episode-numbers"),
             m_match->isChecked() ? QStringLiteral("yes") : QStringLiteral("no")},
            {QStringLiteral("history"), m_history->text().trimmed()},
            {QStringLiteral("history-days"), QString::number(m_days->value())},
            {QStringLiteral("markers"), m_markers->text().trimmed()},
            {QStringLiteral("marker-mode"), m_markerMode->currentData().toString()},
            {QStringLiteral("channels"), m_channels->text().trimmed()}};
}

QString SettingsDialog::problem() const
{
    return m_problem;
}

// Finds the first line Moravel.conf cannot hold; while there is one, only it can be changed.
void SettingsDialog::check()
{
    m_bad = -1;
    m_problem.clear();
    const QStringList texts = m_lines.texts();
    // Each line is parsed on its own, so the first line that fails alone is the one shown. The
    // message comes from parsing the whole file.
    for (int i = 0; i < texts.size() && m_bad < 0; ++i) {
        try {
            settings::parsePreferences(texts[i].toUtf8(), m_path);
        } catch (const Error&) {
            m_bad = i;
        }
    }
    if (m_bad >= 0) {
        try {
            settings::parsePreferences(m_lines.bytes(), m_path);
        } catch (const Error& error) {
            m_problem = error.message();
        }
    }
    const bool bad = m_bad >= 0;
    m_badLabel->setVisible(bad);
    m_badLine->setVisible(bad);
    m_remove->setVisible(bad);
    if (bad) {
        m_badLabel->setText(m_problem + QStringLiteral(". Mend the line or remove it; nothing is "
                                                       "written until then."));
        // The field is not refilled while the user types in it, because replacing the text would
        // move the caret; the stored line keeps what was typed, untrimmed.
        if (!m_badLine->hasFocus())
            m_badLine->setText(texts[m_bad].trimmed());
    }
    for (QWidget* field : std::initializer_list<QWidget*>{m_markForm, m_match, m_history, m_days,
                                                          m_markers, m_markerMode, m_channels})
        field->setEnabled(!bad);
    m_save->setEnabled(!bad);
    if (bad)
        return;
    // Once the file is valid, m_read is rebuilt from the lines, and each of the seven names gets a
    // default when no line names it. For example, a missing history-days gives
    // settings::DefaultHistoryDays. bytesToSave compares the fields with these values.
    m_read = valuesIn(m_lines);
    auto value = [this](const char* name, const QString& otherwise) {
        const auto found = m_read.find(QString::fromLatin1(name));
        return found == m_read.end() ? otherwise : found->second;
    };
    m_read[QStringLiteral("mark-form")] = value("mark-form", QStringLiteral("start"));
    m_read[QStringLiteral("match-episode-numbers")] =
        value("match-episode-numbers", QStringLiteral("no"));
    m_read[QStringLiteral("history")] = value("history", {});
    m_read[QStringLiteral("history-days")] =
        value("history-days", QString::number(settings::DefaultHistoryDays));
    m_read[QStringLiteral("markers")] = value("markers", {});
    m_read[QStringLiteral("marker-mode")] = value("marker-mode", QStringLiteral("compare"));
    m_read[QStringLiteral("channels")] = value("channels", {});
    // findData gives -1 for a value no item has, which leaves the box with no item chosen.
    m_markForm->setCurrentIndex(m_markForm->findData(m_read["mark-form"]));
    m_match->setChecked(m_read["match-episode-numbers"] == u"yes");
    m_history->setText(m_read["history"]);
    // toInt gives 0 for a text that is no number, and setValue clamps it to 1.
    m_days->setValue(m_read["history-days"].toInt());
    m_markers->setText(m_read["markers"]);
    m_markerMode->setCurrentIndex(m_markerMode->findData(m_read["marker-mode"]));
    m_channels->setText(m_read["channels"]);
}

QByteArray SettingsDialog::bytesToSave(QString& why) const
{
    if (m_bad >= 0) {
        why = m_problem;
        return {};
    }
    // The file as it is now: an editor or a script may have written it since it was read, and
    // only the settings changed here are to change.
    ConfLines lines = m_lines;
    // A file that cannot be opened now reads as empty, which differs from non-empty bytes read
    // before.
    QFile file(m_path);
    const QByteArray now = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (now != m_readBytes) {
        const QString changed =
            QStringLiteral("The file \"%1\" changed while this dialog was open").arg(m_path);
        // Mended or removed lines are indexed against the old text, so they cannot be carried over
        // to the new one.
        if (m_linesEdited) {
            why = changed + QStringLiteral(", and the line mended here may be gone from it: "
                                           "nothing was written. Open the dialog again.");
            return {};
        }
        try {
            settings::parsePreferences(now, m_path);
        } catch (const Error& error) {
            why = changed + QStringLiteral(": ") + error.message() +
                  QStringLiteral(". Nothing was written.");
            return {};
        }
        // The new text, once it parses, becomes the base for the changes. m_read stays as first
        // read, so the same settings count as changed.
        lines = ConfLines::of(now);
    }
    const std::map<QString, QString> wanted = shown();
    std::vector<QString> changed;
    for (const char* name : Names) {
        const QString key = QString::fromLatin1(name);
        const QString value = wanted.at(key);
        // Settings left as read are not written, so their lines stay.
        if (value == m_read.at(key))
            continue;
        changed.push_back(key);
        // The texts are recomputed for each setting, since the previous one may have added or
        // removed lines.
        const QStringList texts = lines.texts();
        // The line that decides: the last of the name.
        qsizetype last = -1;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            if (const auto setting = settingOf(texts[i]); setting && setting->first == key)
                last = i;
        }
        if (isPath(key) && value.isEmpty()) {
            // None: no line names one.
            for (qsizetype i = texts.size() - 1; i >= 0; --i) {
                if (const auto setting = settingOf(texts[i]); setting && setting->first == key)
                    lines.remove(i);
            }
        } else {
            // Earlier lines of the name stay. With "history-days=30" then "history-days=60", shown
            // as 60 and changed to 90, the second line becomes "history-days=90". When no line
            // names the setting, it is appended at the end.
            lines.set(last >= 0 ? last : lines.lines.size(), key + u'=' + value);
        }
    }
    const QByteArray bytes = lines.bytes();
    // What moravel-convert would read of it: valid, and the values shown.
    try {
        // The result must parse as a whole before anything is written.
        settings::parsePreferences(bytes, m_path);
    } catch (const Error& error) {
        why = error.message();
        return {};
    }
    // Read back, each changed name must give the value shown; a removed path reads as empty, which
    // is what was wanted.
    const std::map<QString, QString> back = valuesIn(lines);
    for (const QString& key : changed) {
        const auto found = back.find(key);
        const QString read = found == back.end() ? QString() : found->second;
        if (read != wanted.at(key)) {
            why = QStringLiteral("The file \"%1\" would give %2 as \"%3\", not as \"%4\": "
                                 "nothing was written.")
                      .arg(m_path, key, read, wanted.at(key));
            return {};
        }
    }
    return bytes;
}

bool SettingsDialog::save(QString& why)
{
    // Failure is told by why, not by the bytes: a file with every line removed is empty yet valid.
    why.clear();
    const QByteArray bytes = bytesToSave(why);
    if (!why.isEmpty())
        return false;
    try {
        // Errors of the write come as Error and are reported through why rather than passed on.
        settings::writeFileSafely(m_path, bytes);
    } catch (const Error& error) {
        why = error.message();
        return false;
    }
    return true;
}

void SettingsDialog::accept()
{
    QString why;
    if (!save(why)) {
        // The dialog stays open with what was typed, so the user can change it and save again.
        m_dialogs.showMessage(this, windowTitle(), why);
        return;
    }
    QDialog::accept();
}

void SettingsDialog::browse(QLineEdit* field)
{
    // An empty field starts the file dialog in the folder of the preferences file.
    const QString start =
        field->text().isEmpty() ? QFileInfo(m_path).absolutePath() : field->text();
    if (const std::optional<QString> chosen = m_dialogs.chooseFile(this, start))
        field->setText(*chosen);
}
