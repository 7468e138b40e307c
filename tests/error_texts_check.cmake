# The error texts' generator (cmake/error_texts.cmake) on lists it must refuse, and on one it must
# turn into exactly these literals:
#   cmake -DSOURCE_DIR=<sources> -DWORK=<scratch folder> -P error_texts_check.cmake
cmake_minimum_required(VERSION 3.16)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# Runs the generator on `content` in a CMake of its own (a refusal ends the script that meets it).
function(generate name content)
  file(WRITE ${WORK}/${name}.def "${content}")
  file(WRITE ${WORK}/${name}.cmake "cmake_minimum_required(VERSION 3.16)\n"
    "include(${SOURCE_DIR}/cmake/error_texts.cmake)\n"
    "quendal_error_texts(${WORK}/${name}.def ${WORK}/${name}.h)\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -P ${WORK}/${name}.cmake WORKING_DIRECTORY ${WORK}
    RESULT_VARIABLE status ERROR_VARIABLE error)
  string(REGEX REPLACE "[ \n]+" " " error "${error}")  # CMake wraps its messages
  set(status ${status} PARENT_SCOPE)
  set(error "${error}" PARENT_SCOPE)
endfunction()

function(expect_refusal name content reason)
  generate(${name} "${content}")
  string(FIND "${error}" "${reason}" at)
  if(status EQUAL 0 OR at EQUAL -1 OR EXISTS ${WORK}/${name}.h)
    message(SEND_ERROR "${name}: expected a refusal saying \"${reason}\", got status ${status}: "
      "${error}")
  endif()
endfunction()

expect_refusal(too_long "QUENDAL_ERROR(1, kA, 0, \"一二三四五六七八九十一二三四五六七八九十A\")\n"
  "the text of kA is 41 bytes in GBK")
expect_refusal(not_gbk "QUENDAL_ERROR(1, kA, 0, \"ok\")\nQUENDAL_ERROR(2, kB, 0, \"a😀b\")\n"
  "the text of kB has a character GBK does not hold")
expect_refusal(flag_two "QUENDAL_ERROR(1, kA, 2, \"ab\")\n" "not a row of the form")
expect_refusal(backslash "QUENDAL_ERROR(1, kA, 0, \"a\\\\b\")\n" "not a row of the form")
expect_refusal(code_twice "QUENDAL_ERROR(1, kA, 0, \"a\")\nQUENDAL_ERROR(1, kB, 0, \"b\")\n"
  "two rows have the code 1")
expect_refusal(name_twice "QUENDAL_ERROR(1, kA, 0, \"a\")\nQUENDAL_ERROR(2, kA, 0, \"b\")\n"
  "two rows have the name kA")
expect_refusal(empty_text "QUENDAL_ERROR(1, kA, 0, \"\")\n" "kA has no text")
expect_refusal(no_rows "// nothing\n" "no rows")

# Forty bytes is the most a text may have; a hex escape is never followed by a hex digit in the
# same literal; '"', '\' and '?' never appear bare; a ';' stays in its text.
generate(good "// a comment; with a semicolon
QUENDAL_ERROR(7, kForty, 1, \"一二三四五六七八九十一二三四五六七八九十\")
QUENDAL_ERROR_CAUSE(kOther, kForty)
QUENDAL_ERROR(19, kMixed, 0, \"打开COM错误;a?\")
")
if(NOT status EQUAL 0)
  message(SEND_ERROR "good: refused: ${error}")
else()
  file(READ ${WORK}/good.h header)
  foreach(expected
      "#define QUENDAL_ERROR_GBK_kForty \"\\xd2\\xbb\\xb6\\xfe\\xc8\\xfd\\xcb\\xc4\\xce\\xe5\\xc1\\xf9\\xc6\\xdf\\xb0\\xcb\\xbe\\xc5\\xca\\xae\\xd2\\xbb\\xb6\\xfe\\xc8\\xfd\\xcb\\xc4\\xce\\xe5\\xc1\\xf9\\xc6\\xdf\\xb0\\xcb\\xbe\\xc5\\xca\\xae\"\n"
      "#define QUENDAL_ERROR_GBK_kMixed \"\\xb4\\xf2\\xbf\\xaa\" \"COM\\xb4\\xed\\xce\\xf3;a\\x3f\"\n")
    string(FIND "${header}" "${expected}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "good: the header lacks\n${expected}it reads:\n${header}")
    endif()
  endforeach()
endif()
