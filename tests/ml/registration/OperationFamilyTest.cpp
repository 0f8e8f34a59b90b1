// Every registration of the operation family, created by name: the class it makes, the name the operation gives
// itself, the properties that are enough to configure it and the required keys it refuses to do without.
#include <RavelithML/data/BoundingBoxElement.h>
#include <RavelithML/data/BoundingBoxSet.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/data/TargetTag.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/AdvancedParameter.h>
#include <RavelithML/operations/Operation.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Properties.h>
#include <Ravelith/Core/Timer.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TrackedSharedImageSet.h>
#include <Ravelith/Image/TrackingSequence.h>

#include "ml/LogLevelGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

// One row of the table that the tests below loop over. They create the operation by its
// registration name, so a wrong row shows up as a failure under that name.
struct FamilyMember
{
    /// The registration name.
    const char* name;
    /// The class the factory creates, in Ravelith::ML.
    const char* className;
    /// The name the operation gives itself where it is not the class name.
    const char* ownName;
    /// Keys and values that configure it; exactly its required keys (none: empty properties configure it).
    std::vector<std::pair<const char*, const char*>> minimal;
};

// In registration order.
const FamilyMember kFamily[] = {
    {"AddCenterBox", "AddCenterBoxOperation", nullptr, {{"box_half_width", "0"}}},
    {"AddPixelwisePredictionChannel",
     "AddPixelwisePredictionChannelOperation",
     "AddPixelwisePredictionAsChannelOperation",
     {{"config_path", ""}}},
    {"AddPositionChannel", "AddPositionChannelOperation", nullptr, {}},
    {"AddRandomNoise", "AddRandomNoiseOperation", nullptr, {{"intensity", "0"}, {"type", "uniform"}}},
    {"AddDegradedLabelAsChannel",
     "AddDegradedLabelAsChannelOperation",
     nullptr,
     {{"blob_coordinates", ""}, {"blob_radius", "5"}}},
    {"AdjustShiftScale", "AdjustShiftScaleOperation", nullptr, {{"scale", "1"}, {"shift", "0"}}},
    {"ApplyTopDownFlag", "ApplyTopDownFlagOperation", nullptr, {}},
    {"ApproximateToHigherResolution", "ApproximateToHigherResolutionOperation", "ImageFilterUpsamplingOperation", {}},
    {"ArgMax", "ArgMaxOperation", nullptr, {}},
    {"AxisFlip", "AxisFlipOperation", nullptr, {{"axes", ""}}},
    {"AxisRotation", "AxisRotationOperation", nullptr, {{"angles", ""}, {"axes", ""}}},
    {"BakeDeformation", "BakeDeformationOperation", nullptr, {}},
    {"BakePhotometricInterpretation", "BakePhotometricInterpretationOperation", nullptr, {}},
    {"BakeTransformation", "BakeTransformationOperation", nullptr, {}},
    {"BlobsFromKeypoints", "BlobsFromKeypointsOperation", nullptr, {{"blob_radius", "5"}}},
    {"ChannelDropout", "ChannelDropoutOperation", nullptr, {}},
    {"CheckData", "CheckDataOperation", nullptr, {}},
    {"Clip", "ClipOperation", nullptr, {{"max", "1"}, {"min", "0"}}},
    {"ConcatenateNeighboringFramesToChannels",
     "ConcatenateNeighboringFramesToChannelsOperation",
     nullptr,
     {{"radius", "0"}}},
    {"ConvertSlicesToVolume", "ConvertSlicesToVolumeOperation", nullptr, {}},
    {"ConvertToGray", "ConvertToGrayOperation", nullptr, {}},
    {"ConvertVolumeToSlices", "ConvertVolumeToSlicesOperation", nullptr, {}},
    {"ConvolutionalCRF", "ConvolutionalCRFOperation", nullptr, {}},
    {"Copy", "CopyOperation", nullptr, {{"source", ""}, {"target", ""}}},
    {"Crop", "CropOperation", nullptr, {{"offset", "0 0 0"}, {"size", "0 0 0"}}},
    {"CropAroundLabelMap", "CropAroundLabelMapOperation", nullptr, {{"label_values", "1"}, {"reorder", "false"}}},
    {"CutOut", "CutOutOperation", nullptr, {{"fill_value", "0"}, {"offset", "0 0 0"}, {"size", "1 1 1"}}},
    {"Diffeomorphism", "DiffeomorphismOperation", nullptr, {}},
    {"Deformation",
     "DeformationOperation",
     nullptr,
     {{"displacements", "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"}, {"num_subdivisions", "1 1 1"}}},
    {"EnsureExplicitMask", "EnsureExplicitMaskOperation", nullptr, {}},
    {"EnsureOneToOneMatrixMapping", "EnsureOneToOneMatrixMappingOperation", nullptr, {}},
    {"ExtractRandomSubset", "ExtractRandomSubsetOperation", nullptr, {{"keep_order", "false"}, {"subset_size", "1"}}},
    {"ExtractSubset", "ExtractSubsetOperation", nullptr, {{"subset", "0"}}},
    {"FillLabelMapHoles", "FillLabelMapHolesOperation", "LabelMapFillHolesOperation", {}},
    {"ForegroundGuidedLabelUpsampling",
     "ForegroundGuidedLabelUpsamplingOperation",
     nullptr,
     {{"apply_to", "highResSigmoid lowResSoftmax"}}},
    {"GammaCorrection", "GammaCorrectionOperation", nullptr, {{"gamma", "1"}}},
    {"GenerateRandomKeypoints", "GenerateRandomKeypointsOperation", nullptr, {}},
    {"HighPass", "HighPassOperation", nullptr, {{"half_kernel_size", "1"}}},
    {"ImageMath", "ImageMathOperation", nullptr, {{"formula", ""}, {"meta_data_from", ""}}},
    {"ImageMatting",
     "ImageMattingOperation",
     nullptr,
     {{"epsilon", "0.01"}, {"img_size", "0"}, {"kernel_size", "101"}}},
    {"Inverse", "InverseOperation", nullptr, {{"target_identifier", "Pad"}}},
    {"Invert", "InvertOperation", nullptr, {}},
    {"InvertDiffeomorphism", "InvertDiffeomorphismOperation", nullptr, {}},
    {"KeepLargestComponent", "KeepLargestComponentOperation", nullptr, {}},
    {"KeypointsFromBlobs", "KeypointsFromBlobsOperation", nullptr, {}},
    {"LinearIntensityMapping", "LinearIntensityMappingOperation", nullptr, {{"bias", "0"}, {"factor", "1"}}},
    {"MRIBiasFieldCorrection", "MRIBiasFieldCorrectionOperation", nullptr, {}},
    {"MRIBiasFieldGeneration",
     "MRIBiasFieldGenerationOperation",
     nullptr,
     {{"center", "0.25 0.25 0.25"},
      {"distance_scaling", "1 1 1"},
      {"field_amplitude", "0.4"},
      {"invert_field", "false"},
      {"length_scale_mm", "100"},
      {"output_is_field", "false"}}},
    {"MakeFloat", "MakeFloatOperation", nullptr, {}},
    {"MarkAsTarget", "MarkAsTargetOperation", nullptr, {}},
    {"MergeAsChannels", "MergeAsChannelsOperation", nullptr, {{"apply_to", ""}, {"output_field", ""}}},
    {"MorphologicalFilter", "MorphologicalFilterOperation", nullptr, {{"mode", "dilation"}, {"op_size", "1"}}},
    {"NormalizeMAD", "NormalizeMADOperation", nullptr, {}},
    {"NormalizeNormal", "NormalizeNormalOperation", nullptr, {}},
    {"NormalizePercentile",
     "NormalizePercentileOperation",
     nullptr,
     {{"max_percentile", "1"}, {"min_percentile", "0"}}},
    {"NormalizeUniform", "NormalizeUniformOperation", nullptr, {}},
    {"OneHot", "OneHotOperation", nullptr, {{"num_channels", "2"}}},
    {"Pad", "PadOperation", nullptr, {}},
    {"PadDims", "PadDimsOperation", nullptr, {{"target_dims", "1 1 1"}}},
    {"PadDimsToNextMultiple", "PadDimsToNextMultipleOperation", nullptr, {{"dimension_divisor", "1 1 1"}}},
    {"PolyCrop", "PolyCropOperation", "PolyCrop", {{"points", ""}}},
    {"RandomAddDegradedLabelAsChannel", "RandomAddDegradedLabelAsChannelOperation", nullptr, {{"blob_radius", "5"}}},
    {"RandomAddRandomNoise",
     "RandomAddRandomNoiseOperation",
     nullptr,
     {{"intensity_range", "0 0"}, {"type", "uniform"}}},
    {"RandomChannelDropout", "RandomChannelDropoutOperation", nullptr, {}},
    {"RandomAxisFlip", "RandomAxisFlipOperation", nullptr, {{"axes", ""}}},
    {"RandomAxisRotation", "RandomAxisRotationOperation", nullptr, {{"axes", ""}}},
    {"RandomChoice", "RandomChoiceOperation", nullptr, {}},
    {"RandomCrop", "RandomCropOperation", nullptr, {{"crop_range", "0 0 0"}}},
    {"RandomCropAroundLabelMap", "RandomCropAroundLabelMapOperation", nullptr, {{"reorder", "false"}}},
    {"RandomCutOut",
     "RandomCutOutOperation",
     nullptr,
     {{"cutout_number_range", "0 0"},
      {"cutout_size_lower", "0 0 0"},
      {"cutout_size_upper", "0 0 0"},
      {"cutout_value_range", "0 0"}}},
    {"RandomDeformation",
     "RandomDeformationOperation",
     nullptr,
     {{"max_abs_displacement", "1"}, {"num_subdivisions", "1 1 1"}}},
    {"RandomDiffeomorphism",
     "RandomDiffeomorphismOperation",
     nullptr,
     {{"max_abs_displacement", "20"}, {"velocity_field_resolution", "20 20 20"}}},
    {"RandomGammaCorrection", "RandomGammaCorrectionOperation", nullptr, {{"random_range", "0"}}},
    {"RandomImageFromLabel",
     "RandomImageFromLabelOperation",
     nullptr,
     {{"mean_range", "-1 1"}, {"output_field", "ImageFromLabel"}, {"standard_dev_range", "0 1"}}},
    {"RandomInvert", "RandomInvertOperation", nullptr, {}},
    {"RandomKeypointJitter", "RandomKeypointJitterOperation", nullptr, {{"offset_std_dev", "1"}}},
    {"RandomLinearIntensityMapping", "RandomLinearIntensityMappingOperation", nullptr, {{"random_range", "0"}}},
    {"RandomMRIBiasFieldGeneration",
     "RandomMRIBiasFieldGenerationOperation",
     nullptr,
     {{"center_beta_dist_params", "1 1"},
      {"distance_scaling_random_range", "0.5 1"},
      {"field_amplitude_random_range", "0.2 0.5"},
      {"invert_probability", "0"},
      {"length_scale_mm_random_range", "50 400"},
      {"output_is_field", "false"}}},
    {"RandomPolyCrop", "RandomPolyCropOperation", nullptr, {{"min_radius", "1"}, {"number_range", "5 10"}}},
    {"RandomResolutionReduction", "RandomResolutionReductionOperation", nullptr, {{"max_spacing", "0 0 0"}}},
    {"RandomRotation", "RandomRotationOperation", nullptr, {{"angles_range", "0 0 0"}}},
    {"RandomScaling", "RandomScalingOperation", nullptr, {}},
    {"RandomSmooth", "RandomSmoothOperation", nullptr, {}},
    {"RandomTemplateInpainting",
     "RandomTemplateInpaintingOperation",
     "TemplateInpaintingOperation",
     {{"rotation_range", "0 0 0"},
      {"template_mult_factor_range", "1 1"},
      {"template_paths", ""},
      {"translation_range", "0 0 0"}}},
    {"RecombinePatches", "RecombinePatchesOperation", nullptr, {}},
    {"RectifyRotation", "RectifyRotationOperation", nullptr, {}},
    {"Remove", "RemoveOperation", nullptr, {}},
    {"RemoveMask", "RemoveMaskOperation", nullptr, {}},
    {"Rename", "RenameOperation", nullptr, {{"source", ""}, {"target", ""}}},
    {"ReplaceLabelsValues", "ReplaceLabelsValuesOperation", nullptr, {{"new_values", ""}, {"old_values", ""}}},
    {"Resample", "ResampleOperation", nullptr, {{"resolution", "1 1 1"}}},
    {"ResampleDims", "ResampleDimsOperation", nullptr, {{"target_dims", "1 1 1"}}},
    {"ResampleKeepingAspectRatio", "ResampleKeepingAspectRatioOperation", nullptr, {}},
    {"ResampleToInput", "ResampleToInputOperation", nullptr, {}},
    {"ResolutionReduction", "ResolutionReductionOperation", nullptr, {{"target_spacing", "1 1 1"}}},
    {"Rotation", "RotationOperation", nullptr, {{"angles", "0 0 0"}}},
    {"RunModel", "RunModelOperation", nullptr, {{"config_path", ""}}},
    {"Scaling", "ScalingOperation", nullptr, {{"scales", "1 1 1"}}},
    {"SelectChannels", "SelectChannelsOperation", nullptr, {{"selected_channels", ""}}},
    {"Sequence", "SequenceOperation", nullptr, {}},
    {"SetModality", "SetModalityOperation", nullptr, {}},
    {"SetLabelModality", "SetLabelModalityOperation", nullptr, {}},
    {"SetMatrixToIdentity", "SetMatrixToIdentityOperation", nullptr, {}},
    {"SetSpacing", "SetSpacingOperation", nullptr, {{"spacing", "1 1 1"}}},
    {"Sigmoid", "SigmoidOperation", nullptr, {}},
    {"Smooth", "SmoothOperation", nullptr, {{"half_kernel_size", "1 1 1"}}},
    {"Softmax", "SoftmaxOperation", nullptr, {}},
    {"SplitIntoPatches", "SplitIntoPatchesOperation", nullptr, {{"patch_size", "1 1 1"}}},
    {"StandardizeImageAxes", "StandardizeImageAxesOperation", nullptr, {}},
    {"SwapImageAndLabels", "SwapImageAndLabelsOperation", nullptr, {}},
    {"Sync", "SyncOperation", nullptr, {}},
    {"Tanh", "TanhOperation", nullptr, {}},
    {"TemplateInpainting",
     "TemplateInpaintingOperation",
     "TemplateInpainingOperation",
     {{"template_path", ""}, {"template_rotation", "0 0 0"}, {"template_translation", "0 0 0"}}},
    {"Threshold", "ThresholdOperation", nullptr, {{"value", "0"}}},
    {"UndoPadding", "UndoPaddingOperation", nullptr, {{"target_identifier", ""}}},
    {"UnmarkAsTarget", "UnmarkAsTargetOperation", nullptr, {}},
    {"DefaultROISampler", "DefaultROISampler", nullptr, {}},
    {"RandomROISampler", "RandomROISampler", nullptr, {}},
    {"CenterROISampler", "CenterROISampler", nullptr, {}},
    {"SplitROISampler", "SplitROISampler", nullptr, {{"roi_size", "1 1 1"}}},
    {"LabelROISampler", "LabelROISampler", nullptr, {}},
    {"OrientedROISampler", "OrientedROISampler", nullptr, {{"roi_size", "1 1 1"}, {"roi_spacing", "1 1 1"}}},
};

