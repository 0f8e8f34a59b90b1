#pragma once

#include <RavelithML/resources/EmbeddedRepository.h>

namespace Ravelith {

/// The library's fragment shaders, named "RavelithML": the operations ask for "RavelithML/" and the entry's
/// path, which the resource system hands to this repository as the bare entry path. Created and added to the
/// resource system by MLPlugin::init; its construction adds nothing.
class Repository_RavelithML : public ML::EmbeddedRepository
{
public:
    /// The shaders built into the library.
    Repository_RavelithML();
    /// A repository of the given pack (for tests).
    explicit Repository_RavelithML(const ML::EmbeddedPack& pack);
};

} // namespace Ravelith
