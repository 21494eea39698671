// SPDX-License-Identifier: GPL-3.0-or-later
#include "ChannelsDialog.h"

#include "common/Error.h"
#include "common/Stop.h"
#include "conversion/ChannelRules.h"
#include "settings/Settings.h"
#include "xml/ListingsInput.h"
#include "xml/ListingsReader.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>
#include <map>
#include <set>

using namespace moravel;

namespace {

QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// What one row asks for.
struct Wish
{
    QString id;
    bool kept = true;
    QString newId, shift; // the shift as a line writes it ("+60"), empty for none
    bool operator==(const Wish&) const = default;
};

// What the rules do to `id`, as a row would ask for it.
Wish wishOf(const ChannelRules& rules, const QString& id)
{
    const ChannelRules::Decision decision = rules.decide(id.toStdString());
    Wish wish{id, decision.kept, {}, {}};
    if (decision.renamed)
        wish.newId = qs(decision.line->newId);
    if (decision.shifted())
        wish.shift = qs(decision.line->shift.text);
    return wish;
}

// The line of a Channels.txt, or of a grabber's configuration, which keeps and drops only.
QString lineOf(const Wish& wish, bool configuration)
{
    if (configuration)
        return (wish.kept ? QStringLiteral("channel=") : QStringLiteral("channel!")) + wish.id;
    if (!wish.kept)
        return u'!' + wish.id;
    QString line = wish.id;
    if (!wish.newId.isEmpty() || !wish.shift.isEmpty())
        line += u'#' + wish.newId;
    if (!wish.shift.isEmpty())
        line += u'#' + wish.shift;
    return line;
}

bool hasKeepLines(const ChannelRules& rules)
{
    return std::any_of(rules.lines().begin(), rules.lines().end(),
                       [](const ChannelLine& line) { return !line.drop; });
}

QTableWidgetItem* readOnly(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// The Keep column sorts by its tick, the kept ones first.
class KeepItem : public QTableWidgetItem
{
public:
    KeepItem() { setFlags((flags() & ~Qt::ItemIsEditable) | Qt::ItemIsUserCheckable); }
    bool operator<(const QTableWidgetItem& other) const override
    {
        return checkState() > other.checkState();
    }
};

// Ids sort without regard to case ("arte.de" beside "ARD.de"), as people read them.
class IdItem : public QTableWidgetItem
{
public:
    explicit IdItem(const QString& id) : QTableWidgetItem(id)
    {
        setFlags(flags() & ~Qt::ItemIsEditable);
    }
    bool operator<(const QTableWidgetItem& other) const override
    {
        const int order = text().compare(other.text(), Qt::CaseInsensitive);
        return order != 0 ? order < 0 : text() < other.text();
    }
};

// The size the user gave the dialog, for the next time it opens.
QByteArray& keptGeometry()
{
    static QByteArray geometry;
    return geometry;
}

// The channels of the listings in the order they first appear, with their display names (empty
// for one only programmes name), and each channel's programmes; nothing when the user cancelled
// the read. `problem` hears why the listings could not be read.
struct ListingsChannels
{
    std::vector<std::pair<QString, QString>> channels; // id, display name
    std::map<QString, int> programmes;
    std::set<QString> known;
};

std::optional<ListingsChannels> channelsOfListings(const QString& input, QWidget* parent,
                                                   QString& problem)
{
    ListingsChannels listed;
    auto& [channels, programmes, known] = listed;
    if (!input.isEmpty() && QFileInfo(input).isFile()) {
        // A large file takes seconds: after half a second the read shows how far it is, and
        // it can be cancelled.
        QProgressDialog progress(
            QStringLiteral("Reading the channels of %1\u2026").arg(QDir::toNativeSeparators(input)),
            QStringLiteral("Cancel"), 0, 100, parent);
        progress.setWindowTitle(QStringLiteral("Moravel – Channels"));
        progress.setWindowModality(Qt::WindowModal);
        progress.setMinimumDuration(500);
        try {
            xml::ListingsInput listings(input);
            xml::ReadOptions options;
            options.channels = true;
            // Only the channels are needed, no programme: the read goes in parts, on every core.
            options.wanted = [] { return [](const xml::Programme&) { return false; }; };
            const xml::ReadResult read = xml::readListings(
                listings, [](const xml::Programme&) {},
                [&](std::uint64_t done) {
                    if (const std::uint64_t size = listings.expectedSize(); size > 0)
                        progress.setValue(int(std::min<std::uint64_t>(done * 100 / size, 99)));
                    if (progress.wasCanceled())
                        throw Stopped(0);
                },
                options);
            for (const xml::ChannelElement& channel : read.channels) {
                if (known.insert(qs(channel.id)).second)
                    channels.emplace_back(qs(channel.id), qs(channel.displayName));
            }
            for (const auto& [id, count] : read.programmesOf) {
                programmes[qs(id)] = count;
                if (known.insert(qs(id)).second)
                    channels.emplace_back(qs(id), QString());
            }
        } catch (const Stopped&) {
            return std::nullopt;
        } catch (const Error& error) {
            problem = error.message();
        }
    }
    return listed;
}

} // namespace

ChannelsDialog::ChannelsDialog(const QString& input, const QString& channelsFile, QWidget* parent)
    : QDialog(parent), m_channelsFile(channelsFile)
{
    QDialogButtonBox* buttons = makeWidgets(parent);

    // The channels the file names, and the file's own lines.
    bool playlist = false;
    bool unreadable = false; // a file that is there, but no channels file this can read
    const ChannelRules rules = readChannelsFile(playlist, unreadable);

    // The listings' channels, with their programmes.
    std::optional<ListingsChannels> listed = channelsOfListings(input, parent, m_problem);
    if (!listed) {
        m_cancelled = true;
        return;
    }
    auto& [channels, programmes, known] = *listed;
    for (const ChannelLine& line : rules.lines()) {
        if (!line.pattern && known.insert(qs(line.id)).second)
            channels.emplace_back(qs(line.id), QString());
    }

    m_table->setRowCount(0);
    for (const auto& [id, name] : channels) {
        const Wish wish = wishOf(rules, id);
        const auto count = programmes.find(id);
        addRow(id, name, count == programmes.end() ? -1 : count->second, wish.kept, wish.newId,
               wish.shift);
    }
    m_table->resizeColumnsToContents();
    // In the order of the listings until a click on a column sorts them.
    m_table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    m_table->setSortingEnabled(true);

    QString note = QStringLiteral("The channels of %1, and what %2 does to each. A shift is "
                                  "minutes (+60), an offset (@+0200) or a zone (@Europe/Zurich).")
                       .arg(input.isEmpty() ? QStringLiteral("no listings") : input, channelsFile);
    if (playlist) {
        note += QStringLiteral(" It is a playlist: change it where it is made.");
        buttons->button(QDialogButtonBox::Save)->setEnabled(false);
        m_import->setEnabled(false);
    }
    if (m_configuration)
        note += QStringLiteral(" It is a grabber's configuration: a channel is kept "
                               "(channel=ID) or dropped (channel!ID) there, and the grabber "
                               "fetches only those it keeps.");
    // Saving the table would write over every line of a file it could not read.
    if (playlist)
        m_saveRefused =
            QStringLiteral("%1 is a playlist: change it where it is made.").arg(channelsFile);
    if (unreadable) {
        m_problem += QStringLiteral(" Mend the file and open this again; Save is off until then.");
        m_saveRefused = m_problem;
        buttons->button(QDialogButtonBox::Save)->setEnabled(false);
        m_import->setEnabled(false);
    }
    if (!m_problem.isEmpty())
        note += u'\n' + m_problem;
    m_note->setText(note);
}

// The note, the filter row, the table and the buttons, sized for a screenful of rows.
QDialogButtonBox* ChannelsDialog::makeWidgets(QWidget* parent)
{
    setWindowTitle(QStringLiteral("Moravel – Channels"));
    auto* layout = new QVBoxLayout(this);
    m_note = new QLabel(this);
    m_note->setWordWrap(true);
    layout->addWidget(m_note);
    auto* tools = new QHBoxLayout;
    m_filter = new QLineEdit(this);
    m_filter->setPlaceholderText(QStringLiteral("id or display name"));
    m_filter->setClearButtonEnabled(true);
    m_filter->setAccessibleName(QStringLiteral("Filter"));
    auto* filterLabel = new QLabel(QStringLiteral("&Filter:"), this);
    filterLabel->setBuddy(m_filter);
    m_keptOnly = new QCheckBox(QStringLiteral("&Kept only"), this);
    m_import = new QPushButton(QStringLiteral("&Import playlist\u2026"), this);
    tools->addWidget(filterLabel);
    tools->addWidget(m_filter, 1);
    tools->addWidget(m_keptOnly);
    tools->addWidget(m_import);
    layout->addLayout(tools);
    m_table = new QTableWidget(0, 6, this);
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("Keep"), QStringLiteral("Id"), QStringLiteral("Display name"),
         QStringLiteral("Programmes"), QStringLiteral("Recorder id"), QStringLiteral("Shift")});
    m_table->setAccessibleName(QStringLiteral("Channels"));
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_table);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Save)->setText(QStringLiteral("&Save"));
    connect(buttons, &QDialogButtonBox::accepted, this, &ChannelsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    connect(m_filter, &QLineEdit::textChanged, this, &ChannelsDialog::applyFilter);
    connect(m_keptOnly, &QCheckBox::toggled, this, &ChannelsDialog::applyFilter);
    // A row unticked while "Kept only" is on goes from the view.
    connect(m_table, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (item->column() == Keep && m_keptOnly->isChecked())
            applyFilter();
    });
    connect(m_import, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(
            this, QStringLiteral("Import playlist"), QFileInfo(m_channelsFile).absolutePath(),
            QStringLiteral("Playlists (*.m3u *.m3u8);;All files (*)"));
        QString why;
        if (!path.isEmpty() && !importPlaylist(path, why))
            m_note->setText(why);
    });
    // Large enough for the table's columns and a screenful of rows, or as the user left it.
    if (!keptGeometry().isEmpty()) {
        restoreGeometry(keptGeometry());
    } else {
        QSize size(900, 620);
        if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
            size = size.boundedTo(screen->availableGeometry().size() * 0.9);
        resize(size);
    }
    return buttons;
}