// Every value is set as a string, whatever the type of the parameter it is meant for, so
// configuring the operation also covers the parsing of the value.
Properties propertiesOf(const std::vector<std::pair<const char*, const char*>>& keys)
{
    Properties properties;
    for (const auto& [key, value] : keys)
        properties.setParam(key, std::string(value));
    return properties;
}

// Applied to a reference to a polymorphic object, typeid gives the class of the object itself, not
// Operation. The demangled name carries its namespace, which is why the expected name is built
// with the prefix Ravelith::ML::.
std::string classOf(const Operation& operation)
{
    return Platform::demangleTypeName(typeid(operation).name());
}

} // namespace

// Compares the two lists of names whole, so a registration without a row, a row without a
// registration and a difference in order all fail. The other tests visit only what kFamily lists,
// and it is this one that makes their loops cover the whole family.
TEST(OperationFamily, EveryRegistrationHasItsRow)
{
    // Each test registers the family itself so that it can run alone. In a full run the call is
    // therefore repeated within one process, and the registration has to bear that.
    registerOperationFamily();
    std::vector<std::string> rows;
    for (const FamilyMember& member : kFamily)
        rows.emplace_back(member.name);
    EXPECT_EQ(rows, registrableNames(operationFamily()));
}

// Creates each member in two ways: straight from the factory without properties, and through
// createFromFactories with properties. Then it takes the required keys away one at a time, which
// proves that the row's minimal settings hold no key that could be left out.
TEST(OperationFamily, EveryMemberIsCreatedByNameAndRefusesToGoWithoutItsRequiredKeys)
{
    registerOperationFamily();
    // The refusals are logged; only the results count here.
    Ravelith::ML::testing::LogLevelGuard quiet(Log::Fatal);
    for (const FamilyMember& member : kFamily)
    {
        SCOPED_TRACE(member.name);
        const std::string expectedClass = std::string("Ravelith::ML::") + member.className;
        // The row gives an own name only where it differs from the class:
        // ApproximateToHigherResolution calls itself ImageFilterUpsamplingOperation, while Clip
        // has a null entry and is expected to answer ClipOperation.
        const std::string expectedName = member.ownName ? member.ownName : member.className;

        // Without properties the builder gives the defaults; with the minimal ones it configures.
        const std::unique_ptr<Operation> defaults = getCppOperationFactory()->create(member.name, std::nullopt);
        // A fatal check, since the next line dereferences the pointer. It ends the whole test, so
        // the members after a missing one are not looked at.
        ASSERT_TRUE(defaults);
        EXPECT_EQ(classOf(*defaults), expectedClass);
        const Properties minimal = propertiesOf(member.minimal);
        const std::unique_ptr<Operation> configured = Operation::createFromFactories(Operation::Specs(member.name,
                                                                                                      minimal));
        ASSERT_TRUE(configured);
        EXPECT_EQ(classOf(*configured), expectedClass);
        EXPECT_EQ(configured->name(), expectedName);

        // Each required key is needed: without it, or with no properties at all, nothing is configured.
        EXPECT_EQ(static_cast<bool>(Operation::createFromFactories(Operation::Specs(member.name, Properties()))),
                  member.minimal.empty());
        for (const auto& [key, value] : member.minimal)
        {
            // A new copy on each pass, so exactly one key is missing at a time. For
            // AdjustShiftScale the first pass lacks scale and keeps shift, the second lacks shift
            // and keeps scale; both must give null.
            Properties without = minimal;
            without.removeParam(key);
            EXPECT_FALSE(Operation::createFromFactories(Operation::Specs(member.name, without))) << key;
        }
    }
}

