# SPDX-License-Identifier: GPL-3.0-or-later
# Makes every test's home anew, empty: cmake -DHOMES=folder -DNAMES=a,b,c -P ResetHomes.cmake
file(REMOVE_RECURSE ${HOMES})
string(REPLACE "," ";" names "${NAMES}")
foreach(name ${names})
    file(MAKE_DIRECTORY ${HOMES}/${name}/.config)
endforeach()
