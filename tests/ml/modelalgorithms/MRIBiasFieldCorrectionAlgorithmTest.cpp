/*
 * Checks the correction of MR images by a multiplicative bias field that a model estimates. In
 * compute the input is resampled to the field extent where the two differ, the model predicts the
 * field, the field is optionally smoothed and brought back to the input's grid, and the images are
 * divided by it. The test engine gives a constant field, 2 unless the key c says otherwise, so
 * results can be worked out by hand. It records what it was given in the global g_seen, which has
 * to be reset before a count or sequence is checked.
 */
#include <RavelithML/data/ImageElement.h>
#include <RavelithML/factory/NamedFactories.h>
#include <RavelithML/model/Engine.h>
#include <RavelithML/model/MachineLearningModel.h>
#include <RavelithML/modelalgorithms/MRIBiasFieldCorrectionAlgorithm.h>
#include <RavelithML/modelalgorithms/MRIBiasFieldCorrectionKernels.h>
#include <RavelithML/operations/OperationsSequence.h>
#include <RavelithML/registration/Families.h>

#include "ml/imagemath/ImageMathTestUtils.h"
#include "ml/model/ModelTestUtils.h"
#include "ml/modelalgorithms/BiasFieldTesting.h"

#include <Ravelith/Core/Resource.h>
#include <Ravelith/Data/DataList.h>
#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Ravelith;
using namespace Ravelith::ML;
using Ravelith::ML::test::Files;
using Ravelith::ML::test::LogCapture;
using namespace Ravelith::ML::test;
using Algo = MRIBiasFieldCorrectionAlgorithm;

namespace {

// The log checks pass this category with each text, so it has to equal the one the algorithm logs
// under.
constexpr const char* kCategory = "ML.MRIBiasFieldCorrectionAlgorithm";

class BiasField : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, while SetUp below runs before each test. The
    // global g_seen would otherwise carry over the extents and values of the test before.
    static void SetUpTestSuite() { registerOperationFamily(); }
    void SetUp() override { g_seen = {}; }

    /// An algorithm with a custom model of the given extra keys, set up at the field extent.
    std::unique_ptr<Algo> custom(const Eigen::Vector3i& dims, const std::string& extra = {},
                                 SharedImageSet* in = nullptr)
    {
        auto algo = std::make_unique<Algo>(in);
        // The Custom preset brings no extents of its own, so dims must be given in full here.
        // Zeros, which a generic preset would fill in, make setupModel fail.
        algo->p_modelPreset = Algo::Custom;
        algo->p_configPath = files.write("field.yaml", modelYaml("torch", extra));
        algo->p_fieldDimensions = dims;
        // Mean preservation is on by default and would scale the quotient back to the input's
        // mean. Switched off, the output is plainly image divided by field.
        algo->p_preserveMeanIntensity = false;
        EXPECT_TRUE(algo->setupModel());
        return algo;
    }

    Files files;
    // Makes the engine name torch known, which the written model files refer to.
    FieldEngines engines{{"torch"}};
};

} // namespace

