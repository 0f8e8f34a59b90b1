/*
 * Checks the conversion of image sets to float images that hold real values under shift 0 and
 * scale 1. A set that already has this form comes back as the same object; otherwise a new set is
 * built and the input stays as it was. The same expectations run with and without a GL context,
 * and a further test covers the reported fallback to the CPU. The last test follows an older
 * parameter through configuration to its effect on a label.
 */
#include <RavelithML/data/ImageSetUtils.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/intensity/MakeFloatOperation.h>

#include "ml/operations/PointwiseTesting.h"

#include <Ravelith/Data/Selection.h>
#include <Ravelith/Image/Deformation.h>
#include <Ravelith/Image/ExplicitMask.h>

using namespace PointwiseTesting;

namespace {

/// A 2 x 2 image of element type T holding the values.
template <typename T>
std::shared_ptr<SharedImage> square(std::vector<double> values, double shift = 0, double scale = 1)
{
    // Values are listed row by row and must number at least four. They are written as stored
    // numbers; the shift and scale set afterwards only change how these are interpreted.
    auto img = makeImage<T>(2, 2, 1, 1, [&](int x, int y, int, int) { return values[size_t(2 * y + x)]; });
    img->setShiftScale(shift, scale);
    return img;
}

} // namespace

TEST(MakeFloat, FloatSetsUnderUnitMappingAreReturnedThemselves)
{
    auto op = makeUniqueOperation<MakeFloatOperation>(std::nullopt);
    ASSERT_TRUE(op);
    EXPECT_TRUE(op->doesNotModifyInput());
    auto set = std::make_shared<SharedImageSet>();
    set->add(imageOf<float>({1, 2}));
    set->add(imageOf<float>({3, 4}));
    EXPECT_EQ(op->processImages(set), set);
    // Half float is accessed as float in memory but is a different pixel type, so even a unit
    // mapping does not let the set through unconverted.
    auto hfloat = std::make_shared<SharedImageSet>(imageOf<float>({1, 2}, 1, 0, 1, PixelTypes::HFLOAT));
    EXPECT_NE(op->processImages(hfloat), hfloat);
}

TEST(MakeFloat, ConvertsRealValuesOnBothPaths)
{
    for (bool gl : {false, true})
    {
        SCOPED_TRACE(gl ? "GPU path" : "CPU path");
        // The optional keeps the context alive until the end of the iteration, beyond the if that
        // creates it. The CPU round comes first and creates none.
        std::optional<GlContext> context;
        if (gl)
            context.emplace();
        Log::CaptureSink log;
        auto set = std::make_shared<SharedImageSet>();
        set->add(square<float>({5, 1, 2, 0}));
        set->add(square<float>({4, 7, 20, 21}, 10, 2));
        set->add(square<uint8_t>({255, 3, 0, 9}));
        set->setModality(Data::CT);
        // Only the first frame selected: every frame is converted all the same.
        set->setSelection(Selection(std::vector<int>{0}));
        auto mask = std::make_shared<ExplicitMask>(2, 2, 1);
        auto deformation = std::make_shared<Deformation>();
        Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
        matrix(0, 3) = 7;
        // The metadata goes on the frame whose shift and scale force a real conversion, so that it
        // has to be carried over to a newly made image.
        set->get(1)->setMatrix(matrix);
        set->get(1)->setMask(mask);
        set->get(1)->setDeformation(deformation);
        set->get(1)->setSpacing(Eigen::Vector3d(0.5, 2, 3), false);

        MakeFloatOperation op;
        auto out = op.processImages(set);
        ASSERT_TRUE(out);
        // The first frame alone would need no conversion, but one frame that does is enough to
        // require a new set.
        ASSERT_NE(out, set);
        ASSERT_EQ(out->size(), 3);
        EXPECT_EQ(out->modality(), Data::CT);
        // The selection is copied to the result without limiting which frames are converted.
        EXPECT_EQ(out->selection().selectedIndices(3), std::vector<int>{0});
        EXPECT_EQ(stored(*out, 0), std::vector<double>({5, 1, 2, 0}));
        // Real value = stored / 2 - 10: 4 gives -8, 7 gives -6.5, 20 gives 0 and 21 gives 0.5.
        EXPECT_EQ(stored(*out, 1), std::vector<double>({-8, -6.5, 0, 0.5}));
        EXPECT_EQ(stored(*out, 2), std::vector<double>({255, 3, 0, 9}));
        for (int i = 0; i < 3; ++i)
        {
            const ImageDescriptor& d = out->get(i)->descriptor();
            EXPECT_EQ(d.pixelType(), PixelTypes::FLOAT);
            // The mapping is already contained in the pixels. Keeping shift 10 and scale 2 here
            // would apply it twice, turning -8 into -14.
            EXPECT_EQ(d.shift(), 0.0);
            EXPECT_EQ(d.scale(), 1.0);
            EXPECT_EQ(d.dimensions(), Eigen::Vector3i(2, 2, 1));
            EXPECT_EQ(out->get(i)->modality(), Data::CT);
        }
        EXPECT_EQ(out->get(1)->matrix(), matrix);
        // Mask and deformation are compared by pointer: the output shares these objects with the
        // input, and a copy with equal content would not pass.
        EXPECT_EQ(out->get(1)->mask(), mask);
        EXPECT_EQ(out->get(1)->deformation(), deformation);
        EXPECT_EQ(out->get(1)->descriptor().spacing(), Eigen::Vector3d(0.5, 2, 3));
        EXPECT_FALSE(out->get(1)->descriptor().isMetric());
        EXPECT_FALSE(log.contains("fallback"));
        // The input is untouched.
        EXPECT_EQ(stored(*set, 1), std::vector<double>({4, 7, 20, 21}));
        EXPECT_EQ(set->get(1)->descriptor().shift(), 10.0);
    }
}

