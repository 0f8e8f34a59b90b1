// Batch mode predicts what frame-by-frame prediction predicts: the same frames, in containers that carry the same
// properties and data components, the records of the pre-processing among them, so that a post-processing step
// that reads those records back works in either mode.
#include "ModelTestUtils.h"

#include <RavelithML/data/InverseVelocityFieldComponent.h>
#include <RavelithML/data/ReferenceImageDataComponent.h>
#include <RavelithML/data/SISBasedElement.h>
#include <RavelithML/model/MachineLearningModel.h>
#include <RavelithML/operations/InvertibleOperation.h>
#include <RavelithML/operations/OperationsSequence.h>
#include <RavelithML/operations/cropping/DiffeomorphismOperation.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Data/DataComponentList.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <support/TestEngines.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;
using Ravelith::ML::test::Files;
using Ravelith::ML::test::LogCapture;

namespace {

/// A float image set of the frames, of w x h x s voxels of spacing 1.5 (1 across a plane), each frame placed
/// elsewhere and holding values of its own.
std::shared_ptr<SharedImageSet> scans(int w, int h, int s, int frames)
{
    auto set = std::make_shared<SharedImageSet>();
    for (int f = 0; f < frames; ++f)
    {
        ImageDescriptor descriptor(PixelTypes::FLOAT, w, h, s);
        descriptor.setSpacing(Eigen::Vector3d(1.5, 1.5, s > 1 ? 1.5 : 1.0), true);
        auto image = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(MemImage::create(descriptor)));
        auto* values = static_cast<float*>(image->mem()->data());
        for (size_t e = 0; e < image->mem()->numElements(); ++e)
            values[e] = static_cast<float>((e * 7 + static_cast<size_t>(f) * 13) % 23) - 6.0f;
        Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
        toWorld.block<3, 1>(0, 3) = Eigen::Vector3d(2.0 * f, -1.0 * f, 0.5 * f);
        set->add(image);
        set->setMatrixToWorld(f, toWorld);
    }
    set->setName("scans");
    return set;
}

/// A constant velocity field of one frame per image frame on the images' grid (three float channels).
std::shared_ptr<SharedImageSet> velocityField(int w, int h, int s, int frames)
{
    auto set = std::make_shared<SharedImageSet>();
    for (int f = 0; f < frames; ++f)
    {
        auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelTypes::FLOAT, w, h, s, 3));
        auto* values = static_cast<float*>(image->mem()->data());
        for (size_t e = 0; e < image->mem()->numElements(); ++e)
            values[e] = e % 3 == 0 ? 0.8f + 0.2f * static_cast<float>(f) : (e % 3 == 1 ? -0.5f : 0.0f);
        set->add(image);
    }
    return set;
}

std::string yamlOf(const Properties& properties)
{
    return PropertiesYAML::saveToString(properties);
}

std::string imagesText(const SharedImageSet& set)
{
    std::string text;
    for (int i = 0; i < set.size(); ++i)
    {
        const SharedImage& image = *set.get(i);
        const ImageDescriptor& d = image.descriptor();
        text += fmt::format("  frame {}: {}x{}x{}x{} type {} spacing {:.6f} {:.6f} {:.6f} modality {}\n", i, d.width(),
                            d.height(), d.slices(), d.channels(), int(d.pixelType()), d.spacing().x(),
                            d.spacing().y(), d.spacing().z(), int(image.modality()));
        const Eigen::Matrix4d m = image.matrix();
        text += "   matrix";
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                text += fmt::format(" {:.6f}", m(r, c));
        const MemImage& mem = *set.mem(i);
        text += "\n   voxels";
        for (size_t e = 0; e < mem.numElements(); ++e)
            text += fmt::format(" {:.5g}", mem.valueAsDouble(e));
        text += "\n";
    }
    return text;
}

/// The data components of a list, each by its id and what it holds.
std::string componentsText(const DataComponentList& components, const SharedImageSet* reference)
{
    std::string text;
    for (const auto& component : components)
    {
        text += "  component " + component->id() + "\n";
        if (const auto* link = dynamic_cast<const ReferenceImageDataComponent*>(component.get()))
            text += link->image() == reference ? "   to the input's reference\n" : "   to another set\n";
        else if (const auto* inverse = dynamic_cast<const InverseVelocityFieldComponent*>(component.get()))
            text += inverse->inverseVelocityField ? imagesText(*inverse->inverseVelocityField) : "   no field\n";
        else
        {
            Properties configuration;
            component->configuration(&configuration);
            text += yamlOf(configuration);
        }
    }
    return text;
}