TEST(BiasFieldAlgorithm, ParametersAndPresetVisibility)
{
    Algo algo;
    EXPECT_FALSE(algo.p_forceCPU.value());
    // No value at all, as opposed to 0: smoothing is optional and has no default to fall back on.
    EXPECT_FALSE(algo.p_fieldSmoothingHalfKernel.value().has_value());
    EXPECT_FALSE(algo.p_fieldSmoothingHalfKernel.hasDefault());
    EXPECT_FALSE(algo.p_outputIsField.value());
    EXPECT_TRUE(algo.p_preserveMeanIntensity.value());
    EXPECT_EQ(algo.p_modelPreset.value(), Algo::Generic3D);
    EXPECT_EQ(algo.p_configPath.value(), "");
    EXPECT_EQ(algo.p_configPath.type(), 10);
    EXPECT_EQ(algo.p_configPath.attributes().at("hidden"), "true");
    // Zero on an axis means that the extent of the preset is used for it.
    EXPECT_EQ(algo.p_fieldDimensions.value(), Eigen::Vector3i::Zero());
    EXPECT_EQ(algo.p_iterations.value(), 1u);
    EXPECT_EQ(algo.p_forceCPU.label(), "Run On CPU Only");
    EXPECT_EQ(algo.p_fieldSmoothingHalfKernel.label(), "Field Smoothing");
    EXPECT_EQ(algo.p_fieldSmoothingHalfKernel.attributes().at("tooltip"), "Additional field smoothing kernel radius");
    EXPECT_EQ(algo.p_outputIsField.label(), "Output Is Field");
    EXPECT_EQ(algo.p_preserveMeanIntensity.label(), "Preserve Mean Image Intensity");
    EXPECT_EQ(algo.p_modelPreset.label(), "Model Preset");
    EXPECT_EQ(algo.p_configPath.label(), "Custom Model Config File Path");
    EXPECT_EQ(algo.p_fieldDimensions.label(), "Dimensions For Field Estimation");
    EXPECT_EQ(algo.p_iterations.label(), "Iterations");

    // The configuration path shows only for the custom preset; an unknown preset is stored and hides it.
    int changes = 0;
    algo.p_modelPreset.signalChanged.connect([&] { ++changes; });
    // Preset 0 is Custom, 1 Generic2D and 2 Generic3D. Each entry differs from the one before, and
    // the first differs from the initial value 2, so five entries must give exactly five signals.
    for (auto [preset, hidden] : {std::pair{0, "false"}, std::pair{1, "true"}, std::pair{0, "false"},
                                  std::pair{2, "true"}, std::pair{7, "true"}})
    {
        Properties p;
        p.setParam("modelPreset", preset);
        algo.Configurable::configure(&p);
        EXPECT_EQ(int(algo.p_modelPreset.value()), preset);
        EXPECT_EQ(algo.p_configPath.attributes().at("hidden"), hidden) << preset;
    }
    EXPECT_EQ(changes, 5);
    Properties same;
    same.setParam("modelPreset", 7);
    // Setting the stored value 7 again is no change and sends no signal, so the count stays at 5.
    algo.Configurable::configure(&same);
    EXPECT_EQ(changes, 5);

    Properties written;
    // A fresh algorithm writes its defaults. The fallback -1 is no preset, so a missing parameter
    // could not pass as the right one.
    Algo().configuration(&written);
    EXPECT_EQ(written.paramOr<int>("modelPreset", -1), 2);
    EXPECT_EQ(written.paramDefault("modelPreset").value_or(""), "2");
    EXPECT_EQ(written.paramAttribute("modelPreset", "values").value_or(""), "Custom,Generic2D,Generic3D");
}

TEST(BiasFieldAlgorithm, CreateCompatible)
{
    // Builds a set whose modality is set on the set as a whole, after its images have been added.
    const auto set = [](Data::Modality modality, std::vector<std::shared_ptr<SharedImage>> images) {
        auto s = std::make_unique<SharedImageSet>();
        for (auto& i : images)
            s->add(i);
        s->setModality(modality);
        return s;
    };
    auto mr3d = set(Data::MRI, {filledImage(PixelTypes::USHORT, 4, 4, 4, 1)});
    auto none2d = set(Data::NA, {filledImage(PixelTypes::FLOAT, 4, 4, 1, 1)});
    auto empty = set(Data::MRI, {});
    auto xray = set(Data::XRAY, {filledImage(PixelTypes::USHORT, 4, 4, 4, 1)});
    // The first image is fine and the second is a single row of voxels, so the refusal shows that
    // every image is looked at, not just the first.
    auto line = set(Data::MRI,
                    {filledImage(PixelTypes::USHORT, 4, 4, 4, 1), filledImage(PixelTypes::USHORT, 4, 1, 1, 1)});
    auto twoChannels = set(Data::MRI, {filledImage(PixelTypes::USHORT, 4, 4, 4, 1, 2)});
    // A 2-D image without a known modality and an MR set without images are accepted too.
    for (SharedImageSet* accepted : {mr3d.get(), none2d.get(), empty.get()})
    {
        EXPECT_TRUE(Algo::createCompatible(DataList{accepted}, nullptr));
        Algorithm* created = nullptr;
        EXPECT_TRUE(Algo::createCompatible(DataList{accepted}, &created));
        ASSERT_NE(created, nullptr);
        // The algorithm refers to the caller's set itself, so the set has to outlive it.
        EXPECT_EQ(dynamic_cast<Algo*>(created)->input, accepted);
        delete created;
    }
    // Refused are another modality, an image with only one extended axis, two channels, two sets
    // at once and an empty list. The pointer must stay null in each case, as a caller would
    // otherwise take it for a created algorithm.
    for (const DataList& refused : {DataList{xray.get()}, DataList{line.get()}, DataList{twoChannels.get()},
                                    DataList{mr3d.get(), none2d.get()}, DataList{}})
    {
        Algorithm* created = nullptr;
        EXPECT_FALSE(Algo::createCompatible(refused, &created));
        EXPECT_EQ(created, nullptr);
    }
}

