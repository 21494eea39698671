// SPDX-License-Identifier: GPL-3.0-or-later
#include "ChangesWindow.h"

#include "Dialogs.h"
#include "common/Error.h"
#include "settings/Settings.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDate>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <map>
#include <set>

using moravel::ChannelChange;
using moravel::FavouriteShowing;

namespace {

// "Wed 16 Dec 22:15" from an XMLTV time's digits, as written; the value itself when it has
// none.
QString dayAndTime(const QString& start)
{
    // Only the first eight characters are read as the date. For example, "20201216221500 +0000"
    // parses to 16 Dec 2020. A string whose first eight characters are no valid date comes back
    // unchanged.
    const QDate date = QDate::fromString(start.left(8), QStringLiteral("yyyyMMdd"));
    if (!date.isValid())
        return start;
    // The C locale keeps day and month names in English whatever the user's locale is.
    QString text = QLocale::c().toString(date, QStringLiteral("ddd d MMM"));
    // The time is added only when at least twelve characters are there. Characters 8–9 become the
    // hour and 10–11 the minute, giving "Wed 16 Dec 22:15". A bare "20201216", as fillWeek passes
    // for its headers, gives "Wed 16 Dec" alone.
    if (start.size() >= 12)
        text += u' ' + start.mid(8, 2) + u':' + start.mid(10, 2);
    return text;
}

// This names why a showing was left unmarked. Marked and AlreadyMarked fall through to the empty
// string at the end.
QString whyNot(FavouriteShowing::Kind kind)
{
    switch (kind) {
    case FavouriteShowing::FirstShowing:
        return QStringLiteral("first showing");
    case FavouriteShowing::OwnEpisode:
        return QStringLiteral("its own episode number");
    case FavouriteShowing::SameShowing:
        return QStringLiteral("the first showing again");
    case FavouriteShowing::Simulcast:
        return QStringLiteral("simulcast at the same instant");
    case FavouriteShowing::NewOrPremiere:
        return QStringLiteral("new or premiere");
    case FavouriteShowing::NewMarker:
        return QStringLiteral("a new marker");
    case FavouriteShowing::MarkerContradictsNew:
        return QStringLiteral("a repeat marker, and new or premiere");
    case FavouriteShowing::MarkersContradict:
        return QStringLiteral("a repeat marker and a new marker");
    case FavouriteShowing::Marked:
    case FavouriteShowing::AlreadyMarked:
        break;
    }
    return {};
}

// Why a showing was marked or not, with the marker that decided and its line: "marker
// (Wh.), Markers.txt:2".
QString reasonOf(const FavouriteShowing& showing)
{
    // A repeat is explained by its RepeatReason; any other showing is explained by its kind
    // through whyNot.
    const QString why =
        showing.isRepeat() ? moravel::reasonName(showing.reason) : whyNot(showing.kind);
    // A marker counts as the decider only for a repeat marked by RepeatReason::Marker, or for one
    // of the three kinds that involve a new marker.
    const bool byMarker = showing.isRepeat()
                              ? showing.reason == moravel::RepeatReason::Marker
                              : showing.kind == FavouriteShowing::NewMarker ||
                                    showing.kind == FavouriteShowing::MarkerContradictsNew ||
                                    showing.kind == FavouriteShowing::MarkersContradict;
    // With no marker named, the bare reason stands, without a trailing comma or place.
    if (!byMarker || showing.marker.isEmpty())
        return why;
    return QStringLiteral("%1 %2, %3").arg(why, showing.marker, showing.markerPlace);
}

} // namespace

// Every list is emptied and seenBefore goes back to 0, so no showing's entry is later taken as met
// before the run.
void RunChanges::clear()
{
    report.clear();
    showings.clear();
    titles.clear();
    channels.clear();
    favourites.clear();
    channelNames.clear();
    seenBefore = 0;
}