namespace {

/// The number of values of a fixed-size vector parameter, 0 for any other.
int fixedVectorSize(const ParameterBase& parameter)
{
    int size = 0;
    // The pointer argument is always null and serves only to deduce V. The cast succeeds only when
    // the parameter's real type is AdvancedParameter of exactly that V, so at most one of the
    // calls below sets the size.
    auto is = [&]<typename V>(V*) {
        if (dynamic_cast<const AdvancedParameter<V, Operation>*>(&parameter))
            size = V::SizeAtCompileTime;
    };
    // A parameter whose vector type has no call here counts as 0, and the sweep below passes over
    // it without a word. A new fixed-size type in an operation needs its own call to be covered.
    is(static_cast<Eigen::Vector2i*>(nullptr));
    is(static_cast<Eigen::Vector2f*>(nullptr));
    is(static_cast<Eigen::Vector2d*>(nullptr));
    is(static_cast<Eigen::Vector3i*>(nullptr));
    is(static_cast<Eigen::Vector3f*>(nullptr));
    is(static_cast<Eigen::Vector3d*>(nullptr));
    is(static_cast<Eigen::Vector4i*>(nullptr));
    is(static_cast<Eigen::Vector4d*>(nullptr));
    return size;
}

} // namespace

// Finds the vector settings by asking each operation for its parameters, so a new setting of a
// type that fixedVectorSize knows is covered without a change here. Each one is then given too few
// values in otherwise sufficient settings.
TEST(OperationFamily, EveryFixedSizeVectorSettingRefusesTooFewValues)
{
    registerOperationFamily();
    // This test reads the text of the refusal, so the log has to be open, unlike in the tests that
    // raise the level to Fatal.
    Ravelith::ML::testing::LogLevelGuard guard(0);
    // Counts the settings checked. Were the casts in fixedVectorSize to stop matching, the loop
    // would check nothing and still pass; the lower bound at the end turns that into a failure.
    int vectors = 0;
    for (const FamilyMember& member : kFamily)
    {
        // Made without properties, because only the list of parameters is wanted and a member with
        // required keys would refuse to be configured from empty ones.
        const std::unique_ptr<Operation> operation = getCppOperationFactory()->create(member.name, std::nullopt);
        ASSERT_TRUE(operation) << member.name;
        for (const ParameterBase* parameter : operation->parameters())
        {
            const int size = fixedVectorSize(*parameter);
            if (size == 0)
                continue;
            ++vectors;
            SCOPED_TRACE(std::string(member.name) + "." + parameter->name());
            // One value fewer than it takes: refused by its key, nothing filled in.
            Properties fewer = propertiesOf(member.minimal);
            // Builds a list of size minus one values: for a size of 3 the loop runs once and gives
            // "[1, 1]", for a size of 2 it does not run and gives "[1]".
            std::string values = "[1";
            for (int i = 2; i < size; ++i)
                values += ", 1";
            // Where the vector is itself a required key, this replaces its valid minimal value;
            // the other required keys stay. The short list is thus the one reason left for a
            // refusal.
            fewer.setParam(parameter->name(), values + "]");
            // A new sink for each parameter, so that a line logged for an earlier one cannot
            // satisfy the check.
            Log::CaptureSink sink;
            EXPECT_FALSE(Operation::createFromFactories(Operation::Specs(member.name, fewer)));
            EXPECT_TRUE(sink.contains("Parameter '" + parameter->name() +
                                      "' could not be parsed, please check the syntax: it takes " +
                                      std::to_string(size) + " values"))
                << (sink.entries().empty() ? std::string("nothing logged") : sink.entries().front().text);
        }
    }
    // Resample, PadDims, SplitIntoPatches, the region samplers and the random operations among them.
    EXPECT_GT(vectors, 40);
}

