# Helpers shared by the build: one library per area, and executables that
# link every area at once (areas may call each other's registrars, so the
# static libraries are linked as one group).

set(VELTH_ALL_LIBS "" CACHE INTERNAL "")

function(velth_area area)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/${area}/*.cpp ${PROJECT_SOURCE_DIR}/src/${area}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/src/cli/main\\.cpp$")
  if(VELTH_SHARED_RUNTIME)
    list(FILTER srcs EXCLUDE REGEX "/src/core/value/global_new\\.cpp$")
  endif()
  if(area STREQUAL "hal")
    if(VELTH_PLATFORM STREQUAL "windows")
      list(FILTER srcs EXCLUDE REGEX "/src/hal/posix/")
    else()
      list(FILTER srcs EXCLUDE REGEX "/src/hal/windows/")
    endif()
  endif()
  if(NOT srcs)
    return()
  endif()
  if(VELTH_SHARED_RUNTIME)
    add_library(velth_${area} OBJECT ${srcs})
    set_target_properties(velth_${area} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  else()
    add_library(velth_${area} STATIC ${srcs})
  endif()
  target_include_directories(velth_${area} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
  # The learners fix the order of their floating-point operations, so that
  # both builds give the same numbers: no fused multiply-adds.
  if(area STREQUAL "learn")
    target_compile_options(velth_learn PRIVATE -ffp-contract=off)
  endif()
  set(VELTH_ALL_LIBS ${VELTH_ALL_LIBS} velth_${area} CACHE INTERNAL "")
endfunction()

# The system libraries every area needs.
function(velth_link_system target)
  if(WIN32)
    target_link_libraries(${target} PRIVATE bcrypt crypt32 iphlpapi ws2_32 advapi32 shell32 winmm ole32 uuid d3d11 dxgi user32 gdi32)
  else()
    find_package(Threads REQUIRED)
    target_link_libraries(${target} PRIVATE Threads::Threads ${CMAKE_DL_LIBS} util)
  endif()
endfunction()

# With VELTH_SHARED_RUNTIME the areas' objects become one shared library:
# each of the hundred-odd test and fuzz programs then holds only its own
# code, not a copy of everything (with the sanitizers' debug information,
# the copies came to gigabytes).
function(velth_shared_runtime)
  if(VELTH_SHARED_RUNTIME)
    add_library(velth_runtime SHARED)
    target_link_libraries(velth_runtime PRIVATE ${VELTH_ALL_LIBS})
    velth_link_system(velth_runtime)
    # The global operator new and delete, linked into each program (see the
    # file for why).
    add_library(velth_global_new OBJECT ${PROJECT_SOURCE_DIR}/src/core/value/global_new.cpp)
    target_include_directories(velth_global_new PRIVATE ${PROJECT_SOURCE_DIR}/src)
  endif()
endfunction()

# Link a target against every area library plus the system libraries.
function(velth_link_all target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
  if(VELTH_SHARED_RUNTIME)
    target_link_libraries(${target} PRIVATE velth_global_new velth_runtime)
  elseif(VELTH_ALL_LIBS)
    target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,${VELTH_ALL_LIBS}>")
  endif()
  velth_link_system(${target})
endfunction()

function(velth_executable name)
  add_executable(${name} ${ARGN})
  velth_link_all(${name})
  if(WIN32)
    # A console program, so a shell waits for it and gets its exit code;
    # `velth build --window` makes a windowed copy by its header alone.
    target_link_options(${name} PRIVATE -mconsole -municode -Wl,--stack,16777216)
  else()
    target_link_options(${name} PRIVATE -Wl,-z,stack-size=16777216)
    # The C++ runtime linked in: binding its thousands of symbols at every
    # start-up was most of a small program's start.
    if(NOT VELTH_SANITIZE AND NOT VELTH_FUZZ)
      target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
    endif()
  endif()
endfunction()

# Builds the files of `dir` (*.js, *.css) into `target` unchanged, for
# web_text() of src/ui/web/web_texts.h.
function(velth_embed_texts target dir)
  file(GLOB texts CONFIGURE_DEPENDS ${dir}/*.js ${dir}/*.css)
  set(out ${CMAKE_BINARY_DIR}/generated/web_texts.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} "-DOUT=${out}" "-DTEXTS=${texts}" -P ${PROJECT_SOURCE_DIR}/cmake/embed_texts.cmake
    DEPENDS ${texts} ${PROJECT_SOURCE_DIR}/cmake/embed_texts.cmake
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# Builds the listed files into `target` as texts found by name through
# `func` (declared in `header`); `out` names the generated source.
function(velth_embed_text_files target out header func)
  set(out ${CMAKE_BINARY_DIR}/generated/${out})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} "-DOUT=${out}" "-DTEXTS=${ARGN}" "-DHEADER=${header}" "-DFUNC=${func}"
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_texts.cmake
    DEPENDS ${ARGN} ${PROJECT_SOURCE_DIR}/cmake/embed_texts.cmake
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# Builds `file` into `target` as consecutive chunks of `chunk` bytes, listed
# in the table `symbol` that `header` declares.
function(velth_embed_chunks target symbol file header chunk)
  get_filename_component(name "${file}" NAME)
  set(out ${CMAKE_BINARY_DIR}/generated/${symbol}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} "-DIN=${file}" "-DOUT=${out}" "-DCHUNK=${chunk}" "-DSYMBOL=${symbol}"
            "-DHEADER=${header}" "-DNAME=${name}" -P ${PROJECT_SOURCE_DIR}/cmake/embed_chunks.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/embed_chunks.cmake
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
