/*
 * Collects helpers for the library's settings and data: conversion of enumerators to text and
 * back, the choice between CPU and GPU, target tags, image set conversion, model path lookup and
 * reading of tab-separated data lists. Texts are matched without regard to case through
 * matchWord(), and what happens to an unknown word depends on the setting: some conversions throw,
 * others warn and return a default. The functions keep no state of their own, but results can
 * depend on the current GL context, the settings and the file system.
 */
#include <RavelithML/data/Utils.h>

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/TargetTag.h>
#include <RavelithML/model/ReferenceImageDataComponent.h>

#include <Ravelith/Core/Resource.h>
#include <Ravelith/Core/Settings.h>
#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/GL/ContextManager.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Properties.h>
#include <Ravelith/Core/String.h>

#include <cctype>
#include <climits>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <typeinfo>
#include <unordered_set>
#include <utility>

namespace Ravelith::ML {

namespace {

/// One accepted word list per value; the first list containing the lower-cased text decides.
template <typename E>
std::optional<E> matchWord(const std::string& text, std::initializer_list<std::pair<E, std::initializer_list<const char*>>> table)
{
    // Only the text is lower-cased, so the words in a table must be written in lower case or they
    // never match.
    const std::string lower = String::toLowerCopy(text);
    for (const auto& [value, words] : table)
        for (const char* word : words)
            if (lower == word)
                return value;
    return std::nullopt;
}

void warn(const std::string& text)
{
    if (Log::isAccepted(Log::Warning, ""))
        Log::log(Log::Warning, "", text);
}

/// Reads a leading decimal integer the way std::stoi does (white space, sign, digits; the rest ignored).
/// No number: nullopt. A number outside the int range: overflow is set.
std::optional<long long> leadingInteger(const std::string& text, bool& overflow)
{
    // Gives -12 for " -12abc", and nullopt for "+" or "force_gpu". When overflow is set, the
    // returned value may be only a part of the number and must not be used.
    overflow = false;
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i])))
        return std::nullopt;
    long long value = 0;
    // Once overflow is set the digits are still passed over but no longer added, so value itself
    // cannot overflow however long the text is.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        if (!overflow)
        {
            value = value * 10 + (text[i] - '0');
            // One more than INT_MAX is let through here because -2147483648 is a valid int; the
            // check after the sign is applied refuses the positive 2147483648.
            overflow = value > static_cast<long long>(INT_MAX) + 1;
        }
    if (negative)
        value = -value;
    overflow = overflow || value > INT_MAX || value < INT_MIN;
    return value;
}

} // namespace

// --- value to text ------------------------------------------------------------------------------------------

std::string deviceToString(ComputingDevice device)
{
    // A value outside this list is possible, since stringToDevice() casts a number without
    // matching it to an enumerator; it gives an empty text.
    switch (device)
    {
        case ComputingDevice::ForceCPU: return "ForceCPU";
        case ComputingDevice::GPUIfGlImage: return "GPUIfGlImage";
        case ComputingDevice::GPUIfOpenGl: return "GPUIfOpenGl";
        case ComputingDevice::ForceGPU: return "ForceGPU";
    }
    return "";
}

std::string modelTypeToString(ModelType type)
{
    switch (type)
    {
        case ModelType::RandomForest: return "RandomForest";
        case ModelType::NeuralNetwork: return "NeuralNetwork";
    }
    // This text is not accepted by stringToModelType(), unlike the two names above.
    return "unknown";
}

std::string predictionOutputToString(PredictionOutput output)
{
    switch (output)
    {
        case PredictionOutput::Unknown: return "Unknown";
        case PredictionOutput::Vector: return "Vector";
        case PredictionOutput::Image: return "Image";
        case PredictionOutput::Keypoints: return "Keypoints";
        case PredictionOutput::BoundingBoxes: return "BoundingBoxes";
        case PredictionOutput::Tensor: return "Tensor";
    }
    return "Unknown";
}