// The channels the file names, and its own lines; a file that is there but that this cannot
// read gives none, with `unreadable` and the problem.
ChannelRules ChannelsDialog::readChannelsFile(bool& playlist, bool& unreadable)
{
    std::optional<ChannelRules> rules;
    if (QFileInfo(m_channelsFile).isFile()) {
        try {
            const QString text = settings::readMemoFile(m_channelsFile);
            QFile raw(m_channelsFile);
            if (raw.open(QIODevice::ReadOnly)) {
                const QByteArray bytes = raw.readAll();
                if (bytes.contains('\n') && !bytes.contains("\r\n"))
                    m_lineEnd = QStringLiteral("\n");
            }
            m_lines = text.split(u'\n');
            for (QString& line : m_lines) {
                if (line.endsWith(u'\r'))
                    line.chop(1);
            }
            while (!m_lines.isEmpty() && m_lines.last().isEmpty())
                m_lines.removeLast();
            playlist = !m_lines.isEmpty() && m_lines.first().trimmed().startsWith(u"#EXTM3U");
            rules = ChannelRules::parse(text, m_channelsFile);
            m_configuration = rules->isGrabberConfiguration();
        } catch (const Error& error) {
            m_problem = error.message();
            unreadable = true;
        }
    }
    return rules ? *rules : ChannelRules::parse({}, m_channelsFile);
}

