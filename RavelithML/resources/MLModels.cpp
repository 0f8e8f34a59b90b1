#include <RavelithML/resources/EmbeddedRepository.h>

namespace Ravelith {

namespace {

/// The model pack built into the library, named "MLModels": model configurations and weights, compressed and
/// enciphered, asked for by their bare paths. Adds itself to the resource system when the library is loaded.
class Repository_MLModels : public ML::EmbeddedRepository
{
public:
    Repository_MLModels() : EmbeddedRepository("MLModels", Contents::Compressed, ML::embeddedPack_MLModels())
    {
        Resource::addRepository(this);
    }
};

const Repository_MLModels repositoryInstance;

} // namespace

} // namespace Ravelith