namespace {

/// Settings under which a member changes the pixels of the test image (its minimal ones mostly leave them).
const std::vector<std::pair<const char*, std::vector<std::pair<const char*, const char*>>>> kChangingSettings = {
    {"AdjustShiftScale", {{"shift", "1"}, {"scale", "2"}}},
    {"AxisFlip", {{"axes", "x"}}},
    {"AxisRotation", {{"axes", "z"}, {"angles", "90"}}},
    {"GammaCorrection", {{"gamma", "2"}}},
    {"LinearIntensityMapping", {{"factor", "2"}, {"bias", "1"}}},
    {"MRIBiasFieldGeneration",
     {{"length_scale_mm", "5"},
      {"field_amplitude", "0.4"},
      {"center", "0.25 0.25 0.25"},
      {"distance_scaling", "1 1 1"},
      {"invert_field", "false"},
      {"output_is_field", "false"}}},
    {"Pad", {{"pad_size_x", "1 2"}, {"pad_size_y", "-1 0"}}},
    {"PadDims", {{"target_dims", "8 7 4"}}},
    {"PadDimsToNextMultiple", {{"dimension_divisor", "4 4 2"}}},
    {"RandomGammaCorrection", {{"random_range", "0.5"}, {"probability", "1"}}},
    {"RandomLinearIntensityMapping", {{"random_range", "0.5"}, {"probability", "1"}}},
    {"ReplaceLabelsValues", {{"old_values", "1 2"}, {"new_values", "2 3"}, {"processing_policy", "1"}}},
    {"Sigmoid", {{"scale", "1"}}},
    {"Threshold", {{"value", "1"}}},
};

/// A member's minimal settings with those under which it changes the test image's pixels.
Properties changingSettingsOf(const FamilyMember& member)
{
    // Starts from the required keys so that the member can be configured at all, then lays the
    // changing keys over them. PadDimsToNextMultiple goes from a divisor of 1 1 1, which 6 × 5 × 3
    // already meets, to 4 4 2, which asks for 8 × 8 × 4. Pad has no required keys and simply gains
    // two.
    Properties settings = propertiesOf(member.minimal);
    // A member without an entry keeps its minimal settings. The names are compared as strings,
    // since comparing the two character pointers would not compare their text.
    for (const auto& [name, keys] : kChangingSettings)
        if (std::string(name) == member.name)
            for (const auto& [key, value] : keys)
                settings.setParam(key, std::string(value));
    return settings;
}

// Gives a new image with the same pixels on every call, so that separate runs can be compared byte
// by byte. The values start 0, 1.4, 0.5 (37 % 23 is 14, 74 % 23 is 5) and stay between 0 and 2.2;
// as 37 and 23 share no factor, all 23 values occur before they repeat.
std::shared_ptr<SharedImage> patternImage()
{
    auto mem = MemImage::create(ImageDescriptor(PixelTypes::FLOAT, 6, 5, 3));
    float* values = static_cast<float*>(mem->data());
    for (int i = 0; i < 6 * 5 * 3; ++i)
        values[i] = float((i * 37) % 23) / 10.f;
    return std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(mem)));
}

/// The pixels of every frame, or the error that the run threw.
std::vector<std::vector<char>> runOn(const FamilyMember& member, const Properties& settings,
                                     std::shared_ptr<SharedImageSet> set, std::string& error)
{
    // Stays empty when the member is not made and when process gives no set. If the run throws,
    // the error text is filled in as well, so a caller has to look at both.
    std::vector<std::vector<char>> frames;
    try
    {
        std::unique_ptr<Operation> operation = Operation::createFromFactories(Operation::Specs(member.name, settings));
        if (!operation)
            return frames;
        // The same seed for each run, so that a random member draws the same numbers for both sets
        // and a difference in the output comes from the sets alone.
        operation->seedRandomEngine(7);
        std::shared_ptr<SharedImageSet> result = operation->process(set);
        for (int i = 0; result && i < result->size(); ++i)
        {
            const MemImage* mem = result->mem(i);
            const char* bytes = static_cast<const char*>(mem->data());
            // Copies the bytes out, so the comparison does not depend on what becomes of the set
            // later.
            frames.emplace_back(bytes, bytes + mem->byteSize());
        }
    }
    catch (const std::exception& e)
    {
        error = e.what();
    }
    return frames;
}

} // namespace

