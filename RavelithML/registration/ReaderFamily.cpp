#include <RavelithML/registration/Families.h>

// The header of every reader class that has its row filled in below.
#include <RavelithML/loaders/DataListReader.h>
#include <RavelithML/loaders/FileReader.h>

namespace Ravelith::ML {

namespace {

/// Registers X in the reader factory with the default builder: X(const Properties&).
template <typename X>
void addReader(const std::string& name)
{
    Singleton<ReaderFactory>::instance().template registerType<X>(name);
}

// In registration order. A row gets its class once the class exists, for example
//     {"filesystem", &addReader<FileReader>},
const FamilyRow kReaderFamily[] = {
    {"filesystem", &addReader<FileReader>},
    {"datalist", &addReader<DataListReader>},
};

} // namespace

std::span<const FamilyRow> readerFamily()
{
    return kReaderFamily;
}

} // namespace Ravelith::ML
