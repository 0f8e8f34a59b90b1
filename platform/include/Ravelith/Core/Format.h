#pragma once

// fmt's core API, with the formatting engine taken from the shared fmt library where this compiler can link it.
//
// fmt::format_to and the formatters built on it run detail::vformat_to<char>, a template defined in fmt/format.h
// that holds fmt's whole formatting engine (integers, floating point, padding). The shared fmt library holds it
// instantiated; declaring that instance here keeps every object that includes fmt/format.h from compiling the
// engine again. An object that declares it asks for the instance by the name its compiler gives the declaration,
// which is the library's only under the compiler that built the library: clang names the template's dependent
// parameter type otherwise than GCC, and Debian's libfmt is built by GCC. The build defines
// RAVELITH_FMT_SHARED_ENGINE where a program that declares the instance links against the library
// (cmake/Dependencies.cmake); elsewhere, and with another version of fmt than 9, whose declaration this is, the
// engine is compiled where it is used.

#include <fmt/core.h>

#if defined(RAVELITH_FMT_SHARED_ENGINE) && !defined(FMT_HEADER_ONLY) && FMT_VERSION >= 90000 && FMT_VERSION < 100000
FMT_BEGIN_NAMESPACE
FMT_BEGIN_DETAIL_NAMESPACE
extern template FMT_API void vformat_to<char>(buffer<char>&, basic_string_view<char>,
                                              basic_format_args<buffer_context<char>>, locale_ref);
FMT_END_DETAIL_NAMESPACE
FMT_END_NAMESPACE
#endif
