// SPDX-License-Identifier: GPL-3.0-or-later
#include "RuleLineMarker.h"

#include "conversion/TitleRules.h"

#include <QHelpEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QToolTip>

namespace {
// The run reads at most this much of a line.
constexpr int MaxLineLength = 4096;
} // namespace

RuleLineMarker::RuleLineMarker(QPlainTextEdit* memo)
    : QSyntaxHighlighter(memo->document()), m_memo(memo), m_viewport(memo->viewport()),
      m_expression(moravel::ruleExpression())
{
    // Tooltip events go to the viewport, not to the edit, so the filter sits there.
    m_viewport->installEventFilter(this);
}

QString RuleLineMarker::problem(const QString& line) const
{
    // Only the first 4096 characters are judged, as much as the run reads, so a fault past them
    // leaves the line unmarked.
    return moravel::ruleLineProblem(line.left(MaxLineLength), m_expression);
}

void RuleLineMarker::highlightBlock(const QString& text)
{
    if (problem(text).isEmpty())
        return;
    QTextCharFormat format;
    format.setFontStrikeOut(true);
    format.setForeground(m_memo->palette().color(QPalette::Disabled, QPalette::Text));
    setFormat(0, int(text.size()), format);
}

bool RuleLineMarker::eventFilter(QObject* watched, QEvent* event)
{
    // Compared by address only: events reach here while the memo is being destroyed, too.
    if (event->type() == QEvent::ToolTip && watched == m_viewport) {
        auto* help = static_cast<QHelpEvent*>(event);
        // The event's pos is in viewport coordinates, which cursorForPosition takes, giving the
        // line under the pointer.
        const QTextBlock block = m_memo->cursorForPosition(help->pos()).block();
        const QString why = problem(block.text());
        if (why.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), QStringLiteral("No rule: %1").arg(why),
                               m_viewport);
        // The event is taken in either case, so no other tooltip shows over this one.
        return true;
    }
    return QSyntaxHighlighter::eventFilter(watched, event);
}
