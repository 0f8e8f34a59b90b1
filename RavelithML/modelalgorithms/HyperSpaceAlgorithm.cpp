#include <RavelithML/modelalgorithms/HyperSpaceAlgorithm.h>

#include <RavelithML/data/DataItem.h>
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/data/ImageResampler.h>
#include <RavelithML/model/MachineLearningModel.h>
#include <RavelithML/operations/orientation/ResampleOperation.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <exception>
#include <set>

namespace Ravelith::ML {

HyperSpaceAlgorithm::HyperSpaceAlgorithm(SharedImageSet* input) : m_input(input)
{
    for (Parameter<double>* spacing : {&p_spacingX, &p_spacingY, &p_spacingZ})
    {
        spacing->setAttribute("withSlider", "true");
        spacing->setAttribute("min", "1.0");
        spacing->setAttribute("max", "5.0");
        spacing->setAttribute("step", "0.1");
        spacing->setAttribute("decimals", "2");
    }
    p_modelPath.setType(PropertiesDetail::FilePath);
}

HyperSpaceAlgorithm::~HyperSpaceAlgorithm() = default;

bool HyperSpaceAlgorithm::createCompatible(const DataList& data, Algorithm** created)
{
    if (data.size() != 1)
        return false;
    const std::vector<SharedImageSet*> sets = data.getImages(Data::VOLUME, Data::NA);
    if (sets.size() != 1)
        return false;
    if (created)
        *created = new HyperSpaceAlgorithm(sets[0]);
    return true;
}

void HyperSpaceAlgorithm::compute()
{
    setStatus(Unsupported);
    if (!m_input)
        return;
    if (m_input->size() != 1)
    {
        Log::write(Log::Error, "", "Input image has more than one frame.");
        return;
    }
    m_input->get(-1)->sync();
    setStatus(Error);

    const Eigen::Vector3d spacing(p_spacingX.value(), p_spacingY.value(), p_spacingZ.value());
    // The resampling would hand back the input's own grid for these, and the model would be told a spacing that
    // the image does not have.
    if (!(spacing.array() > 0.0).all())
    {
        Log::write(Log::Error, "", "Spacing must be positive.");
        return;
    }
    std::shared_ptr<SharedImageSet> resampled;
    // A grid that can be made may still find no memory (a small spacing over a large extent).
    try
    {
        ResampleOperation resample(spacing, true);
        resampled = resample.process(std::shared_ptr<SharedImageSet>(m_input->clone(SharedImageSet::DeepCopy)));
    }
    catch (const std::exception& e)
    {
        Log::write(Log::Error, "", "Resampling the input failed: {}", e.what());
        return;
    }
    if (!resampled)
        return;

    auto spacingImage = TypedImage<float>::zeros(ImageDescriptor(PixelTypes::FLOAT, 1, 1, 1, 3));
    for (int c = 0; c < 3; ++c)
        spacingImage->pointer()[c] = static_cast<float>(spacing[c]);
    SharedImageSet spacingSet;
    spacingSet.add(std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(spacingImage))));

    if (!m_model)
    {
        m_model = MachineLearningModel::create(p_modelPath.value(), PredictionOutput::Image);
        if (!m_model)
            return;
    }

    DataItem item;
    item.set("image", std::shared_ptr<SharedImageSet>(resampled->clone(SharedImageSet::ShallowCopy)));
    item.set("spacing", std::shared_ptr<SharedImageSet>(spacingSet.clone(SharedImageSet::DeepCopy)));
    const DataItem answer = m_model->predict(std::move(item));

    std::set<const ImageElement*> images;
    for (const auto& [name, element] : answer.elements())
        if (const auto* image = dynamic_cast<const ImageElement*>(element.get()))
            images.insert(image);
    if (images.size() != 1)
    {
        Log::write(Log::Error, "", "Output did not contain an image");
        return;
    }
    std::shared_ptr<SharedImageSet> prediction = (*images.begin())->sis();
    if (!prediction)
        return;
    if (p_resampleToOriginal.value())
    {
        ImageResampler resampler;
        prediction = resampler.resample(prediction.get(), m_input, false);
        if (!prediction)
            return;
    }
    m_output = prediction->clone(SharedImageSet::DeepCopy);
    setStatus(Success);
}

OwningDataList HyperSpaceAlgorithm::takeOutput()
{
    return handOver(m_output);
}

std::unique_ptr<SharedImageSet> HyperSpaceAlgorithm::outputImage() const
{
    if (!m_output)
    {
        Log::write(Log::Error, "", "Cannot retrieve output image: algorithm has not been computed succesfully.");
        return nullptr;
    }
    return m_output->clone(SharedImageSet::DeepCopy);
}

} // namespace Ravelith::ML
