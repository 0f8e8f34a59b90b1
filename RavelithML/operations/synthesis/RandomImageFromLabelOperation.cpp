#include <RavelithML/operations/synthesis/RandomImageFromLabelOperation.h>

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/synthesis/RandomImageFromLabelOperationTrees.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Random.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <fmt/format.h>

#include <climits>
#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Ravelith::ML {

namespace {

/// Adds the noise of every distinct stored value of label frame i to the frame set's image, each value with
/// its own mean and standard deviation drawn from the generator (a copy: the caller's does not advance).
template <typename T>
void sampleImage(Random::Generator generator, std::shared_ptr<SharedImageSet> frame,
                 std::shared_ptr<SharedImageSet> labels, ImageMath::Noise<const SharedImageSet> noise,
                 Eigen::Vector2d meanRange, Eigen::Vector2d standardDevRange, int i)
{
    SharedImage& labelImage = *labels->get(i);
    const auto* typed = TypedImage<T>::cast(labelImage.mem());
    // The distinct values, visited below in the hash set's own order: the set is built as by inserting every
    // element, since inserting a value that is there already changes nothing, but each element costs one table
    // look-up.
    std::unordered_set<T> values;
    std::vector<bool> seen(std::size_t(std::numeric_limits<T>::max()) + 1, false);
    const std::size_t n = typed->numElements();
    const T* data = typed->pointer();
    for (std::size_t e = 0; e < n; ++e)
        if (!seen[data[e]])
        {
            seen[data[e]] = true;
            values.insert(data[e]);
        }

    namespace Trees = RandomImageFromLabelTrees;
    Trees::OutputLeaf out(*frame);
    // Raw: compared with the values as they are stored, whatever the label map's intensity mapping.
    const Trees::LabelLeaf<T> label(labelImage, true);
    for (const T k : values)
    {
        const float mean = generator.getUniformReal<float>(float(meanRange[0]), float(meanRange[1]));
        const float sd = generator.getUniformReal<float>(float(standardDevRange[0]), float(standardDevRange[1]));
        out = Trees::synthesisTree<T>(out, label, double(k), noise, sd, mean);
    }
}

} // namespace

RandomImageFromLabelOperation::RandomImageFromLabelOperation(const Eigen::Vector2d& meanRange,
                                                             const Eigen::Vector2d& standardDevRange,
                                                             const std::string& outputField)
    : Operation("RandomImageFromLabelOperation", Everything)
    , p_meanRange("mean_range", Eigen::Vector2d(-1, 1), this, ParamRequired::Yes)
    , p_standardDevRange("standard_dev_range", Eigen::Vector2d(0, 1), this, ParamRequired::Yes)
    , p_outputField("output_field", "ImageFromLabel", this, ParamRequired::Yes)
{
    p_meanRange.setFiniteOnly();
    p_standardDevRange.setFiniteOnly();
    p_meanRange = meanRange;
    p_standardDevRange = standardDevRange;
    p_outputField = outputField;
}

RandomImageFromLabelOperation::~RandomImageFromLabelOperation() = default;

bool RandomImageFromLabelOperation::configure(const Properties& properties)
{
    if (!Operation::configure(properties))
        return false;
    // The means and deviations are drawn in single precision: a bound that it cannot hold, or a range wider than its
    // largest number, would draw infinities or NaN into the image.
    for (const auto* range : {&p_meanRange, &p_standardDevRange})
    {
        const std::string& key = range->name();
        if (const std::optional<std::string> text = properties.paramText(key))
            if (const std::optional<std::string> numbers = PropertiesDetail::numbersOutsideType<float>(*text))
            {
                valueRefused(outOfTypeRangeMessage(properties, key, *numbers));
                return false;
            }
        if (!std::isfinite(float(range->value()[1]) - float(range->value()[0])))
        {
            valueRefused(fmt::format("Parameter '{}' spans more than numbers drawn in single precision hold ({}={} {})",
                                     key, key, range->value()[0], range->value()[1]));
            return false;
        }
    }
    if (p_outputField.value().empty())
    {
        Log::write(Log::Error, "", "Provide a non-empty output field.");
        return false;
    }
    for (auto* range : {&p_meanRange, &p_standardDevRange})
        if (range->value()[0] > range->value()[1])
            *range = Eigen::Vector2d(range->value()[1], range->value()[0]);
    if (p_standardDevRange.value()[0] < 0)
    {
        Log::write(Log::Error, "", "The standard deviation range should not include negative values.");
        return false;
    }
    return true;
}

