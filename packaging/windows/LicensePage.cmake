# Writes LICENSE for the installer's licence page: each paragraph on one
# line, so that the page's box wraps it at its own width and no line ends
# after a word or two, with Windows' line endings.
#   cmake -DINPUT=LICENSE -DOUTPUT=license-page.txt -P LicensePage.cmake
file(READ "${INPUT}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REGEX REPLACE "([^\n])\n([^\n])" "\\1 \\2" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