void ChannelsDialog::addRow(const QString& id, const QString& name, int programmes, bool kept,
                            const QString& recorderId, const QString& shift)
{
    // At the end: the caller sorts once all are there.
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    auto* keep = new KeepItem;
    keep->setCheckState(kept ? Qt::Checked : Qt::Unchecked);
    m_table->setItem(row, Keep, keep);
    m_table->setItem(row, Id, new IdItem(id));
    m_table->setItem(row, DisplayName, readOnly(name));
    auto* count = readOnly(QString());
    if (programmes >= 0)
        count->setData(Qt::DisplayRole, programmes);
    m_table->setItem(row, Programmes, count);
    m_table->setItem(row, RecorderId, new QTableWidgetItem(recorderId));
    m_table->setItem(row, ShiftColumn, new QTableWidgetItem(shift));
}

void ChannelsDialog::filter(const QString& text, bool keptOnly)
{
    m_filter->setText(text);
    m_keptOnly->setChecked(keptOnly);
    applyFilter();
}

void ChannelsDialog::applyFilter()
{
    const QString text = m_filter->text().trimmed();
    const bool keptOnly = m_keptOnly->isChecked();
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const bool matches =
            text.isEmpty() || m_table->item(row, Id)->text().contains(text, Qt::CaseInsensitive) ||
            m_table->item(row, DisplayName)->text().contains(text, Qt::CaseInsensitive);
        const bool kept = m_table->item(row, Keep)->checkState() == Qt::Checked;
        m_table->setRowHidden(row, !matches || (keptOnly && !kept));
    }
}

