# Sources are compiled in batches: one compiler run parses the common headers and instantiates the common
# templates once for the whole batch, which takes well under half the CPU time of compiling the files one by
# one. RAVELITH_UNITY_BUILD=OFF compiles every file alone (to check that each includes what it uses).
#
# A batch should stay within about a minute of CPU time under the test build's flags, so that no single
# compiler run is a long pole of a two-core build. The batches are made from what the sources say, so that
# they follow files that move or grow (see ravelith_batch_sources below).
option(RAVELITH_UNITY_BUILD "Compile the sources of each target in batches" ON)
if(RAVELITH_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
  # A batch includes its sources, so GCC takes every class they define for one defined in a header and warns
  # where it derives from or holds a file-local type (the tests' fixtures); within one batch that is no fault.
  add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endif()

# Sources known to cost a batch's worth of CPU time on their own, by file name (without folder, so that the
# entry follows a file that moves), for costs the rules below cannot read from the text: Eigen's geometry
# modules and fixed-size algebra.
set(RAVELITH_HEAVY_SOURCES OrientedROISamplerPlacement.cpp)

# Batches the sources of a target by what each costs to compile (measured under the test build's flags, a
# batch costs the parsing of the common headers, 5 to 10 CPU-seconds, plus what each source adds):
# - a source that compiles expression trees compiles alone: one that instantiates kernels
#   (RAVELITH_IMAGEMATH_INSTANTIATE...), includes the evaluation headers (imagemath/Assignment.h,
#   imagemath/ImageExpressions.h) or writes trees of its own over Array<...> leaves adds 10 to 80 seconds;
#   so do the sources of RAVELITH_HEAVY_SOURCES, generated sources and those already marked
#   SKIP_UNITY_BUILD_INCLUSION;
# - the others fill batches in their order, each weighing its size in bytes (a kilobyte of source costs about
#   half a second, a little more in tests) and 16 kB more when it holds typed tests (compiled once per type);
#   a batch takes up to 64 kB of weight and 8 sources.
function(ravelith_batch_sources target)
  if(NOT RAVELITH_UNITY_BUILD)
    return()
  endif()
  get_target_property(unity ${target} UNITY_BUILD)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  if(NOT unity OR NOT sources)
    return()
  endif()
  set(batch 0)
  set(load 0)
  set(count 0)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.(cpp|cxx|cc)$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} OUTPUT_VARIABLE path)
    get_source_file_property(skip ${path} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    if(skip OR NOT EXISTS ${path})
      continue()
    endif()
    cmake_path(GET path FILENAME name)
    file(STRINGS ${path} trees LIMIT_COUNT 1
      REGEX "RAVELITH_IMAGEMATH_INSTANTIATE|imagemath/(Assignment|ImageExpressions)\\.h|[^A-Za-z0-9_]Array<")
    if(trees OR name IN_LIST RAVELITH_HEAVY_SOURCES)
      set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      continue()
    endif()
    file(SIZE ${path} weight)
    file(STRINGS ${path} typed REGEX "^TYPED_TEST(_P)?\\(" LIMIT_COUNT 1)
    if(typed)
      math(EXPR weight "${weight} + 16384")
    endif()
    math(EXPR load "${load} + ${weight}")
    math(EXPR count "${count} + 1")
    if((load GREATER 65536 OR count GREATER 8) AND count GREATER 1)
      math(EXPR batch "${batch} + 1")
      set(load ${weight})
      set(count 1)
    endif()
    set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "batch_${batch}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
endfunction()

# Batches every target defined below the given folder (call it once, at the end of the top-level file).
function(ravelith_batch_all_targets folder)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|STATIC_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      ravelith_batch_sources(${target})
    endif()
  endforeach()
  get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(subfolder IN LISTS subfolders)
    ravelith_batch_all_targets(${subfolder})
  endforeach()
endfunction()