// This is a plain TEST because the fixture has torch registered throughout, while each case here
// brings its own engines.
TEST(BiasFieldAlgorithm, PresetsFollowTheRegisteredEngines)
{
    PresetRepository repository;
    LogCapture log;
    struct Case
    {
        std::vector<std::string> engines;
        Algo::ModelPreset preset;
        Eigen::Vector3i dims;
        std::string path;
        Eigen::Vector3i expected;
    };
    // With both engines present the ONNX configuration is chosen. In the last case only the x
    // extent is given: 64 is kept and the two zeros are replaced by the preset's 128.
    for (const Case& c : {
             Case{{"onnx", "torch"},
                  Algo::Generic3D,
                  {0, 0, 0},
                  "MR-BiasFieldEstimation/Generic128x128x128/Bias-Field-ONNX.yaml",
                  {128, 128, 128}},
             Case{{"torch"},
                  Algo::Generic2D,
                  {0, 0, 0},
                  "MR-BiasFieldEstimation/Generic96x96x8/Bias-Field-Torch.yaml",
                  {96, 96, 8}},
             Case{{"onnx"},
                  Algo::Generic3D,
                  {64, 0, 0},
                  "MR-BiasFieldEstimation/Generic128x128x128/Bias-Field-ONNX.yaml",
                  {64, 128, 128}},
         })
    {
        // Lives for one iteration only, so the next case does not find the engines of this one. It
        // has to exist before setupModel, which picks the configuration by what is registered.
        FieldEngines engines(c.engines);
        Algo algo;
        algo.p_modelPreset = c.preset;
        algo.p_fieldDimensions = c.dims;
        algo.p_forceCPU = true;
        ASSERT_TRUE(algo.setupModel()) << c.path;
        EXPECT_TRUE(log.has("Loading model: " + c.path, 2, kCategory));
        EXPECT_EQ(algo.fieldDims(), c.expected);
        ASSERT_NE(algo.model(), nullptr);
        // The CPU setting has to reach the engine inside the model, not only the algorithm's own
        // parameter.
        EXPECT_TRUE(algo.model()->engine()->p_forceCPU.value());
        EXPECT_EQ(algo.model()->engine()->name(), c.engines[0]);
    }
    EXPECT_TRUE(log.has("Setting up model...", 2, kCategory));
    EXPECT_TRUE(log.has("Model setup done", 2, kCategory));
}

