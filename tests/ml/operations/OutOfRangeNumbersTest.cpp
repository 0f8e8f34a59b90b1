// Every number key of every operation and sampler of the family, given a number far beyond what a setting can use
// (1e10, -1e10, and 2^31, the first past the largest int): the configuration is refused naming the key, or the
// member runs on a small item and gives images of voxels and finite positive spacings, or it refuses the value in
// words of its own. Nothing is converted to an integer type that cannot hold it: the sanitizers' build stops at
// such a conversion.
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/PropertiesYAML.h>
#include <RavelithML/data/ReferenceImageDataComponent.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/factory/CreationFailure.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/operations/Operation.h>
#include <RavelithML/registration/Families.h>

#include "ml/LogLevelGuard.h"

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Parameter.h>
#include <Ravelith/Core/Properties.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

/// The numbers of the table: beyond what an int holds on either side, and the first number past the largest int.
const char* const kOutOfRangeNumbers[] = {"1e10", "-1e10", "2147483648"};

std::vector<std::string> familyMembers()
{
    if (!getCppOperationFactory()->hasType("Clip"))
        registerOperationFamily();
    return registrableNames(operationFamily());
}

/// What a member needs besides its defaults to run on the fixture: keys (a YAML block in flow form) and the
/// elements of the fixture that the item keeps (all of them when none are named).
struct FixtureNeeds
{
    const char* settings;
    std::vector<std::string> elements;
};

const std::map<std::string, FixtureNeeds>& fixtureNeeds()
{
    static const std::map<std::string, FixtureNeeds> needs = {
        {"BakePhotometricInterpretation", {"{apply_to: [label]}", {}}},
        {"BlobsFromKeypoints", {"{image_field_name: image, blobs_field_name: blobs}", {"image", "points"}}},
        {"ConvertSlicesToVolume", {"{}", {"image", "label"}}},
        {"ConvertVolumeToSlices", {"{}", {"image", "label"}}},
        {"Crop", {"{size: [2, 2, 2], offset: [1, 1, 1]}", {}}},
        {"ForegroundGuidedLabelUpsampling", {"{apply_to: [label, image], output_field: upsampled}", {}}},
        {"ImageMath", {"{formula: image = image + 1}", {}}},
        {"Inverse", {"{target_identifier: undone}", {}}},
        {"KeypointsFromBlobs", {"{apply_to: [image]}", {}}},
        {"MergeAsChannels", {"{apply_to: [image, label], output_field: merged}", {}}},
        {"OneHot", {"{num_channels: 3}", {}}},
        {"RandomChoice", {"{operations: [{Clip: {min: 0, max: 1}}]}", {}}},
        {"RandomImageFromLabel", {"{apply_to: [label]}", {}}},
        {"ResampleToInput", {"{apply_to: [label]}", {}}},
        {"Softmax", {"{apply_to: [image]}", {}}},
    };
    return needs;
}

/// The members that cannot run on the fixture, with the reason: their rows check the configuration alone.
const std::map<std::string, std::string>& configurationOnly()
{
    static const std::map<std::string, std::string> members = {
        {"AddPixelwisePredictionChannel", "it runs a model, which a file configures"},
        {"ApproximateToHigherResolution", "its reference has as many channels as the image, as a model's input has"},
        {"ConvolutionalCRF", "its algorithm comes with the segmentation plug-in"},
        {"Diffeomorphism", "it warps by the velocity fields that an earlier operation attaches to the item"},
        {"FillLabelMapHoles", "its algorithm comes with the segmentation plug-in"},
        {"Inverse", "it undoes the operations that the item's processing record names"},
        {"InvertDiffeomorphism", "it warps by the velocity fields that an earlier operation attaches to the item"},
        {"MRIBiasFieldCorrection", "it runs a model of its own, which the library does not ship"},
        {"RandomTemplateInpainting", "it reads its templates from files"},
        {"RunModel", "it runs a model, which a file configures"},
        {"TemplateInpainting", "it reads its template from a file"},
    };
    return members;
}

