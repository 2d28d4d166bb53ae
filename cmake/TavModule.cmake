# tav_module(<name> [DEPS <targets>...])
#
# Builds the static library tav_<name> from every .cpp of the current folder
# and its subfolders. Files ending in _posix.cpp or _windows.cpp are taken only
# on their own platform. A folder without sources yields an interface library,
# so a module can be declared before its code exists.
function(tav_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_windows\\.cpp$")
  endif()
  if(sources)
    add_library(tav_${name} STATIC ${sources})
    target_compile_options(tav_${name} PRIVATE ${TAV_CXX_FLAGS})
    target_link_libraries(tav_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(tav_${name} INTERFACE)
    target_link_libraries(tav_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