TEST_F(BiasField, SetupFailures)
{
    PresetRepository repository;
    LogCapture log;
    const std::string valid = files.write("valid.yaml", modelYaml("torch"));
    struct Case
    {
        Algo::ModelPreset preset;
        std::string path;
        Eigen::Vector3i dims;
        std::string message;
    };
    // The first case merges to 4 x 128 x 128, and one short axis is enough to fail. The negative
    // extent is not replaced as a zero would be. The third case has a valid model file, but no
    // preset fills in its zeros.
    for (const Case& c : {
             Case{Algo::Generic3D, "", {4, 0, 0}, "Data size too small for model, increase internal field dimensions"},
             Case{Algo::Generic3D, "", {-1, 0, 0}, "Data size too small for model, increase internal field dimensions"},
             Case{Algo::Custom, valid, {0, 0, 0}, "Data size too small for model, increase internal field dimensions"},
             Case{Algo::ModelPreset(7), "", {0, 0, 0}, "No such preset has been defined"},
         })
    {
        Algo algo;
        algo.p_modelPreset = c.preset;
        algo.p_configPath = c.path;
        algo.p_fieldDimensions = c.dims;
        EXPECT_FALSE(algo.setupModel()) << c.message;
        EXPECT_TRUE(log.has(c.message, 4, kCategory)) << c.message;
        // After a failed setup there is no half-built model to work with.
        EXPECT_EQ(algo.model(), nullptr);
    }

    // An empty custom path sets status 3; a preset ignores the path it is given.
    Algo emptyPath;
    emptyPath.p_modelPreset = Algo::Custom;
    EXPECT_FALSE(emptyPath.setupModel());
    EXPECT_TRUE(log.has("Empty custom model config path", 4, kCategory));
    EXPECT_EQ(emptyPath.status(), 3);
    Algo ignored;
    ignored.p_configPath = valid;
    // The preset is still the default Generic3D, so the custom path only causes a warning and
    // setup goes on.
    EXPECT_TRUE(ignored.setupModel());
    EXPECT_TRUE(log.has("Preset has been selected: configPath will be ignored", 3, kCategory));

    // Without a suitable engine a preset keeps the old model and the unmerged dimensions; a failed creation
    // drops the old model.
    auto algo = custom({16, 16, 16});
    const MachineLearningModel* old = algo->model();
    algo->p_modelPreset = Algo::Generic3D;
    // Had the preset been merged, this would read (128, 128, 20). That it stays (0, 0, 20) shows
    // the setup stopped before touching the extents.
    algo->p_fieldDimensions = Eigen::Vector3i(0, 0, 20);
    getCppEngineFactory()->unregisterType("torch");
    EXPECT_FALSE(algo->setupModel());
    // Registered again before the next attempt, so the failure below comes from the missing file
    // and not from a missing engine.
    registerFieldEngine("torch");
    EXPECT_TRUE(log.has("Presets cannot be used since there is no suitable deep learning engine registered", 4,
                        kCategory));
    EXPECT_EQ(algo->model(), old);
    EXPECT_EQ(algo->fieldDims(), Eigen::Vector3i(0, 0, 20));
    algo->p_modelPreset = Algo::Custom;
    algo->p_configPath = files.path("missing.yaml");
    // These extents were accepted by custom above, which leaves the path as the only thing wrong.
    algo->p_fieldDimensions = Eigen::Vector3i(16, 16, 16);
    EXPECT_FALSE(algo->setupModel());
    EXPECT_TRUE(log.has("Failed to load the model", 4, kCategory));
    EXPECT_EQ(algo->model(), nullptr);
}

TEST_F(BiasField, ComputeChecksItsInput)
{
    LogCapture log;
    Algo algo;
    algo.compute();
    EXPECT_EQ(algo.status(), 3);
    EXPECT_TRUE(log.has("Empty input", 4, kCategory));

    SharedImageSet mixed;
    mixed.add(filledImage(PixelTypes::USHORT, 8, 8, 8, 10));
    mixed.add(filledImage(PixelTypes::USHORT, 8, 8, 9, 10));
    algo.input = &mixed;
    // Three things are wrong at once: unequal image sizes, a negative extent and no iterations.
    // Mending them one by one shows the order of the checks: sizes first, then extents, then
    // iterations.
    algo.p_fieldDimensions = Eigen::Vector3i(-1, 0, 0);
    algo.p_iterations = 0;
    algo.compute();
    EXPECT_EQ(algo.status(), 1);
    EXPECT_TRUE(log.has("All images need to have the same dimensions", 4, kCategory));

    SharedImageSet in(filledImage(PixelTypes::USHORT, 8, 8, 8, 10));
    algo.input = &in;
    algo.compute();
    // Bad extents give status 3 like an empty input, while unequal sizes and a bad iteration count
    // give 1.
    EXPECT_EQ(algo.status(), 3);
    EXPECT_TRUE(log.has("Resampling dimensions need to be positive or zero", 4, kCategory));
    algo.p_fieldDimensions = Eigen::Vector3i::Zero();
    algo.compute();
    EXPECT_EQ(algo.status(), 1);
    EXPECT_TRUE(log.has("At least one iteration required", 4, kCategory));

    // A model giving two images fails the prediction; a field of voxels without extent lies nowhere and cannot be
    // brought back to the input's grid. The earlier output stays.
    auto good = custom({8, 8, 8}, {}, &in);
    good->compute();
    ASSERT_EQ(good->status(), 0);
    struct Failing
    {
        Eigen::Vector3i dims;
        std::string extra, message;
    };
    // The second case needs a field extent other than the input's 8: with equal extents there
    // would be no resampling, and nothing for the zero spacing to break.
    for (const Failing& f : {Failing{{8, 8, 8}, "    Images: 2\nMaxBatchSize: 2\n", "Model prediction failed"},
                             Failing{{16, 16, 16}, "    Spacing: 0\n", "Field resampling failed"}})
    {
        auto failing = custom(f.dims, f.extra, &in);
        failing->compute();
        EXPECT_EQ(failing->status(), 1) << f.message;
        EXPECT_TRUE(log.has(f.message, 4, kCategory));
        EXPECT_EQ(failing->takeOutput().size(), 0u);
    }
    // The first run's output has not been taken yet. The run without iterations fails and must
    // leave it in place, so the next takeOutput still returns one entry and the one after it none.
    good->p_iterations = 0;
    good->compute();
    EXPECT_EQ(good->takeOutput().size(), 1u);
    EXPECT_EQ(good->takeOutput().size(), 0u);
}