void RandomImageFromLabelOperation::process(DataItem& item)
{
    const std::string output = p_outputField.value();
    if (item.contains(output))
        Log::write(Log::Warning, "", "The data item already contains the output field, data will be overwritten.");

    std::string field;
    if (applyTo())
    {
        if (applyTo()->size() != 1)
            throwOperationError("Provide exactly one field to 'apply_to'.");
        field = *applyTo()->begin();
    }
    else
    {
        std::vector<std::string> images;
        for (const auto& [name, element] : item.elements())
            if (dynamic_cast<const ImageElement*>(element.get()))
                images.push_back(name);
        if (images.empty())
            throwOperationError("The data item does not contain image elements.");
        if (images.size() > 1)
            throwOperationError("The data item contains multiple images, specify which field this operation is "
                                "applied to. Provide exactly one field to 'apply_to'.");
        field = images.front();
    }
    const auto* element = dynamic_cast<const ImageElement*>(item.get(field));
    if (!element)
        throwOperationError(fmt::format("Field '{}' is not an image element of the data item.", field));

    // Nothing to synthesise from: the item stays as it is (its input field could not hold an empty copy).
    std::shared_ptr<SharedImageSet> input = element->sis();
    if (inputIsEmptyOrNull(input.get()))
        return;
    std::shared_ptr<SharedImageSet> copy = input->clone(0);

    Operation::process(item);

    std::shared_ptr<DataElement> synthesised = item.pop(field);
    item.set(field, std::shared_ptr<DataElement>(std::make_shared<ImageElement>(std::move(copy))));
    item.set(output, std::move(synthesised));
}

std::shared_ptr<SharedImageSet>
RandomImageFromLabelOperation::processImages(std::shared_ptr<SharedImageSet> images) const
{
    if (inputIsEmptyOrNull(images.get()))
        return images;
    prepareInputForDevice(*images);
    std::shared_ptr<SharedImageSet> result = images->clone(1);
    // The copy keeps the label map's modality; the synthesised intensities are no label map.
    if (result->modality() == Data::LABEL)
        result->setModality(Data::NA);
    for (int i = 0; i < images->size(); ++i)
    {
        auto frame = std::make_shared<SharedImageSet>();
        frame->add(std::make_shared<SharedImage>(
            std::shared_ptr<MemImage>(TypedImage<float>::zeros(images->get(i)->descriptor()))));
        frame->setMatrix(0, images->matrix(i));
        const int seed = m_randomEngine.getUniformInteger<int>(0, INT_MAX);
        auto noise = ImageMath::makeNoise(*frame, ImageMath::NoiseType::Gaussian, 0.0f, 1.0f, seed);
        prepareInputForDevice(*frame);
        const PixelType type = images->get(i)->descriptor().pixelType();
        if (type == PixelTypes::UBYTE)
            sampleImage<unsigned char>(m_randomEngine, frame, images, noise, p_meanRange.value(),
                                       p_standardDevRange.value(), i);
        else if (type == PixelTypes::USHORT)
            sampleImage<unsigned short>(m_randomEngine, frame, images, noise, p_meanRange.value(),
                                        p_standardDevRange.value(), i);
        else
            throwOperationError("Input must be unsigned byte or unsigned short.");
        result->add(frame->getShared(0));
    }
    return result;
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(RandomImageFromLabelOperation);
