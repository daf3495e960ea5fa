# Writes a text file for Windows: IN with its line ends made CR LF, into
# OUT. With MAN_PAGE set, IN is a man page, rendered to plain text first.
if(MAN_PAGE)
  execute_process(COMMAND groff -man -Tascii -P-cbou ${IN} OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "groff could not render ${IN}: apt-get install groff-base")
  endif()
else()
  file(READ ${IN} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