std::string elementTypeToString(ElementType type)
{
    switch (type)
    {
        case ElementType::Image: return "Image";
        case ElementType::BoundingBox: return "BoundingBox";
        case ElementType::Keypoint: return "Keypoint";
        case ElementType::Vector: return "Vector";
        case ElementType::Tensor: return "Tensor";
        case ElementType::Any: return "Any";
    }
    // stringToElementType() knows no such word, so this text cannot be read back.
    return "Unknown";
}

std::string predictionTypeToString(PredictionType type)
{
    switch (type)
    {
        case PredictionType::Unknown: return "Unknown";
        case PredictionType::Classification: return "Classification";
        case PredictionType::Regression: return "Regression";
        case PredictionType::ObjectDetection: return "ObjectDetection";
    }
    return "Unknown";
}

std::string interleaveModeToString(InterleaveMode mode)
{
    switch (mode)
    {
        case InterleaveMode::Alternate: return "Alternate";
        case InterleaveMode::Proportional: return "Proportional";
        // Read back by stringToInterleaveMode(), this text gives Unknown again, but with a
        // warning.
        case InterleaveMode::Unknown: return "Unknown";
    }
    return "Unknown";
}

std::string resetCriterionToString(ResetCriterion criterion)
{
    switch (criterion)
    {
        case ResetCriterion::Fixed: return "Fixed";
        case ResetCriterion::Smallest: return "Smallest";
        case ResetCriterion::Largest: return "Largest";
        case ResetCriterion::Unknown: return "Unknown";
    }
    return "Unknown";
}

std::string dataItemCompressionModeToString(DataItemCompressionMode mode)
{
    switch (mode)
    {
        case DataItemCompressionMode::None: return "None";
        case DataItemCompressionMode::All: return "All";
        case DataItemCompressionMode::LabelsOnly: return "LabelsOnly";
    }
    // The fallback is also the name of a real mode, so only the warning shows that the value was
    // unknown.
    if (Log::isAccepted(Log::Warning, ""))
        Log::log(Log::Warning, "",
                 "Unknown data item compression mode value '" + std::to_string(static_cast<int>(mode)) +
                     "', defaulting to 'None'");
    return "None";
}

std::string paramUnitToString(ParamUnit unit)
{
    switch (unit)
    {
        case ParamUnit::MM: return "MM";
        case ParamUnit::Fraction: return "Fraction";
        case ParamUnit::Voxel: return "Voxel";
    }
    return "";
}

std::string phaseToString(Phase phase)
{
    // The phase is a set of bits. Training and Inference together are 1 + 4 = 5 and give "Training
    // Inference", which stringToPhase() can read back; no bit set gives an empty text, and higher
    // bits are ignored.
    const int bits = static_cast<int>(phase);
    if ((bits & 7) == 7)
        return "Always";
    std::string text;
    for (const auto& [bit, name] : {std::pair{1, "Training"}, std::pair{2, "Validation"}, std::pair{4, "Inference"}})
    {
        if (!(bits & bit))
            continue;
        if (!text.empty())
            text += ' ';
        text += name;
    }
    return text;
}

// --- text to value ------------------------------------------------------------------------------------------

ComputingDevice stringToDevice(const std::string& text)
{
    const std::string message = "Unknown computing device '" + text +
                                "', supported are ['gpu_if_opengl', 'gpu_if_glimage', 'force_gpu', 'force_cpu']";
    bool overflow = false;
    // Numbers are tried before words: "2" becomes the enumeration value 2, whatever follows the
    // digits. The number is not compared with the enumerators; shouldRunOnGPU() answers false for
    // values it does not know.
    if (const auto number = leadingInteger(text, overflow))
    {
        // A number outside the int range names no device at all.
        if (overflow)
            throw ParamException(message);
        return static_cast<ComputingDevice>(static_cast<int>(*number));
    }
    // The second spelling in each list is the lower-cased output of deviceToString(), so those
    // names can be read back.
    const auto value = matchWord<ComputingDevice>(text, {
                                                            {ComputingDevice::ForceCPU, {"force_cpu", "forcecpu"}},
                                                            {ComputingDevice::GPUIfGlImage, {"gpu_if_glimage", "gpuifglimage"}},
                                                            {ComputingDevice::GPUIfOpenGl, {"gpu_if_opengl", "gpuifopengl"}},
                                                            {ComputingDevice::ForceGPU, {"force_gpu", "forcegpu"}},
                                                        });
    if (!value)
        throw ParamException(message);
    return *value;
}