TEST(MakeFloat, FallbackToTheCpuIsReportedOncePerOperation)
{
    GlContext context;
    Log::CaptureSink log;
    MakeFloatOperation op;
    // Each call builds a new set, so the single warning expected below cannot come from reusing an
    // input that was already converted.
    auto set = [] {
        return std::make_shared<SharedImageSet>(makeImage<double>(2, 2, 1, 1,
                                                                  [](int x, int y, int, int) { return x - 2.5 * y; }));
    };
    const auto out = op.processImages(set());
    EXPECT_EQ(stored(*out), std::vector<double>({0, 1, -2.5, -1.5}));
    op.processImages(set());
    EXPECT_EQ(log.count("has to use fallback to CPU, encountered of type 'Double'.", Log::Warning,
                        "ML.MakeFloatOperation"),
              1u);
    // Having warned once does not silence the strict mode: the same operation object now raises
    // the message as an error.
    op.setErrorOnUnexpectedBehaviour(true);
    EXPECT_EQ(errorOf([&] { op.processImages(set()); }),
              "[ML.MakeFloatOperation] has to use fallback to CPU, encountered of type 'Double'.");
}

TEST(MakeFloat, DeprecatedApplyToLabel)
{
    struct Case
    {
        // No value means that the key is left out of the properties, which differs from giving it
        // as false: only a given key triggers the deprecation warning.
        std::optional<bool> applyToLabel;
        std::string policy;
        bool converted;
    };
    // In the last row the two keys disagree. The policy wins, so the label stays unconverted
    // although the older key asks for conversion.
    const Case cases[] = {{std::nullopt, "", false}, {true, "", true}, {false, "", false}, {true, "0", false}};
    for (const Case& c : cases)
    {
        Log::CaptureSink log;
        Properties p;
        if (c.applyToLabel)
            p.setParam("apply_to_label", *c.applyToLabel);
        if (!c.policy.empty())
            p.setParam("processing_policy", c.policy);
        auto op = makeUniqueOperation<MakeFloatOperation>(p);
        ASSERT_TRUE(op);
        EXPECT_EQ(log.count("Using deprecated parameter 'apply_to_label'. Please use: 'processing_policy' instead.",
                            Log::Warning, "ML.MakeFloatOperation"),
                  c.applyToLabel ? 1u : 0u);
        // The older key beside the policy, which is read in its place, is named.
        EXPECT_EQ(log.count("Parameter 'apply_to_label' was specified but not used during the configuration of the "
                            "operation (it is an older key of 'processing_policy', which is given too and whose value "
                            "is used).",
                            Log::Warning, "ML.MakeFloatOperation"),
                  c.applyToLabel && !c.policy.empty() ? 1u : 0u);
        // This shorter text would match a complaint about any parameter, so the count also rules
        // out further unused-parameter messages.
        EXPECT_EQ(log.count("was specified but not used"), c.applyToLabel && !c.policy.empty() ? 1u : 0u);
        DataItem item;
        item.set("label", setOf<uint8_t>({1, 2}));
        item.get("label")->tagAsTarget();
        op->process(item);
        // The content is fetched after processing because a conversion yields a new set; a pointer
        // taken earlier would still show the 8-bit input.
        auto label = std::dynamic_pointer_cast<SharedImageSet>(item.get("label")->content());
        EXPECT_EQ(label->get(0)->descriptor().pixelType() == PixelTypes::FLOAT, c.converted);
    }
}
