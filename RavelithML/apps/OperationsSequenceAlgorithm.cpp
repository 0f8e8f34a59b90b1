#include <RavelithML/apps/OperationsSequenceAlgorithm.h>

#include <RavelithML/data/BoundingBoxElement.h>
#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/data/KeypointSet.h>
#include <RavelithML/data/KeypointsElement.h>
#include <RavelithML/data/ModelPaths.h>
#include <RavelithML/data/PropertiesYAML.h>
#include <RavelithML/data/ReferenceImageDataComponent.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/operations/OperationsSequence.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Properties.h>
#include <Ravelith/Core/String.h>
#include <Ravelith/Data/PointCloud.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <unordered_map>
#include <unordered_set>

namespace Ravelith::ML {

namespace {

constexpr const char* sequenceAlgorithmCategory = "ML.OperationsSequenceAlgorithm";
constexpr const char* trainingDataSection = "operation_sequence";
/// The host's type codes of text and of boolean settings.
constexpr int textParameterType = 1;
constexpr int booleanParameterType = 2;

/// The top-level groups of a parsed YAML text. The reader names the tree itself after the key of a text that
/// holds a single group, so that such a tree is its one group.
std::vector<const Properties*> topLevelGroups(const Properties& root)
{
    if (!root.name().empty())
        return {&root};
    return root.subProperties();
}

const Properties* topLevelGroup(const Properties& root, const std::string& name)
{
    for (const Properties* group : topLevelGroups(root))
        if (group->name() == name)
            return group;
    return nullptr;
}

/// The "operation_sequence" group of the first "preprocess" loader of a training-data configuration that has one.
std::unique_ptr<Properties> getOpSequenceFromData(const Properties& root)
{
    const Properties* data = topLevelGroup(root, "data");
    if (!data)
        return nullptr;
    const Properties* loaders = data->subProperties("loaders_configuration");
    if (!loaders)
        return nullptr;
    for (const Properties* loader : loaders->subProperties())
        if (loader->name() == "preprocess")
            if (const Properties* sequence = loader->subProperties(trainingDataSection))
                return std::make_unique<Properties>(*sequence);
    return nullptr;
}

/// The file at the path (resources and absolute paths as they are, other paths looked up as model paths).
std::unique_ptr<Properties> readSequenceFile(const std::string& path, std::string* resolved = nullptr)
{
    const std::string location = modelPathToAbsoluteIfNotResource(path, "");
    if (resolved)
        *resolved = location;
    return PropertiesYAML::createFromFile(location);
}

/// A copy of the section of the file (the training-data layout for "operation_sequence"); null when the file does
/// not parse (logged) or has no such section.
std::unique_ptr<Properties> getPropertiesFromFile(const std::string& path, const std::string& section)
{
    std::string location;
    const auto root = readSequenceFile(path, &location);
    if (!root)
    {
        Log::write(Log::Error, sequenceAlgorithmCategory, "Could not load configuration file '{}'", location);
        return nullptr;
    }
    if (section == trainingDataSection)
        return getOpSequenceFromData(*root);
    if (const Properties* group = topLevelGroup(*root, section))
        return std::make_unique<Properties>(*group);
    return nullptr;
}

bool containsProcessing(const std::string& name)
{
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find("processing") != std::string::npos;
}

std::pair<std::shared_ptr<SharedImage>, DataComponentList> nothingProcessed()
{
    return {nullptr, DataComponentList()};
}

/// The image set of an element that holds one (images, vectors and the like); null for other elements.
std::shared_ptr<SharedImageSet> imagesOf(const DataElement& element)
{
    const auto* imageElement = dynamic_cast<const SISBasedElement*>(&element);
    return imageElement ? imageElement->sis() : nullptr;
}

/// The frames of the user's selection and the pixel memory they hold, so that a result can be told apart from
/// them.
class SelectedFrames
{
public:
    explicit SelectedFrames(const DataList& selection)
    {
        for (const SharedImageSet* images : selection.getImages())
            add(*images);
        for (const DataItem* item : selection.getAllOfType<DataItem>())
            for (const auto& [name, element] : item->elements())
                if (const auto images = imagesOf(*element))
                    add(*images);
    }

    /// Whether the image is one of the selected frames or holds pixels of one.
    bool holds(SharedImage& image) const
    {
        if (m_images.count(&image))
            return true;
        const auto [begin, end] = pixels(image);
        return begin && std::any_of(m_memory.begin(), m_memory.end(),
                                    [&](const auto& range) { return begin < range.second && range.first < end; });
    }

private:
    using Range = std::pair<const std::byte*, const std::byte*>;

