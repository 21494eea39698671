// SPDX-License-Identifier: GPL-3.0-or-later
#include "ChannelsDialog.h"

#include "common/Error.h"
#include "common/Stop.h"
#include "conversion/ChannelRules.h"
#include "settings/Settings.h"
#include "xml/ListingsInput.h"
#include "xml/ListingsReader.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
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

QString lineOf(const Wish& wish)
{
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

} // namespace

ChannelsDialog::ChannelsDialog(const QString& input, const QString& channelsFile, QWidget* parent)
    : QDialog(parent), m_channelsFile(channelsFile)
{
    setWindowTitle(QStringLiteral("Moravel – Channels"));
    auto* layout = new QVBoxLayout(this);
    m_note = new QLabel(this);
    m_note->setWordWrap(true);
    layout->addWidget(m_note);
    m_table = new QTableWidget(0, 6, this);
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("Keep"), QStringLiteral("Id"), QStringLiteral("Display name"),
         QStringLiteral("Programmes"), QStringLiteral("Recorder id"), QStringLiteral("Shift")});
    m_table->setAccessibleName(QStringLiteral("Channels"));
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_table);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &ChannelsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(640, 420);

    // The channels the file names, and the file's own lines.
    std::optional<ChannelRules> rules;
    bool playlist = false;
    if (QFileInfo(channelsFile).isFile()) {
        try {
            const QString text = settings::readMemoFile(channelsFile);
            m_lines = text.split(u'\n');
            for (QString& line : m_lines) {
                if (line.endsWith(u'\r'))
                    line.chop(1);
            }
            while (!m_lines.isEmpty() && m_lines.last().isEmpty())
                m_lines.removeLast();
            playlist = !m_lines.isEmpty() && m_lines.first().trimmed().startsWith(u"#EXTM3U");
            rules = ChannelRules::parse(text, channelsFile);
        } catch (const Error& error) {
            m_problem = error.message();
        }
    }
    if (!rules)
        rules = ChannelRules::parse({}, channelsFile);

    // The listings' channels, with their programmes.
    std::vector<std::pair<QString, QString>> channels; // id, display name
    std::map<QString, int> programmes;
    std::set<QString> known;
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
            m_cancelled = true;
            return;
        } catch (const Error& error) {
            m_problem = error.message();
        }
    }
    for (const ChannelLine& line : rules->lines()) {
        if (!line.pattern && known.insert(qs(line.id)).second)
            channels.emplace_back(qs(line.id), QString());
    }

    m_table->setRowCount(int(channels.size()));
    for (int row = 0; row < int(channels.size()); ++row) {
        const auto& [id, name] = channels[std::size_t(row)];
        const Wish wish = wishOf(*rules, id);
        auto* keep = readOnly(QString());
        keep->setFlags(keep->flags() | Qt::ItemIsUserCheckable);
        keep->setCheckState(wish.kept ? Qt::Checked : Qt::Unchecked);
        m_table->setItem(row, Keep, keep);
        m_table->setItem(row, Id, readOnly(id));
        m_table->setItem(row, DisplayName, readOnly(name));
        auto* count = readOnly(QString());
        if (programmes.count(id))
            count->setData(Qt::DisplayRole, programmes[id]);
        m_table->setItem(row, Programmes, count);
        m_table->setItem(row, RecorderId, new QTableWidgetItem(wish.newId));
        m_table->setItem(row, ShiftColumn, new QTableWidgetItem(wish.shift));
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
    }
    if (!m_problem.isEmpty())
        note += u'\n' + m_problem;
    m_note->setText(note);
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
                    lines << lineOf(wish);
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
        else if (!keptBefore && !starAdded && hasKeepLines(*rules)) {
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
                lines[exact->line - 1] = lineOf(wish);
            else
                lines << lineOf(wish);
        }
        if (!changed)
            return lines.join(u'\n') + u'\n';
    }
    why = QStringLiteral("The table's channels cannot all be written as it asks.");
    return {};
}

bool ChannelsDialog::save(QString& why)
{
    const QString text = textToSave(why);
    if (text.isEmpty())
        return false;
    try {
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