/// Everything the item holds: its elements' frames, set-level properties and data components, and its own
/// components.
std::string describe(const DataItem& item, const SharedImageSet* reference)
{
    if (item.empty())
        return "no prediction\n";
    std::string text = "item\n" + componentsText(item.components(), reference);
    for (const auto& [field, element] : item.elements())
    {
        text += fmt::format("element {} kind {} frames {}\n", field, int(element->type()), element->batchSize());
        if (const auto* images = dynamic_cast<const SISBasedElement*>(element.get()); images && images->sis())
        {
            const SharedImageSet& set = *images->sis();
            text += fmt::format(" set '{}' modality {}\n", set.name(), int(set.modality()));
            text += yamlOf(set.properties());
            text += componentsText(set.components(), reference);
            text += imagesText(set);
        }
    }
    return text;
}

/// A pre-processing step that records what it did, and a post-processing step that reads it back.
struct Records
{
    std::string what;
    /// The pre- and post-processing lists of the model file, for images of the slices.
    std::function<std::string(int slices)> lists;
    /// Steps the pre-processing gets in code (a warp by a field of the frames), for images of the size.
    std::function<std::vector<std::shared_ptr<Operation>>(int w, int h, int s, int frames)> steps;
    /// The input's images carry a link to a reference set.
    bool linked = false;
};

const std::vector<Records>& recordRows()
{
    const auto lists = [](std::string pre, std::string post) {
        return [pre, post](int slices) {
            const auto fill = [&](std::string text) {
                for (size_t at; (at = text.find("$Z")) != std::string::npos;)
                    text.replace(at, 2, std::to_string(slices > 1 ? slices + 2 : 1));
                for (size_t at; (at = text.find("$D")) != std::string::npos;)
                    text.replace(at, 2, slices > 1 ? "4" : "1");
                return text;
            };
            return "PreProcessing:\n" + (pre.empty() ? std::string("  []\n") : fill(pre)) + "PostProcessing:\n" +
                   (post.empty() ? std::string("  []\n") : fill(post));
        };
    };
    const auto warp = [](int w, int h, int s, int frames) {
        auto operation = std::make_shared<DiffeomorphismOperation>(velocityField(w, h, s, frames));
        operation->setRecordIdentifier("warp");
        return std::vector<std::shared_ptr<Operation>>{operation};
    };
    const auto none = [](int, int, int, int) { return std::vector<std::shared_ptr<Operation>>{}; };
    const std::string multiple = "  - PadDimsToNextMultiple: {dimension_divisor: [4, 4, $D], record_identifier: r}\n";
    const std::string dims = "  - PadDims: {target_dims: [11, 9, $Z], record_identifier: r}\n";
    const std::string pad =
        "  - Pad: {pad_size_x: [2, 1], pad_size_y: [0, 3], pad_size_z: [0, 0], record_identifier: r}\n";
    const std::string inverse = "  - Inverse: {target_identifier: r}\n";
    const std::string undo = "  - UndoPadding: {target_identifier: r}\n";
    static const std::vector<Records> rows = {
        {"nothing recorded", lists("", ""), none},
        {"PadDimsToNextMultiple, kept", lists(multiple, ""), none},
        {"PadDimsToNextMultiple, Inverse", lists(multiple, inverse), none},
        {"PadDimsToNextMultiple, UndoPadding", lists(multiple, undo), none},
        {"PadDims, kept", lists(dims, ""), none},
        {"PadDims, Inverse", lists(dims, inverse), none},
        {"PadDims, UndoPadding", lists(dims, undo), none},
        {"Pad, kept", lists(pad, ""), none},
        {"Pad, Inverse", lists(pad, inverse), none},
        {"Pad, UndoPadding", lists(pad, undo), none},
        {"two paddings, two Inverse", lists(multiple + pad, inverse + inverse), none},
        {"Diffeomorphism, kept", lists("", ""), warp},
        {"Diffeomorphism, Inverse", lists("", "  - Inverse: {target_identifier: warp}\n"), warp},
        {"Diffeomorphism, InvertDiffeomorphism", lists("", "  - InvertDiffeomorphism: {}\n"), warp},
        {"Resample, ResampleToInput", lists("  - Resample: {resolution: [2, 2, 2]}\n", "  - ResampleToInput: {}\n"),
         none},
        {"a link to the reference", lists("", ""), none, true},
    };
    return rows;
}

