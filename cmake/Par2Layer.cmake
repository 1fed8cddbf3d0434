# Layers and per-processor sources.
#
# par2_add_layer(<name> SOURCES <files...> [DEPS <layers...>])
#   Creates the static library par2_<name> from common (baseline) sources.
#
# par2_isa_sources(<name> ISA <sets...> [FLAGS <flags...>] SOURCES <files...>)
#   Adds per-processor sources compiled with the named instruction sets below.
#   Instruction-set flags come from those names only; FLAGS takes further
#   options that are not instruction sets (-fno-exceptions), and configure
#   stops on a -m option there. The sources are listed in the manifest that
#   tools/check_isa.py reads: only these objects may hold instructions above
#   the baseline. Every such source also joins the emulated copy of its layer.
#
# par2_emulated_layer(<name>)
#   Creates par2_<name>_emu (and the copies of the layers it depends on): a
#   second copy of the layer in which every per-processor source runs on
#   SIMDe instead of the processor's own instructions, so that tests can
#   compare kernels this machine cannot execute against the scalar
#   reference. Called by the tests that ask for it; the two copies are never
#   linked into one program.

set_property(GLOBAL PROPERTY PAR2_ISA_SOURCES "")
set_property(GLOBAL PROPERTY PAR2_LAYERS "")

# Named instruction-set flag sets, the only place the compiler flags of an
# instruction set are written. SSSE3 lies below the SSE4.1 baseline: its
# members are held to it.
set(PAR2_ISA_SSSE3 -mssse3 -mno-sse4.1)
set(PAR2_ISA_CLMUL -mpclmul -mssse3 -msse4.1)
set(PAR2_ISA_AVX -mavx)
set(PAR2_ISA_BMI1 -mavx -mbmi)
set(PAR2_ISA_BMI2 -mbmi2)
set(PAR2_ISA_AVX2 -mavx2)
set(PAR2_ISA_AVX512F -mavx512f)
set(PAR2_ISA_AVX512VL -mavx2 -mavx512f -mavx512vl)
set(PAR2_ISA_AVX512BW -mavx2 -mavx512f -mavx512bw -mavx512vl)
set(PAR2_ISA_VBMI ${PAR2_ISA_AVX512BW} -mavx512vbmi)
set(PAR2_ISA_VPCLMUL -mavx2 -mpclmul -mvpclmulqdq)
set(PAR2_ISA_GFNI -mgfni)
set(PAR2_ISA_XOP -mavx -mxop)
set(PAR2_ISA_NAMES SSSE3 CLMUL AVX BMI1 BMI2 AVX2 AVX512F AVX512VL AVX512BW VBMI VPCLMUL GFNI XOP)

set(PAR2_EMU_INCLUDE ${CMAKE_SOURCE_DIR}/tests/emu/include)
set(PAR2_EMU_FLAGS -DPAR2_EMULATED_ISA -DSIMDE_NO_NATIVE -DSIMDE_ENABLE_NATIVE_ALIASES -Wno-psabi)

