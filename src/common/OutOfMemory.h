// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace moravel {

// Where running out of memory cannot unwind (inside a library call that may not throw), the
// program still ends with a message and exit status 2 instead of an abort and a core dump.
// Nothing half-written is left: outputs are only ever put in place complete.
void endCleanlyWhenOutOfMemory();

} // namespace moravel
