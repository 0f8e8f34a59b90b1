# Sources are compiled in batches of up to eight: one compiler run parses the common headers and instantiates
# the common templates once for the whole batch, which takes well under half the CPU time of compiling the
# files one by one. RAVELITH_UNITY_BUILD=OFF compiles every file alone (to check that each includes what it
# uses). Sources that instantiate image-expression kernels are heavy on their own and always compile alone,
# so that no batch needs the time and memory of several kernel files.
option(RAVELITH_UNITY_BUILD "Compile the sources of each target in batches" ON)
if(RAVELITH_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
  # A batch includes its sources, so GCC takes every class they define for one defined in a header and warns
  # where it derives from or holds a file-local type (the tests' fixtures); within one batch that is no fault.
  add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endif()

# Marks the kernel sources among the given ones to compile alone; call it in the folder that adds them.
function(ravelith_compile_kernels_alone)
  foreach(source ${ARGN})
    if(source MATCHES "\\.cpp$" AND EXISTS ${source})
      file(STRINGS ${source} instances REGEX "RAVELITH_IMAGEMATH_INSTANTIATE" LIMIT_COUNT 1)
      if(instances)
        set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endif()
  endforeach()
endfunction()