// Runs each member twice with equal settings and seed on sets of equal pixels. The sets differ
// only in whether their two frames are one SharedImage or two, so a member that works in place
// once per frame would change the shared one twice.
TEST(OperationFamily, EveryMemberProcessesAnImageUnderTwoFramesAsTwoCopiesOfIt)
{
    // A frame subset that repeats an index gives a set holding one image under two frames: each frame must come
    // out as it does from a set of two distinct copies, not changed once for each frame that shows the image.
    registerOperationFamily();
    Ravelith::ML::testing::LogLevelGuard quiet(Log::Fatal);
    // Counts the members whose output differs from their input. A member that leaves the pixels
    // alone passes the comparison whatever it does with a shared image, hence the lower bound at
    // the end.
    int changed = 0;
    for (const FamilyMember& member : kFamily)
    {
        // Its deformations are drawn frame by frame and attached to the image itself, which one image under two
        // frames holds only once.
        if (std::string(member.name) == "RandomDiffeomorphism")
            continue;
        SCOPED_TRACE(member.name);
        const Properties settings = changingSettingsOf(member);

        const std::shared_ptr<SharedImage> image = patternImage();
        auto shared = std::make_shared<SharedImageSet>();
        shared->add(image);
        shared->add(image);
        auto copies = std::make_shared<SharedImageSet>();
        copies->add(patternImage());
        copies->add(patternImage());
        std::string sharedError, copiesError;
        const auto fromShared = runOn(member, settings, shared, sharedError);
        const auto fromCopies = runOn(member, settings, copies, copiesError);
        // A member may refuse the image, but then it has to refuse both sets with the same text.
        // The frame lists are both empty in that case and compare as equal.
        EXPECT_EQ(sharedError, copiesError);
        EXPECT_TRUE(fromShared == fromCopies);
        // A newly made image stands for the input, because the images in the sets may have been
        // changed in place by the run.
        const std::shared_ptr<SharedImage> input = patternImage();
        const char* inputBytes = static_cast<const char*>(input->mem()->data());
        // The check for emptiness guards the access to frame 0. A vector of another length is
        // unequal too, so a member that only pads or crops counts as changing the image.
        if (!fromCopies.empty() &&
            fromCopies[0] != std::vector<char>(inputBytes, inputBytes + input->mem()->byteSize()))
            ++changed;
    }
    // The sweep is worth something only where operations change the pixels.
    EXPECT_GE(changed, 20);
}

namespace {

/// An image → world matrix whose inverse is exact: a quarter turn about z, or none, and a whole-number shift.
Eigen::Matrix4d exactPose(double x, double y, bool turned)
{
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    // The quarter turn takes the x axis to the y axis: (1, 0, 0) becomes (0, 1, 0). With entries
    // of only 0, 1 and -1 in the rotation and whole numbers in the shift, inverting the matrix
    // brings in no rounding.
    if (turned)
        pose.topLeftCorner<2, 2>() << 0.0, -1.0, 1.0, 0.0;
    pose(0, 3) = x;
    pose(1, 3) = y;
    return pose;
}

/// Two frames, with times, placed by a tracking in use that their images' own matrices do not follow.
std::shared_ptr<TrackedSharedImageSet> trackedTimedFrames()
{
    auto set = std::make_shared<TrackedSharedImageSet>();
    auto tracking = std::make_unique<TrackingSequence>("probe");
    for (int f = 0; f < 2; ++f)
    {
        auto frame = patternImage();
        // A decoy: the image's own matrix puts the frame near x = 100, y = 50, far from where the
        // tracking puts it. A member that reads this matrix in place of the set's gives a result
        // that is visibly elsewhere.
        frame->setMatrix(exactPose(100.0 + f, 50.0, false));
        set->add(frame);
        set->setTimestamp(f, 0.5 + f);
        // Frame 0 lies at (3, 2) with a quarter turn and frame 1 at (-4, 2) without one. The two
        // poses differ in rotation as well as in shift, so using one frame's pose for the other is
        // noticed too.
        tracking->add(exactPose(3.0 - 7.0 * f, 2.0, f == 0));
    }
    set->addTracking(std::move(tracking));
    // Index 0 names the tracking just added, so the two calls have to stay in this order.
    set->setUseTracking(0);
    return set;
}

/// The same frames untracked and without times: their images' own matrices are where the tracking placed them.
std::shared_ptr<SharedImageSet> plainTwin(const SharedImageSet& tracked)
{
    auto set = std::make_shared<SharedImageSet>();
    for (int f = 0; f < tracked.size(); ++f)
    {
        // The pixels are made anew, not taken from the tracked set. This fits only sets that hold
        // patternImage() in each frame, as those of trackedTimedFrames do.
        auto frame = patternImage();
        // Asks the set, not the image, for the matrix: that is the placement by the tracking, and
        // here it becomes the image's own.
        frame->setMatrix(tracked.matrix(f));
        set->add(frame);
    }
    return set;
}

// What one run left behind. An error text means that it threw; a null result without a text means
// that the operation was not made or that process returned null.
struct Outcome
{
    std::string error;
    std::shared_ptr<SharedImageSet> result;
};

// Does the same run as runOn but keeps the resulting set, because the callers need its matrices,
// sizes and components and not just the pixels. It reads nothing but the name from the member.
Outcome runSet(const FamilyMember& member, const Properties& settings, std::shared_ptr<SharedImageSet> set)
{
    Outcome outcome;
    try
    {
        std::unique_ptr<Operation> operation = Operation::createFromFactories(Operation::Specs(member.name, settings));
        if (!operation)
            return outcome;
        operation->seedRandomEngine(7);
        outcome.result = operation->process(set);
    }
    catch (const std::exception& e)
    {
        outcome.error = e.what();
    }
    return outcome;
}

// The bytes say nothing of the image's shape: a 2 × 3 and a 3 × 2 image can give the same vector.
// Where the shape matters, the dimensions have to be compared as well.
std::vector<char> bytesOf(const SharedImageSet& set, int frame)
{
    const MemImage* mem = set.mem(frame);
    const char* bytes = static_cast<const char*>(mem->data());
    return {bytes, bytes + mem->byteSize()};
}

} // namespace

/// Members whose new frames still lie where their images' own matrices place them, or whose pixels follow those
/// matrices; each leaves this list as it is mended.
const std::vector<std::string> kPlacedByTheirImages = {};

// The twin carries as its images' own matrices the placement that the tracked set gets from its
// tracking. A member that asks the set for each matrix cannot tell the two apart; one that asks
// the images sees the decoy poses and gives another result.
TEST(OperationFamily, EveryMemberKeepsTheTrackedPlacementOfTheFrames)
{
    // Each frame of a result lies where that of the result of an untracked twin lies, with the same pixels.
    registerOperationFamily();
    Ravelith::ML::testing::LogLevelGuard quiet(Log::Fatal);
    int compared = 0;
    for (const FamilyMember& member : kFamily)
    {
        if (std::find(kPlacedByTheirImages.begin(), kPlacedByTheirImages.end(), member.name) !=
            kPlacedByTheirImages.end())
            continue;
        SCOPED_TRACE(member.name);
        const Properties settings = changingSettingsOf(member);

        const std::shared_ptr<TrackedSharedImageSet> input = trackedTimedFrames();
        // The twin is built from the input and run before the input itself is, so a member that
        // changes its set in place cannot spoil the twin.
        const Outcome expected = runSet(member, settings, plainTwin(*input));
        const Outcome output = runSet(member, settings, input);
        EXPECT_EQ(output.error, expected.error);
        // Where at least one run gave no set, the other must have given none either. There is
        // nothing further to compare, and the member does not count towards the lower bound.
        if (!output.result || !expected.result)
        {
            EXPECT_EQ(static_cast<bool>(output.result), static_cast<bool>(expected.result));
            continue;
        }
        // A fatal check, because the loop below uses one frame index for both sets.
        ASSERT_EQ(output.result->size(), expected.result->size());
        ++compared;
        for (int f = 0; f < output.result->size(); ++f)
        {
            SCOPED_TRACE("frame " + std::to_string(f));
            // isApprox is a relative comparison, so 1e-12 allows for the rounding of a few matrix
            // products and no more. A mix-up with the decoy poses is off by tens of units.
            EXPECT_TRUE(output.result->matrix(f).isApprox(expected.result->matrix(f), 1e-12))
                << output.result->matrix(f) << "\nwhere the twin's lies at\n"
                << expected.result->matrix(f);
            EXPECT_TRUE(bytesOf(*output.result, f) == bytesOf(*expected.result, f));
        }
    }
    // Members that refuse both sets pass without a comparison, so the test asks for a minimum
    // number that really were compared.
    EXPECT_GE(compared, 60);
}

