/*
 * Forwards all cutting and grid work to one owned sampler, so the patches follow from the
 * sampler's state, while this operation's own parameters record what was asked for. Settings cross
 * over in two places: the constructor, which builds the sampler, and configure, which hands it the
 * properties with the patch size under the sampler's key. A value assigned directly to a parameter
 * here stays here, so a change meant for the patches goes through configure. In the other
 * direction, configuration reads the padding mode back from the sampler.
 */
#include <RavelithML/data/DataItem.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/patches/SplitIntoPatchesOperation.h>
#include <RavelithML/patches/SplitROISampler.h>

namespace Ravelith::ML {

SplitIntoPatchesOperation::SplitIntoPatchesOperation(const Eigen::Vector3i& patchSize, double stepSize,
                                                     PaddingMode paddingMode)
    : Operation("SplitIntoPatchesOperation", Everything)
    , p_patchSize("patch_size", Eigen::Vector3i::Ones(), this, ParamRequired::Yes)
    , p_patchStepSize("patch_step_size", 0.8, this)
    , p_paddingMode("padding_mode", PaddingMode::Mirror, this, ParamRequired::No, {}, paddingModeToString,
                    stringToPaddingMode, {"zero", "mirror", "clamp"})
{
    p_patchStepSize.setFiniteOnly();
    p_patchSize = patchSize;
    p_patchStepSize = stepSize;
    p_paddingMode = paddingMode;
    // The sampler reads its own "roi_size" where one is given: the patches then take that size.
    p_patchSize.addEffect({"used only without roi_size", [](const Properties& block, const std::string&) {
                               return block.contains("roi_size")
                                          ? std::string("the patches take the size of 'roi_size', which the split "
                                                        "reads where both are given")
                                          : std::string();
                           }});
    // The two flags select all patches and forbid a dimension change. With the second one, an
    // image axis of one voxel also gets a patch size of 1: a 32 x 32 x 32 patch on a 256 x 256 x 1
    // image is cut as 32 x 32 x 1. The step range is checked inside this call.
    m_sampler = std::make_unique<SplitROISampler>(patchSize, stepSize, true, false);
}

SplitIntoPatchesOperation::~SplitIntoPatchesOperation() = default;

bool SplitIntoPatchesOperation::configure(const Properties& properties)
{
    // A "roi_size" given alone is the patch size, which the sampler reads: the operation's own record takes it, and
    // its patch size is not missing.
    if (properties.contains("roi_size") && !properties.contains("patch_size"))
    {
        // Works on a copy because the sampler still needs the caller's properties with the key
        // under its old name further down.
        Properties own = properties;
        own.renameParam("roi_size", "patch_size");
        Operation::configure(own);
    }
    else
        Operation::configure(properties);
    Properties forSampler = withoutKeysJudgedByTheOuterStep(properties);
    // Beside a "roi_size", which the sampler reads, the patch size has no effect; this operation names it.
    if (forSampler.contains("roi_size"))
        forSampler.removeParam("patch_size");
    else
        forSampler.renameParam("patch_size", "roi_size");
    return m_sampler->configure(forSampler);
}

KeyShapes SplitIntoPatchesOperation::keysReadByCode(const Properties& properties) const
{
    // No parameter of this operation is called "roi_size", yet configure looks for that key by
    // name, so it is added to the list by hand.
    KeyShapes keys = Operation::keysReadByCode(properties);
    keys.push_back({"roi_size", ValueShape::List, "3 numbers"});
    return keys;
}

Properties SplitIntoPatchesOperation::configuration() const
{
    Properties written = Operation::configuration();
    // Replaces the value the base class wrote from p_paddingMode, which can differ from the mode
    // in use as long as no configuration has set one.
    written.setParam(p_paddingMode.name(), paddingModeToString(m_sampler->paddingMode()));
    return written;
}

void SplitIntoPatchesOperation::process(DataItem& item)
{
    m_sampler->process(item);
}

std::shared_ptr<SharedImageSet> SplitIntoPatchesOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    return m_sampler->processImages(std::move(images));
}

std::vector<RegionOfInterest> SplitIntoPatchesOperation::computeROIs(const SharedImageSet* images) const
{
    return m_sampler->computeROIs(images);
}

DataItem SplitIntoPatchesOperation::sampleFromROI(const DataItem& item, const RegionOfInterest& roi) const
{
    return m_sampler->sampleFromROI(item, roi);
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(SplitIntoPatchesOperation);
