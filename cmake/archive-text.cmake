# Writes a text file that ships in a release archive, from IN into OUT.
# With MAN_PAGE set, IN is a man page, rendered to plain text first. With
# README set to linux or windows, the README of that kind of archive: the
# commands that build the source give way to how to install and run the
# program the archive holds, what only the source archive holds (the
# <!-- source --> blocks) goes, and so does the Windows advice (the
# <!-- windows --> block) in a Linux archive; links to files that only the
# source archive holds name that archive instead. With CRLF set, line ends
# become CR LF, for Windows.
if(MAN_PAGE)
  execute_process(COMMAND groff -man -Tascii -P-cbou ${IN} OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "groff could not render ${IN}: apt-get install groff-base")
  endif()
else()
  file(READ ${IN} text)
endif()

# Takes every block between <!-- NAME --> and <!-- /NAME --> lines out of
# the text, or, with KEEP, only those two lines.
function(take_blocks name)
  set(opening "<!-- ${name} -->\n")
  set(closing "<!-- /${name} -->\n")
  if(ARGV1 STREQUAL "KEEP")
    string(REPLACE "${opening}" "" text "${text}")
    string(REPLACE "${closing}" "" text "${text}")
  else()
    string(LENGTH "${closing}" closing_length)
    string(FIND "${text}" "${opening}" start)
    while(NOT start EQUAL -1)
      string(FIND "${text}" "${closing}" end)
      math(EXPR after "${end} + ${closing_length}")
      string(SUBSTRING "${text}" 0 ${start} before)
      string(SUBSTRING "${text}" ${after} -1 rest)
      set(text "${before}${rest}")
      string(FIND "${text}" "${opening}" start)
    endwhile()
  endif()
  set(text "${text}" PARENT_SCOPE)
endfunction()

if(README)
  if(README STREQUAL "windows")
    set(how "This archive holds the program, ready to run from a console: `edgeboost.exe --help` says how, and `edgeboost.txt` is its manual.")
    take_blocks(windows KEEP)
  else()
    set(how "This archive holds the program, ready to run: in this folder, `./edgeboost --help` says how. To install it, with its manual: `sudo install -m 755 edgeboost /usr/local/bin/ && sudo install -D -m 644 edgeboost.1 /usr/local/share/man/man1/edgeboost.1`; to remove it: `sudo rm /usr/local/bin/edgeboost /usr/local/share/man/man1/edgeboost.1`.")
    take_blocks(windows)
  endif()
  string(REGEX REPLACE "<!-- building -->.*<!-- /building -->"
         "${how} The source archive of the same release builds it and runs its tests." text "${text}")
  take_blocks(source)
  string(REGEX REPLACE "\\[([^]]*)\\]\\((doc/[^)]*|CONTRIBUTING\\.md)\\)" "\\1, in the source archive" text
         "${text}")
endif()
string(REPLACE "\r\n" "\n" text "${text}")
if(CRLF)
  string(REPLACE "\n" "\r\n" text "${text}")
endif()
file(WRITE ${OUT} "${text}")
