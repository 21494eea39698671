// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QRegularExpression>
#include <QSyntaxHighlighter>

class QPlainTextEdit;

// Shows the lines of the rules memo that are no rules struck through and muted, with a
// tooltip saying why. The text and what the run reads stay as they are.
class RuleLineMarker : public QSyntaxHighlighter
{
    Q_OBJECT

public:
    explicit RuleLineMarker(QPlainTextEdit* memo);

    // Why the line is no rule; empty for a rule or a blank line.
    QString problem(const QString& line) const;

protected:
    void highlightBlock(const QString& text) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPlainTextEdit* m_memo;
    QWidget* m_viewport;
    QRegularExpression m_expression;
};
