# Writes a text file that ships in a release archive, from IN into OUT.
# With MAN_PAGE set, IN is a man page, rendered to plain text first; with
# README set, the commands that build the source give way to how to run the
# program the archive holds, and links to files that only the source archive
# holds name that archive instead; with CRLF set, line ends become CR LF, for
# Windows.
if(MAN_PAGE)
  execute_process(COMMAND groff -man -Tascii -P-cbou ${IN} OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "groff could not render ${IN}: apt-get install groff-base")
  endif()
else()
  file(READ ${IN} text)
endif()
if(README)
  string(REGEX REPLACE "<!-- building -->.*<!-- /building -->"
         "This archive holds the program, ready to run: `edgeboost --help` says how (on Windows, from a console, `edgeboost.exe --help`). The source archive of the same release builds it and runs its tests."
         text "${text}")
  string(REGEX REPLACE "\\[([^]]*)\\]\\((doc/[^)]*|CONTRIBUTING\\.md)\\)" "\\1 (in the source archive)" text
         "${text}")
endif()
string(REPLACE "\r\n" "\n" text "${text}")
if(CRLF)
  string(REPLACE "\n" "\r\n" text "${text}")
endif()
file(WRITE ${OUT} "${text}")
