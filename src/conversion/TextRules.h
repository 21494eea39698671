// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringView>
#include <string>
#include <string_view>

namespace moravel {

// Every character of code 32 or less (space and control characters) off both ends.
QString trimmedControl(QStringView text);
inline bool isBlank(QStringView text)
{
    return trimmedControl(text).isEmpty();
}

// Only the ASCII letters a to z made capitals; every other character stays as it is.
QString asciiUpper(QStringView text);
void asciiUpperInto(std::string_view utf8, std::string& out);

// UTF-8 text as a QString.
QString toQString(std::string_view utf8);

} // namespace moravel
