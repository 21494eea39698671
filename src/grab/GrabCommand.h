// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

class QTextStream;

namespace moravel::grab {

// tv_grab_moravel: an XMLTV grabber that runs the user's own grabber and Moravel's run over
// what it grabbed. `arguments` as the program got them, its own name first.
int grabMain(const QStringList& arguments, QTextStream& out, QTextStream& err);

} // namespace moravel::grab
