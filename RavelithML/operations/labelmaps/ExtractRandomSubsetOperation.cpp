/*
 * Draws a random list of distinct frame indices and writes it into the subset parameter of the
 * wrapped ExtractSubsetOperation, which does the extraction itself.
 */
#include <RavelithML/data/DataElement.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/labelmaps/ExtractRandomSubsetOperation.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

namespace Ravelith::ML {

ExtractRandomSubsetOperation::ExtractRandomSubsetOperation(int subsetSize, bool keepOrder, float probability)
    : RandomOperation<ExtractSubsetOperation>("ExtractRandomSubsetOperation",
                                              std::make_unique<ExtractSubsetOperation>(std::vector<int>{}),
                                              static_cast<double>(probability))
    , p_subsetSize("subset_size", 1, this, ParamRequired::Yes)
    , p_keepOrder("keep_order", false, this, ParamRequired::Yes)
{
    p_subsetSize.setValue(subsetSize);
    p_keepOrder.setValue(keepOrder);
    setRandomizedParameters({&m_operation->p_subset});
}

ExtractRandomSubsetOperation::~ExtractRandomSubsetOperation() = default;

void ExtractRandomSubsetOperation::randomizeOperation(const DataElement* element)
{
    if (!element)
        return;
    if (p_subsetSize.value() < 0)
        throwOperationError("subset_size must not be negative");
    const uint64_t n = element->batchSize();
    // Asking for more frames than there are gives all of them: subset_size 5 with 3 frames makes k
    // 3. The negative check has to come first, as the unsigned cast would turn -1 into a huge
    // number.
    const size_t k = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(p_subsetSize.value()), n));

    std::vector<int> frames(static_cast<size_t>(n));
    std::iota(frames.begin(), frames.end(), 0);
    auto& generator = randomGenerator();
    // Swapping keeps the list a permutation, so no index can occur twice. The loop covers all n
    // positions, not just k, because a late index may still move to the front.
    for (uint64_t t = 1; t < n; ++t)
    {
        const uint64_t j = generator.getRaw() % (t + 1);
        if (j != t)
            std::swap(frames[t], frames[j]);
    }
    frames.resize(k);
    // Sorting after the cut changes the order but not the choice: {4, 0, 2} becomes {0, 2, 4}.
    if (p_keepOrder.value())
        std::sort(frames.begin(), frames.end());
    m_operation->p_subset.setValue(frames);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(ExtractRandomSubsetOperation);
