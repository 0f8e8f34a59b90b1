#pragma once

// fmt's core API, with the formatting engine taken from the shared fmt library.
//
// fmt::format_to and the formatters built on it run detail::vformat_to<char>, a template defined in fmt/format.h
// that holds fmt's whole formatting engine (integers, floating point, padding). The shared fmt library holds it
// instantiated; declaring that instance here keeps every object that includes fmt/format.h from compiling the
// engine again. The declaration is that of fmt 9; another version compiles the engine where it is used.

#include <fmt/core.h>

#if !defined(FMT_HEADER_ONLY) && FMT_VERSION >= 90000 && FMT_VERSION < 100000
FMT_BEGIN_NAMESPACE
FMT_BEGIN_DETAIL_NAMESPACE
extern template FMT_API void vformat_to<char>(buffer<char>&, basic_string_view<char>,
                                              basic_format_args<buffer_context<char>>, locale_ref);
FMT_END_DETAIL_NAMESPACE
FMT_END_NAMESPACE
#endif