TEST_F(BiasField, DividesEveryImageByTheField)
{
    SharedImageSet in;
    for (int i = 0; i < 3; ++i)
    {
        // Each image gets its own value, modality, position and spacing, so an output that took
        // its description from the first image would be noticed.
        auto img = filledImage(PixelTypes::USHORT, 8, 8, 8, 1000 * (i + 1));
        img->setModality(i == 1 ? Data::CT : Data::MRI);
        Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
        m(0, 3) = i;
        img->setMatrix(m);
        img->setSpacing(Eigen::Vector3d(1, 2, 0.5 + i));
        in.add(img);
    }
    auto algo = custom({8, 8, 8}, {}, &in);
    algo->compute();
    ASSERT_EQ(algo->status(), 0);
    // The input already has the field extent, so no preprocessing step is set up.
    EXPECT_EQ(algo->preprocessing()->size(), 0u);
    OwningDataList out = algo->takeOutput();
    ASSERT_EQ(out.size(), 1u);
    auto* corrected = dynamic_cast<SharedImageSet*>(out[0]);
    ASSERT_NE(corrected, nullptr);
    ASSERT_EQ(corrected->size(), 3);
    for (int i = 0; i < 3; ++i)
    {
        SharedImage& o = *corrected->get(i);
        EXPECT_EQ(o.descriptor().pixelType(), PixelTypes::FLOAT);
        // A field of 2 turns 1000, 2000 and 3000 into 500, 1000 and 1500. The result is float
        // although the input is unsigned short.
        EXPECT_EQ(o.mem()->valueAsDouble(0), 500.0 * (i + 1));
        EXPECT_EQ(o.modality(), in.get(i)->modality());
        EXPECT_EQ(o.matrix(), in.get(i)->matrix());
        EXPECT_EQ(o.descriptor().spacing(), in.get(i)->descriptor().spacing());
    }
    // The three images share one field: the model ran once for the set, not once per image.
    EXPECT_EQ(g_seen.extents.size(), 1u);

    // A zero field gives 0; the field as output is one image.
    auto zero = custom({8, 8, 8}, "    c: 0\n", &in);
    zero->compute();
    OwningDataList zeros = zero->takeOutput();
    // Dividing by a zero field must give 0, not infinity. The check reads the last image of the
    // set, at a voxel other than the first.
    EXPECT_EQ(dynamic_cast<SharedImageSet*>(zeros[0])->get(2)->mem()->valueAsDouble(5), 0.0);
    algo->p_outputIsField = true;
    algo->compute();
    EXPECT_EQ(algo->status(), 0);
    OwningDataList field = algo->takeOutput();
    // With the field as output there is a single image, however many the input has.
    ASSERT_EQ(dynamic_cast<SharedImageSet*>(field[0])->size(), 1);
    EXPECT_EQ(dynamic_cast<SharedImageSet*>(field[0])->get(0)->mem()->valueAsDouble(0), 2.0);
}

