/*
 * Looks up a hole-filling algorithm by name, gives it the label set and the label value, and
 * returns that same set once the algorithm reports success. No output is fetched, as the result is
 * expected in the input set.
 */
#include <RavelithML/operations/labelmaps/FillLabelMapHolesOperation.h>

#include <RavelithML/operations/OperationRegistration.h>

#include <Ravelith/Algorithm/FactoryRegistry.h>
#include <Ravelith/Image/SharedImageSet.h>

namespace Ravelith::ML {

FillLabelMapHolesOperation::FillLabelMapHolesOperation(int labelValue)
    : Operation("LabelMapFillHolesOperation", OnlyLabels)
    , label_value("label_value", 1, this)
{
    setComputingDevice(ComputingDevice::ForceCPU);
    label_value.setValue(labelValue);
}

FillLabelMapHolesOperation::~FillLabelMapHolesOperation() = default;

std::shared_ptr<SharedImageSet> FillLabelMapHolesOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (!images)
        return images;
    if (useGPU(images.get()))
        throwOperationError("GPU computation of LabelMapFillHolesAlgorithm has not been implemented.");

    // The factory yields null when nothing registered under this name accepts the data, for
    // example when the plug-in is not loaded.
    std::unique_ptr<Algorithm> algorithm = FactoryRegistry::get().instantiateAlgorithm("Seg.FillLabelmapHoles",
                                                                                       DataList{images.get()});
    if (!algorithm)
        throwOperationError(
            "Could not create Label Map Fill Holes algorithm. SEG plugin is needed for Label Map Fill Holes.");

    // The label value must be configured before compute runs, or the algorithm would not work with
    // the value set on this operation.
    Properties settings;
    settings.setParam("labelValue", label_value.value());
    algorithm->configure(settings);
    algorithm->compute();
    // The status is the sign of failure checked here; without this test an unfinished set would be
    // passed on as a result.
    if (algorithm->status() != Algorithm::Success)
        throwOperationError("Label Map Fill Holes algorithm failed.");
    return images;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(FillLabelMapHolesOperation);
