/*
 * Builds bias field correction operations from YAML text through the C++ operation factory and
 * checks three things: which parameters reach the wrapped algorithm, what happens to image data,
 * and how failures are reported. The fixture registers the operation family before the first
 * factory lookup and writes model files that name the same "torch" engine its engines member is
 * built with. The custom model answers with a constant field, so expected voxels can be worked out
 * by hand: 1000 divided by a field of 2 gives 500.
 */
#include <RavelithML/data/DataItem.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/model/MachineLearningModel.h>
#include <RavelithML/modelalgorithms/MRIBiasFieldCorrectionAlgorithm.h>
#include <RavelithML/modelalgorithms/MRIBiasFieldCorrectionOperation.h>
#include <RavelithML/registration/Families.h>

#include "ml/model/ModelTestUtils.h"
#include "ml/modelalgorithms/BiasFieldTesting.h"
#include "ml/operations/ProcessingError.h"

#include <Ravelith/Image/SharedImageSet.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Ravelith;
using namespace Ravelith::ML;
using namespace Ravelith::ML::test;
using OperationTesting::processingError;
using Algo = MRIBiasFieldCorrectionAlgorithm;
using Op = MRIBiasFieldCorrectionOperation;

namespace {

const std::string kBiasFieldPrefix = "[ML.MRIBiasFieldCorrectionOperation] ";

class BiasFieldOperation : public ::testing::Test
{
protected:
    // Runs once for the whole suite, because the factory can only create "MRIBiasFieldCorrection"
    // by name after registration.
    static void SetUpTestSuite() { registerOperationFamily(); }
    // g_seen is global and outlives a single test, so it is cleared here to keep one test's
    // records out of the next.
    void SetUp() override { g_seen = {}; }

    // The factory returns the base type, so ownership is released and taken up again as Op. A null
    // result is recorded with EXPECT_NE, since the fatal ASSERT macros cannot be used in a
    // function that returns a value.
    std::unique_ptr<Op> build(const std::string& yamlText)
    {
        auto properties = yaml(yamlText);
        std::unique_ptr<Operation> op = getCppOperationFactory()->create("MRIBiasFieldCorrection", *properties);
        EXPECT_NE(op, nullptr) << yamlText;
        return std::unique_ptr<Op>(dynamic_cast<Op*>(op.release()));
    }
    /// The path of a custom model answering with the constant field c.
    std::string customModel(double c = 2.0)
    {
        // The file name is the same for each call, so one test should not rely on two different
        // constants at once.
        return files.write("field.yaml", modelYaml("torch", "    c: " + std::to_string(c) + "\n"));
    }

    Files files;
    PresetRepository repository;
    FieldEngines engines{{"torch"}};
};

} // namespace

TEST_F(BiasFieldOperation, KeysBecomeTheAlgorithmsParameters)
{
    // The factory's operation: Generic3D at 128^3, one iteration, no smoothing, mean preserved.
    auto byDefault = getCppOperationFactory()->create("MRIBiasFieldCorrection", std::nullopt);
    auto* op = dynamic_cast<Op*>(byDefault.get());
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->name(), "MRIBiasFieldCorrectionOperation");
    EXPECT_TRUE(op->doesNotModifyInput());
    const Algo& algo = op->algorithm();
    EXPECT_EQ(algo.p_modelPreset.value(), Algo::Generic3D);
    EXPECT_EQ(algo.fieldDims(), Eigen::Vector3i(128, 128, 128));
    EXPECT_EQ(algo.p_iterations.value(), 1u);
    EXPECT_FALSE(algo.p_fieldSmoothingHalfKernel.value().has_value());
    EXPECT_TRUE(algo.p_preserveMeanIntensity.value());
    EXPECT_FALSE(algo.p_outputIsField.value());
    EXPECT_FALSE(algo.p_forceCPU.value());
    EXPECT_NE(algo.model(), nullptr);

    // The upper-case word selects the preset, which brings its own field size of 96 x 96 x 8. The
    // device key has to arrive in two places, the algorithm and the engine of its model.
    auto generic2d = build("config_path: GENERIC2D\nfield_smoothing_half_kernel: 3\ndevice: force_cpu\n");
    EXPECT_EQ(generic2d->algorithm().p_modelPreset.value(), Algo::Generic2D);
    EXPECT_EQ(generic2d->algorithm().fieldDims(), Eigen::Vector3i(96, 96, 8));
    EXPECT_EQ(generic2d->algorithm().p_fieldSmoothingHalfKernel.value(), std::optional<int>(3));
    EXPECT_TRUE(generic2d->algorithm().p_forceCPU.value());
    EXPECT_TRUE(generic2d->algorithm().model()->engine()->p_forceCPU.value());

    // A zero in field_dimensions keeps the preset's size for that axis, so [64, 0, 0] becomes 64 x
    // 128 x 128. A half kernel of 0 turns smoothing off and is stored as an empty optional, not as
    // the number 0.
    auto wide = build("field_dimensions: [64, 0, 0]\nfield_smoothing_half_kernel: 0\niterations: 2\n");
    EXPECT_EQ(wide->algorithm().fieldDims(), Eigen::Vector3i(64, 128, 128));
    EXPECT_FALSE(wide->algorithm().p_fieldSmoothingHalfKernel.value().has_value());
    EXPECT_EQ(wide->algorithm().p_iterations.value(), 2u);

    // Other words, lower case included, are custom paths; the set-up refuses an empty one and a custom model
    // without field dimensions (the model of the preset set up at construction stays), but the operation is
    // built.
    LogCapture log;
    // The quotes belong to the YAML text: a key with nothing after it would be null, not an empty
    // string.
    for (const std::string& path : {std::string("generic2d"), std::string("''")})
    {
        auto custom = build("config_path: " + path + "\n");
        EXPECT_EQ(custom->algorithm().p_modelPreset.value(), Algo::Custom);
        EXPECT_EQ(custom->algorithm().p_configPath.value(), path == "''" ? "" : path);
    }
    EXPECT_TRUE(log.has("Empty custom model config path", 4, "ML.MRIBiasFieldCorrectionAlgorithm"));
    EXPECT_TRUE(log.has("Data size too small for model, increase internal field dimensions", 4,
                        "ML.MRIBiasFieldCorrectionAlgorithm"));

    // A key that does not parse is refused and leaves the algorithm as it was.
    auto kept = build("iterations: 3\n");
    // Starting from 3 instead of the default 1 shows that the old value is kept and not reset. The
    // valid output_is_field key in the same text is not applied either.
    EXPECT_FALSE(kept->configure(*yaml("iterations: many\noutput_is_field: true\n")));
    EXPECT_TRUE(log.has("Parameter 'iterations' could not be parsed, please check the syntax", 4,
                        "ML.MRIBiasFieldCorrectionOperation"));
    EXPECT_EQ(kept->algorithm().p_iterations.value(), 3u);
    EXPECT_FALSE(kept->algorithm().p_outputIsField.value());
}

