#include <RavelithML/resources/Repository_RavelithML.h>

namespace Ravelith {

Repository_RavelithML::Repository_RavelithML() : Repository_RavelithML(ML::embeddedPack_RavelithML()) {}

Repository_RavelithML::Repository_RavelithML(const ML::EmbeddedPack& pack)
    : EmbeddedRepository("RavelithML", Contents::Plain, pack)
{
}

} // namespace Ravelith