ModelType stringToModelType(const std::string& text)
{
    const auto value = matchWord<ModelType>(text, {
                                                      {ModelType::RandomForest, {"randomforest"}},
                                                      {ModelType::NeuralNetwork, {"neuralnetwork"}},
                                                  });
    if (!value)
        throw ParamException("Unknown model type '" + text + "', supported are ['RandomForest', 'NeuralNetwork']");
    return *value;
}

PredictionOutput stringToPredictionOutput(const std::string& text)
{
    const auto value = matchWord<PredictionOutput>(text, {
                                                             {PredictionOutput::Unknown, {"unknown"}},
                                                             {PredictionOutput::Vector, {"vector"}},
                                                             {PredictionOutput::Image, {"image"}},
                                                             {PredictionOutput::Keypoints, {"keypoints"}},
                                                             {PredictionOutput::BoundingBoxes, {"boundingboxes"}},
                                                             {PredictionOutput::Tensor, {"tensor"}},
                                                         });
    if (!value)
        throw ParamException("Unknown prediction output '" + text +
                             "', supported are ['Unknown', 'Vector', 'Image', 'Keypoints', 'BoundingBoxes', 'Tensor']");
    return *value;
}

ElementType stringToElementType(const std::string& text)
{
    const auto value = matchWord<ElementType>(text, {
                                                        {ElementType::Image, {"image"}},
                                                        {ElementType::BoundingBox, {"boundingbox"}},
                                                        {ElementType::Keypoint, {"keypoint"}},
                                                        {ElementType::Vector, {"vector"}},
                                                        {ElementType::Tensor, {"tensor"}},
                                                        {ElementType::Any, {"any"}},
                                                    });
    if (!value)
        throw ParamException("Unknown element type '" + text +
                             "', supported are ['Vector', 'Image', 'Keypoint', 'BoundingBox', 'Tensor', 'Any']");
    return *value;
}

PredictionType stringToPredictionType(const std::string& text)
{
    const auto value = matchWord<PredictionType>(text, {
                                                           {PredictionType::Unknown, {"unknown"}},
                                                           {PredictionType::Classification, {"classification"}},
                                                           {PredictionType::Regression, {"regression"}},
                                                           {PredictionType::ObjectDetection, {"objectdetection"}},
                                                       });
    if (!value)
        throw ParamException("Unknown prediction type '" + text +
                             "', supported are ['Unknown', 'Classification', 'Regression', 'ObjectDetection']");
    return *value;
}

InterleaveMode stringToInterleaveMode(const std::string& text)
{
    const auto value = matchWord<InterleaveMode>(text, {
                                                           {InterleaveMode::Alternate, {"alternate"}},
                                                           {InterleaveMode::Proportional, {"proportional"}},
                                                       });
    if (!value)
    {
        // An unknown word does not stop the caller, who has to handle InterleaveMode::Unknown; the
        // word "unknown" itself ends here too.
        warn("Unknown interleave mode '" + text + "', supported are ['Alternate', 'Proportional']");
        return InterleaveMode::Unknown;
    }
    return *value;
}