bool ChannelsDialog::importPlaylist(const QString& path, QString& why)
{
    std::optional<ChannelRules> playlist;
    try {
        playlist = ChannelRules::read(path, path);
    } catch (const Error& error) {
        why = error.message();
        return false;
    }
    if (!playlist->isPlaylist()) {
        why = QStringLiteral("\"%1\" is no M3U playlist: its first line is not #EXTM3U.").arg(path);
        return false;
    }
    // Rows stay where they are until all is taken, and a tick taken is no reason to filter
    // again each time.
    const bool sorting = m_table->isSortingEnabled();
    m_table->setSortingEnabled(false);
    const QSignalBlocker quiet(m_table);
    std::map<QString, int> rowOf;
    for (int row = 0; row < m_table->rowCount(); ++row)
        rowOf[m_table->item(row, Id)->text()] = row;
    int added = 0, taken = 0;
    for (const ChannelLine& entry : playlist->lines()) {
        const QString id = qs(entry.id), shift = qs(entry.shift.text);
        const auto found = rowOf.find(id);
        if (found == rowOf.end()) {
            addRow(id, {}, -1, true, {}, shift);
            ++added;
            continue;
        }
        m_table->item(found->second, Keep)->setCheckState(Qt::Checked);
        m_table->item(found->second, ShiftColumn)->setText(shift);
        ++taken;
    }
    // Every channel the playlist lacks is dropped now, as the recorder has no stream for it.
    std::set<QString> listed;
    for (const ChannelLine& entry : playlist->lines())
        listed.insert(qs(entry.id));
    for (int row = 0; row < m_table->rowCount(); ++row) {
        if (!listed.count(m_table->item(row, Id)->text()))
            m_table->item(row, Keep)->setCheckState(Qt::Unchecked);
    }
    m_table->setSortingEnabled(sorting);
    applyFilter();
    m_note->setText(QStringLiteral("%1 channels of %2 kept (%3 the listings lack); Save writes "
                                   "them into %4.")
                        .arg(added + taken)
                        .arg(path)
                        .arg(added)
                        .arg(m_channelsFile));
    return true;
}

void ChannelsDialog::done(int result)
{
    keptGeometry() = saveGeometry();
    QDialog::done(result);
}

