# The manual page mvprob.1.gz from the tool's own help, at build time (cmake -P):
# help2man turns `mvprob --help` and `mvprob --version` into the page, and
# each command's `mvprob COMMAND --help` becomes a subsection of COMMANDS. The
# page's date is that of the newest entry of cmake/debian/changelog, so that
# the same sources give the same page.
#   cmake -DTOOL=<mvprob> -DHELP2MAN=<help2man> -DCHANGELOG=<changelog>
#         -DOUTPUT=<mvprob.1.gz> -P manpage.cmake
cmake_minimum_required(VERSION 3.25)

function(run_help out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    string(JOIN " " cmd ${ARGN})
    message(FATAL_ERROR "${cmd}: exit ${rc}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The commands, from the "Subcommands:" block of the main help.
run_help(main "${TOOL}" --help)
string(REGEX MATCH "\nSubcommands:\n(  [^\n]+\n)+" block "${main}")
string(REGEX MATCHALL "\n  [a-z]+ " names "${block}")
if(NOT names)
  message(FATAL_ERROR "no commands found in mvprob --help:\n${main}")
endif()

# roff text: its escape character and leading control characters quoted,
# hyphens as minus signs (what a user types). One-character placeholders stand
# for '\', ';', '[' and ']', which CMake's lists would take as their own.
string(ASCII 1 backslash_)
string(ASCII 2 semicolon_)
string(ASCII 3 open_)
string(ASCII 4 close_)
function(roff out text)
  string(REPLACE "${backslash_}" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "^([.'])" "\\\\&\\1" text "${text}")
  string(REPLACE "${semicolon_}" ";" text "${text}")
  string(REPLACE "${open_}" "[" text "${text}")
  string(REPLACE "${close_}" "]" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# One command's help as roff. CLI11 prints groups of options under headings
# ("Options:", "Accuracy:"): each option becomes a tagged paragraph, its name
# in bold. A name fills columns 3 to 29 with its text from column 31; a longer
# one stands alone on its line, its text on the next, indented by 30.
# Examples and other indented blocks stay as they are; other lines are text.
function(command_page out help)
  string(REPLACE "\\" "${backslash_}" help "${help}")
  string(REPLACE ";" "${semicolon_}" help "${help}")
  string(REPLACE "[" "${open_}" help "${help}")
  string(REPLACE "]" "${close_}" help "${help}")
  string(REPLACE "\n" ";" lines "${help}")
  list(LENGTH lines count)
  set(page "")
  set(state text)
  foreach(i RANGE 0 ${count})
    if(i EQUAL count)
      break()
    endif()
    list(GET lines ${i} line)
    math(EXPR next_i "${i} + 1")
    set(next "")
    if(next_i LESS count)
      list(GET lines ${next_i} next)
    endif()
    if(line STREQUAL "")
      if(state STREQUAL "verbatim")
        string(APPEND page ".fi\n")
      endif()
      if(NOT page MATCHES "\\.PP\n$")
        string(APPEND page ".PP\n")
      endif()
      set(state text)
    elseif(state STREQUAL "text" AND line MATCHES "^[A-Z][^ ]*( [^ ]+)*:$"
           AND (line STREQUAL "Examples:" OR next MATCHES "^  (-|[a-z]+ [A-Z])"))
      roff(heading "${line}")
      string(APPEND page ".PP\n\\fB${heading}\\fR\n")
      if(line STREQUAL "Examples:")
        string(APPEND page ".nf\n")
        set(state verbatim)
      else()
        set(state group)
      endif()
    elseif(state STREQUAL "group" AND line MATCHES "^  [^ ]")
      string(LENGTH "${line}" length)
      set(text "")
      if(length GREATER 30 AND NOT next MATCHES "^                              [^ ]")
        string(SUBSTRING "${line}" 2 28 name)
        string(SUBSTRING "${line}" 30 -1 text)
      else()
        string(SUBSTRING "${line}" 2 -1 name)
      endif()
      string(STRIP "${name}" name)
      roff(name "${name}")
      roff(text "${text}")
      string(APPEND page ".TP\n\\fB${name}\\fR\n")
      if(text)
        string(APPEND page "${text}\n")
      endif()
    elseif(state STREQUAL "group" AND line MATCHES "^   +([^ ].*)$")
      roff(text "${CMAKE_MATCH_1}")
      string(APPEND page "${text}\n")
    elseif(line MATCHES "^ ")
      if(NOT state STREQUAL "verbatim")
        string(APPEND page ".nf\n")
        set(state verbatim)
      endif()
      roff(text "${line}")
      string(APPEND page "${text}\n")
    else()
      if(state STREQUAL "verbatim")
        string(APPEND page ".fi\n")
      endif()
      set(state text)
      roff(text "${line}")
      string(APPEND page "${text}\n")
      # The command's one-line summary and its usage stand on lines of their own.
      if(i EQUAL 0 OR line MATCHES "^Usage: ")
        string(APPEND page ".br\n")
      endif()
    endif()
  endforeach()
  if(state STREQUAL "verbatim")
    string(APPEND page ".fi\n")
  endif()
  set(${out} "${page}" PARENT_SCOPE)
endfunction()

set(include "[COMMANDS]\n")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  run_help(help "${TOOL}" ${name} --help)
  string(REGEX REPLACE "\n+$" "" help "${help}")
  command_page(page "${help}")
  string(APPEND include ".SS \"mvprob ${name}\"\n${page}")
endforeach()
get_filename_component(dir "${OUTPUT}" DIRECTORY)
set(page "${dir}/mvprob.1")
file(WRITE "${dir}/mvprob.h2m" "${include}")

execute_process(COMMAND "${HELP2MAN}" --no-info --section=1
                        "--name=multivariate normal and Student t rectangle probabilities"
                        "--include=${dir}/mvprob.h2m" "--output=${page}" "${TOOL}"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man: exit ${rc}")
endif()

# The date: month and year of the changelog's newest entry (its first trailer line).
file(STRINGS "${CHANGELOG}" trailer REGEX "^ -- .*  [A-Z][a-z][a-z], " LIMIT_COUNT 1)
if(NOT trailer MATCHES ", [0-9]+ ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "no date in the first entry of ${CHANGELOG}")
endif()
set(year "${CMAKE_MATCH_2}")
set(months Jan January Feb February Mar March Apr April May May Jun June Jul July Aug August
           Sep September Oct October Nov November Dec December)
list(FIND months "${CMAKE_MATCH_1}" at)
math(EXPR at "${at} + 1")
list(GET months ${at} month)
file(READ "${page}" text)
# help2man fills the main help's examples into one paragraph: one a line.
string(REGEX REPLACE "\n\\.SH EXAMPLES\n\\.IP\n([^.\n][^\n]*\n)*" "\\0.fi\n" text "${text}")
string(REPLACE "\n.SH EXAMPLES\n.IP\n" "\n.SH EXAMPLES\n.nf\n" text "${text}")
string(REGEX REPLACE "\n\\.TH MVPROB \"1\" \"[^\"]*\"" "\n.TH MVPROB \"1\" \"${month} ${year}\""
       text "${text}")
file(WRITE "${page}" "${text}")

# Compressed as Debian's policy asks: gzip -9, no name or time stamp in it.
execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT EXISTS "${OUTPUT}")
  message(FATAL_ERROR "gzip -9n ${page}: exit ${rc}")
endif()
