# One library target per source folder, one test executable per test folder,
# one benchmark executable per file under bench/.

# kest_library(NAME [LINK libs...]): a static library of every .cpp below the
# calling folder, less subfolders that are targets of their own (a
# CMakeLists.txt) and npm packages; an interface target while the folder has
# no sources yet.
# The libraries in layer order, lowest first. A layer links only the one right
# below it, core, and targets of its own folder (named after it).
set(KEST_LAYERS kest_core kest_engine kest_rtc kest_livekit kest_call kest_app)

function(kest_check_links name)
  list(FIND KEST_LAYERS ${name} index)
  if(index LESS 0)
    return()
  endif()
  math(EXPR below "${index} - 1")
  if(below GREATER_EQUAL 0)
    list(GET KEST_LAYERS ${below} below_name)
  endif()
  foreach(lib ${ARGN})
    if(lib MATCHES "^kest_" AND NOT lib STREQUAL "kest_core" AND NOT lib STREQUAL "${below_name}"
       AND NOT lib MATCHES "^${name}_")
      message(FATAL_ERROR "${name} may link only ${below_name} and kest_core of the layers, not ${lib}")
    endif()
  endforeach()
endfunction()

function(kest_library name)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  kest_check_links(${name} ${ARG_LINK})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  list(FILTER sources EXCLUDE REGEX "/node_modules/")
  file(GLOB_RECURSE own_lists ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(own_list ${own_lists})
    get_filename_component(own_folder ${own_list} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${own_folder}/")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_LINK})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_LINK})
  endif()
endfunction()

# kest_tests(NAME LINK libs... [ENV vars...] [LOCKS lock=filter...] [OWN_MAIN]
#            [APART files...]):
# one GoogleTest executable of every .cpp below the calling folder, registered
# test by test with CTest (see kest_discover_tests for LOCKS). OWN_MAIN: the
# folder brings its own main() (e.g. to create the Qt application first).
# APART: files of the folder left out, as a library of their own has them.
function(kest_tests name)
  cmake_parse_arguments(ARG "OWN_MAIN" "" "LINK;ENV;LOCKS;APART" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(TRANSFORM ARG_APART PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  list(REMOVE_ITEM sources ${ARG_APART})
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gtest GTest::gmock)
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  kest_discover_tests(${name} ENV ${ARG_ENV} LOCKS ${ARG_LOCKS})
endfunction()

# kest_discover_tests(TARGET [ENV vars...] [LOCKS lock=filter...]): registers
# each test of a GoogleTest executable with CTest. The services of a test run
# (PulseAudio, the keyring, the X display) are shared by every test: a test
# that changes one, or reads what others change there (a list of devices, the
# screen's pixels), holds the CTest resource lock named after it, so no two
# such tests overlap. A LOCKS entry names the lock and the GoogleTest filter
# of the tests that hold it ("pulseaudio=PulseStreams.*:PlatformAudio.*");
# the filters of the entries must not overlap.
function(kest_discover_tests target)
  cmake_parse_arguments(ARG "" "" "ENV;LOCKS" ${ARGN})
  set(properties TIMEOUT 300)
  if(ARG_ENV)
    list(APPEND properties ENVIRONMENT "${ARG_ENV}")
  endif()
  set(locked "")
  set(group 0)
  foreach(entry ${ARG_LOCKS})
    string(FIND "${entry}" "=" at)
    string(SUBSTRING "${entry}" 0 ${at} lock)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${entry}" ${at} -1 filter)
    math(EXPR group "${group} + 1")
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_FILTER "${filter}" TEST_LIST ${target}_locked_${group}
                         PROPERTIES ${properties} RESOURCE_LOCK ${lock})
    list(APPEND locked "${filter}")
  endforeach()
  set(rest "")
  if(locked)
    list(JOIN locked ":" locked)
    set(rest TEST_FILTER "-${locked}")
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${rest} PROPERTIES ${properties})
endfunction()
include(GoogleTest)