// The tables are flat. A valid parent has no children, and the row count is the size of this
// table's list.
int ChangesModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    switch (m_table) {
    case Table::Repeats:
        return int(m_changes.showings.size());
    case Table::Titles:
        return int(m_changes.titles.size());
    case Table::Channels:
        return int(m_changes.channels.size());
    }
    return 0;
}

int ChangesModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    // These counts must match the lengths of the name arrays in headerData, which indexes them by
    // section.
    return m_table == Table::Repeats ? 7 : 5;
}

QVariant ChangesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const repeats[] = {"Channel",   "Day and time", "Title", "As written",
                                          "Sub-title", "First shown",  "Reason"};
    static const char* const titles[] = {"Channel", "Day and time", "Old title", "New title", "By"};
    static const char* const channels[] = {"Channel", "Change", "New id or shift", "Programmes",
                                           "By"};
    // Channels is the fallback, so any table that is neither Repeats nor Titles gets the channel
    // headers.
    const char* const* names = m_table == Table::Repeats  ? repeats
                               : m_table == Table::Titles ? titles
                                                          : channels;
    return QString::fromLatin1(names[section]);
}

QVariant ChangesModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const int row = index.row(), column = index.column();
    if (m_table == Table::Repeats) {
        // Rows map one to one onto m_changes.showings in their stored order; sorting and filtering
        // happen only in the proxies above.
        const FavouriteShowing& showing = m_changes.showings[std::size_t(row)];
        // The favourite's line index is what the byFavourite proxy matches, whatever the column.
        if (role == FavouriteRole)
            return showing.fragment;
        // Showings that are not repeats are greyed in every column with the palette's disabled
        // text colour.
        if (role == Qt::ForegroundRole && !showing.isRepeat())
            return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
        // The tooltips give the raw XMLTV start and the channel id behind the formatted cells.
        if (role == Qt::ToolTipRole && column == 1)
            return showing.start;
        if (role == Qt::ToolTipRole && column == 0)
            return showing.channel;
        if (role != Qt::DisplayRole)
            return {};
        switch (column) {
        case 0:
            return m_changes.channelName(showing.channel);
        case 1:
            return dayAndTime(showing.start);
        case 2:
            return showing.title;
        case 3:
            // The title with its markers, where any came off.
            return showing.writtenTitle;
        case 4:
            return showing.subTitle;
        case 5:
            if (!showing.isRepeat() || showing.firstStart.isEmpty())
                return QString();
            // An entry numbered below seenBefore was met before this run began. It gets a short
            // date: "Wed 16 Dec 22:15".mid(4, 6) is "16 Dec".
            if (showing.entry < m_changes.seenBefore)
                return QStringLiteral("history, ") + dayAndTime(showing.firstStart).mid(4, 6);
            // A first showing met in this run names its channel when one is recorded, then the
            // full day and time.
            return (showing.firstChannel.isEmpty()
                        ? QString()
                        : m_changes.channelName(showing.firstChannel) + u' ') +
                   dayAndTime(showing.firstStart);
        case 6:
            return reasonOf(showing);
        }
        return {};
    }
    if (role != Qt::DisplayRole)
        return {};
    if (m_table == Table::Titles) {
        const RunChanges::Title& title = m_changes.titles[std::size_t(row)];
        switch (column) {
        case 0:
            return title.programme.channel;
        case 1:
            return dayAndTime(title.programme.start);
        case 2:
            return title.oldTitle;
        case 3:
            // An empty new title means the title was not rewritten, which the cell says in words.
            return title.newTitle.isEmpty()
                       ? QStringLiteral("(left as it is: the title holds markup)")
                       : title.newTitle;
        case 4:
            return title.by;
        }
        return {};
    }
    // Any table that is neither Repeats nor Titles reads the channel changes.
    const ChannelChange& change = m_changes.channels[std::size_t(row)];
    switch (column) {
    case 0:
        return change.channel;
    case 1:
        switch (change.kind) {
        case ChannelChange::Kind::Dropped:
            return QStringLiteral("dropped");
        case ChannelChange::Kind::Renamed:
            return QStringLiteral("renamed");
        case ChannelChange::Kind::Shifted:
            return QStringLiteral("shifted");
        case ChannelChange::Kind::ShiftDoneBefore:
            return QStringLiteral("shifted by an earlier run");
        case ChannelChange::Kind::Kept:
            return QStringLiteral("kept");
        }
        return {};
    case 2:
        // A rename shows the new id; every other kind shows its shift, which may be empty.
        return change.kind == ChannelChange::Kind::Renamed ? change.newId : change.shift;
    case 3:
        return change.programmes;
    case 4:
        return change.place;
    }
    return {};
}