/// A refusal of a number of the table that a member gives in words of its own, when it is configured or when it
/// runs: each must come from a row of its key.
struct OwnRefusal
{
    const char* operation;
    const char* key;
    const char* text;
};

const std::vector<OwnRefusal>& ownRefusals()
{
    static const std::vector<OwnRefusal> refusals = {
        // Checks of the value that the members have always made, in their own words.
        {"AddDegradedLabelAsChannel", "blob_radius", "Failed to create blobs with LandmarksToImageAlgorithm"},
        {"BlobsFromKeypoints", "blob_radius", "Blob image generation failed"},
        {"CutOut", "offset", "cutout offset should be >= 0."},
        {"CutOut", "size", "cutout size should be >= 0."},
        {"ForegroundGuidedLabelUpsampling", "guidance_weight", "Guidance weight must be in [0, 1]."},
        {"ImageMatting", "epsilon", "Image matting algorithm failed."},
        {"MRIBiasFieldGeneration", "distance_scaling", "distance scaling needs to be positive"},
        {"MRIBiasFieldGeneration", "field_amplitude", "field scale parameter has to be non-negative"},
        {"MRIBiasFieldGeneration", "length_scale_mm", "length scale parameter has to be positive"},
        {"NormalizePercentile", "max_percentile", "Min/max percentiles must be in [0;1]"},
        {"NormalizePercentile", "min_percentile", "Min/max percentiles must be in [0;1]"},
        {"OrientedROISampler", "sample_from_labels_proportion",
         "m_sampleFromLabelsProportion should be a probability in the range of [0,1]"},
        {"RandomAddDegradedLabelAsChannel", "blob_radius", "Failed to create blobs with LandmarksToImageAlgorithm"},
        {"RandomImageFromLabel", "standard_dev_range",
         "The standard deviation range should not include negative values."},
        {"RandomMRIBiasFieldGeneration", "center_beta_dist_params", "Beta distribution parameters have to be positive"},
        {"RandomMRIBiasFieldGeneration", "distance_scaling_random_range", "Distance scaling needs to be non-negative"},
        {"RandomMRIBiasFieldGeneration", "field_amplitude_random_range", "Negative field amplitude not supported"},
        {"RandomMRIBiasFieldGeneration", "invert_probability", "Inversion probability has to be in [0..1]"},
        {"RandomMRIBiasFieldGeneration", "length_scale_mm_random_range", "Length scale needs to be positive"},
        {"RandomScaling", "scales_range", "Scaling range must be between 0. and 1. "},
        {"ResolutionReduction", "target_spacing", "'target_spacing' must be positive"},
        {"Scaling", "scales", "Scales must all be strictly positive."},
        {"SetSpacing", "spacing", "Scales must all be strictly positive."},
        {"SplitIntoPatches", "patch_step_size", "`patch_step_size` value must be in range (0, 1]."},
        {"SplitROISampler", "patch_step_size", "`patch_step_size` value must be in range (0, 1]."},
        // Refusals that depend on the item, which no configuration knows: a kernel larger than the image, a least
        // radius of a polygon beyond the corners of an image of its dimension, cut-out bounds of which an image of
        // one slice takes neither's z, and the check of the data against the settings.
        {"CheckData", "spacing", "Input has spacing (1, 1, 1)."},
        {"RandomCutOut", "cutout_size_lower", "lower bound of cutout size higher than upper bound."},
        {"RandomCutOut", "cutout_size_upper", "lower bound of cutout size higher than upper bound."},
        {"RandomPolyCrop", "min_radius", "while it must be less than"},
        {"RandomSmooth", "half_kernel_bounds", "Kernel size is too large, please decrease it."},
        {"Smooth", "half_kernel_size", "Kernel size is too large, please decrease it."},
    };
    return refusals;
}

