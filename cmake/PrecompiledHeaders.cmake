# Precompiled headers: the headers that nearly every source includes (the standard library's common headers,
# Eigen's core, fmt, the platform's core, data and image classes, and, above them, the library's data items and
# operations) are parsed once per target into a precompiled header that each of its compiler runs loads, instead of
# being parsed again by every batch. The platform and the library have one each, and the test executables of the
# test folders share one, made by the object library RavelithTestHeaders with the flags that they all have: GCC
# takes a precompiled header only where it was made under the same settings (position-independent code, the
# sanitizers, the macros it was made with), and otherwise parses the headers as text (-Winvalid-pch names why).
# Sources that gain nothing by it (generated data, the few that compile alone for other reasons) skip it.
#
# They follow the batches: RAVELITH_UNITY_BUILD=OFF, which compiles every file alone to show a file that does not
# include what it uses, compiles without them too.
if(RAVELITH_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  option(RAVELITH_PRECOMPILED_HEADERS "Parse the common headers once per group of targets" ON)
else()
  set(RAVELITH_PRECOMPILED_HEADERS OFF)
endif()

if(RAVELITH_PRECOMPILED_HEADERS AND CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  # ccache compiles with a precompiled header only when told that the header's macros and __TIME__ are no concern.
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

set(RAVELITH_PLATFORM_COMMON_HEADERS
  <algorithm> <array> <atomic> <cmath> <cstdint> <cstring> <functional> <limits> <map> <memory> <mutex>
  <optional> <set> <stdexcept> <string> <string_view> <unordered_map> <utility> <vector>
  <Eigen/Core> <Ravelith/Core/Log.h> <fmt/format.h> <Ravelith/Core/Properties.h> <Ravelith/Data/DataComponentList.h>
  <Ravelith/Image/SharedImageSet.h> <Ravelith/Image/TypedImage.h>)
set(RAVELITH_LIBRARY_COMMON_HEADERS ${RAVELITH_PLATFORM_COMMON_HEADERS}
  <RavelithML/data/DataItem.h> <RavelithML/data/ImageElement.h> <RavelithML/data/ImageSetUtils.h>
  <RavelithML/factory/NamedFactories.h> <RavelithML/operations/Operation.h>)
set(RAVELITH_TEST_COMMON_HEADERS ${RAVELITH_LIBRARY_COMMON_HEADERS} <gtest/gtest.h>
  <RavelithML/operations/OperationBuilder.h>)

# Gives the target the precompiled header of these headers.
function(ravelith_precompile_headers target)
  if(RAVELITH_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# Makes the target use the precompiled header of another target (which must compile with the same flags).
function(ravelith_reuse_precompiled_headers target donor)
  if(RAVELITH_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM ${donor})
  endif()
endfunction()