function(par2_add_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS" ${ARGN})
  add_library(par2_${name} STATIC ${L_SOURCES})
  target_include_directories(par2_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(par2_${name} PUBLIC Threads::Threads)
  set(deps "")
  foreach(dep ${L_DEPS})
    if(TARGET par2_${dep})
      target_link_libraries(par2_${name} PUBLIC par2_${dep})
      list(APPEND deps ${dep})
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY PAR2_LAYERS par2_${name})
  # What an emulated copy needs, should a test ask for one.
  set_property(GLOBAL PROPERTY PAR2_LAYER_SOURCES_${name} ${L_SOURCES})
  set_property(GLOBAL PROPERTY PAR2_LAYER_DEPS_${name} ${deps})
  set_property(GLOBAL PROPERTY PAR2_LAYER_EMU_SOURCES_${name} "")
endfunction()

function(par2_isa_sources name)
  cmake_parse_arguments(I "" "" "ISA;FLAGS;SOURCES" ${ARGN})
  if(NOT I_ISA)
    message(FATAL_ERROR "par2_isa_sources: name the instruction sets with ISA (known: ${PAR2_ISA_NAMES})")
  endif()
  foreach(flag ${I_FLAGS})
    if(flag MATCHES "^-m")
      message(FATAL_ERROR "par2_isa_sources: '${flag}' is an instruction-set flag: name the set with ISA "
                          "(known: ${PAR2_ISA_NAMES}) or add one in cmake/Par2Layer.cmake")
    endif()
  endforeach()
  set(flags "")
  foreach(set_name ${I_ISA})
    if(NOT set_name IN_LIST PAR2_ISA_NAMES)
      message(FATAL_ERROR "par2_isa_sources: unknown instruction set '${set_name}' (known: ${PAR2_ISA_NAMES})")
    endif()
    list(APPEND flags ${PAR2_ISA_${set_name}})
  endforeach()
  list(APPEND flags ${I_FLAGS})
  list(REMOVE_DUPLICATES flags)
  foreach(src ${I_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY PAR2_ISA_SOURCES ${abs})
    set_source_files_properties(${abs} PROPERTIES COMPILE_OPTIONS "${flags}")
    target_sources(par2_${name} PRIVATE ${abs})
    # A wrapper file gives the emulated copy its own compile options
    # (par2_emulated_layer).
    get_filename_component(base ${src} NAME)
    set(wrapper ${CMAKE_CURRENT_BINARY_DIR}/emu/${base})
    file(WRITE ${wrapper}.tmp "#include \"${abs}\"\n")
    configure_file(${wrapper}.tmp ${wrapper} COPYONLY)
    set_property(GLOBAL APPEND PROPERTY PAR2_LAYER_EMU_SOURCES_${name} ${wrapper})
  endforeach()
endfunction()

function(par2_emulated_layer name)
  if(TARGET par2_${name}_emu OR NOT TARGET par2_${name})
    return()
  endif()
  get_property(sources GLOBAL PROPERTY PAR2_LAYER_SOURCES_${name})
  get_property(emu_sources GLOBAL PROPERTY PAR2_LAYER_EMU_SOURCES_${name})
  get_property(deps GLOBAL PROPERTY PAR2_LAYER_DEPS_${name})
  add_library(par2_${name}_emu STATIC ${sources} ${emu_sources})
  # The tests' folder creates the copy: the wrappers' options are set there.
  if(emu_sources)
    set_source_files_properties(${emu_sources} TARGET_DIRECTORY par2_${name}_emu PROPERTIES
      COMPILE_OPTIONS "${PAR2_EMU_FLAGS}"
      INCLUDE_DIRECTORIES "${PAR2_EMU_INCLUDE}")
  endif()
  target_include_directories(par2_${name}_emu PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(par2_${name}_emu PUBLIC Threads::Threads)
  target_compile_definitions(par2_${name}_emu PUBLIC PAR2_EMULATED_BUILD)
  foreach(dep ${deps})
    par2_emulated_layer(${dep})
    target_link_libraries(par2_${name}_emu PUBLIC par2_${dep}_emu)
  endforeach()
endfunction()

function(par2_write_isa_manifest)
  get_property(isa GLOBAL PROPERTY PAR2_ISA_SOURCES)
  get_property(layers GLOBAL PROPERTY PAR2_LAYERS)
  string(REPLACE ";" "\n" isa_lines "${isa}")
  string(REPLACE ";" "\n" layer_lines "${layers}")
  file(WRITE ${CMAKE_BINARY_DIR}/isa_sources.txt "${isa_lines}\n")
  file(WRITE ${CMAKE_BINARY_DIR}/baseline_targets.txt "${layer_lines}\npar2\n")
  # Each layer and the layers it links, for tools/check_layers.py.
  set(dep_lines "")
  foreach(target ${layers})
    string(REGEX REPLACE "^par2_" "" layer ${target})
    get_property(deps GLOBAL PROPERTY PAR2_LAYER_DEPS_${layer})
    string(REPLACE ";" " " deps "${deps}")
    string(APPEND dep_lines "${layer} ${deps}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/layer_deps.txt "${dep_lines}")
endfunction()

# par2_layer_from_folder(<name> [DEPS <layers...>] [EXCLUDE <file names...>])
#   A layer made of every .cpp below the current folder, so that several
#   people can add files without editing one list. Sources whose name ends in
#   an instruction-set suffix above the baseline (md5_avx512.cpp,
#   crc32_clmul.cpp, ...) are left out here: each folder's *.isa.cmake
#   fragments add them with par2_isa_sources and their flags, and configure
#   stops when a fragment forgot one. A folder without sources yet creates no
#   layer.
set(PAR2_ISA_NAME_PATTERN "_(ssse3|avx|avx2|avx512|avx512vl|avx512bw|avx10|vbmi|gfni|xop|bmi1|bmi2|clmul|pclmul|vpclmul)([_.][a-z0-9_]*)?\\.cpp$")

function(par2_layer_from_folder name)
  cmake_parse_arguments(L "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(common "")
  set(per_processor "")
  foreach(src ${all})
    get_filename_component(base ${src} NAME)
    if(base MATCHES "${PAR2_ISA_NAME_PATTERN}")
      list(APPEND per_processor ${src})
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
  get_property(claimed GLOBAL PROPERTY PAR2_ISA_SOURCES)
  foreach(src ${per_processor})
    if(NOT src IN_LIST claimed)
      file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${src})
      message(FATAL_ERROR "${shown}: its name ends in an instruction set, but no *.isa.cmake fragment of its "
                          "folder adds it with par2_isa_sources(${name} ISA ... SOURCES ...), so it would be "
                          "built into no program.")
    endif()
  endforeach()
endfunction()
