#pragma once

// Stand-ins for the bias-field models: engines registered under "onnx" and "torch" that answer with a constant
// field, and a resource repository serving the preset configurations for them.
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/model/Engine.h>

#include <Ravelith/Core/Resource.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ravelith::ML::test {

/// What the field engines saw: the extent and the first voxel's real value of every input, in call order.
struct Seen
{
    std::vector<Eigen::Vector3i> extents;
    std::vector<double> firstValues;
};
inline Seen g_seen;

/// Answers every input image with a float field of its extent holding the block's extra key "c" (default 2);
/// with "Images" = 2 the field set holds two images, with "Spacing" = s the field's voxels have the spacing s.
class ConstantFieldEngine : public Engine
{
public:
    explicit ConstantFieldEngine(const std::string& name) : Engine(name) {}
    DataItem predict(const DataItem& item) override
    {
        const Properties& extra = engineConfiguration().extraProperties();
        const double c = extra.paramOr<double>("c", 2.0);
        const int images = extra.paramOr<int>("Images", 1);
        const auto& inputs = engineConfiguration().p_inputFields.value();
        const auto& outputs = engineConfiguration().p_outputFields.value();
        DataItem result;
        for (size_t i = 0; i < inputs.size() && i < outputs.size(); ++i)
        {
            const auto* element = dynamic_cast<const SISBasedElement*>(item.get(inputs[i]));
            SharedImage& in = *element->sis()->get(0);
            g_seen.extents.push_back(in.descriptor().dimensions());
            g_seen.firstValues.push_back(in.mem()->valueAsDouble(0) / in.descriptor().scale() -
                                         in.descriptor().shift());
            auto field = std::make_shared<SharedImageSet>();
            for (int k = 0; k < images; ++k)
            {
                ImageDescriptor d(PixelTypes::FLOAT, in.descriptor().width(), in.descriptor().height(),
                                  in.descriptor().slices(), 1);
                if (double spacing = 0; extra.param("Spacing", spacing))
                    d.setSpacing(Eigen::Vector3d::Constant(spacing), true);
                std::shared_ptr<MemImage> mem(MemImage::create(d));
                float* p = TypedImage<float>::cast(mem.get())->pointer();
                std::fill(p, p + mem->numElements(), float(c));
                field->add(mem);
            }
            result.set(outputs[i], field);
        }
        return result;
    }
};

inline void registerFieldEngine(const std::string& name)
{
    getCppEngineFactory()->registerType<ConstantFieldEngine>(
        name, [name](const Properties& p) -> std::unique_ptr<ConstantFieldEngine> {
            auto engine = std::make_unique<ConstantFieldEngine>(name);
            engine->init(p);
            return engine;
        });
}

/// Registers the constant field engine under the given names ("onnx", "torch") while it lives.
struct FieldEngines
{
    explicit FieldEngines(std::vector<std::string> names) : names(std::move(names))
    {
        for (const std::string& name : this->names)
            registerFieldEngine(name);
    }
    ~FieldEngines()
    {
        for (const std::string& name : names)
            getCppEngineFactory()->unregisterType(name);
    }
    FieldEngines(const FieldEngines&) = delete;
    FieldEngines& operator=(const FieldEngines&) = delete;

    std::vector<std::string> names;
};

inline std::string modelYaml(const std::string& engine, const std::string& extra = {})
{
    return "Version: 8\nType: NeuralNetwork\nPredictionOutput: [Image]\nEngine:\n    Name: " + engine +
           "\n    ModelFile: net.bin\n" + extra;
}

/// Serves the preset configurations at their resource paths while it lives.
class PresetRepository : public Resource::Repository
{
public:
    PresetRepository()
    {
        for (const char* folder : {"Generic128x128x128", "Generic96x96x8"})
        {
            const std::string base = std::string("MR-BiasFieldEstimation/") + folder;
            m_files[base + "/Bias-Field-ONNX.yaml"] = modelYaml("onnx");
            m_files[base + "/Bias-Field-Torch.yaml"] = modelYaml("torch");
        }
        Resource::addRepository(this);
    }
    ~PresetRepository() override { Resource::removeRepository(this); }
    std::string name() const override { return "bias-field-presets"; }
    bool contains(const std::string_view& path) const override { return m_files.count(std::string(path)) != 0; }
    std::optional<ByteBuffer> query(const std::string_view& path) const override
    {
        const auto it = m_files.find(std::string(path));
        if (it == m_files.end())
            return std::nullopt;
        return ByteBuffer(it->second.data(), it->second.size());
    }

private:
    std::map<std::string, std::string> m_files;
};

/// An image of the pixel type whose stored values are all `value`.
inline std::shared_ptr<SharedImage> filledImage(PixelType type, int w, int h, int s, double value, int channels = 1)
{
    auto img = std::make_shared<SharedImage>(ImageDescriptor(type, w, h, s, channels));
    MemImage* mem = img->mem();
    PixelTypeList::dispatch(
        type,
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            T* p = TypedImage<T>::cast(mem)->pointer();
            std::fill(p, p + mem->numElements(), T(value));
        },
        [] {});
    return img;
}

} // namespace Ravelith::ML::test