TEST_F(BiasFieldOperation, CorrectsImageElements)
{
    // Mean preservation is off, so the plain quotient 1000 / 2 = 500 remains visible in the
    // result.
    auto op = build("config_path: " + customModel() +
                    "\nfield_dimensions: [8, 8, 8]\npreserve_mean_intensity: false\n");
    auto input = std::make_shared<SharedImageSet>(filledImage(PixelTypes::USHORT, 8, 8, 8, 1000));
    auto labels = std::make_shared<SharedImageSet>(filledImage(PixelTypes::USHORT, 8, 8, 8, 1000));
    DataItem item;
    item.set("image", input);
    item.set("label", labels);
    // The label has the same type and pixels as the image, so its content cannot be what spares it
    // from correction. As a target it must come back as the very same set.
    item.get("label")->tagAsTarget();
    op->process(item);
    const auto corrected = dynamic_cast<SISBasedElement*>(item.get("image"))->sis();
    // The correction goes into a new set with float voxels, while the unsigned short input keeps
    // its 1000.
    ASSERT_NE(corrected, input);
    EXPECT_EQ(corrected->get(0)->descriptor().pixelType(), PixelTypes::FLOAT);
    EXPECT_EQ(corrected->mem(0)->valueAsDouble(0), 500.0);
    EXPECT_EQ(input->mem(0)->valueAsDouble(0), 1000.0);
    EXPECT_EQ(dynamic_cast<SISBasedElement*>(item.get("label"))->sis(), labels);
    EXPECT_EQ(labels->mem(0)->valueAsDouble(0), 1000.0);

    // Mean preservation keeps its default of true here, which is why the returned field is
    // rescaled.
    auto field = build("config_path: " + customModel() + "\nfield_dimensions: [8, 8, 8]\noutput_is_field: true\n");
    const auto result = field->processImages(input);
    ASSERT_EQ(result->size(), 1);
    // The field 2, scaled by the mean ratio 500 / 1000.
    EXPECT_EQ(result->mem(0)->valueAsDouble(0), 1.0);
}

TEST_F(BiasFieldOperation, Failures)
{
    LogCapture log;
    auto input = std::make_shared<SharedImageSet>(filledImage(PixelTypes::USHORT, 8, 8, 8, 1000));
    // Zero iterations still let the operation be built; the error appears only when images are
    // processed.
    auto none = build("config_path: " + customModel() + "\nfield_dimensions: [8, 8, 8]\niterations: 0\n");
    EXPECT_EQ(processingError(*none, input), kBiasFieldPrefix + "Error in MRIBiasFieldCorrectionOperation");

    auto empty = std::make_shared<SharedImageSet>();
    // This operation fails on real images, so getting the empty set back shows that emptiness is
    // handled before the correction runs. Two calls leave just one log entry.
    EXPECT_EQ(none->processImages(empty), empty);
    EXPECT_EQ(none->processImages(empty), empty);
    EXPECT_EQ(log.count("Input SharedImageSet is empty.", 3, "ML.MRIBiasFieldCorrectionOperation"), 1u);
}