namespace {

// Runs the member so that it leaves a record of what it did, under the identifier "undo". The
// settings are copied first, as the caller uses them again for other runs.
Outcome recorded(const FamilyMember& member, const Properties& settings, std::shared_ptr<SharedImageSet> set)
{
    Properties recording = settings;
    recording.setParam("record_identifier", std::string("undo"));
    return runSet(member, recording, std::move(set));
}

// Applies Inverse to the set. Its target must be the very string that recorded() used, or it would
// not address that record. The row made here is a stopgap for runSet, which needs the name alone.
Outcome undone(std::shared_ptr<SharedImageSet> set)
{
    Properties inverse;
    inverse.setParam("target_identifier", std::string("undo"));
    return runSet(FamilyMember{"Inverse", "InverseOperation", nullptr, {}}, inverse, std::move(set));
}

/// The frames of the set, with its records, placed where it places them by a tracking in use that their images' own
/// matrices do not follow.
std::shared_ptr<TrackedSharedImageSet> retracked(const SharedImageSet& placed)
{
    auto set = std::make_shared<TrackedSharedImageSet>();
    auto tracking = std::make_unique<TrackingSequence>("probe");
    for (int f = 0; f < placed.size(); ++f)
    {
        // Works on a clone, since the next line overwrites the frame's matrix. The set passed in
        // is undone itself afterwards and has to keep its own placement.
        std::shared_ptr<SharedImage> frame = placed.get(f)->clone();
        frame->setMatrix(exactPose(100.0 + f, 50.0, false));
        set->add(frame);
        // The true placement moves into the tracking, while the image gets a decoy matrix like
        // those in trackedTimedFrames.
        tracking->add(placed.matrixToWorld(f));
    }
    set->addTracking(std::move(tracking));
    set->setUseTracking(0);
    // The records travel with the components. Without this line the new set would have the frames
    // but not the account of what was done to them, and there would be nothing to undo.
    set->components() = placed.components();
    return set;
}

} // namespace

// Compares three undone sets: the twin's result, which serves as the expectation, the result of a
// run on the tracked set, and the twin's result moved onto a tracking before it is undone. The
// last two separate an error in running on a tracked set from an error in undoing on one.
TEST(OperationFamily, EveryInvertibleMemberUndoesToTheTrackedPlacementOfTheFrames)
{
    // Undone, each frame of a tracked set lies where it lay before and where that of an untracked twin lies, with
    // the twin's size and pixels.
    registerOperationFamily();
    Ravelith::ML::testing::LogLevelGuard quiet(Log::Fatal);
    // Holds names rather than a count, one for each member whose run changed the bytes of the
    // first frame. Undoing proves little where nothing was changed, hence the minimum at the end.
    std::vector<std::string> changedMembers;
    for (const FamilyMember& member : kFamily)
    {
        // Made from the defaults only to ask whether the member keeps records. The instances that
        // do the work are made later with the changing settings.
        const std::unique_ptr<Operation> probe = getCppOperationFactory()->create(member.name, std::nullopt);
        if (!probe || !probe->keepsRecords())
            continue;
        SCOPED_TRACE(member.name);
        const Properties settings = changingSettingsOf(member);

        const std::shared_ptr<TrackedSharedImageSet> input = trackedTimedFrames();
        // Both sets are read again below as the state before the run. The comparisons with them
        // mean something only if the member hands back a new set and leaves the one it was given
        // alone.
        const std::shared_ptr<SharedImageSet> twin = plainTwin(*input);
        // Run on the tracked set, and undone on a tracked set that holds the twin's result and its records.
        const Outcome done = recorded(member, settings, twin);
        // A member that gives no result for the twin under these settings must give none for the
        // tracked set either; there is then nothing to undo.
        if (!done.result)
        {
            EXPECT_FALSE(recorded(member, settings, input).result);
            continue;
        }
        // Undoing takes the record off the set that it undoes.
        const std::shared_ptr<TrackedSharedImageSet> doneTracked = retracked(*done.result);
        const Outcome expected = undone(done.result);
        // The first path runs the member on the tracked input and undoes the outcome; the second
        // undoes the set prepared above. The order matters, as the trace message below tells the
        // paths apart by their address in this array.
        const Outcome paths[] = {undone(recorded(member, settings, input).result), undone(doneTracked)};
        ASSERT_TRUE(expected.result) << expected.error;
        // Looks at frame 0 alone. A changed size gives a vector of another length and so counts as
        // a change too.
        if (bytesOf(*done.result, 0) != bytesOf(*twin, 0))
            changedMembers.emplace_back(member.name);
        for (const Outcome& output : paths)
        {
            SCOPED_TRACE(&output == &paths[0] ? "run on the tracked set" : "undone on a tracked set");
            EXPECT_EQ(output.error, expected.error);
            ASSERT_TRUE(output.result);
            // Undoing must give back the number of frames that went in; the loop below relies on
            // it for both sets.
            ASSERT_EQ(output.result->size(), input->size());
            ASSERT_EQ(expected.result->size(), input->size());
            for (int f = 0; f < input->size(); ++f)
            {
                SCOPED_TRACE("frame " + std::to_string(f));
                // The tolerance is wider than in the test of placement, 1e-9 against 1e-12, as the
                // matrices have been through a change and its reversal here.
                EXPECT_TRUE(output.result->matrixToWorld(f).isApprox(input->matrixToWorld(f), 1e-9))
                    << output.result->matrixToWorld(f) << "\nwhere the frame lay at\n"
                    << input->matrixToWorld(f);
                EXPECT_TRUE(expected.result->matrixToWorld(f).isApprox(twin->matrixToWorld(f), 1e-9))
                    << expected.result->matrixToWorld(f) << "\nwhere the twin's frame lay at\n"
                    << twin->matrixToWorld(f);
                // Needed beside the comparison of bytes, which cannot see the shape of an image.
                EXPECT_EQ(output.result->get(f)->descriptor().dimensions(), input->get(f)->descriptor().dimensions());
                EXPECT_EQ(expected.result->get(f)->descriptor().dimensions(), twin->get(f)->descriptor().dimensions());
                // The pixels are held against the undone twin and not against the input: what a
                // run cut away or interpolated does not have to come back, but it has to be
                // missing in the same way for both sets.
                EXPECT_TRUE(bytesOf(*output.result, f) == bytesOf(*expected.result, f));
            }
        }
    }
    // Pad, PadDims, PadDimsToNextMultiple and RandomDiffeomorphism: each changes the frames before it is undone.
    EXPECT_GE(changedMembers.size(), 4u);
}