TEST_F(BiasField, MeanPreservationAndIterations)
{
    LogCapture log;
    SharedImageSet in(filledImage(PixelTypes::FLOAT, 8, 8, 8, 10));
    // One voxel differs, so the image is not constant: the mean is (511 * 10 + 30) / 512 =
    // 10.0390625. The quotient by 4 has a quarter of that and must be scaled back.
    TypedImage<float>::cast(in.get(0)->mem())->pointer()[3] = 30.f;
    auto algo = custom({8, 8, 8}, "    c: 4\n", &in);
    algo->p_preserveMeanIntensity = true;
    algo->compute();
    ASSERT_EQ(algo->status(), 0);
    OwningDataList out = algo->takeOutput();
    SharedImageSet& corrected = *dynamic_cast<SharedImageSet*>(out[0]);
    // The values pass through float division and scaling, hence a tolerance instead of equality.
    EXPECT_NEAR(BiasFieldCorrection::SetLeaf(corrected).mean()[0], BiasFieldCorrection::SetLeaf(in).mean()[0], 1e-5);

    SharedImageSet zeros(filledImage(PixelTypes::FLOAT, 8, 8, 8, 0));
    algo->input = &zeros;
    algo->compute();
    // An image of zeros has mean 0, and no factor can be derived from it. The run still counts as
    // successful and only logs that the mean was not preserved.
    EXPECT_EQ(algo->status(), 0);
    EXPECT_TRUE(log.has("Mean field intensity not preserved", 3, kCategory));

    // Three predictions without mean preservation: the model sees t, t/c, t/c^2 and the field is c^3.
    g_seen = {};
    algo->input = &in;
    algo->p_preserveMeanIntensity = false;
    algo->p_iterations = 3;
    algo->p_outputIsField = true;
    algo->compute();
    ASSERT_EQ(algo->status(), 0);
    // Each pass gets the image as corrected so far: 10, then 10 / 4 = 2.5, then 2.5 / 4 = 0.625.
    // With mean preservation on, the scaling could blur this sequence.
    EXPECT_EQ(g_seen.firstValues, (std::vector<double>{10, 2.5, 0.625}));
    OwningDataList field = algo->takeOutput();
    // The fields of the passes are multiplied: 4 * 4 * 4 = 64. Dividing the original input by this
    // one field equals all three corrections in turn.
    EXPECT_EQ(dynamic_cast<SharedImageSet*>(field[0])->get(0)->mem()->valueAsDouble(0), 64.0);
}

TEST_F(BiasField, TwoDimensionalInputUsesTheMiddleSlice)
{
    LogCapture log;
    SharedImageSet in(filledImage(PixelTypes::USHORT, 200, 150, 1, 300));
    auto algo = custom({96, 96, 8}, {}, &in);
    algo->compute();
    ASSERT_EQ(algo->status(), 0);
    // The extents are padded to equal width in the logged text, so the additional spaces are part
    // of the match.
    EXPECT_TRUE(log.has("Resampling input to shape [96 96  8]", 1, kCategory));
    EXPECT_TRUE(log.has("Resampling field to input shape [200 150   1]", 1, kCategory));
    ASSERT_EQ(g_seen.extents.size(), 1u);
    // The model sees the full extent of 96 x 96 x 8 although the input has a single slice.
    EXPECT_EQ(g_seen.extents[0], Eigen::Vector3i(96, 96, 8));
    OwningDataList out = algo->takeOutput();
    SharedImage& o = *dynamic_cast<SharedImageSet*>(out[0])->get(0);
    // The result is back on the input's own grid with one slice, and the field of 2 halves 300 to
    // 150.
    EXPECT_EQ(o.descriptor().dimensions(), Eigen::Vector3i(200, 150, 1));
    EXPECT_EQ(o.mem()->valueAsDouble(0), 150.0);
}