namespace {

QTableView* tableOver(QAbstractItemModel* model, const QString& name, QWidget* parent)
{
    auto* view = new QTableView(parent);
    view->setModel(model);
    view->setAccessibleName(name);
    view->setSortingEnabled(true);
    // Column -1 leaves rows in the model's own order until the user clicks a header.
    view->sortByColumn(-1, Qt::AscendingOrder);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->verticalHeader()->hide();
    view->horizontalHeader()->setStretchLastSection(true);
    // Columns fit what the first rows hold: a large run's rows are not all measured.
    view->horizontalHeader()->setResizeContentsPrecision(200);
    view->verticalHeader()->setResizeContentsPrecision(200);
    view->setWordWrap(false);
    return view;
}

} // namespace

ChangesWindow::ChangesWindow(const RunChanges& changes, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent, Qt::Window), m_changes(changes), m_dialogs(dialogs)
{
    setWindowTitle(QStringLiteral("Moravel – Changes"));
    setObjectName(QStringLiteral("ChangesWindow"));
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    layout->addWidget(m_tabs);

    auto* repeatsPage = new QWidget(m_tabs);
    auto* repeatsLayout = new QVBoxLayout(repeatsPage);
    auto* filters = new QHBoxLayout;
    auto* favouriteLabel = new QLabel(QStringLiteral("&Favourite:"), repeatsPage);
    m_favourite = new QComboBox(repeatsPage);
    m_favourite->setAccessibleName(QStringLiteral("Favourite"));
    favouriteLabel->setBuddy(m_favourite);
    auto* searchLabel = new QLabel(QStringLiteral("&Search:"), repeatsPage);
    m_search = new QLineEdit(repeatsPage);
    m_search->setAccessibleName(QStringLiteral("Search"));
    m_search->setClearButtonEnabled(true);
    searchLabel->setBuddy(m_search);
    filters->addWidget(favouriteLabel);
    filters->addWidget(m_favourite, 1);
    filters->addWidget(searchLabel);
    filters->addWidget(m_search, 2);
    repeatsLayout->addLayout(filters);
    m_repeatRows = new ChangesModel(changes, ChangesModel::Table::Repeats, this);
    // The favourite's filter, then the search over every column.
    auto* byFavourite = new QSortFilterProxyModel(this);
    byFavourite->setSourceModel(m_repeatRows);
    // The favourite filter matches its regular expression against FavouriteRole, the line number,
    // rather than against any shown text.
    byFavourite->setFilterRole(ChangesModel::FavouriteRole);
    m_repeatView = new QSortFilterProxyModel(this);
    m_repeatView->setSourceModel(byFavourite);
    // Key column -1 lets the search match a row whose text is in any column.
    m_repeatView->setFilterKeyColumn(-1);
    m_repeatView->setFilterCaseSensitivity(Qt::CaseInsensitive);
    m_repeats = tableOver(m_repeatView, QStringLiteral("Repeats"), repeatsPage);
    repeatsLayout->addWidget(m_repeats);
    m_tabs->addTab(repeatsPage, QStringLiteral("&Repeats"));
    // Both filters are reapplied together, so changing either control keeps the other's effect.
    connect(m_favourite, &QComboBox::currentIndexChanged, this, &ChangesWindow::filter);
    connect(m_search, &QLineEdit::textChanged, this, &ChangesWindow::filter);
    // A click on a repeat also selects its first showing, when that row is visible.
    connect(m_repeats, &QTableView::clicked, this, &ChangesWindow::selectFirstShowing);

    m_titleRows = new ChangesModel(changes, ChangesModel::Table::Titles, this);
    auto* titleView = new QSortFilterProxyModel(this);
    titleView->setSourceModel(m_titleRows);
    m_titles = tableOver(titleView, QStringLiteral("Titles"), m_tabs);
    m_tabs->addTab(m_titles, QStringLiteral("&Titles"));

    // The Week tab has no ChangesModel. fillWeek rebuilds this item model on each refresh.
    m_weekRows = new QStandardItemModel(this);
    m_week = tableOver(m_weekRows, QStringLiteral("Week"), m_tabs);
    m_week->setWordWrap(true);
    m_tabs->addTab(m_week, QStringLiteral("&Week"));

    m_channelRows = new ChangesModel(changes, ChangesModel::Table::Channels, this);
    auto* channelView = new QSortFilterProxyModel(this);
    channelView->setSourceModel(m_channelRows);
    m_channels = tableOver(channelView, QStringLiteral("Channels"), m_tabs);
    m_tabs->addTab(m_channels, QStringLiteral("C&hannels"));

    auto* buttons = new QHBoxLayout;
    auto* save = new QPushButton(QStringLiteral("Sa&ve…"), this);
    auto* close = new QPushButton(QStringLiteral("&Close"), this);
    buttons->addStretch();
    buttons->addWidget(save);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    // save() returns an empty string both on cancel and on success, so a message appears only for
    // a write error.
    connect(save, &QPushButton::clicked, this, [this] {
        const QString why = this->save();
        if (!why.isEmpty())
            m_dialogs.showMessage(this, windowTitle(), why);
    });
    connect(close, &QPushButton::clicked, this, &QWidget::close);

    // Copy is handled by eventFilter, so every table copies the same way.
    for (QTableView* view : {m_repeats, m_titles, m_week, m_channels})
        view->installEventFilter(this);
    resize(900, 520);
    // This first refresh fills the combo box, all four tables and the column widths.
    refresh();
}

