# Formats the manual page PAGE as plain text OUT with CRLF line ends, for
# readers on Windows: no bold or underline by overstriking, no escape codes.
#   cmake -DGROFF=groff -DPAGE=docs/hdrmedic.1 -DOUT=hdrmedic.txt -P manual_text.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${GROFF} -man -Tascii -P-c -P-b -P-o -P-u ${PAGE}
                OUTPUT_VARIABLE text COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
