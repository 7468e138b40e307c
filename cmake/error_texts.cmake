# The error list's texts are written once, readable, in UTF-8 (src/protocol/errors.def). The
# library returns them in GBK; quendal_error_texts turns them into a header of GBK byte literals
# while configuring, one macro per row keyed by the row's name:
#   #define QUENDAL_ERROR_GBK_kLrcMismatch "LRC\xd0\xa3..."
# The conversion is the build machine's iconv, so cross builds (mingw on Linux) get the same bytes
# as native ones. A malformed row, a code or name given twice, a text iconv cannot convert or one
# longer than the 40 bytes of an error's text stops the configuration (tests/error_texts_check.cmake
# tries each). An edit of the list configures again before the next build.
set(QUENDAL_ERROR_TEXTS_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
function(quendal_error_texts def_file out_header)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${def_file} ${QUENDAL_ERROR_TEXTS_SCRIPT})
  find_program(QUENDAL_ICONV iconv NO_CMAKE_FIND_ROOT_PATH)
  if(NOT QUENDAL_ICONV)
    message(FATAL_ERROR "iconv (glibc's libc-bin, or GNU libiconv) is needed to turn the error "
      "texts of ${def_file} into GBK")
  endif()

  # One row a line (file(STRINGS) keeps a ';' inside a line).
  file(STRINGS ${def_file} lines ENCODING UTF-8 REGEX "^QUENDAL_ERROR\\(")
  set(row_pattern
    "^QUENDAL_ERROR\\(([0-9]+), *([A-Za-z_][A-Za-z0-9_]*), *([01]), *\"([^\"\\\\]*)\"\\)")
  set(names)
  set(codes)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/error_texts)
  file(MAKE_DIRECTORY ${work})
  set(header "// Made by cmake/error_texts.cmake from ${def_file}: edit that list.\n")
  string(APPEND header "// Each row's text as the GBK bytes the library returns.\n#pragma once\n\n")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "${row_pattern}")
      message(FATAL_ERROR "${def_file}: not a row of the form "
        "QUENDAL_ERROR(code, name, 0 or 1, \"text\") (no '\"' or '\\' in a text):\n${line}")
    endif()
    set(code ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    set(text "${CMAKE_MATCH_4}")
    if(code IN_LIST codes)
      message(FATAL_ERROR "${def_file}: two rows have the code ${code}")
    endif()
    if(name IN_LIST names)
      message(FATAL_ERROR "${def_file}: two rows have the name ${name}")
    endif()
    if(text STREQUAL "")
      message(FATAL_ERROR "${def_file}: ${name} has no text")
    endif()
    list(APPEND codes ${code})
    list(APPEND names ${name})

    file(WRITE ${work}/text.utf8 "${text}")
    execute_process(COMMAND ${QUENDAL_ICONV} -f UTF-8 -t GBK
      INPUT_FILE ${work}/text.utf8 OUTPUT_FILE ${work}/text.gbk
      ERROR_VARIABLE iconv_error RESULT_VARIABLE iconv_status)
    if(NOT iconv_status EQUAL 0)
      message(FATAL_ERROR "${def_file}: the text of ${name} has a character GBK does not hold "
        "(${iconv_error}): ${text}")
    endif()
    file(READ ${work}/text.gbk hex HEX)
    string(REGEX MATCHALL ".." bytes "${hex}")
    list(LENGTH bytes length)
    if(length GREATER 40)
      message(FATAL_ERROR "${def_file}: the text of ${name} is ${length} bytes in GBK, "
        "more than an error's 40: ${text}")
    endif()

    set(literal "")
    set(after_escape FALSE)
    foreach(byte IN LISTS bytes)
      math(EXPR value "0x${byte}")
      if(value GREATER_EQUAL 32 AND value LESS 127 AND NOT byte MATCHES "^(22|5c|3f)$")
        string(ASCII ${value} char)
        # A hex escape takes every hex digit after it: "\xaaC" would be one (too large) byte.
        if(after_escape AND char MATCHES "^[0-9A-Fa-f]$")
          string(APPEND literal "\" \"")
        endif()
        string(APPEND literal "${char}")
        set(after_escape FALSE)
      else()
        string(APPEND literal "\\x${byte}")
        set(after_escape TRUE)
      endif()
    endforeach()
    string(APPEND header "#define QUENDAL_ERROR_GBK_${name} \"${literal}\"\n")
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "${def_file}: no rows")
  endif()

  # Written only when it changes, so configuring again rebuilds nothing.
  file(WRITE ${work}/header.h "${header}")
  configure_file(${work}/header.h ${out_header} COPYONLY)
endfunction()
