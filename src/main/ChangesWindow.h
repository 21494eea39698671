// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "conversion/Report.h"
#include "conversion/RunRequest.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QStringList>
#include <QWidget>
#include <vector>

class Dialogs;
class QComboBox;
class QLineEdit;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTabWidget;
class QTableView;

// What one run (or preview) changed, as its front end heard it: the report's lines, every
// favourite showing's outcome, the titles and the channels.
struct RunChanges
{
    moravel::Report report;
    std::vector<moravel::FavouriteShowing> showings;
    struct Title
    {
        moravel::ProgrammeId programme;
        QString oldTitle, newTitle, by; // newTitle empty: left as it is
    };
    std::vector<Title> titles;
    std::vector<moravel::ChannelChange> channels;
    QStringList favourites;               // the favourites lines of the run
    QHash<QString, QString> channelNames; // the listings' display names, by channel id
    // A channel as the listings name it, else by its id.
    QString channelName(const QString& id) const { return channelNames.value(id, id); }
    qsizetype seenBefore = 0; // entries known before the run: their first showings are earlier

    void clear();
};

// A table model over rows the run made: it holds no copy of them.
class ChangesModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum class Table
    {
        Repeats,
        Titles,
        Channels
    };
    ChangesModel(const RunChanges& changes, Table table, QObject* parent = nullptr)
        : QAbstractTableModel(parent), m_changes(changes), m_table(table)
    {
    }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // After a run: its rows anew.
    void refresh()
    {
        beginResetModel();
        endResetModel();
    }

    // The role that holds a repeat row's favourites line, for the filter.
    static constexpr int FavouriteRole = Qt::UserRole + 1;

private:
    const RunChanges& m_changes;
    Table m_table;
};

// "Moravel – Changes": the repeats with their first showings and the favourites' showings that
// were not marked, the titles, a week of each favourite, the channels. Non-modal; each run
// refreshes it.
class ChangesWindow : public QWidget
{
    Q_OBJECT

public:
    ChangesWindow(const RunChanges& changes, Dialogs& dialogs, QWidget* parent = nullptr);

    // Shows what the run's changes now hold.
    void refresh();

    QTabWidget* tabs() const { return m_tabs; }
    QTableView* repeats() const { return m_repeats; }
    QTableView* titles() const { return m_titles; }
    QTableView* week() const { return m_week; }
    QTableView* channels() const { return m_channels; }
    QComboBox* favouriteFilter() const { return m_favourite; }
    QLineEdit* search() const { return m_search; }
    // Writes the report to a file the user chooses; the reason when it could not.
    QString save();
    // The selected rows of the current table as tab-separated lines.
    QString selectedText() const;

protected:
    // Ctrl+C in a table copies its selected rows, not only the cell at the cursor.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fillWeek();
    void filter();
    void selectFirstShowing(const QModelIndex& index);

    const RunChanges& m_changes;
    Dialogs& m_dialogs;
    QTabWidget* m_tabs;
    ChangesModel *m_repeatRows, *m_titleRows, *m_channelRows;
    QSortFilterProxyModel* m_repeatView;
    QStandardItemModel* m_weekRows;
    QTableView *m_repeats, *m_titles, *m_week, *m_channels;
    QComboBox* m_favourite;
    QLineEdit* m_search;
};