/// The item that the rows run on: a float image of two channels, a label map of two classes tagged as the target
/// (referring to the image, as a prediction refers to its input) and two keypoints in it, small enough that every
/// row runs in a moment. Only the named elements are kept, when elements are named.
DataItem outOfRangeFixture(const std::vector<std::string>& elements)
{
    auto image = std::make_shared<SharedImageSet>();
    std::shared_ptr<MemImage> voxels = MemImage::create(ImageDescriptor(PixelTypes::FLOAT, 8, 7, 6, 2));
    auto* values = static_cast<float*>(voxels->data());
    for (size_t i = 0; i < voxels->descriptor().numElements(); ++i)
        values[i] = static_cast<float>(i % 7) * 0.25f;
    image->add(voxels);

    auto label = std::make_shared<SharedImageSet>();
    std::shared_ptr<MemImage> labels = MemImage::zeros(ImageDescriptor(PixelTypes::UBYTE, 8, 7, 6, 1));
    auto* classes = static_cast<unsigned char*>(labels->data());
    for (int z = 2; z < 4; ++z)
        for (int y = 2; y < 5; ++y)
            for (int x = 2; x < 6; ++x)
                classes[(z * 7 + y) * 8 + x] = x < 4 ? 1 : 2;
    label->add(labels);
    label->setModality(Data::LABEL);
    label->components().add(std::make_unique<ReferenceImageDataComponent>(image.get()));

    const auto kept = [&](const std::string& name) {
        return elements.empty() || std::find(elements.begin(), elements.end(), name) != elements.end();
    };
    DataItem item;
    if (kept("image"))
        item.set("image", image);
    if (kept("label"))
    {
        item.set("label", label);
        item.get("label")->tagAsTarget();
    }
    if (kept("points"))
        item.set("points", KeypointSet(KeypointSet::Table{{{Eigen::Vector3d(1, 1, 1), Eigen::Vector3d(3, 2, 2)}}}));
    return item;
}

const std::regex& numberPattern()
{
    static const std::regex numbers(R"([-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?)");
    return numbers;
}

/// The text of the value with every number of it replaced by the given one; the number alone for a value of none.
std::string withEveryNumber(const std::string& text, const std::string& number)
{
    if (!std::regex_search(text, numberPattern()))
        return number;
    return std::regex_replace(text, numberPattern(), number);
}

/// Whether the text of a value holds numbers and nothing else (but the blanks, commas and brackets of a list).
bool holdsNumbersAlone(const std::string& text)
{
    return std::regex_search(text, numberPattern()) &&
           std::regex_replace(text, numberPattern(), "").find_first_not_of(" ,[]") == std::string::npos;
}

/// Why the images of the item are no sound result (empty when they are one): every image has voxels and a finite
/// positive spacing.
std::string unsoundImages(const DataItem& item)
{
    if (item.elements().empty())
        return "the item lost its elements";
    for (const auto& [name, element] : item.elements())
        if (const auto* images = dynamic_cast<const SISBasedElement*>(element.get()))
            for (int i = 0; i < images->sis()->size(); ++i)
            {
                const ImageDescriptor& d = images->sis()->get(i)->descriptor();
                if (d.numElements() == 0)
                    return name + " has an image without voxels";
                for (int a = 0; a < 3; ++a)
                    if (!(std::isfinite(d.spacing()[a]) && d.spacing()[a] > 0))
                        return name + " has an image of spacing " + std::to_string(d.spacing()[a]);
            }
    return {};
}

/// What became of a configuration: whether it made the member, the reason of a refusal and the errors logged
/// meanwhile, and when it ran on the fixture, the error of the run or why its images are no sound result.
struct Outcome
{
    bool made = false;
    std::string refusal;
    std::vector<std::string> errors;
    bool ran = false;
    std::string runError;
    std::string unsound;
};

Outcome configureAndRun(const std::string& name, const Properties& properties, bool run,
                        const std::vector<std::string>& elements)
{
    Outcome outcome;
    // The errors are read from the log, which the console does not show.
    const Ravelith::ML::testing::LogLevelGuard level(Log::Error);
    Log::setConsoleOutput(false);
    std::unique_ptr<Operation> operation;
    {
        Log::CaptureSink log;
        CreationFailure failure;
        operation = getCppOperationFactory()->create(name, std::optional<const Properties>(properties));
        outcome.made = operation != nullptr;
        outcome.refusal = failure.reasonOr("");
        for (const Log::Entry& entry : log.entries())
            outcome.errors.push_back(entry.text);
    }
    if (operation && run)
    {
        DataItem item = outOfRangeFixture(elements);
        try
        {
            operation->process(item);
            outcome.ran = true;
            outcome.unsound = unsoundImages(item);
        }
        catch (const std::exception& e)
        {
            outcome.runError = e.what();
        }
    }
    Log::setConsoleOutput(true);
    return outcome;
}