ResetCriterion stringToResetCriterion(const std::string& text)
{
    const auto value = matchWord<ResetCriterion>(text, {
                                                           {ResetCriterion::Fixed, {"fixed"}},
                                                           {ResetCriterion::Smallest, {"smallest"}},
                                                           {ResetCriterion::Largest, {"largest"}},
                                                       });
    if (!value)
    {
        // Warns and goes on like stringToInterleaveMode(), so callers have to expect Unknown after
        // a mistyped word.
        warn("Unknown reset criterion mode '" + text + "', supported are ['Fixed', 'Smallest', 'Largest']");
        return ResetCriterion::Unknown;
    }
    return *value;
}

DataItemCompressionMode stringToDataItemCompressionMode(const std::string& text)
{
    // "true" and "false" select All and None, so a plain on/off value is accepted as well as a
    // mode name.
    const auto value = matchWord<DataItemCompressionMode>(text, {
                                                                    {DataItemCompressionMode::None, {"none", "false"}},
                                                                    {DataItemCompressionMode::All, {"all", "true"}},
                                                                    {DataItemCompressionMode::LabelsOnly, {"labelsonly"}},
                                                                });
    if (!value)
    {
        // A mistyped word turns compression off after the warning instead of throwing.
        warn("Unknown cache compression mode '" + text + "', supported are ['None', 'LabelsOnly', 'All']");
        return DataItemCompressionMode::None;
    }
    return *value;
}

ParamUnit stringToParamUnit(const std::string& text)
{
    const auto value = matchWord<ParamUnit>(text, {
                                                      {ParamUnit::MM, {"mm"}},
                                                      {ParamUnit::Fraction, {"fraction"}},
                                                      {ParamUnit::Voxel, {"voxel"}},
                                                  });
    // This conversion throws std::runtime_error, not ParamException as other conversions here do,
    // so a handler for bad settings has to cover both.
    if (!value)
        throw std::runtime_error("Unknown param unit '" + text + "', supported are ['MM', 'Fraction', 'Voxel']");
    return *value;
}

Phase stringToPhase(const std::string& text)
{
    // The quoted text "Training Validation" loses its capitals and quotes, splits into two words
    // and gives the bits 1 | 2 = 3.
    std::string cleaned = String::toLowerCopy(text);
    cleaned = String::trimCopy(cleaned, " \t\f\v\r\n");
    cleaned = String::replaceAllCopy(cleaned, "\"", "");
    const std::vector<std::string> words = String::split(cleaned, " ");
    if (words.empty())
        throw ParamException("No phase found in '" + text + "'");
    if (words.size() == 1)
        return detail::singleStringToPhase(words.front());
    return detail::multiStringToPhase(words);
}

namespace detail {

Phase singleStringToPhase(const std::string& word)
{
    const auto value = matchWord<Phase>(word, {
                                                  {Phase::Training, {"train", "training"}},
                                                  {Phase::Validation, {"validation"}},
                                                  {Phase::Inference, {"inference", "test"}},
                                                  {Phase::Always, {"always"}},
                                              });
    if (!value)
        throw ParamException("Unknown phase '" + word +
                             "', supported are ['training', 'validation', 'inference', 'always']");
    return *value;
}

Phase multiStringToPhase(const std::vector<std::string>& words)
{
    // Starts from no phase and joins bits, so order and repetition do not matter and "always"
    // covers the rest. One unknown word throws, and the whole text is refused.
    Phase result{0};
    for (const auto& word : words)
        result |= singleStringToPhase(word);
    return result;
}

bool readVec3iOrVec2iOrScalar(const Properties& properties, const std::string& name, Eigen::Vector3i& out,
                              const Eigen::Vector3i& fallback)
{
    // Three values are asked for first, then two, then one. With a fallback of (1, 1, 1) the pair
    // 64, 32 gives (64, 32, 1), while the single value 5 gives (5, 5, 5) without using the
    // fallback.
    if (properties.param(name, out))
        return true;
    Eigen::Vector2i two;
    if (properties.param(name, two))
    {
        out = Eigen::Vector3i(two[0], two[1], fallback[2]);
        return true;
    }
    int one = 0;
    if (properties.param(name, one))
    {
        out = Eigen::Vector3i::Constant(one);
        return true;
    }
    // The fallback only supplies a third component; it is not stored when nothing could be read,
    // so the caller needs its own default.
    return false;
}

bool readVec3OrVec2OrScalar(const Properties& properties, const std::string& name, Eigen::Vector3d& out,
                            const Eigen::Vector3d& fallback)
{
    // Works like the integer version, with the same order of attempts and the same use of the
    // fallback's third component.
    if (properties.param(name, out))
        return true;
    Eigen::Vector2d two;
    if (properties.param(name, two))
    {
        out = Eigen::Vector3d(two[0], two[1], fallback[2]);
        return true;
    }
    double one = 0;
    if (properties.param(name, one))
    {
        out = Eigen::Vector3d::Constant(one);
        return true;
    }
    return false;
}

} // namespace detail