QString ChannelsDialog::textToSave(QString& why) const
{
    std::vector<Wish> wishes;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        Wish wish{m_table->item(row, Id)->text(),
                  m_table->item(row, Keep)->checkState() == Qt::Checked,
                  m_table->item(row, RecorderId)->text().trimmed(),
                  m_table->item(row, ShiftColumn)->text().trimmed()};
        if (wish.newId == wish.id)
            wish.newId.clear();
        if (!wish.kept)
            wish.newId.clear(), wish.shift.clear();
        // The grabber reads its configuration too, and refuses all of it for one line it
        // does not know.
        if (m_configuration && (!wish.newId.isEmpty() || !wish.shift.isEmpty())) {
            why = QStringLiteral("%1 is a grabber's configuration, which keeps (channel=ID) and "
                                 "drops (channel!ID) only: the recorder id and shift of %2 go "
                                 "in a channels file of their own.")
                      .arg(m_channelsFile, wish.id);
            return {};
        }
        if (!wish.shift.isEmpty()) {
            // As a line writes it: "60" is "+60".
            try {
                wish.shift = qs(ChannelRules::parse(QStringLiteral("x##") + wish.shift, {})
                                    .lines()
                                    .front()
                                    .shift.text);
            } catch (const Error&) {
                why = QStringLiteral("The shift of %1, \"%2\", is no shift: minutes (+60, -90), "
                                     "an offset (@+0200) or a time zone (@Europe/Zurich).")
                          .arg(wish.id, wish.shift);
                return {};
            }
        }
        wishes.push_back(wish);
    }

    QStringList lines = m_lines;
    if (lines.isEmpty()) {
        lines << QStringLiteral(
            "# id[#recorder-id[#shift]]     \"!\" drops, \"*\" matches any run of characters");
        // Few kept of many: the file names those it keeps.
        const auto kept =
            std::count_if(wishes.begin(), wishes.end(), [](const Wish& wish) { return wish.kept; });
        if (kept < qsizetype(wishes.size()) && kept <= qsizetype(wishes.size()) - kept) {
            for (const Wish& wish : wishes) {
                if (wish.kept)
                    lines << lineOf(wish, false);
            }
        }
    }
    bool keptBefore = false, starAdded = false;
    // Lines that name a channel exactly decide over every other: each row that the file does
    // not decide as it asks gets its own, in place of the one it had. A first line that keeps
    // in a file of drops keeps every other channel with a "*" after it.
    for (int pass = 0; pass < 4; ++pass) {
        std::optional<ChannelRules> rules;
        try {
            rules = ChannelRules::parse(lines.join(u'\n'), m_channelsFile);
        } catch (const Error& error) {
            why = error.message();
            return {};
        }
        if (pass == 0)
            keptBefore = hasKeepLines(*rules);
        else if (!keptBefore && !starAdded && hasKeepLines(*rules) && !m_configuration) {
            lines << QStringLiteral("*");
            starAdded = true;
            continue;
        }
        bool changed = false;
        for (const Wish& wish : wishes) {
            if (wishOf(*rules, wish.id) == wish)
                continue;
            changed = true;
            const auto exact = std::find_if(
                rules->lines().begin(), rules->lines().end(),
                [&](const ChannelLine& line) { return !line.pattern && qs(line.id) == wish.id; });
            if (exact != rules->lines().end())
                lines[exact->line - 1] = lineOf(wish, m_configuration);
            else
                lines << lineOf(wish, m_configuration);
        }
        if (!changed)
            return lines.join(u'\n') + u'\n';
    }
    why = QStringLiteral("The table's channels cannot all be written as it asks.");
    return {};
}

bool ChannelsDialog::save(QString& why)
{
    if (!m_saveRefused.isEmpty()) {
        why = m_saveRefused;
        return false;
    }
    const QString text = textToSave(why);
    if (text.isEmpty())
        return false;
    try {
        // A file of its own line ends keeps them; a new one is written as settings files are.
        if (m_lineEnd == u"\n")
            settings::writeFileSafely(m_channelsFile, text.toUtf8());
        else
            settings::writeMemoFile(m_channelsFile, text);
    } catch (const Error& error) {
        why = error.message();
        return false;
    }
    return true;
}

void ChannelsDialog::accept()
{
    QString why;
    if (!save(why)) {
        m_note->setText(why);
        return;
    }
    QDialog::accept();
}
