// Registration functions of the patches rows of the operation family table.
#include <RavelithML/registration/OperationRows.h>

#include <RavelithML/patches/CenterROISampler.h>
#include <RavelithML/patches/DefaultROISampler.h>
#include <RavelithML/patches/LabelROISampler.h>
#include <RavelithML/patches/OrientedROISampler.h>
#include <RavelithML/patches/RandomROISampler.h>
#include <RavelithML/patches/RecombinePatchesOperation.h>
#include <RavelithML/inference/RunModelOperation.h>
#include <RavelithML/operations/SequenceOperation.h>
#include <RavelithML/patches/SplitIntoPatchesOperation.h>
#include <RavelithML/patches/SplitROISampler.h>

namespace Ravelith::ML {

template void addOperation<CenterROISampler>(const std::string&);
template void addOperation<DefaultROISampler>(const std::string&);
template void addOperation<LabelROISampler>(const std::string&);
template void addOperation<OrientedROISampler>(const std::string&);
template void addOperation<RandomROISampler>(const std::string&);
template void addOperation<RecombinePatchesOperation>(const std::string&);
template void addOperation<RunModelOperation>(const std::string&);
template void addOperation<SequenceOperation>(const std::string&);
template void addOperation<SplitIntoPatchesOperation>(const std::string&);
template void addOperation<SplitROISampler>(const std::string&);

} // namespace Ravelith::ML
