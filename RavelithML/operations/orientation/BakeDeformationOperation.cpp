/*
 * Produces a new image set by running one bake algorithm object that is kept between calls. The
 * algorithm is either handed in beforehand or created from the first non-empty set. Since it is
 * reused, its settings and input are written again before every compute, so nothing carries over
 * from the previous set.
 */
#include <RavelithML/operations/orientation/BakeDeformationOperation.h>

#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Algorithm/BakeDeformationAlgorithm.h>
#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

BakeDeformationOperation::BakeDeformationOperation(bool adjustSize) : Operation("BakeDeformationOperation", Everything)
{
    p_adjustSize = adjustSize;
}

BakeDeformationOperation::~BakeDeformationOperation() = default;

void BakeDeformationOperation::setBakeAlgorithm(std::unique_ptr<BakeDeformationAlgorithm> algorithm)
{
    m_algorithm = std::move(algorithm);
}

std::shared_ptr<SharedImageSet> BakeDeformationOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (inputIsEmptyOrNull(images.get()))
        return images ? std::shared_ptr<SharedImageSet>(images->clone()) : nullptr;
    if (!m_algorithm)
        m_algorithm = std::make_unique<BakeDeformationAlgorithm>(images.get(), nullptr);
    m_algorithm->setUseCPU(!useGPU(images.get()));
    m_algorithm->setNearestInterpolation(isSemanticSegmentationMap(*images));
    m_algorithm->setAdjustSize(p_adjustSize.value());
    m_algorithm->setInput(images.get());
    m_algorithm->compute();
    std::shared_ptr<SharedImageSet> result = m_algorithm->takeOutput().extractFirstImage();
    // The algorithm outlives this call and holds the set by raw pointer, so the pointer is dropped
    // before the caller can release the set.
    m_algorithm->setInput(nullptr);
    return result;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(BakeDeformationOperation);