// --- image sets -----------------------------------------------------------------------------------------------

bool shouldRunOnGPU(ComputingDevice device, const SharedImageSet* images, bool allowChannelBatchOnGPU,
                    const std::function<void(std::string&&)>& report)
{
    // Nothing to process means no GPU and no report, even for ForceGPU.
    if (!images || images->empty())
        return false;

    // The device only decides whether the GPU is wanted; a break leads on to the image checks,
    // which can still refuse it. ForceGPU skips the test for a current context, and ForceCPU as
    // well as values without a name end in default.
    switch (device)
    {
        case ComputingDevice::ForceGPU: break;
        case ComputingDevice::GPUIfOpenGl:
            if (!GL::ContextManager::hasCurrent())
                return false;
            break;
        case ComputingDevice::GPUIfGlImage:
            if (!GL::ContextManager::hasCurrent() || !images->hasGl(-1))
                return false;
            break;
        default: return false;
    }

    // One unsuitable image sends the whole set to the CPU, and only the first matching reason is
    // reported: a 2D image with 8 channels of DOUBLE is refused for its channels, or for its type
    // when allowChannelBatchOnGPU is set.
    for (const auto& image : images->images())
    {
        const ImageDescriptor& d = image->descriptor();
        const char* reason = nullptr;
        if (!allowChannelBatchOnGPU && d.channels() > 4)
            reason = "with more than 4 channels.";
        else if (d.dimension() == 1)
            reason = "with only 1 dimension.";
        else if (d.pixelType() == PixelTypes::INT)
            reason = "of type 'Int'.";
        else if (d.pixelType() == PixelTypes::UINT)
            reason = "of type 'UInt'.";
        else if (d.pixelType() == PixelTypes::DOUBLE)
            reason = "of type 'Double'.";
        // The reported text starts with a verb, so a receiver can put a name in front.
        if (reason)
        {
            // Without a receiver the fallback simply goes unreported.
            if (report)
                report(std::string("has to use fallback to CPU, encountered ") + reason);
            return false;
        }
    }
    return true;
}

bool isTarget(const SharedImageSet& images)
{
    // The tag sits in the set's component list and is separate from the modality that
    // isSemanticSegmentationMap() looks at.
    return TargetTag::isIn(images.components());
}

void tagAsTarget(SharedImageSet& images)
{
    TargetTag::addTo(images.components());
}

void untagAsTarget(SharedImageSet& images)
{
    TargetTag::removeFrom(images.components());
}

bool isSemanticSegmentationMap(const SharedImageSet& images)
{
    // Only the modality counts; pixel type and values are not examined.
    return images.modality() == Data::LABEL;
}

