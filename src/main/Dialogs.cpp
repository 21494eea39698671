// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <algorithm>

namespace {

// Once the box has its size, moves it beside `avoid` when that is shown.
void placeBeside(QMessageBox& box, QWidget* avoid)
{
    // With no window to keep clear of, or with it hidden, the box keeps the place Qt gives it.
    if (!avoid || !avoid->isVisible())
        return;
    // A zero timer fires inside the box's own exec() loop, once the box is shown and laid out; the
    // box is the context, so the call is dropped if the box goes first.
    QTimer::singleShot(0, &box, [&box, avoid] {
        const QScreen* screen = avoid->screen();
        if (!screen)
            return;
        // Not framed yet: the window manager's title bar will go above where it is put.
        QSize size = box.frameGeometry().size();
        // When frame and client size are equal, the window manager has not framed the box yet. A
        // title bar of the style's height plus 4 is assumed, and the height to fit grows by that
        // plus 4 more: a 24-pixel metric gives 28 and 32.
        int titleBar = 0;
        if (size == box.size()) {
            titleBar = box.style()->pixelMetric(QStyle::PM_TitleBarHeight) + 4;
            size.rheight() += titleBar + 4;
        }
        // The available geometry leaves out panels and task bars. The box is moved down by the
        // assumed title bar so that the bar lands where the frame was planned.
        box.move(besideOf(screen->availableGeometry(), avoid->frameGeometry(), size) +
                 QPoint(0, titleBar));
    });
}

// A modal box with one "OK" that Enter and Esc press.
void showBox(QMessageBox::Icon icon, QWidget* parent, const QString& caption, const QString& text,
             QWidget* avoid)
{
    QMessageBox box(icon, caption, text, QMessageBox::NoButton, parent);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    placeBeside(box, avoid);
    box.exec();
}

class QtDialogs : public Dialogs
{
public:
    void showMessage(QWidget* parent, const QString& caption, const QString& text) override
    {
        showBox(QMessageBox::NoIcon, parent, caption, text, m_keepClear);
    }

    void showError(QWidget* parent, const QString& caption, const QString& text) override
    {
        showBox(QMessageBox::Critical, parent, caption, text, m_keepClear);
    }

    void showCountdown(QWidget* parent, const QString& caption, const QString& text,
                       int seconds) override
    {
        QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::NoButton, parent);
        QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        box.setDefaultButton(ok);
        box.setEscapeButton(ok);
        // With seconds 3 the label reads 3, then 2 and 1 a second apart, and the third tick
        // accepts; with 0 or less, the first tick accepts after one second.
        int left = seconds;
        auto label = [&] {
            ok->setText(QStringLiteral("OK (%1)").arg(left));
            box.setInformativeText(
                QStringLiteral("Batch run: Moravel ends in %1 seconds.").arg(left));
        };
        label();
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &box, [&] {
            if (--left <= 0)
                box.accept();
            else
                label();
        });
        tick.start(1000);
        placeBeside(box, m_keepClear);
        box.exec();
    }

    bool ask(QWidget* parent, const QString& caption, const QString& question) override
    {
        QMessageBox box(QMessageBox::Question, caption, question,
                        QMessageBox::Yes | QMessageBox::No, parent);
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    }

    std::optional<QString> chooseFile(QWidget* parent, const QString& startPath) override
    {
        QFileDialog dialog(parent);
        // Any name will do, so an output file that does not exist yet can be named.
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        if (!startPath.isEmpty())
            dialog.selectFile(startPath);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().first();
    }
};

} // namespace

Dialogs& Dialogs::real()
{
    // There is one instance, built on the first call and kept for the program's life, so
    // keepClearOf on it holds for every later box.
    static QtDialogs dialogs;
    return dialogs;
}

QPoint besideOf(const QRect& area, const QRect& avoid, const QSize& size)
{
    constexpr int Gap = 8;
    // The places are tried in order right, left, below, above, each 8 pixels off. QRect's right()
    // and bottom() are the last pixel inside, hence the +1: an avoid at left 100, width 400 has
    // right() 499, so the first try is x 508.
    const QPoint candidates[] = {
        {avoid.right() + 1 + Gap, avoid.top()},
        {avoid.left() - Gap - size.width(), avoid.top()},
        {avoid.left(), avoid.bottom() + 1 + Gap},
        {avoid.left(), avoid.top() - Gap - size.height()},
    };
    for (const QPoint& at : candidates) {
        if (area.contains(QRect(at, size)))
            return at;
    }
    // No room beside it: over its first lines, at the top of the area.
    const int x = std::clamp(avoid.left(), area.left(),
                             std::max(area.left(), area.right() + 1 - size.width()));
    return {x, area.top()};
}

QString withPeriod(const QString& message)
{
    // The last character is compared by code: a text ending in ')' or ',' keeps its end, one
    // ending in a letter gets a period, and an empty text stays empty.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}