void ChangesWindow::refresh()
{
    // Blocking signals stops each clear and addItem from running filter(); filter() is run once,
    // further down.
    const QSignalBlocker blocker(m_favourite);
    // The position in the list is kept, not the favourite's line. If it is out of range after
    // refilling, the selection goes back to "All favourites".
    const int chosen = m_favourite->currentIndex();
    m_favourite->clear();
    // The value -1 means no favourite filter; see filter().
    m_favourite->addItem(QStringLiteral("All favourites"), -1);
    // A set lists each favourite once, in ascending line order.
    std::set<int> met;
    for (const FavouriteShowing& showing : m_changes.showings)
        met.insert(showing.fragment);
    for (const int line : met) {
        const QString text = line < m_changes.favourites.size() ? m_changes.favourites[line]
                                                                : QString::number(line + 1);
        m_favourite->addItem(text, line);
    }
    m_favourite->setCurrentIndex(chosen >= 0 && chosen < m_favourite->count() ? chosen : 0);
    m_repeatRows->refresh();
    m_titleRows->refresh();
    m_channelRows->refresh();
    fillWeek();
    filter();
    m_repeats->resizeColumnsToContents();
    m_titles->resizeColumnsToContents();
    m_channels->resizeColumnsToContents();
}

void ChangesWindow::filter()
{
    // m_repeatView's source is the byFavourite proxy built in the constructor.
    auto* byFavourite = static_cast<QSortFilterProxyModel*>(m_repeatView->sourceModel());
    const int line = m_favourite->currentData().toInt();
    byFavourite->setFilterRegularExpression(line < 0 ? QString()
                                                     : QStringLiteral("^%1$").arg(line));
    // A fixed string makes every character the user types literal, with no pattern syntax.
    m_repeatView->setFilterFixedString(m_search->text());
}