std::vector<std::vector<float>> convertSharedImageSetToVectors(const SharedImageSet& images)
{
    std::vector<std::vector<float>> result;
    result.reserve(images.images().size());
    for (int i = 0; i < images.size(); ++i)
    {
        // The cast is the type test, and one frame that fails it makes the whole call throw,
        // including the frames already copied.
        const auto* typed = TypedImage<float>::cast(images.mem(i));
        if (!typed)
            throw std::runtime_error("convertSharedImageSetToVectors input must be float");
        const size_t n = typed->descriptor().numElements();
        const float* values = typed->pointer();
        // A null pointer gives an empty range and so an empty vector, which keeps result index i
        // at frame i.
        result.emplace_back(values, values + (values ? n : 0));
    }
    return result;
}

std::vector<ImageDescriptorWorld> allImageDescriptorWorlds(const SharedImageSet& images)
{
    std::vector<ImageDescriptorWorld> result;
    result.reserve(images.images().size());
    for (const auto& image : images.images())
        result.push_back(image->descriptorWorld());
    return result;
}

const SharedImageSet* maybeGetReferenceImage(const DataItem& item)
{
    // An explicit reference component wins over the image elements, whatever its image() returns,
    // because the first one found ends the search. The exact type test is what makes the
    // static_cast valid.
    for (const auto& component : item.components())
        if (typeid(*component) == typeid(ReferenceImageDataComponent))
            return static_cast<const ReferenceImageDataComponent&>(*component).image();

    std::vector<const ImageElement*> elements;
    // The same element can be listed under several names; this set keeps it from being compared
    // with itself.
    std::unordered_set<const DataElement*> seen;
    for (const auto& [name, element] : item.elements())
        if (element && typeid(*element) == typeid(ImageElement) && seen.insert(element.get()).second)
            elements.push_back(static_cast<const ImageElement*>(element.get()));

    if (elements.empty())
        return nullptr;
    // The plain pointer does not keep the image set alive, so the caller must not use it beyond
    // the set's lifetime. A lone image element is returned without further checks.
    const SharedImageSet* candidate = elements.front()->sis().get();
    if (!candidate)
        return nullptr;
    // Each further image set must match the first in frame count and, frame by frame, in space;
    // one mismatch means there is no common reference and gives null.
    for (size_t e = 1; e < elements.size(); ++e)
    {
        const auto other = elements[e]->sis();
        if (!other || other->size() != candidate->size())
            return nullptr;
        for (int i = 0; i < candidate->size(); ++i)
            if (!other->get(i)->descriptorWorld().isSpatiallyCompatible(candidate->get(i)->descriptorWorld()))
                return nullptr;
    }
    return candidate;
}

std::string modelPathToAbsoluteIfNotResource(const std::string& path, const std::string& configPath)
{
    if (path.empty())
        return {};
    if (path.rfind("file:///", 0) == 0)
        return modelPathToAbsoluteIfNotResource(path.substr(8), configPath);
    // The length test keeps a single quote character from counting as both ends. The inner text
    // goes through the steps again, so a pair of quotes with nothing between them ends as an empty
    // path.
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"')
        return modelPathToAbsoluteIfNotResource(path.substr(1, path.size() - 2), configPath);

    const Filesystem::Path modelPath(path);
    // Absolute paths are returned without asking whether the file exists.
    if (modelPath.isAbsolute())
        return path;
    // A resource name is returned as it stands; joined to a folder it would no longer be the name
    // that was located.
    if (Resource::locate("", path))
        return path;

    const Filesystem::Path configFolder = configPath.empty() ? Filesystem::Path() : Filesystem::Path(configPath).parentPath();
    // A relative configuration path may itself name a resource, so the model is looked up beside
    // it: nets/seg.cfg and a.pt give nets/a.pt.
    if (!configPath.empty() && configFolder.isRelative())
    {
        const std::string joined = (configFolder / modelPath).string();
        if (Resource::locate("", joined))
            return joined;
    }

    const std::string defaultFolder = Settings().defaultModelFolder();
    Log::write(Log::Debug, "", "Looking for model `{}` in default folder for ML models: {}", path, defaultFolder);

    // The configuration's folder is searched before the default folder, so a model beside its
    // configuration hides one of the same name there.
    std::vector<Filesystem::Path> folders;
    if (!configPath.empty())
        folders.push_back(configFolder.makeAbsolute());
    folders.emplace_back(defaultFolder);
    for (const auto& folder : folders)
    {
        const Filesystem::Path candidate = folder / modelPath;
        if (candidate.exists())
            return candidate.string();
    }
    // Not found in these places: the path comes back unchanged and may be relative, so the result
    // is no proof that a file exists.
    return path;
}

