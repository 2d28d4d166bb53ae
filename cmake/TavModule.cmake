# tav_module(<name> [DEPS <targets>...] [WINDOWS <libraries>...]
#            [POSIX_PACKAGE <package> <target>])
#
# Builds the static library tav_<name> from every .cpp of the current folder
# and its subfolders. Files ending in _posix.cpp or _windows.cpp are taken only
# on their own platform. A folder without sources yields an interface library,
# so a module can be declared before its code exists. WINDOWS names system
# libraries linked on Windows only; POSIX_PACKAGE a package found (required)
# elsewhere, whose target is linked instead.
function(tav_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;WINDOWS;POSIX_PACKAGE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$")
    list(APPEND ARG_DEPS ${ARG_WINDOWS})
  else()
    list(FILTER sources EXCLUDE REGEX "_windows\\.cpp$")
    if(ARG_POSIX_PACKAGE)
      list(GET ARG_POSIX_PACKAGE 0 package)
      list(GET ARG_POSIX_PACKAGE 1 target)
      find_package(${package} REQUIRED)
      list(APPEND ARG_DEPS ${target})
    endif()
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