/// The member's own refusal of the key that the outcome gives; null when it gives none.
const OwnRefusal* ownRefusalIn(const Outcome& outcome, const std::string& name, const std::string& key)
{
    std::vector<std::string> texts = outcome.errors;
    texts.push_back(outcome.refusal);
    texts.push_back(outcome.runError);
    for (const OwnRefusal& refusal : ownRefusals())
        if (refusal.operation == name && refusal.key == key)
            for (const std::string& text : texts)
                if (text.find(refusal.text) != std::string::npos)
                    return &refusal;
    return nullptr;
}

class OutOfRangeNumbers : public ::testing::TestWithParam<std::string>
{
};

} // namespace

TEST_P(OutOfRangeNumbers, AreRefusedNamingTheKeyOrRunSoundly)
{
    const std::string& name = GetParam();
    const auto needs = fixtureNeeds().find(name);
    const std::vector<std::string> elements = needs != fixtureNeeds().end() ? needs->second.elements
                                                                            : std::vector<std::string>{};
    const bool runs = !configurationOnly().count(name);

    // The member's keys with their defaults and what it needs besides, which make it and run it on the fixture.
    const std::unique_ptr<Operation> made = getCppOperationFactory()->create(name, std::nullopt);
    ASSERT_TRUE(made);
    Properties baseline = made->configuration();
    if (needs != fixtureNeeds().end())
    {
        const auto settings = PropertiesYAML::createFromString(name + ": " + needs->second.settings);
        ASSERT_TRUE(settings);
        baseline.copyFrom(*settings, Properties::OverwriteParameters);
    }
    const Outcome base = configureAndRun(name, baseline, runs, elements);
    ASSERT_TRUE(base.made) << base.refusal;
    ASSERT_TRUE(base.ran || !runs) << "the fixture does not run it (" << base.runError
                                   << "): give it what it needs, or name it among the members that check their "
                                      "configuration alone";

    // The keys of numbers: those of its parameters, and those of its configuration that hold numbers alone (the
    // keys of a wrapped operation, the processing policy), with "seed", which every operation reads.
    std::set<std::string> keys = {"seed"};
    for (const ParameterBase* parameter : made->parameters())
        if (parameter->valueDescription().find("number") != std::string::npos)
            keys.insert(parameter->name());
    for (const std::string& key : baseline.paramNames())
        if (holdsNumbersAlone(baseline.paramText(key).value_or("")))
            keys.insert(key);

    std::set<const OwnRefusal*> given;
    for (const std::string& key : keys)
        for (const char* number : kOutOfRangeNumbers)
        {
            Properties properties = baseline;
            const std::string text = withEveryNumber(baseline.paramText(key).value_or(""), number);
            properties.setParam(key, text);
            SCOPED_TRACE(key + "=" + text);
            const Outcome row = configureAndRun(name, properties, runs, elements);
            if (row.made && row.runError.empty())
            {
                EXPECT_EQ(row.unsound, "");
            }
            else if (row.made || row.refusal.rfind("Parameter '" + key + "'", 0) != 0)
            {
                const OwnRefusal* own = ownRefusalIn(row, name, key);
                EXPECT_TRUE(own) << (row.made ? "the run failed: " + row.runError : "refused: " + row.refusal);
                given.insert(own);
            }
        }
    for (const OwnRefusal& refusal : ownRefusals())
        EXPECT_TRUE(refusal.operation != name || given.count(&refusal))
            << "no row of " << refusal.key << " gave \"" << refusal.text << "\"";
}

INSTANTIATE_TEST_SUITE_P(Family, OutOfRangeNumbers, ::testing::ValuesIn(familyMembers()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });
