// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {

// A modal box with one "OK" that Enter and Esc press.
void showBox(QMessageBox::Icon icon, QWidget* parent, const QString& caption, const QString& text)
{
    QMessageBox box(icon, caption, text, QMessageBox::NoButton, parent);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}

class QtDialogs : public Dialogs
{
public:
    void showMessage(QWidget* parent, const QString& caption, const QString& text) override
    {
        showBox(QMessageBox::NoIcon, parent, caption, text);
    }

    void showError(QWidget* parent, const QString& caption, const QString& text) override
    {
        showBox(QMessageBox::Critical, parent, caption, text);
    }

    void showCountdown(QWidget* parent, const QString& caption, const QString& text,
                       int seconds) override
    {
        QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::NoButton, parent);
        QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        box.setDefaultButton(ok);
        box.setEscapeButton(ok);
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
        box.exec();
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
    static QtDialogs dialogs;
    return dialogs;
}

QString withPeriod(const QString& message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}
