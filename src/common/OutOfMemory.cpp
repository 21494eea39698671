// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/OutOfMemory.h"

#include <cstdlib>
#include <exception>
#include <new>
#include <unistd.h>

namespace moravel {

namespace {

[[noreturn]] void onTerminate()
{
    bool outOfMemory = false;
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        } catch (...) {
        }
    }
    if (!outOfMemory)
        std::abort();
    // No allocation from here on: there is no memory to be had.
    static const char message[] = "Not enough memory; nothing was written.\n";
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, message, sizeof message - 1);
    ::_exit(2);
}

} // namespace

void endCleanlyWhenOutOfMemory()
{
    std::set_terminate(onTerminate);
}

} // namespace moravel