namespace {

/// Frames of width × height × slices: a float pattern, or a label map (a target) of the values 0, 1 and 2.
std::shared_ptr<SharedImageSet> gridSet(int frames, int w, int h, int d, int channels, bool label)
{
    auto set = std::make_shared<SharedImageSet>();
    for (int f = 0; f < frames; ++f)
    {
        // The pixel type chosen here has to match the casts in the loop: one byte for each label
        // value, a float for each image value.
        auto mem = MemImage::create(ImageDescriptor(label ? PixelTypes::UBYTE : PixelTypes::FLOAT, w, h, d, channels));
        // Counts through all elements, channels included. As 7 leaves a remainder of 1 when
        // divided by 3, the labels simply run 0, 1, 2, 0, 1, 2; with 6 columns and one channel
        // each row starts at 0 again, so the labels form stripes along y.
        for (int i = 0; i < w * h * d * channels; ++i)
            if (label)
                static_cast<uint8_t*>(mem->data())[i] = uint8_t((i * 7) % 3);
            else
                static_cast<float*>(mem->data())[i] = float((i * 37) % 23) / 10.f;
        set->add(std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(mem))));
    }
    if (label)
    {
        // A label set made here carries both the modality and the target tag. The set without
        // frames in kDisagreements is put together by hand and carries the modality alone.
        set->setModality(Data::LABEL);
        TargetTag::addTo(set->components());
    }
    return set;
}

// One way to make the fields of an item contradict each other. The text goes into the trace, and
// the function completes an item that already holds a field "image" of 6 × 5 × 3 with one channel.
struct Disagreement
{
    const char* what;
    /// Whether an image element lies on another grid than the label map (a box in voxels does not carry over).
    bool otherGrid;
    // Takes the item by reference and may add fields or put another set under a name already in
    // use, as the case of two channels does with "image".
    std::function<void(DataItem&)> make;
};

/// An image of 6 × 5 × 3 beside a label map, with fields that disagree with each other.
const std::vector<Disagreement> kDisagreements = {
    {"a label map of other size", true, [](DataItem& item) { item.set("label", gridSet(1, 4, 3, 2, 1, true)); }},
    {"a label map of other spacing",
     true,
     [](DataItem& item) {
         auto label = gridSet(1, 6, 5, 3, 1, true);
         // The voxel counts equal the image's, so a comparison of dimensions alone finds no
         // difference; only the spacing tells that the grids are not the same.
         label->get(0)->setSpacing(Eigen::Vector3d(2, 2, 2));
         item.set("label", label);
     }},
    {"a label map placed elsewhere",
     true,
     [](DataItem& item) {
         auto label = gridSet(1, 6, 5, 3, 1, true);
         // The size is the image's, and the spacing is left as it was made. A quarter turn and a
         // shift by (3, 2) are the whole difference, so the same voxel index lies at another place
         // in the world.
         label->get(0)->setMatrixToWorld(exactPose(3, 2, true));
         item.set("label", label);
     }},
    {"a 2-D label map", true, [](DataItem& item) { item.set("label", gridSet(1, 6, 5, 1, 1, true)); }},
    {"a second image of other size",
     true,
     [](DataItem& item) {
         item.set("label", gridSet(1, 6, 5, 3, 1, true));
         // Narrower and shallower than the label map but taller: 3 × 7 × 2 against 6 × 5 × 3. A
         // box found in the label map can reach past this image in x and z. The label map itself
         // fits the first image here.
         item.set("second", gridSet(1, 3, 7, 2, 1, false));
     }},
    {"a label map of two frames", false, [](DataItem& item) { item.set("label", gridSet(2, 6, 5, 3, 1, true)); }},
    {"an image of two channels",
     false,
     [](DataItem& item) {
         // Replaces the image that the test put in. The voxel grid is unchanged and only the
         // channels differ, so the case is not marked as another grid.
         item.set("image", gridSet(1, 6, 5, 3, 2, false));
         item.set("label", gridSet(1, 6, 5, 3, 1, true));
     }},
    {"empty keypoints and boxes",
     false,
     [](DataItem& item) {
         item.set("label", gridSet(1, 6, 5, 3, 1, true));
         // Both sets have no frames at all beside an image of one frame, which catches a member
         // that takes the image's frame index into them unchecked.
         item.set("keypoints", KeypointSet());
         item.set("boxes", BoundingBoxSet());
     }},
    {"keypoints of three frames",
     false,
     [](DataItem& item) {
         item.set("label", gridSet(1, 6, 5, 3, 1, true));
         // The table is nested by frame, then channel, then point: three frames of one channel
         // with one point each, against a single image frame.
         item.set("keypoints", KeypointSet(KeypointSet::Table{{{Eigen::Vector3d(1, 1, 1)}},
                                                              {{Eigen::Vector3d(2, 2, 2)}},
                                                              {{Eigen::Vector3d(3, 3, 1)}}}));
     }},
    {"keypoints under the name of the label map",
     false,
     [](DataItem& item) { item.set("label", KeypointSet(KeypointSet::Table{{{Eigen::Vector3d(1, 1, 1)}}})); }},
    {"a label map without frames",
     false,
     [](DataItem& item) {
         // The field is there and has the label modality, but there is no frame 0 to read. A
         // member that looks only for the field's presence goes on with nothing to work on.
         auto label = std::make_shared<SharedImageSet>();
         label->setModality(Data::LABEL);
         item.set("label", label);
     }},
};

/// Runs the member, made by name with the family's settings and seeded, on the item: the error it raised, or empty.
std::string errorOfRunning(const FamilyMember& member, DataItem& item)
{
    // An empty text stands for success. Only exceptions derived from std::exception are turned
    // into a text; others leave the function and fail the test. An exception whose text is empty
    // would read as success.
    try
    {
        std::unique_ptr<Operation> operation =
            Operation::createFromFactories(Operation::Specs(member.name, changingSettingsOf(member)));
        if (!operation)
        {
            // Adds a failure but does not stop the test, so the remaining members still run. The
            // text returned afterwards keeps the callers from taking the untouched item for a
            // result.
            ADD_FAILURE() << member.name << " is not made by name";
            return "not made";
        }
        operation->seedRandomEngine(7);
        // Processes the item in place; a caller that wants the outcome reads the fields of its own
        // item afterwards.
        operation->process(item);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return {};
}

/// Members that cut every image element of an item at one box found in the voxels of one of them.
const std::vector<std::string> kCutAtOneBox = {"CropAroundLabelMap", "RandomCropAroundLabelMap"};

} // namespace