// A repeat's first showing is selected with it, where this run met it.
void ChangesWindow::selectFirstShowing(const QModelIndex& index)
{
    // The index is mapped through both proxies to get a row of m_changes.showings.
    const QModelIndex source = static_cast<QSortFilterProxyModel*>(m_repeatView->sourceModel())
                                   ->mapToSource(m_repeatView->mapToSource(index));
    const FavouriteShowing& showing = m_changes.showings[std::size_t(source.row())];
    // Unmarked showings, and repeats with no recorded first start, have nothing to select.
    if (!showing.isRepeat() || showing.firstStart.isEmpty())
        return;
    // Only rows left visible by both filters are searched. A first showing hidden by the search is
    // not selected.
    for (int row = 0; row < m_repeatView->rowCount(); ++row) {
        const QModelIndex other = m_repeatView->index(row, 0);
        const QModelIndex otherSource =
            static_cast<QSortFilterProxyModel*>(m_repeatView->sourceModel())
                ->mapToSource(m_repeatView->mapToSource(other));
        const FavouriteShowing& candidate = m_changes.showings[std::size_t(otherSource.row())];
        // The first showing is the unmarked row with the same entry whose start equals the
        // repeat's firstStart.
        if (!candidate.isRepeat() && candidate.entry == showing.entry &&
            candidate.start == showing.firstStart) {
            // Select adds to the selection, so the clicked repeat stays selected beside its first
            // showing.
            m_repeats->selectionModel()->select(other, QItemSelectionModel::Select |
                                                           QItemSelectionModel::Rows);
            return;
        }
    }
}

// One row a favourite, one column a day: each showing at its time, a first showing said, a
// repeat with the day and time of its first showing; a cell of first showings alone is bold.
void ChangesWindow::fillWeek()
{
    // clear() also drops the header labels, which are set again below.
    m_weekRows->clear();
    std::set<QString> days;
    // Both maps are ordered. Rows therefore ascend by favourite line, and yyyyMMdd keys sort days
    // by date.
    std::map<int, std::map<QString, std::vector<const FavouriteShowing*>>> cells;
    for (const FavouriteShowing& showing : m_changes.showings) {
        const QString day = showing.start.left(8);
        days.insert(day);
        cells[showing.fragment][day].push_back(&showing);
    }
    // There is one column for every day on which any favourite is shown. A favourite with nothing
    // that day keeps an empty cell.
    const std::vector<QString> columns(days.begin(), days.end());
    QStringList headers;
    for (const QString& day : columns)
        headers << dayAndTime(day);
    m_weekRows->setHorizontalHeaderLabels(headers);
    // The row counter is kept apart because favourite line numbers can have gaps.
    int row = 0;
    for (const auto& [fragment, byDay] : cells) {
        // Rows are named the same way as the Favourite combo box.
        m_weekRows->setVerticalHeaderItem(row,
                                          new QStandardItem(fragment < m_changes.favourites.size()
                                                                ? m_changes.favourites[fragment]
                                                                : QString::number(fragment + 1)));
        for (int column = 0; column < int(columns.size()); ++column) {
            const auto found = byDay.find(columns[std::size_t(column)]);
            if (found == byDay.end())
                continue;
            QStringList lines;
            bool allFirst = true;
            // A cell of a favourite that many channels show all day names its first showings
            // and the rest by their number: the Repeats table has them all.
            constexpr std::size_t Shown = 12;
            for (const FavouriteShowing* showing : found->second) {
                // The thirteenth showing ends the cell instead. For example, 15 showings give 12
                // lines plus "… and 3 more", and the cell is not bold.
                if (lines.size() == qsizetype(Shown)) {
                    lines << QStringLiteral("… and %1 more").arg(found->second.size() - Shown);
                    allFirst = false;
                    break;
                }
                // "HH:MM" comes from characters 8 to 11 of the start.
                QString line = showing->start.mid(8, 2) + u':' + showing->start.mid(10, 2);
                if (showing->isRepeat()) {
                    allFirst = false;
                    // A repeat with no recorded first start says why it was marked instead.
                    line += showing->firstStart.isEmpty()
                                ? QStringLiteral(" repeat: ") + reasonOf(*showing)
                                : QStringLiteral(" repeat of ") + dayAndTime(showing->firstStart);
                } else if (showing->kind == FavouriteShowing::FirstShowing ||
                           showing->kind == FavouriteShowing::OwnEpisode) {
                    line += QStringLiteral(" first showing");
                } else if (!showing->marker.isEmpty()) {
                    line += QStringLiteral(" not marked: ") + reasonOf(*showing);
                }
                if (!showing->writtenTitle.isEmpty())
                    line += QStringLiteral(" (\u201c%1\u201d)").arg(showing->writtenTitle);
                lines << line;
            }
            auto* item = new QStandardItem(lines.join(u'\n'));
            QFont font = item->font();
            // A cell is bold when none of its lines is a repeat and none was left out.
            font.setBold(allFirst);
            item->setFont(font);
            m_weekRows->setItem(row, column, item);
        }
        ++row;
    }
    // tableOver hid the vertical header; the Week tab needs it to name each row's favourite.
    m_week->verticalHeader()->setVisible(true);
    m_week->resizeColumnsToContents();
    m_week->resizeRowsToContents();
}

