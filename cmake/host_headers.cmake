# Header-only libraries from the build machine's Debian packages (nlohmann-json3-dev for JSON,
# libcli11-dev for command-line options, libboost-dev for Beast/Asio): a native build finds them
# in /usr/include as it is. A mingw-w64 cross build must not search all of /usr/include, whose
# glibc headers would shadow mingw's own, so it gets a staging folder in the build tree holding
# only links to these libraries' folders.
set(QUENDAL_HOST_INCLUDE /usr/include CACHE PATH "Where the header-only libraries are installed")
set(QUENDAL_STAGED_INCLUDE)
if(CMAKE_CROSSCOMPILING)
  set(QUENDAL_STAGED_INCLUDE ${CMAKE_BINARY_DIR}/staged-include)
  file(MAKE_DIRECTORY ${QUENDAL_STAGED_INCLUDE})
  foreach(dir nlohmann CLI boost)
    if(EXISTS ${QUENDAL_HOST_INCLUDE}/${dir} AND NOT EXISTS ${QUENDAL_STAGED_INCLUDE}/${dir})
      file(CREATE_LINK ${QUENDAL_HOST_INCLUDE}/${dir} ${QUENDAL_STAGED_INCLUDE}/${dir} SYMBOLIC)
    endif()
  endforeach()
endif()
if(NOT EXISTS ${QUENDAL_HOST_INCLUDE}/nlohmann/json.hpp)
  message(FATAL_ERROR "nlohmann/json.hpp not found in ${QUENDAL_HOST_INCLUDE}: install "
    "nlohmann-json3-dev")
endif()