// --- data lists -----------------------------------------------------------------------------------------------

namespace {

constexpr const char* dataListCategory = "ML.Utils.readDataList";

/// Values separated by tabs; a last value is kept only when it is not empty.
std::vector<std::string> splitDataListLine(const std::string& line)
{
    std::vector<std::string> values;
    // The text a, tab, tab, b gives "a", an empty value and "b"; the text a, tab gives only "a",
    // and an empty line gives no values.
    size_t start = 0;
    while (true)
    {
        const size_t tab = line.find('\t', start);
        if (tab == std::string::npos)
            break;
        values.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    if (start < line.size())
        values.push_back(line.substr(start));
    return values;
}

/// A line ending of another system leaves one carriage return behind the line.
void dropCarriageReturn(std::string& line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
}

} // namespace

std::map<std::string, std::vector<std::string>> readDataList(std::string path, std::vector<std::string> pathColumns)
{
    // Relative entries are resolved against the list's own folder, not the working directory, so
    // the list can be moved together with its files: in /data/run/list.txt the path a.img becomes
    // /data/run/a.img.
    const std::string folder = Filesystem::Path(path).parentDirectory().makeAbsolute().string();

    // Binary mode leaves line endings untouched, which is why dropCarriageReturn() runs on each
    // line read.
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open())
    {
        if (Log::isAccepted(Log::Error, dataListCategory))
            Log::log(Log::Error, dataListCategory, "Couldn't open datalist: " + path);
        return {};
    }

    std::string line;
    if (std::getline(file, line))
        dropCarriageReturn(line);
    else
        line.clear();
    // An empty file and an empty first line fail here too. The returned map is empty, as after a
    // failed open, so the log alone tells the cases apart.
    if (line.empty() || line.front() != '#')
    {
        if (Log::isAccepted(Log::Error, dataListCategory))
            Log::log(Log::Error, dataListCategory, "datalist file didn't start with '#', make sure it has a header");
        return {};
    }

    // Only the '#' is taken off: "#image" names the column image, whereas "# image" keeps its
    // leading space and would not match a path column called image.
    const std::vector<std::string> names = splitDataListLine(line.substr(1));
    std::vector<bool> isPathColumn(names.size(), false);
    for (size_t i = 0; i < names.size(); ++i)
        for (const auto& column : pathColumns)
            if (names[i] == column)
                isPathColumn[i] = true;

    std::vector<std::vector<std::string>> columns(names.size());
    while (std::getline(file, line))
    {
        dropCarriageReturn(line);
        std::vector<std::string> values = splitDataListLine(line);
        // Values beyond the header's names are dropped, and a shorter row adds nothing to the
        // remaining columns; an empty line adds nothing at all.
        for (size_t i = 0; i < values.size() && i < names.size(); ++i)
        {
            // Absolute values already name their file; only relative ones live under the list's folder.
            if (isPathColumn[i] && !Filesystem::Path(values[i]).isAbsolute())
                values[i] = fmt::format("{}/{}", folder, values[i]);
            columns[i].push_back(std::move(values[i]));
        }
    }

    // Columns are collected by position and named only here. If two share a name, the later one
    // replaces the earlier, and a column without values still gets an entry with an empty list.
    std::map<std::string, std::vector<std::string>> result;
    for (size_t i = 0; i < names.size(); ++i)
        result[names[i]] = std::move(columns[i]);
    return result;
}

} // namespace Ravelith::ML