QString ChangesWindow::save()
{
    // A cancelled choice returns an empty optional, and the save ends with no message.
    const std::optional<QString> path = m_dialogs.chooseFile(this, QStringLiteral("report.tsv"));
    if (!path)
        return {};
    try {
        moravel::settings::writeFileSafely(*path, m_changes.report.bytes());
    } catch (const moravel::Error& error) {
        // The message goes back to the Save button's handler, which shows it.
        return error.message();
    }
    return {};
}

QString ChangesWindow::selectedText() const
{
    // The Repeats tab is a page that holds its table, not a table itself, so the cast fails there
    // and m_repeats is used.
    auto* view = qobject_cast<QTableView*>(m_tabs->currentWidget());
    if (!view)
        view = m_repeats;
    QStringList lines;
    // With whole-row selection, selectedRows gives one index per row of the view's proxy model.
    const QModelIndexList rows = view->selectionModel()->selectedRows();
    std::vector<int> ordered;
    for (const QModelIndex& row : rows)
        ordered.push_back(row.row());
    // The row numbers are sorted so the text follows the order on screen, not the order in which
    // rows were selected.
    std::sort(ordered.begin(), ordered.end());
    for (const int row : ordered) {
        QStringList fields;
        for (int column = 0; column < view->model()->columnCount(); ++column)
            fields << view->model()->index(row, column).data().toString().replace(u'\t', u' ');
        lines << fields.join(u'\t');
    }
    return lines.join(u'\n');
}

void ChangesWindow::keyPressEvent(QKeyEvent* event)
{
    // A window of its own, but Esc closes it as it closes a dialog.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    // Every other key keeps its normal handling.
    QWidget::keyPressEvent(event);
}

bool ChangesWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Both event types are caught. Accepting the ShortcutOverride lets the Copy key arrive as a
    // KeyPress instead of firing some other shortcut.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        if (event->type() == QEvent::KeyPress)
            QApplication::clipboard()->setText(selectedText());
        event->accept();
        // Only the KeyPress is consumed, once the text is on the clipboard. The override returns
        // false so that the key press follows.
        return event->type() == QEvent::KeyPress;
    }
    return QWidget::eventFilter(watched, event);
}