// Pairs each member with each disagreement. For most pairs a refusal and a result are equally
// welcome, and the test then asks only that the run ends without a crash or an exception of
// another kind.
TEST(OperationFamily, EveryMemberRunsOrRefusesAnItemWhoseFieldsDisagree)
{
    // Each member either works on each field on that field's own grid or refuses the item with an error; one that
    // cuts all fields at one box in voxels refuses fields on other grids rather than cut other regions of them.
    registerOperationFamily();
    Ravelith::ML::testing::LogLevelGuard quiet(Log::Fatal);
    for (const FamilyMember& member : kFamily)
    {
        const bool cutsAtOneBox = std::find(kCutAtOneBox.begin(), kCutAtOneBox.end(), member.name) != kCutAtOneBox.end();
        for (const Disagreement& disagreement : kDisagreements)
        {
            SCOPED_TRACE(std::string(member.name) + " on " + disagreement.what);
            // A new item for each pair, because running a member changes it.
            DataItem item;
            item.set("image", gridSet(1, 6, 5, 3, 1, false));
            // Called after the image is set, since one of the cases puts another image in its
            // place.
            disagreement.make(item);
            const std::string error = errorOfRunning(member, item);
            // Only here is an error demanded. Where the grids agree, as with two label frames or
            // empty keypoints, the cutting members too may either work or refuse.
            if (cutsAtOneBox && disagreement.otherGrid)
            {
                EXPECT_FALSE(error.empty()) << "cut fields of other grids at one box";
            }
        }
    }
}

namespace {

// The frames and in-plane size of a flat test set. The depth has no field, as the test always
// passes 1 for it.
struct FlatShape
{
    const char* what;
    int frames, w, h;
};

/// Images of one slice: a plane, a plane under two frames, a single column and a single row.
const FlatShape kFlatShapes[] = {
    {"a 6 x 5 plane", 1, 6, 5},
    {"two 6 x 5 planes", 2, 6, 5},
    {"a 1 x 5 column", 1, 1, 5},
    {"a 6 x 1 row", 1, 6, 1},
};

/// Members whose purpose is to give a flat set another number of slices, or whose settings in the family ask for more
/// slices (padding to a depth of 4 and to a multiple of 2 slices).
const std::vector<std::string> kMakeVolumes = {"ConvertSlicesToVolume", "PadDims", "PadDimsToNextMultiple"};

} // namespace

// Each member gets an item with an image, a label map, keypoints and boxes that all lie in one
// plane. Afterwards the fields are looked at by their type and not by the member's purpose, so one
// set of checks fits the whole family.
TEST(OperationFamily, EveryMemberKeepsAnImageOfOneSliceFlatAndItsGeometryFinite)
{
    // A plane, a row or a column stays of one slice unless the member stacks frames into a volume, and no member
    // leaves a spacing or a matrix that is not finite, nor a spacing of zero; keypoints and boxes in the plane z = 0
    // stay there.
    registerOperationFamily();
    Ravelith::ML::testing::LogLevelGuard quiet(Log::Fatal);
    int results = 0;
    for (const FamilyMember& member : kFamily)
    {
        // Lifts the check of the slice count and no other. These members must still leave finite
        // matrices, positive spacings and points at z = 0.
        const bool makesVolumes = std::find(kMakeVolumes.begin(), kMakeVolumes.end(), member.name) !=
                                  kMakeVolumes.end();
        for (const FlatShape& shape : kFlatShapes)
        {
            SCOPED_TRACE(std::string(member.name) + " on " + shape.what);
            DataItem item;
            auto image = gridSet(shape.frames, shape.w, shape.h, 1, 1, false);
            // Three different spacings, with one for z although there is a single slice. Image and
            // label map get the same values, so the two fields agree and a refusal cannot be put
            // down to differing grids.
            for (int f = 0; f < image->size(); ++f)
                image->get(f)->setSpacing(Eigen::Vector3d(0.5, 2, 3));
            item.set("image", image);
            auto label = gridSet(shape.frames, shape.w, shape.h, 1, 1, true);
            for (int f = 0; f < label->size(); ++f)
                label->get(f)->setSpacing(Eigen::Vector3d(0.5, 2, 3));
            item.set("label", label);
            KeypointSet::Table points;
            BoundingBoxSet::Table boxes;
            for (int f = 0; f < shape.frames; ++f)
            {
                // One entry for each image frame, holding one channel with one point, so that the
                // tables match the image in length. The plane with two frames gets two entries.
                points.push_back({{Eigen::Vector3d(0.5, 0.5, 0)}});
                // The box is flat like the image: its centre and its second vector are both 0 in
                // z.
                boxes.push_back({{Box{Eigen::Vector3d(0.5, 0.5, 0), Eigen::Vector3d(1, 1, 0)}}});
            }
            item.set("keypoints", KeypointSet(points));
            item.set("boxes", BoundingBoxSet(boxes));
            const std::string error = errorOfRunning(member, item);
            // Refusing a flat item is allowed. The item is then passed over, as a member that
            // threw midway may have left it partly changed.
            if (!error.empty())
                continue;
            ++results;
            // Goes through all fields, not just the ones set above, so that an image which a
            // member adds under a new name is checked as well.
            for (const auto& [field, element] : item.elements())
            {
                SCOPED_TRACE(field);
                // The cast gives null for keypoints and boxes, which leaves the set null and the
                // loop without a pass; they are checked further down.
                const auto* images = dynamic_cast<const SISBasedElement*>(element.get());
                const std::shared_ptr<SharedImageSet> set = images ? images->sis() : nullptr;
                for (int f = 0; set && f < set->size(); ++f)
                {
                    const auto frame = set->get(f);
                    if (!makesVolumes)
                    {
                        EXPECT_EQ(frame->descriptor().slices(), 1) << "frame " << f;
                    }
                    const Eigen::Vector3d spacing = frame->descriptor().spacing();
                    // Both halves are needed: an infinite spacing is greater than 0, and a spacing
                    // of zero is finite. Dividing by a slice extent of 0, as slices - 1 is here,
                    // is the typical way to get either an infinity or a NaN.
                    EXPECT_TRUE(spacing.allFinite() && (spacing.array() > 0).all()) << spacing.transpose();
                    EXPECT_TRUE(set->matrix(f).allFinite()) << set->matrix(f);
                }
            }
            // If the member removed the field or left something of another type in it, the cast
            // gives null and the check is skipped; only keypoints that are still there have to lie
            // in the plane.
            if (const auto* kept = dynamic_cast<const KeypointsElement*>(item.get("keypoints")))
                for (const auto& frame : kept->keypoints()->keypoints)
                    for (const auto& channel : frame)
                        for (const Eigen::Vector3d& point : channel)
                        {
                            // An exact comparison on purpose of the plane: a tiny remainder in z
                            // from a matrix product already fails.
                            EXPECT_EQ(point.z(), 0.0) << point.transpose();
                        }
            if (const auto* kept = dynamic_cast<const BoundingBoxElement*>(item.get("boxes")))
                for (const auto& frame : kept->boxes()->boxes)
                    for (const auto& channel : frame)
                        for (const Box& box : channel)
                        {
                            // Checks the centre only; the box's extent in z is not looked at.
                            EXPECT_EQ(box.center.z(), 0.0) << box.center.transpose();
                        }
        }
    }
    // Each member can add at most 4, one for each shape, so 300 results need at least 75 members
    // that work on flat items. Without the bound, a family that refused them all would pass.
    EXPECT_GE(results, 300);
}
