# Layers and per-processor sources.
#
# par2_add_layer(<name> SOURCES <files...> [DEPS <layers...>])
#   Creates the static library par2_<name> from common (baseline) sources.
#   With PAR2_EMULATED_TESTS it also creates par2_<name>_emu, a second copy in
#   which the sources marked EMULATE below run on SIMDe instead of the
#   processor's own instructions, so that tests can compare kernels this
#   machine cannot execute against the scalar reference. The two copies are
#   never linked into one program.
#
# par2_isa_sources(<name> FLAGS <flags...> [EMULATE] SOURCES <files...>)
#   Adds per-processor sources compiled with their own target flags. They are
#   listed in the manifest that tools/check_isa.py reads: only these objects may
#   hold instructions above the baseline.

set_property(GLOBAL PROPERTY PAR2_ISA_SOURCES "")
set_property(GLOBAL PROPERTY PAR2_LAYERS "")

set(PAR2_EMU_INCLUDE ${CMAKE_SOURCE_DIR}/tests/emu/include)
set(PAR2_EMU_FLAGS -DPAR2_EMULATED_ISA -DSIMDE_NO_NATIVE -DSIMDE_ENABLE_NATIVE_ALIASES -Wno-psabi)

function(par2_add_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS" ${ARGN})
  add_library(par2_${name} STATIC ${L_SOURCES})
  target_include_directories(par2_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(par2_${name} PUBLIC Threads::Threads)
  foreach(dep ${L_DEPS})
    if(TARGET par2_${dep})
      target_link_libraries(par2_${name} PUBLIC par2_${dep})
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY PAR2_LAYERS par2_${name})
  if(PAR2_EMULATED_TESTS)
    add_library(par2_${name}_emu STATIC ${L_SOURCES})
    target_include_directories(par2_${name}_emu PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(par2_${name}_emu PUBLIC Threads::Threads)
    target_compile_definitions(par2_${name}_emu PUBLIC PAR2_EMULATED_BUILD)
    foreach(dep ${L_DEPS})
      if(TARGET par2_${dep}_emu)
        target_link_libraries(par2_${name}_emu PUBLIC par2_${dep}_emu)
      endif()
    endforeach()
  endif()
endfunction()

function(par2_isa_sources name)
  cmake_parse_arguments(I "EMULATE" "" "FLAGS;SOURCES" ${ARGN})
  foreach(src ${I_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY PAR2_ISA_SOURCES ${abs})
    set_source_files_properties(${abs} PROPERTIES COMPILE_OPTIONS "${I_FLAGS}")
    target_sources(par2_${name} PRIVATE ${abs})
    if(PAR2_EMULATED_TESTS)
      if(I_EMULATE)
        # A wrapper file gives the emulated copy its own compile options.
        get_filename_component(base ${src} NAME)
        set(wrapper ${CMAKE_CURRENT_BINARY_DIR}/emu/${base})
        file(WRITE ${wrapper}.tmp "#include \"${abs}\"\n")
        configure_file(${wrapper}.tmp ${wrapper} COPYONLY)
        set_source_files_properties(${wrapper} PROPERTIES
          COMPILE_OPTIONS "${PAR2_EMU_FLAGS}"
          INCLUDE_DIRECTORIES "${PAR2_EMU_INCLUDE}")
        target_sources(par2_${name}_emu PRIVATE ${wrapper})
      else()
        target_sources(par2_${name}_emu PRIVATE ${abs})
      endif()
    endif()
  endforeach()
endfunction()

function(par2_write_isa_manifest)
  get_property(isa GLOBAL PROPERTY PAR2_ISA_SOURCES)
  get_property(layers GLOBAL PROPERTY PAR2_LAYERS)
  string(REPLACE ";" "\n" isa_lines "${isa}")
  string(REPLACE ";" "\n" layer_lines "${layers}")
  file(WRITE ${CMAKE_BINARY_DIR}/isa_sources.txt "${isa_lines}\n")
  file(WRITE ${CMAKE_BINARY_DIR}/baseline_targets.txt "${layer_lines}\npar2\n")
endfunction()

# par2_layer_from_folder(<name> [DEPS <layers...>] [EXCLUDE <file names...>])
#   A layer made of every .cpp below the current folder, so that several
#   people can add files without editing one list. Sources whose name ends in
#   an instruction-set suffix above the baseline (md5_avx512.cpp,
#   crc32_clmul.cpp, ...) are left out here: each folder's *.isa.cmake
#   fragments add them with par2_isa_sources and their flags. A folder without
#   sources yet creates no layer.
set(PAR2_ISA_NAME_PATTERN "_(ssse3|avx|avx2|avx512|avx512vl|avx512bw|avx10|vbmi|gfni|xop|bmi1|bmi2|clmul|pclmul|vpclmul)([_.][a-z0-9_]*)?\\.cpp$")

function(par2_layer_from_folder name)
  cmake_parse_arguments(L "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(common "")
  foreach(src ${all})
    get_filename_component(base ${src} NAME)
    if(base MATCHES "${PAR2_ISA_NAME_PATTERN}")
      continue()
    endif()
    list(FIND L_EXCLUDE ${base} excluded)
    if(excluded EQUAL -1)
      list(APPEND common ${src})
    endif()
  endforeach()
  if(NOT common)
    return()
  endif()
  par2_add_layer(${name} SOURCES ${common} DEPS ${L_DEPS})
  file(GLOB_RECURSE fragments CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.isa.cmake)
  foreach(fragment ${fragments})
    include(${fragment})
  endforeach()
endfunction()