class BatchMode : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { registerOperationFamily(); }

    /// The model of the version, engine and lists; forced frame by frame, whatever the frames and the maximal
    /// batch size, by a sampling block that asks for sub-images (larger than the images: each frame stays whole).
    std::unique_ptr<MachineLearningModel> model(int version, const std::string& engine, int maxBatch,
                                                const std::string& lists, bool frameByFrame)
    {
        const std::string text =
            fmt::format("Version: {}\nType: NeuralNetwork\nPredictionOutput: [Image]\nMaxBatchSize: {}\n"
                        "Engine:\n  Name: {}\n  ModelFile: net.bin\n  InputFields: [Input]\n"
                        "  OutputFields: [Prediction]\n{}{}",
                        version, maxBatch, engine, lists,
                        frameByFrame ? "Sampling:\n  MaxSizeSubdivision: [64, 64, 64]\n  SkipUnpadding: true\n"
                                     : (version < 8 ? "Sampling:\n  SkipUnpadding: true\n" : ""));
        auto [created, status] =
            MachineLearningModel::createWithStatus(files.write("model.yaml", text), PredictionOutput::Unknown);
        EXPECT_TRUE(created) << status.message.value_or("") << "\n" << text;
        return std::move(created);
    }

    Files files;
    test::RegisteredTestEngines engines;
};

} // namespace

TEST_F(BatchMode, PredictsWhatFrameByFramePredictsTheRecordsOfThePreProcessingIncluded)
{
    struct Shape
    {
        int w, h, s;
    };
    const std::vector<Shape> shapes = {{7, 6, 1}, {7, 6, 3}};
    const int frames = 3;
    size_t batchRuns = 0;
    std::vector<std::string> faults;
    for (const Records& row : recordRows())
        for (const Shape& shape : shapes)
            // An engine that hands back the sets it was given, and one that makes its sets anew, as a network's does.
            for (const std::string engine : {"identity", "labelmap"})
                for (const int version : {8, 7})
                {
                    const auto reference = scans(shape.w, shape.h, shape.s, frames);
                    reference->setName("reference");
                    const auto predict = [&](int maxBatch, bool frameByFrame, bool& batch) {
                        auto m = model(version, engine, maxBatch, row.lists(shape.s), frameByFrame);
                        if (!m)
                            return std::string("no model\n");
                        for (const auto& step : row.steps(shape.w, shape.h, shape.s, frames))
                            EXPECT_TRUE(m->preprocessingSequence()->addOperation(step).ok());
                        DataItem item;
                        auto input = scans(shape.w, shape.h, shape.s, frames);
                        if (row.linked)
                            input->components().add(std::make_unique<ReferenceImageDataComponent>(reference.get()));
                        item.set("Input", std::shared_ptr<SharedImageSet>(std::move(input)));
                        LogCapture log;
                        const std::string text = describe(m->predict(std::move(item)), reference.get());
                        batch = log.has("Batch mode: true");
                        return text;
                    };
                    bool batch = false;
                    const std::string expected = predict(1, true, batch);
                    EXPECT_FALSE(batch);
                    if (expected.rfind("item", 0) != 0)
                        faults.push_back(fmt::format("{}, {}-D, {}, version {}: frame by frame predicts nothing",
                                                     row.what, shape.s > 1 ? 3 : 2, engine, version));
                    for (const int maxBatch : {1, 2, frames, 8, -1})
                    {
                        const std::string got = predict(maxBatch, false, batch);
                        batchRuns += batch ? 1 : 0;
                        if (got != expected)
                            faults.push_back(fmt::format(
                                "{}, {}-D, {}, version {}, MaxBatchSize {} ({}):\n--- frame by frame\n{}--- got\n{}",
                                row.what, shape.s > 1 ? 3 : 2, engine, version, maxBatch,
                                batch ? "batch mode" : "frame by frame", expected, got));
                    }
                }
    EXPECT_EQ(faults, std::vector<std::string>{}) << fmt::format("{}", fmt::join(faults, "\n"));
    // Every maximal batch size runs in batch mode on 2-D frames, and those above 1 on volumes.
    EXPECT_EQ(batchRuns, recordRows().size() * 2 * 2 * (5 + 3));
}

TEST_F(BatchMode, EveryOperationThatRecordsItsInverseHasARow)
{
    // The rows above name each operation that files its inverse for a post-processing step to read back; one that
    // joins them needs a row of its own.
    std::set<std::string> rowed;
    for (const Records& row : recordRows())
        rowed.insert(row.what.substr(0, row.what.find(',')));
    std::vector<std::string> missing;
    for (const std::string& name : getCppOperationFactory()->availableTypes())
    {
        std::unique_ptr<Operation> operation;
        {
            LogCapture quiet;
            operation = getCppOperationFactory()->create(name, std::nullopt);
        }
        if (dynamic_cast<InvertibleOperation*>(operation.get()) && !rowed.count(name))
            missing.push_back(name);
    }
    EXPECT_EQ(missing, std::vector<std::string>{});
}
