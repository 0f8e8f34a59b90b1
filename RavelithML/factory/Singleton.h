#pragma once

#include <RavelithML/factory/Export.h>

namespace Ravelith::ML {

/// The one object of type T in the process, made by T's default constructor on first use (thread-safely)
/// and never destroyed: modules end in an order of their own when the process ends, and those that leave their
/// registrations then (an engine plug-in's static destructor that unregisters its engine) still reach it.
///
/// The object is a static local of an exported inline function: the library, the host and every other
/// module that asks for the same T reach the very same object (the toolchain emits it as a unique symbol,
/// which the dynamic linker binds once per process, also for modules loaded with RTLD_LOCAL). Nothing here
/// may be given hidden visibility, and an executable that uses a Singleton must export its symbols
/// (CMake's ENABLE_EXPORTS, as the tests and the host do), else its copy stays private to it.
template <typename T>
class RAVELITH_ML_EXPORT Singleton
{
public:
    Singleton() = delete;

    static T& instance()
    {
        static T* const object = new T;
        return *object;
    }
};

} // namespace Ravelith::ML
