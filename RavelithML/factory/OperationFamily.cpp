/*
 * Pairs each operation or sampler name with the function that registers its class. A row holds the
 * address of an addOperation specialization, or null where no function is attached. Taking that
 * address needs only a declared class, so forward declarations suffice, and the linker joins it to
 * the explicit instantiation in a rows file. Called with a name, such a function enters the class
 * in "CppOperationFactory", the factory that operation lookups ask first. The table is constant
 * and local to this file; operationFamily() hands out a read-only view of it.
 */
#include <RavelithML/factory/Families.h>
#include <RavelithML/factory/OperationRegistration.h>

namespace Ravelith::ML {

// Every member class that has its row filled in below. Its registration function addOperation<X> is
// instantiated in the rows file of its group (OperationRows<Group>.cpp), which includes its header, so that
// this table compiles without any operation header.
class AddCenterBoxOperation;
// The order of these declarations has no effect. The order of the rows counts instead:
// "AddDegradedLabelAsChannel" is declared second here, yet its row is the fifth, after
// "AddRandomNoise".
class AddDegradedLabelAsChannelOperation;
class AddPixelwisePredictionChannelOperation;
class AddPositionChannelOperation;
// Instantiated in OperationRowsIntensity.cpp, while RandomAddRandomNoiseOperation is instantiated
// in OperationRowsRandom.cpp. The two are unrelated specializations of addOperation, so neither
// instantiation covers the other.
class AddRandomNoiseOperation;
class AdjustShiftScaleOperation;
class ApplyTopDownFlagOperation;
class ApproximateToHigherResolutionOperation;
class ArgMaxOperation;
class AxisFlipOperation;
class AxisRotationOperation;
class BakeDeformationOperation;
class BakePhotometricInterpretationOperation;
class BakeTransformationOperation;
class BlobsFromKeypointsOperation;
// Without the "Operation" suffix there is nothing to strip, so the row name is the whole class
// name. The samplers go through the same addOperation template as the operations and land in the
// same factory, so their names must differ from every operation name as well.
class CenterROISampler;
class ChannelDropoutOperation;
class CheckDataOperation;
// Traced through: the row {"Clip", &addOperation<ClipOperation>} holds a plain function pointer.
// Called with "Clip", the function runs registerType<ClipOperation>("Clip",
// &makeUniqueOperation<ClipOperation>) on the C++ operation factory, after which
// findOperationFactory("Clip") can find that factory.
class ClipOperation;
class ConcatenateNeighboringFramesToChannelsOperation;
class ConvertSlicesToVolumeOperation;
class ConvertToGrayOperation;
class ConvertVolumeToSlicesOperation;
class ConvolutionalCRFOperation;
class CopyOperation;
class CropAroundLabelMapOperation;
class CropOperation;
class CutOutOperation;
class DefaultROISampler;
// Declared before DiffeomorphismOperation, but its row comes after "Diffeomorphism". Sorting the
// rows to match the declarations would change the registration order.
class DeformationOperation;
class DiffeomorphismOperation;
class EnsureExplicitMaskOperation;
class EnsureOneToOneMatrixMappingOperation;
class ExtractRandomSubsetOperation;
class ExtractSubsetOperation;
class FillLabelMapHolesOperation;
class ForegroundGuidedLabelUpsamplingOperation;
class GammaCorrectionOperation;
class GenerateRandomKeypointsOperation;
class HighPassOperation;
class ImageMathOperation;
class ImageMattingOperation;
// "Inverse" and "Invert" are separate rows for separate classes. All the registration functions
// share one type, a function taking a const std::string&, so the compiler accepts a row that pairs
// a name with the wrong class. Compare both halves of a row by eye when adding or moving one.
class InverseOperation;
class InvertDiffeomorphismOperation;
class InvertOperation;
class KeepLargestComponentOperation;
class KeypointsFromBlobsOperation;
class LabelROISampler;
class LinearIntensityMappingOperation;
class MRIBiasFieldGenerationOperation;
class MakeFloatOperation;
class MarkAsTargetOperation;
class MergeAsChannelsOperation;
class MorphologicalFilterOperation;
// The four Normalize classes share a name prefix but no registration code: each has its own row
// and its own instantiation, and adding another variant takes both again.
class NormalizeMADOperation;
class NormalizeNormalOperation;
class NormalizePercentileOperation;
class NormalizeUniformOperation;
class OneHotOperation;
class OrientedROISampler;
class PadDimsOperation;
class PadDimsToNextMultipleOperation;
class PadOperation;
class PolyCropOperation;
class RandomAddDegradedLabelAsChannelOperation;
// Only the trailing "Operation" is dropped, the leading "Random" stays. The row is therefore
// "RandomAddRandomNoise", which keeps it distinct from "AddRandomNoise".
class RandomAddRandomNoiseOperation;
class RandomAxisFlipOperation;
class RandomAxisRotationOperation;
class RandomChannelDropoutOperation;
class RandomChoiceOperation;
class RandomCropAroundLabelMapOperation;
class RandomDiffeomorphismOperation;
class RandomImageFromLabelOperation;
class RandomLinearIntensityMappingOperation;
class RandomMRIBiasFieldGenerationOperation;
// Declared among the Random operations but listed with the samplers at the end of the table,
// second after "DefaultROISampler", and under its full class name.
class RandomROISampler;
class RandomTemplateInpaintingOperation;
class RecombinePatchesOperation;
class RectifyRotationOperation;
class RemoveMaskOperation;
class RemoveOperation;
class RenameOperation;
class ReplaceLabelsValuesOperation;
class ResampleDimsOperation;
class ResampleKeepingAspectRatioOperation;
class ResampleOperation;
class ResampleToInputOperation;
class ResolutionReductionOperation;
class RotationOperation;
class RunModelOperation;
class ScalingOperation;
class SelectChannelsOperation;
class SequenceOperation;
// Its row follows "SetModality", the reverse of the order here.
class SetLabelModalityOperation;
class SetMatrixToIdentityOperation;
class SetModalityOperation;
class SetSpacingOperation;
class SigmoidOperation;
class SmoothOperation;
class SoftmaxOperation;
class SplitIntoPatchesOperation;
class SplitROISampler;
class StandardizeImageAxesOperation;
class SwapImageAndLabelsOperation;
class SyncOperation;
class TanhOperation;
class TemplateInpaintingOperation;
class ThresholdOperation;
class UndoPaddingOperation;
// A new declaration belongs in this list, directly in Ravelith::ML. Inside the unnamed namespace
// below, it would introduce a different class with the same simple name, and the row would then
// refer to a specialization that no rows file instantiates. The last operation row is this
// class's; a new operation goes before the sampler rows that follow it.
class UnmarkAsTargetOperation;

namespace {

// The operations under their class names without "Operation", then the samplers under their full class names,
// in registration order. A member's row gets its class once the class exists: a forward declaration above, the
// row, for example
//     {"Clip", &addOperation<ClipOperation>},
// and the instantiation `template void addOperation<ClipOperation>(const std::string&);` in its group's rows file.
const FamilyRow kOperationFamily[] = {
    {"AddCenterBox", &addOperation<AddCenterBoxOperation>},
    {"AddPixelwisePredictionChannel", &addOperation<AddPixelwisePredictionChannelOperation>},
    {"AddPositionChannel", &addOperation<AddPositionChannelOperation>},
    {"AddRandomNoise", &addOperation<AddRandomNoiseOperation>},
    {"AddDegradedLabelAsChannel", &addOperation<AddDegradedLabelAsChannelOperation>},
    {"AdjustShiftScale", &addOperation<AdjustShiftScaleOperation>},
    {"ApplyTopDownFlag", &addOperation<ApplyTopDownFlagOperation>},
    {"ApproximateToHigherResolution", &addOperation<ApproximateToHigherResolutionOperation>},
    {"ArgMax", &addOperation<ArgMaxOperation>},
    {"AxisFlip", &addOperation<AxisFlipOperation>},
    {"AxisRotation", &addOperation<AxisRotationOperation>},
    {"BakeDeformation", &addOperation<BakeDeformationOperation>},
    {"BakePhotometricInterpretation", &addOperation<BakePhotometricInterpretationOperation>},
    {"BakeTransformation", &addOperation<BakeTransformationOperation>},
    {"BlobsFromKeypoints", &addOperation<BlobsFromKeypointsOperation>},
    {"ChannelDropout", &addOperation<ChannelDropoutOperation>},
    {"CheckData", &addOperation<CheckDataOperation>},
    {"Clip", &addOperation<ClipOperation>},
    {"ConcatenateNeighboringFramesToChannels", &addOperation<ConcatenateNeighboringFramesToChannelsOperation>},
    {"ConvertSlicesToVolume", &addOperation<ConvertSlicesToVolumeOperation>},
    {"ConvertToGray", &addOperation<ConvertToGrayOperation>},
    {"ConvertVolumeToSlices", &addOperation<ConvertVolumeToSlicesOperation>},
    {"ConvolutionalCRF", &addOperation<ConvolutionalCRFOperation>},
    {"Copy", &addOperation<CopyOperation>},
    {"Crop", &addOperation<CropOperation>},
    {"CropAroundLabelMap", &addOperation<CropAroundLabelMapOperation>},
    {"CutOut", &addOperation<CutOutOperation>},
    {"Diffeomorphism", &addOperation<DiffeomorphismOperation>},
    {"Deformation", &addOperation<DeformationOperation>},
    {"EnsureExplicitMask", &addOperation<EnsureExplicitMaskOperation>},
    {"EnsureOneToOneMatrixMapping", &addOperation<EnsureOneToOneMatrixMappingOperation>},
    {"ExtractRandomSubset", &addOperation<ExtractRandomSubsetOperation>},
    {"ExtractSubset", &addOperation<ExtractSubsetOperation>},
    {"FillLabelMapHoles", &addOperation<FillLabelMapHolesOperation>},
    {"ForegroundGuidedLabelUpsampling", &addOperation<ForegroundGuidedLabelUpsamplingOperation>},
    {"GammaCorrection", &addOperation<GammaCorrectionOperation>},
    {"GenerateRandomKeypoints", &addOperation<GenerateRandomKeypointsOperation>},
    {"HighPass", &addOperation<HighPassOperation>},
    {"ImageMath", &addOperation<ImageMathOperation>},
    {"ImageMatting", &addOperation<ImageMattingOperation>},
    {"Inverse", &addOperation<InverseOperation>},
    {"Invert", &addOperation<InvertOperation>},
    {"InvertDiffeomorphism", &addOperation<InvertDiffeomorphismOperation>},
    {"KeepLargestComponent", &addOperation<KeepLargestComponentOperation>},
    {"KeypointsFromBlobs", &addOperation<KeypointsFromBlobsOperation>},
    {"LinearIntensityMapping", &addOperation<LinearIntensityMappingOperation>},
    {"MRIBiasFieldCorrection", nullptr}, // MRIBiasFieldCorrectionOperation
    {"MRIBiasFieldGeneration", &addOperation<MRIBiasFieldGenerationOperation>},
    {"MakeFloat", &addOperation<MakeFloatOperation>},
    {"MarkAsTarget", &addOperation<MarkAsTargetOperation>},
    {"MergeAsChannels", &addOperation<MergeAsChannelsOperation>},
    {"MorphologicalFilter", &addOperation<MorphologicalFilterOperation>},
    {"NormalizeMAD", &addOperation<NormalizeMADOperation>},
    {"NormalizeNormal", &addOperation<NormalizeNormalOperation>},
    {"NormalizePercentile", &addOperation<NormalizePercentileOperation>},
    {"NormalizeUniform", &addOperation<NormalizeUniformOperation>},
    {"OneHot", &addOperation<OneHotOperation>},
    {"Pad", &addOperation<PadOperation>},
    {"PadDims", &addOperation<PadDimsOperation>},
    {"PadDimsToNextMultiple", &addOperation<PadDimsToNextMultipleOperation>},
    {"PolyCrop", &addOperation<PolyCropOperation>},
    {"RandomAddDegradedLabelAsChannel", &addOperation<RandomAddDegradedLabelAsChannelOperation>},
    {"RandomAddRandomNoise", &addOperation<RandomAddRandomNoiseOperation>},
    {"RandomChannelDropout", &addOperation<RandomChannelDropoutOperation>},
    {"RandomAxisFlip", &addOperation<RandomAxisFlipOperation>},
    {"RandomAxisRotation", &addOperation<RandomAxisRotationOperation>},
    {"RandomChoice", &addOperation<RandomChoiceOperation>},
    {"RandomCrop", nullptr}, // RandomCropOperation
    {"RandomCropAroundLabelMap", &addOperation<RandomCropAroundLabelMapOperation>},
    {"RandomCutOut", nullptr},      // RandomCutOutOperation
    {"RandomDeformation", nullptr}, // RandomDeformationOperation
    {"RandomDiffeomorphism", &addOperation<RandomDiffeomorphismOperation>},
    {"RandomGammaCorrection", nullptr}, // RandomGammaCorrectionOperation
    {"RandomImageFromLabel", &addOperation<RandomImageFromLabelOperation>},
    {"RandomInvert", nullptr},         // RandomInvertOperation
    {"RandomKeypointJitter", nullptr}, // RandomKeypointJitterOperation
    {"RandomLinearIntensityMapping", &addOperation<RandomLinearIntensityMappingOperation>},
    {"RandomMRIBiasFieldGeneration", &addOperation<RandomMRIBiasFieldGenerationOperation>},
    {"RandomPolyCrop", nullptr},            // RandomPolyCropOperation
    {"RandomResolutionReduction", nullptr}, // RandomResolutionReductionOperation
    {"RandomRotation", nullptr},            // RandomRotationOperation
    {"RandomScaling", nullptr},             // RandomScalingOperation
    {"RandomSmooth", nullptr},              // RandomSmoothOperation
    {"RandomTemplateInpainting", &addOperation<RandomTemplateInpaintingOperation>},
    {"RecombinePatches", &addOperation<RecombinePatchesOperation>},
    {"RectifyRotation", &addOperation<RectifyRotationOperation>},
    {"Remove", &addOperation<RemoveOperation>},
    {"RemoveMask", &addOperation<RemoveMaskOperation>},
    {"Rename", &addOperation<RenameOperation>},
    {"ReplaceLabelsValues", &addOperation<ReplaceLabelsValuesOperation>},
    {"Resample", &addOperation<ResampleOperation>},
    {"ResampleDims", &addOperation<ResampleDimsOperation>},
    {"ResampleKeepingAspectRatio", &addOperation<ResampleKeepingAspectRatioOperation>},
    {"ResampleToInput", &addOperation<ResampleToInputOperation>},
    {"ResolutionReduction", &addOperation<ResolutionReductionOperation>},
    {"Rotation", &addOperation<RotationOperation>},
    {"RunModel", &addOperation<RunModelOperation>},
    {"Scaling", &addOperation<ScalingOperation>},
    {"SelectChannels", &addOperation<SelectChannelsOperation>},
    {"Sequence", &addOperation<SequenceOperation>},
    {"SetModality", &addOperation<SetModalityOperation>},
    {"SetLabelModality", &addOperation<SetLabelModalityOperation>},
    {"SetMatrixToIdentity", &addOperation<SetMatrixToIdentityOperation>},
    {"SetSpacing", &addOperation<SetSpacingOperation>},
    {"Sigmoid", &addOperation<SigmoidOperation>},
    {"Smooth", &addOperation<SmoothOperation>},
    {"Softmax", &addOperation<SoftmaxOperation>},
    {"SplitIntoPatches", &addOperation<SplitIntoPatchesOperation>},
    {"StandardizeImageAxes", &addOperation<StandardizeImageAxesOperation>},
    {"SwapImageAndLabels", &addOperation<SwapImageAndLabelsOperation>},
    {"Sync", &addOperation<SyncOperation>},
    {"Tanh", &addOperation<TanhOperation>},
    {"TemplateInpainting", &addOperation<TemplateInpaintingOperation>},
    {"Threshold", &addOperation<ThresholdOperation>},
    {"UndoPadding", &addOperation<UndoPaddingOperation>},
    {"UnmarkAsTarget", &addOperation<UnmarkAsTargetOperation>},
    // Region-of-interest samplers, after every operation.
    {"DefaultROISampler", &addOperation<DefaultROISampler>},
    {"RandomROISampler", &addOperation<RandomROISampler>},
    {"CenterROISampler", &addOperation<CenterROISampler>},
    {"SplitROISampler", &addOperation<SplitROISampler>},
    {"LabelROISampler", &addOperation<LabelROISampler>},
    {"OrientedROISampler", &addOperation<OrientedROISampler>},
};

} // namespace

// The way to reach the table from other source files, since the array has internal linkage. The
// view stays valid for the whole run because the array has static storage duration, and the const
// element type keeps callers from changing rows. A row's function pointer can be null, so a caller
// has to test it before calling through it. Walking the span from front to back yields the
// registration order.
std::span<const FamilyRow> operationFamily()
{
    // The array converts to a span that takes its length from the array type, so adding or
    // removing a row needs no count to be updated. No row is copied.
    return kOperationFamily;
}

} // namespace Ravelith::ML