    /// The bytes of the image's memory copy; nulls when it has none (it is not created here).
    static Range pixels(SharedImage& image)
    {
        const std::shared_ptr<MemImage> memory = image.sharedMem();
        if (!memory)
            return {nullptr, nullptr};
        const auto* begin = static_cast<const std::byte*>(std::as_const(*memory).data());
        return {begin, begin + memory->byteSize()};
    }

    void add(const SharedImageSet& images)
    {
        for (const auto& image : images.images())
            if (m_images.insert(image.get()).second)
                if (const Range range = pixels(*image); range.first)
                    m_memory.push_back(range);
    }

    std::unordered_set<const SharedImage*> m_images;
    std::vector<Range> m_memory;
};

/// Replaces every frame of the item's image and vector sets that is a selected frame or holds its pixels by a
/// copy, so that writing into the results cannot change what the user selected. Operations that keep their input
/// hand its frames on as they are; frames that the sequence made anew are not copied. A frame that several sets
/// hold is copied once, and the sets go on sharing the copy.
void copyFramesOfTheSelection(DataItem& item, const DataList& selection)
{
    const SelectedFrames selected(selection);
    std::unordered_map<std::shared_ptr<SharedImage>, std::shared_ptr<SharedImage>> copies;
    for (const auto& [name, element] : item.elements())
    {
        const auto images = imagesOf(*element);
        if (!images)
            continue;
        for (int i = 0; i < images->size(); ++i)
        {
            const std::shared_ptr<SharedImage> image = images->getShared(i);
            if (!selected.holds(*image))
                continue;
            std::shared_ptr<SharedImage>& copy = copies[image];
            if (!copy)
                copy = image->clone();
            images->replace(i, copy);
        }
    }
}

} // namespace

OperationsSequenceAlgorithm::OperationsSequenceAlgorithm(const DataList& data)
{
    p_configPath.setLabel("Config Path");
    p_configPath.setType(PropertiesDetail::FilePath);
    p_section.setLabel("Section");
    p_section.setType(textParameterType);
    p_yamlText.setLabel("Text");
    p_yamlText.setType(textParameterType);
    for (ParameterBase* parameter : {static_cast<ParameterBase*>(&p_configPath),
                                     static_cast<ParameterBase*>(&p_section), static_cast<ParameterBase*>(&p_yamlText)})
        parameter->signalChanged.connect([this] { discardSequence(); });
    // The section is one of the file's; the steps of a text are the text's own.
    p_section.addEffect({"used only with configPath", [this](const Properties&, const std::string&) {
                             return p_configPath->empty() ? std::string("it names the section of the file that "
                                                                        "'configPath' gives, and no file is given")
                                                          : std::string();
                         }});
    setInputData(data);
}

OperationsSequenceAlgorithm::~OperationsSequenceAlgorithm() = default;

bool OperationsSequenceAlgorithm::createCompatible(const DataList& data, Algorithm** created)
{
    bool compatible = data.empty();
    if (!compatible)
    {
        const auto items = data.getAllOfType<DataItem>();
        if (!items.empty())
            compatible = items.size() == 1 && data.size() == 1;
        else
            compatible = !data.getImages().empty() || !data.getPointClouds().empty();
    }
    if (compatible && created)
        *created = new OperationsSequenceAlgorithm(data);
    return compatible;
}

bool OperationsSequenceAlgorithm::configure(const Properties* properties)
{
    if (!properties)
        return true;
    const bool read = Algorithm::configure(properties);
    if (const Properties* flags = properties->subProperties("Input Data"))
        for (const std::string& name : flags->paramNames())
            m_labelMap[name] = flags->paramOr(name, false);
    return read;
}

void OperationsSequenceAlgorithm::configuration(Properties* properties) const
{
    if (!properties)
        return;
    Algorithm::configuration(properties);
    if (m_input.empty())
        return;
    Properties* flags = properties->subProperties("Input Data", true);
    for (const auto& [name, isLabel] : m_labelMap)
    {
        flags->setParam(name, isLabel);
        flags->setParamType(name, booleanParameterType);
        flags->setParamAttributes(name, fmt::format("label: 'Handle <b>{}</b> as Label'", name));
    }
}

void OperationsSequenceAlgorithm::configureDefaults()
{
    m_labelMap.clear();
    Algorithm::configureDefaults();
}

void OperationsSequenceAlgorithm::setInputData(const DataList& data)
{
    m_input = data;
    m_labelMap.clear();
    for (SharedImageSet* images : m_input.getImages())
        m_labelMap.try_emplace(images->name(), isTarget(*images) || isSemanticSegmentationMap(*images));
}

void OperationsSequenceAlgorithm::setInputImages(SharedImageSet* first, SharedImageSet* second)
{
    DataList data;
    for (SharedImageSet* images : {first, second})
        if (images)
            data.add(images);
    setInputData(data);
}

std::vector<SharedImageSet*> OperationsSequenceAlgorithm::inputImages() const
{
    return m_input.getImages();
}

void OperationsSequenceAlgorithm::setBoundingBoxes(std::unique_ptr<BoundingBoxSet> boxes)
{
    m_inputBoxes = std::move(boxes);
}

void OperationsSequenceAlgorithm::discardSequence()
{
    std::lock_guard lock(m_sequenceMutex);
    m_sequence.reset();
}

bool OperationsSequenceAlgorithm::ensureOperationsSequence() const
{
    if (m_sequence)
        return m_sequence->status().ok();

    // Only the file decides when one is named; compute refuses a configuration that names both. The entries are
    // the groups of the file's section, or those of the text.
    std::unique_ptr<Properties> description = p_configPath->empty() ? textEntries(p_yamlText)
                                                                    : getPropertiesFromFile(p_configPath, p_section);
    if (!description)
    {
        Log::write(Log::Error, sequenceAlgorithmCategory, "Yaml processing failed.");
        return false;
    }
    // Unnamed, the description is read as the list of its groups, one operation each. A phase word that the
    // reader refuses gives a failed sequence with the reader's message, cached like any other failed building.
    description->setName("");
    m_sequence = OperationsSequence::fromProperties(*description, false);
    return m_sequence->status().ok();
}

DataItem OperationsSequenceAlgorithm::assembleItem(bool doesNotModifyInput) const
{
    if (m_input.size() == 1)
        if (const auto* selected = dynamic_cast<const DataItem*>(m_input[0]))
            return selected->clone(DataElement::DeepCopy);

    DataItem item;
    int unnamedImages = 0;
    for (SharedImageSet* input : m_input.getImages())
    {
        std::shared_ptr<SharedImageSet> images = input->clone(doesNotModifyInput ? SharedImageSet::ShallowCopy
                                                                                 : SharedImageSet::DeepCopy);
        images->components().add(std::make_unique<ReferenceImageDataComponent>(input));
        const std::string name = input->name().empty() ? "image_" + std::to_string(unnamedImages++) : input->name();
        untagAsTarget(*images);
        const auto flag = m_labelMap.find(name);
        const bool target = flag != m_labelMap.end() ? flag->second
                                                     : isTarget(*images) || isSemanticSegmentationMap(*images);
        if (target)
            tagAsTarget(*images);
        item.set(name, std::move(images));
    }

    int unnamedClouds = 0;
    for (PointCloud* cloud : m_input.getPointClouds())
    {
        const std::string name = cloud->name().empty() ? "pcl_" + std::to_string(unnamedClouds++) : cloud->name();
        std::vector<PointCloud> clouds;
        clouds.push_back(*cloud);
        item.set(name, KeypointSet::pointCloudsToKeypoints(std::move(clouds)));
    }

    if (m_inputBoxes && !m_inputBoxes->boxes.empty() && !m_inputBoxes->boxes[0].empty() &&
        !m_inputBoxes->boxes[0][0].empty())
        item.set("boundingboxes", *m_inputBoxes);
    return item;
}

void OperationsSequenceAlgorithm::compute()
{
    setStatus(Error);
    if (isSequentialMode())
    {
        Log::write(Log::Info, sequenceAlgorithmCategory, "Algorithm only running in sequential mode.");
        setStatus(SequentialModeStatus);
        return;
    }
    if (m_input.empty())
    {
        Log::write(Log::Error, sequenceAlgorithmCategory, "No input data has been selected");
        return;
    }
    if (p_configPath->empty() && p_yamlText->empty())
    {
        Log::write(Log::Error, sequenceAlgorithmCategory, "Missing configuration");
        return;
    }
    if (!p_configPath->empty() && !p_yamlText->empty())
    {
        Log::write(Log::Error, sequenceAlgorithmCategory,
                   "Text and file configuration given. Please, provide only one.");
        return;
    }

    std::lock_guard lock(m_sequenceMutex);
    if (!ensureOperationsSequence())
    {
        Log::write(Log::Error, sequenceAlgorithmCategory, "Could not create operation sequence");
        return;
    }
    // A selected data item runs as it is: its elements keep their own marks.
    if (!m_labelMap.empty() && m_input.size() == 1 && dynamic_cast<const DataItem*>(m_input[0]))
        Log::write(Log::Warning, sequenceAlgorithmCategory,
                   "Parameter 'Input Data' was specified but not used during the configuration of the algorithm (the "
                   "elements of a data item keep their own target marks).");
    DataItem item = assembleItem(m_sequence->doesNotModifyInput());
    const ML::Status run = m_sequence->process(item, Phase::Always);
    if (!run.ok())
    {
        Log::write(Log::Error, sequenceAlgorithmCategory, "Failed to run operations: {}", run.message.value_or(""));
        return;
    }
    copyFramesOfTheSelection(item, m_input);
    m_outputItem = std::make_unique<DataItem>(std::move(item));

    // The boxes of the first box element in item order; a result without boxes leaves none from earlier runs.
    m_outputBoxes.reset();
    for (const auto& [name, element] : m_outputItem->elements())
        if (const auto* boxes = dynamic_cast<const BoundingBoxElement*>(element.get()))
        {
            if (const auto set = boxes->boxes())
                m_outputBoxes = std::make_unique<BoundingBoxSet>(*set);
            break;
        }
    setStatus(Success);
}

OwningDataList OperationsSequenceAlgorithm::takeOutput()
{
    OwningDataList output;
    if (!m_outputItem)
        return output;
    if (m_input.size() == 1 && dynamic_cast<const DataItem*>(m_input[0]))
    {
        output.add(std::unique_ptr<Data>(m_outputItem.release()));
        return output;
    }
    for (const auto& [name, element] : m_outputItem->elements())
    {
        const std::string outputName = "Output " + name;
        switch (element->type())
        {
            case ElementType::Image:
            case ElementType::Vector:
                if (const auto images = imagesOf(*element))
                {
                    images->setName(outputName);
                    // The output item holds no frame of the selection (compute copied those), so the handed-over
                    // set may share its frames.
                    output.add(images->clone(SharedImageSet::ShallowCopy));
                }
                break;
            case ElementType::Keypoint:
            {
                // Only the first channel of the first frame is handed over; a set without it gives an empty cloud.
                std::vector<Eigen::Vector3d> points;
                const auto* keypointElement = dynamic_cast<const KeypointsElement*>(element.get());
                const auto keypoints = keypointElement ? keypointElement->keypoints() : nullptr;
                if (keypoints && !keypoints->keypoints.empty() && !keypoints->keypoints[0].empty())
                    points = keypoints->keypoints[0][0];
                output.add(std::make_unique<PointCloud>(std::move(points), 0, 0, outputName));
                break;
            }
            default: break;
        }
    }
    return output;
}

std::optional<BoundingBoxSet> OperationsSequenceAlgorithm::outputBoundingBoxes() const
{
    if (!m_outputBoxes)
        return std::nullopt;
    return *m_outputBoxes;
}

std::unique_ptr<Properties> OperationsSequenceAlgorithm::textEntries(const std::string& text)
{
    std::unique_ptr<Properties> tree = PropertiesYAML::createFromString(text);
    if (!tree || tree->name().empty())
        return tree;
    // The reader names the tree after the key of a text that holds a single group, and "null" a text that holds
    // no document or a null one, which holds no operation.
    if (tree->name() == "null" && tree->isEmpty())
        return std::make_unique<Properties>();
    auto entries = std::make_unique<Properties>();
    entries->addSubProperties(std::move(tree));
    return entries;
}

std::vector<std::string> OperationsSequenceAlgorithm::getSections(const std::string& path)
{
    std::vector<std::string> sections;
    const auto root = readSequenceFile(path);
    if (!root)
        return sections;
    for (const Properties* group : topLevelGroups(*root))
        if (containsProcessing(group->name()))
            sections.push_back(group->name());
    if (getOpSequenceFromData(*root))
        sections.emplace_back(trainingDataSection);
    return sections;
}

std::string OperationsSequenceAlgorithm::processingText(const std::string& path, const std::string& section)
{
    const auto group = getPropertiesFromFile(path, section);
    if (!group)
        return {};
    std::string text = PropertiesYAML::saveToString(*group);
    const size_t lineFeed = text.find('\n');
    return lineFeed == std::string::npos ? text : text.substr(lineFeed + 1);
}

std::pair<std::shared_ptr<SharedImage>, DataComponentList>
OperationsSequenceAlgorithm::processImage(const SharedImage& image, const DataComponentList& components) const
{
    if (!isSequentialMode())
    {
        Log::write(Log::Error, sequenceAlgorithmCategory, "Algorithm was not configured to run in sequential mode.");
        return nothingProcessed();
    }
    std::lock_guard lock(m_sequenceMutex);
    if (!ensureOperationsSequence())
        return nothingProcessed();

    DataItem item;
    item.set("image", std::make_shared<SharedImageSet>(std::shared_ptr<SharedImage>(image.clone())));
    const ML::Status run = m_sequence->process(item, Phase::Always);
    if (!run.ok())
    {
        Log::write(Log::Error, sequenceAlgorithmCategory, "Failed to run operations: {}", run.message.value_or(""));
        return nothingProcessed();
    }
    for (const auto& [name, element] : item.elements())
    {
        if (element->type() != ElementType::Image && element->type() != ElementType::Vector)
            continue;
        if (const auto images = imagesOf(*element))
            return {images->getShared(-1), components};
    }
    return nothingProcessed();
}

} // namespace Ravelith::ML