namespace {

/// Records the smoothing it is asked for; refuses it (no set) when `refuse`.
class SmoothingSeam : public Algo
{
public:
    using Algo::Algo;
    std::unique_ptr<SharedImageSet> smoothField(std::unique_ptr<SharedImageSet> field, int halfKernel,
                                                bool forceCPU) override
    {
        // Recorded before the refusal, so a refused request is counted as well.
        kernels.push_back(halfKernel);
        // A null set is how smoothField reports failure. The field was passed in by value and is
        // released here.
        if (refuse)
            return nullptr;
        // Hands over to the real smoothing, so with refuse unset the algorithm behaves as usual.
        return Algo::smoothField(std::move(field), halfKernel, forceCPU);
    }
    bool refuse = false;
    std::vector<int> kernels;
};

} // namespace

TEST_F(BiasField, SmoothingOfTheField)
{
    LogCapture log;
    SharedImageSet in(filledImage(PixelTypes::USHORT, 8, 8, 8, 1000));
    // Unlike custom, this does not call setupModel: compute sets up the model itself from the
    // parameters. Mean preservation also keeps its default, on.
    SmoothingSeam algo(&in);
    algo.p_modelPreset = Algo::Custom;
    algo.p_configPath = files.write("field.yaml", modelYaml("torch"));
    algo.p_fieldDimensions = Eigen::Vector3i(8, 8, 8);
    // No value, zero and a negative radius all mean no smoothing, and compute must not call
    // smoothField for them.
    for (std::optional<int> k : {std::optional<int>(), std::optional<int>(0), std::optional<int>(-1)})
    {
        algo.p_fieldSmoothingHalfKernel = k;
        algo.compute();
        EXPECT_EQ(algo.status(), 0);
    }
    EXPECT_TRUE(algo.kernels.empty());
    // Input and field are both 8 x 8 x 8, so neither direction of resampling takes place.
    EXPECT_FALSE(log.has("Resampling input to shape [", -1, kCategory));
    EXPECT_FALSE(log.has("Resampling field to input shape [", -1, kCategory));

    // A constant field stays constant under smoothing.
    algo.p_fieldSmoothingHalfKernel = 3;
    algo.compute();
    ASSERT_EQ(algo.status(), 0);
    EXPECT_EQ(algo.kernels, std::vector<int>{3});
    OwningDataList out = algo.takeOutput();
    // The field of 2 gives 500, and mean preservation brings it back to 1000. Smoothing and
    // scaling are done in floating point, hence the tolerance.
    EXPECT_NEAR(dynamic_cast<SharedImageSet*>(out[0])->get(0)->mem()->valueAsDouble(100), 1000.0, 1e-3);

    algo.refuse = true;
    algo.compute();
    EXPECT_EQ(algo.status(), 1);
    EXPECT_TRUE(log.has("Field smoothing failed", 4, kCategory));
    // The earlier output was taken above, so an empty list here means that the failed run added
    // none.
    EXPECT_EQ(algo.takeOutput().size(), 0u);
}

TEST_F(BiasField, InputsTheKernelsCannotTake)
{
    LogCapture log;
    // A field of one channel does not divide images of two: the engine's error leaves the run with status 1.
    SharedImageSet twoChannels(filledImage(PixelTypes::FLOAT, 8, 8, 8, 4, 2));
    auto algo = custom({8, 8, 8}, {}, &twoChannels);
    // The exception reaches the caller of compute instead of being turned into a log message.
    // Status and output must be in order all the same, as the caller may go on using the algorithm
    // after catching it.
    EXPECT_THROW(algo->compute(), ImageMath::ExprError);
    EXPECT_EQ(algo->status(), 1);
    EXPECT_EQ(algo->takeOutput().size(), 0u);

    // A 2-D image of a pixel type without a field-extent copy is not handed to the model.
    g_seen = {};
    SharedImageSet unreadable(std::shared_ptr<MemImage>(
        std::make_shared<ImageMathTest::UnknownTypeImage>(ImageDescriptor(PixelType(5127), 16, 16, 1, 1))));
    // The field extent has 8 slices and the input one, so the input has to be brought to that
    // extent first, which is the step that fails for this pixel type.
    auto flat = custom({16, 16, 8}, {}, &unreadable);
    flat->compute();
    EXPECT_EQ(flat->status(), 1);
    EXPECT_TRUE(log.has("Preprocessing of the input image failed", 4, kCategory));
    // The failure must come before the prediction: the engine was never given an image.
    EXPECT_TRUE(g_seen.extents.empty());
}
