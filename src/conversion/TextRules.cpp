// SPDX-License-Identifier: GPL-3.0-or-later
#include "conversion/TextRules.h"

namespace moravel {

QString trimmedControl(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Code units are compared, so tab, CR, LF and NUL go too, but a no-break space (U+00A0) stays.
    while (begin < end && text[begin].unicode() <= 32)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 32)
        --end;
    return text.mid(begin, end - begin).toString();
}

QString asciiUpper(QStringView text)
{
    QString result = text.toString();
    for (QChar& c : result) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 'a' + 'A');
    }
    return result;
}

void asciiUpperInto(std::string_view utf8, std::string& out)
{
    // Byte for byte over the old content of `out`: bytes of multi-byte UTF-8 sequences are never
    // 'a' to 'z', so they stay and the result is valid UTF-8 of the same length.
    out.resize(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        out[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
}

QString toQString(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

} // namespace moravel
